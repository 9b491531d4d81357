// The work list, NetService and the notices of ended connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/notices.h"
#include "comms/generic/gen_api.h"
#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

// Drives the connection work list by hand and checks which entries a NetService pass reports,
// frees, retries or leaves alone, then checks the notice texts composed for errors and messages.
// The fixture's helper sets a connection's state directly, without an open, and installs a
// callback that appends the index to this shared vector. SetUp empties the vector for each test,
// and TearDown frees what a test left in the table before the generic layer exits.
std::vector<int32_t> reported;

int note(int32_t index, void*, Result32, void*, uint32_t) {
    reported.push_back(index);
    return 0;
}

class NetWork : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        reported.clear();
    }
    void TearDown() override {
        // Indexes start at 1, because 0 is what net_take_work returns for an empty list. A slot
        // may be empty here, for instance when NetService has already freed a killed connection.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            if (net_connection(i) == nullptr) continue;
            GenCancel(i);
            GenKill(i);
            net_free_connection(i);
        }
        GenExit();
        test::NetTest::TearDown();
    }
    static int32_t connection(int32_t state) {
        int32_t index = net_alloc_connection(nullptr);
        ConnectionControl* c = net_connection(index);
        c->state = state;
        c->callback = note;
        return index;
    }
};

TEST_F(NetWork, RemovingFromTheMiddleKeepsTheConnectionsBehind) {
    int32_t a = connection(1), b = connection(1), c = connection(1), d = connection(1);
    for (int32_t index : {a, b, c, d}) net_do_work_later(index);
    net_do_work_later(b);  // already queued: once only
    EXPECT_EQ(net_work_count(), 4);
    net_no_work(b);
    net_no_work(d);  // the tail
    net_do_work_later(b);
    // The queue runs a b c d, then a c after both removals, then a c b. Removing the tail must
    // make c the new tail, or the b queued next would be lost.
    std::vector<int32_t> order;
    while (int32_t index = net_take_work()) order.push_back(index);
    EXPECT_EQ(order, (std::vector<int32_t>{a, c, b}));
}

TEST_F(NetWork, NetServiceReportsFailuresRetriesListensAndEndsKilledOpens) {
    int32_t failed = connection(kNetFailed);
    net_connection(failed)->status = -12990;
    int32_t relisten = connection(kNetRelisten);
    int32_t killed = connection(kNetKilled);
    int32_t idle = connection(kNetReading);
    for (int32_t index : {failed, relisten, killed, idle}) net_do_work_later(index);

    // The result counts the entries taken from the list, including the idle one with nothing to do
    // and the relisten that could not succeed yet.
    EXPECT_EQ(NetService(), 4) << "four work items, no module events";
    EXPECT_EQ(reported, (std::vector<int32_t>{failed, killed}));
    EXPECT_EQ(net_connection(failed)->state, kNetFinished);
    EXPECT_EQ(net_connection(killed), nullptr);
    EXPECT_EQ(net_connection(relisten)->state, kNetRelisten) << "nothing published yet";
    EXPECT_EQ(net_connection(idle)->state, kNetReading);
    // Only the relisten entry goes back on the list, so that a later pass can try again once a
    // server name is published.
    EXPECT_EQ(net_work_count(), 1);

    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    EXPECT_EQ(NetService(), 1);
    EXPECT_EQ(net_connection(relisten)->state, kNetListening);
    EXPECT_EQ(net_work_count(), 0);
}

TEST_F(NetWork, OnlyTheCodesOfAnEndedConnectionAreShown) {
    struct {
        Result32 code;
        int32_t shown;
        const char* text;
    } cases[] = {
        {kConnectionLost, 1, "The connection to the server has unexpectedly terminated."},
        {make_result(kServerShutDown, kTcpError), 1, "The server has shut down."},
        {-12990, 1, "The connection to the server has been terminated."},
        {kReceiveBufferTooSmall, 0, ""},
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that a code that shows nothing is compared with an empty text
        // and not with the one left by the row before.
        clear_notice();
        EXPECT_EQ(show_error(1, c.code), c.shown) << c.code;
        EXPECT_STREQ(notice_text(), c.text);
    }
}

TEST_F(NetWork, MessagesNameTheServerWhenTheWholeNoticeFits) {
    test::define_fake(0, "tcp", 2).answer_connects = true;
    test::fakes[0].identify = true;
    test::fakes[0].identity = std::string(70, 'h');
    test::use_fake_external({0});
    int32_t index = net_alloc_connection(nullptr);
    ASSERT_EQ(GenConnect("tcp", index, "server", nullptr), 0);

    // The 70-character identity is cut to 60. With this 30-character text the notice has 62 + 2 +
    // 30 + 2 + 24 + 1 = 121 characters.
    show_message(index, "Backup starts in five minutes.");
    std::string notice = notice_text();
    std::string head = "\"" + std::string(60, 'h') + "\"\n\nBackup starts in five minutes. [";
    ASSERT_EQ(notice.substr(0, head.size()), head);
    EXPECT_EQ(notice.size(), head.size() + 24 + 1) << "an asctime stamp without its line end";
    EXPECT_EQ(notice.back(), ']');

    // 62 + 2 + 165 + 2 + 24 + 1 = 256 characters and the NUL do not fit.
    show_message(index, std::string(165, 't').c_str());
    EXPECT_EQ(notice_text(), notice) << "a notice that does not fit is not composed";
    // One character less makes 255, which together with the NUL fills 256 bytes exactly.
    show_message(index, std::string(164, 't').c_str());
    EXPECT_EQ(std::string(notice_text()).size(), 255u);
    GenKill(index);
}

TEST_F(NetWork, TheServersDefaultsFollowTheProtocolAndTheOwnBrand) {
    test::define_fake(0, "tcp", 2).answer_connects = true;
    test::use_fake_external({0});
    ASSERT_EQ(set_published_name("named"), 0);
    EXPECT_STREQ(gen_published_brand(), "Quarlinde");
    // The brand override is in place before the name is set again, and that second call is the one
    // expected to publish it.
    ScopedNetBrand brand({[]() { return "Drovik"; }});
    ASSERT_EQ(set_published_name("renamed"), 0);
    EXPECT_STREQ(gen_published_name(), "renamed");
    EXPECT_STREQ(gen_published_brand(), "Drovik");

    int32_t tcp = net_alloc_connection(nullptr);
    ASSERT_EQ(GenConnect("tcp", tcp, "server", nullptr), 0);
    // This listener gives the mem connect below its peer. Its callback does nothing, because only
    // the idle functions are compared.
    int32_t listener = net_alloc_connection(nullptr);
    ASSERT_EQ(GenListen(listener, 0, [](int32_t, int32_t, int32_t) {}), 0);
    int32_t mem = net_alloc_connection(nullptr);
    ASSERT_EQ(GenConnect("mem", mem, "s", nullptr), 0);
    EXPECT_NE(net_prepare_idle_func(tcp), nullptr) << "waits on tcp poll the process's wait";
    EXPECT_EQ(net_prepare_idle_func(mem), nullptr);
    GenKill(tcp);
    GenKill(mem);
}

TEST_F(NetWork, MessagesOverInternalProtocolsAreNotShown) {
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    int32_t listener = net_alloc_connection(nullptr);
    ASSERT_EQ(GenListen(listener, 0, [](int32_t, int32_t, int32_t) {}), 0);
    int32_t client = net_alloc_connection(nullptr);
    ASSERT_EQ(GenConnect("mem", client, "s", nullptr), 0);
    // The connection is open and the text is short enough to fit, so the protocol alone accounts
    // for the empty notice.
    show_message(client, "hello");
    EXPECT_STREQ(notice_text(), "");
    GenKill(client);
}

}  // namespace
}  // namespace qx
