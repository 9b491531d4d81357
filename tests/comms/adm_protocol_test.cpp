// The "adm" module: who adds it, administration names, publishing under them through
// internal listening, an administrator's connection, its adapters and its lookup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/gen/ipc_channels.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/mem/mem_state.h"
#include "comms/services/services.h"
#include "tests/comms/gen_fixture.h"
#include "tests/comms/local_env.h"
#include "tests/comms/test_server_loop.h"

namespace qx {
namespace {

using test::GenTest;
using test::Peer;

// Stands in for the stored settings: text items by number, kept in memory. An item that is not in
// the map counts as not set.
std::map<int16_t, std::string> texts;

int32_t read_number(int16_t, int32_t default_value) {
    return default_value;
}
// Returns -1 for a missing item and leaves the buffer alone. A longer text is cut to size - 1
// characters and still ends in a NUL.
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    auto found = texts.find(id);
    if (found == texts.end()) return -1;
    std::snprintf(buffer, size, "%s", found->second.c_str());
    return 0;
}
int32_t write_number(int16_t, int32_t) {
    return -1;
}
int32_t write_text(int16_t id, const char* text) {
    texts[id] = text;
    return 0;
}

// Upper-case hex without leading zeros, closed by '#': process 4660 gives "1234#".
std::string hex_pid(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%lX#", static_cast<unsigned long>(pid));
    return text;
}

// Joins the names in list order, so comparing with "adm mem" also checks that adm stands before
// mem.
std::string module_names() {
    std::string names;
    for (ProtocolModule* m = first_protocol(); m != nullptr; m = m->next) {
        names += names.empty() ? "" : " ";
        names += m->name;
    }
    return names;
}

// Tests of the name functions alone, with no networking started. The program kind and the settings
// access are process-wide, so TearDown puts the kind back and unregisters the access before
// another test runs.
class AdmNames : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = sql_what_am_i;
        texts.clear();
        register_settings_access({read_number, read_text, write_number, write_text});
    }
    void TearDown() override {
        unregister_settings_access();
        sql_what_am_i = saved_;
    }
    uint8_t saved_ = 0;
};

TEST_F(AdmNames, only_the_data_server_and_its_administrator_add_adm) {
    // Goes through kinds 1 to 17, so a further kind that began to add adm would fail here. The int
    // conversion makes the trace show a number and not a character.
    for (uint8_t kind = 1; kind <= 17; ++kind) {
        sql_what_am_i = kind;
        EXPECT_EQ(admin_by_program_kind(),
                  kind == kAppDataServer || kind == kAppDataServerAdmin ? 1 : 0)
            << int{kind};
    }
    EXPECT_STREQ(admin_brand(), "Admin");
}

TEST_F(AdmNames, each_side_writes_its_own_item_and_reads_the_others) {
    struct {
        uint8_t kind;
        const char* prefix;
        int16_t own_item;
        // The data server and its administrator use crossed items: what one writes as its own, the
        // other reads. The third kind has the data server's prefix, but both writes and reads item
        // 491.
        int16_t other_item;
    } cases[] = {
        {kAppDataServer, "ProcID_", 490, 491},
        {kAppDataServerAdmin, "Admin_ProcID_", 491, 490},
        {kAppServerProgram, "ProcID_", 491, 491},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.kind});
        texts.clear();
        sql_what_am_i = c.kind;
        char name[kAdminNameSize];
        EXPECT_EQ(admin_self(name, sizeof name), 0);
        std::string expected = c.prefix + hex_pid(::getpid());
        EXPECT_EQ(std::string(name), expected);
        EXPECT_EQ(texts[c.own_item], expected);

        // Needed for the third kind, whose own item is also the one it reads: without clearing,
        // admin_other would find the name admin_self has just stored and not the unknown name.
        texts.clear();
        admin_other(name);
        EXPECT_STREQ(name, kUnknownAdminName);
        // Sixty characters are more than a name may have, and admin_other must cut them to 50 so
        // that they fit the caller's buffer.
        texts[c.other_item] = std::string(60, 'p');
        admin_other(name);
        EXPECT_EQ(std::string(name), std::string(50, 'p')) << "at most 50 characters";
    }
}

// Runs the adm module over real connections. server_ is the listening side in this process, while
// peers play the administrator or another adm service.
class Adm : public GenTest {
  protected:
    void SetUp() override {
        GenTest::SetUp();
        // Set before a server starts, because the program kind decides whether adm is added beside
        // mem.
        sql_what_am_i = kAppDataServer;
        // The environment file the data server and its administrator share.
        ASSERT_TRUE(test::create_local_env());
    }
    void TearDown() override {
        // The listener goes first, then the connections still open, and only then is the module
        // count checked. A module still in use would show up there as a count above 0.
        server_.stop();
        // Connection numbers start at 1 and run up to and including the capacity. Empty entries
        // and those in a state before kNetOpening have nothing to close.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        EXPECT_EQ(protocol_count(), 0);
        GenTest::TearDown();
        test::drop_local_env();
    }
    // Keeps network work moving on this thread while it waits, and sleeps 10 ms only when
    // NetService had nothing to do. The condition is tested before the deadline, so one that
    // already holds succeeds at once. False means the time ran out.
    static bool serve_until(const std::function<bool()>& done, int limit_ms = 30000) {
        int64_t deadline = test::monotonic_ms() + limit_ms;
        while (!done()) {
            if (test::monotonic_ms() > deadline) return false;
            if (NetService() == 0) go_to_sleep(10);
        }
        return true;
    }
    std::string own_admin_name() const { return "ProcID_" + hex_pid(::getpid()); }
    test::TestServerLoop server_;
};

TEST_F(Adm, internal_listening_publishes_mem_and_adm_in_a_data_server_and_mem_alone_otherwise) {
    ASSERT_EQ(server_.start(1, 0, "srv"), 0);
    EXPECT_EQ(module_names(), "adm mem");
    ServiceError error{};
    EXPECT_NE(get_service_id(0, own_admin_name().c_str(), "Admin", kGenIndexAdm, &error), 0)
        << "a service of type 10 under the administration name";
    // The published name must also be in the settings, since that is where admin_other looks for
    // its partner.
    char stored[kAdminNameSize] = {};
    ASSERT_TRUE(setting_text(kItemAdminServerName, stored, sizeof stored));
    EXPECT_EQ(std::string(stored), own_admin_name());
    server_.stop();
    EXPECT_EQ(protocol_count(), 0);
    // The same lookup that found the service before must now give 0, so stopping withdraws the
    // name as well as the module.
    EXPECT_EQ(get_service_id(0, own_admin_name().c_str(), "Admin", kGenIndexAdm, &error), 0);

    // A second start in the same process under another program kind: the choice of modules is made
    // afresh each time and adm is left out.
    sql_what_am_i = kAppSharedMemoryManager;
    ASSERT_EQ(server_.start(1, 0, "srv"), 0);
    EXPECT_EQ(module_names(), "mem");
    server_.stop();
}

// Overrides the global settings so that item 604 is "1". With that, the one service added by hand
// in the test is enough to make adm's publication fail.
class AdmFullTable : public Adm {
  protected:
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{604, "1"}};
    }
};

TEST_F(AdmFullTable, a_failed_adm_publication_withdraws_mem) {
    ServiceError error{};
    // Must come before NetAccept, so that the place is already gone when adm tries to publish.
    int32_t taken = add_service(0, "taken", "Other", 7, &error);
    ASSERT_NE(taken, 0);
    // Calls NetInit and NetAccept directly, so that the status of the failed publication can be
    // compared in full. NetExit at the end is the counterpart.
    EXPECT_EQ(NetInit("srv", "Quarlinde"), 0);
    Result32 status = NetAccept(0, test::TestServerLoop::accepted, nullptr);
    EXPECT_EQ(status, make_result(kPublishFailed, kSharedMemoryCommsError));
    // The failure must leave nothing half done: no published mem name, no listener and no module
    // in the list.
    EXPECT_STREQ(mem_state.published_name, "") << "mem was withdrawn";
    EXPECT_EQ(gen_listener_count(0), 0);
    EXPECT_EQ(protocol_count(), 0);
    remove_service(taken);
    NetExit();
}

TEST_F(Adm, an_administrator_connects_by_the_data_servers_name_and_exchanges_round_trips) {
    Peer& administrator = start_peer([](const Peer& self) {
        // Waits for the go-ahead given after the server has started. Earlier than that,
        // admin_other could find no stored name to connect to.
        self.peer_hear();
        sql_what_am_i = kAppDataServerAdmin;
        char partner[kAdminNameSize];
        admin_other(partner);
        int32_t index = 0;
        // The peer returns a different number for each step: 1 for connecting, 2 for sending, 3
        // for a failed completion and 4 for a wrong answer, so the result tells where it stopped.
        if (NetOpenSync(&index, "adm", partner, "\\bAdmin") != 0) return 1;
        std::vector<uint8_t> request(8 + 300);
        // Has room for 5008 bytes while the request asks for 4008, so an answer shorter than its
        // buffer is covered.
        std::vector<uint8_t> answer(8 + 5000);
        for (uint32_t i = 0; i < 20; ++i) {
            int done = 0;
            test::build_request(request.data(), static_cast<uint32_t>(request.size()), 8 + 4000, i);
            // The completion gets its target through the user pointer, as it captures nothing. It
            // sets 1 or -1, never 0, because 0 means still waiting.
            auto answered = [](int32_t, void* user, Result32 status, void*, uint32_t) {
                *static_cast<int*>(user) = status == 0 ? 1 : -1;
                return 0;
            };
            if (NetSend(index, request.data(), static_cast<uint32_t>(request.size()), answer.data(),
                        static_cast<uint32_t>(answer.size()), answered, &done, 1) != 0) {
                return 2;
            }
            // NetSend returns before the answer is there, so the peer has to keep serving the
            // network itself until the completion has run. The buffers and done must stay alive
            // that long.
            while (done == 0) {
                if (NetService() == 0) go_to_sleep(10);
            }
            if (done < 0) return 3;
            if (!test::answer_matches(request.data(), static_cast<uint32_t>(request.size()),
                                      answer.data(), 8 + 4000)) {
                return 4;
            }
        }
        NetClose(index);
        return 0;
    });
    ASSERT_EQ(server_.start(1, 0, "srv"), 0);
    administrator.tell(0);
    // -2 is a value the peer does not return, so it marks that no result has come yet.
    int result = -2;
    // Waiting in one long call would stop the server from answering, so the peer is polled with a
    // short wait between rounds of service.
    ASSERT_TRUE(serve_until([&] {
        int32_t heard = administrator.hear(1);
        if (heard != test::kNothingHeard) result = administrator.hear();
        return result != -2;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server_.slot(0).requests, 20);
}

TEST_F(Adm, the_adapters_skip_the_reserve_and_a_lookup_reports_adm_services_as_admin) {
    Peer& other = start_echo(kGenIndexAdm, "ProcID_OTHER#");
    uint32_t channel = 0;
    ASSERT_EQ(ADM_AccessService(&channel, "ProcID_OTHER#", "\\bQuarlinde"), 0);
    std::vector<uint8_t> sent = pattern(40, 2);
    ASSERT_EQ(ADM_SendData(channel, 1, sent.data(), 40, test::gen_completed, kFlagReserve), 0);
    ASSERT_TRUE(test::gen_poll_until([] { return !test::calls_of(1).empty(); }));
    // 40 bytes are sent and 32 are reported: with kFlagReserve the first 8 are room for the sender
    // and do not count as data.
    EXPECT_EQ(test::calls_of(1)[0].length, 32);
    ADM_TerminateChannel(channel);

    ASSERT_EQ(server_.start(1, 0, "srv"), 0);
    // Static, because the report lambda captures nothing and can reach only such variables. They
    // are cleared by hand, since they outlive one run of the test.
    static std::vector<std::string> found;
    static int ends = 0;
    found.clear();
    ends = 0;
    auto report = [](const char* protocol, const char* name, const char* brand, const char*) {
        // An empty name marks the end of a lookup and is not a service, so it is counted and not
        // stored.
        if (name[0] == '\0') {
            ++ends;
            return;
        }
        found.push_back(std::string(protocol) + " " + name + " " + brand);
    };
    ASSERT_EQ(GenLookup("adm", nullptr, nullptr, "", 1000, report), 0);
    // GenLookup only starts the search. The reports come in while the network is served, and the
    // end mark says that the list is complete.
    ASSERT_TRUE(serve_until([] { return ends > 0; }));
    // The order of the reports is not part of the check, so both lists are sorted before they are
    // compared.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {"adm ProcID_OTHER# Quarlinde",
                                         "adm " + own_admin_name() + " Admin"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected)
        << "a known brand by its short name, Admin as stored";
    found.clear();
    ends = 0;
    // With a brand given, the other service must drop out, although it is still running.
    ASSERT_EQ(GenLookup("adm", nullptr, admin_brand(), "", 1000, report), 0);
    ASSERT_TRUE(serve_until([] { return ends > 0; }));
    EXPECT_EQ(found, std::vector<std::string>{"adm " + own_admin_name() + " Admin"});
    EXPECT_EQ(stop(other), 1);
}

}  // namespace
}  // namespace qx
