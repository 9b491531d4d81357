// tolv, the administration gateway: started like the start-up machine starts it, it
// publishes over "adm" under its administration name, answers pings, and ends on
// SIGTERM or once the data server's "adm" service is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/generic/module_list.h"
#include "comms/services/services.h"
#include "tests/comms/gen_fixture.h"
#include "tests/comms/local_env.h"
#include "tests/comms/test_server_loop.h"

namespace qx {
namespace {

// Runs the real tolv program against a data server that lives inside the test process, and talks
// to it over an "adm" connection. The in-process server advances when the test calls NetService,
// so the waiting loops call it while tolv starts, answers or ends. SetUp needs its order: the
// ticker, then the local environment, then the server's listening, all before tolv is started.
// TearDown goes the other way, ending tolv and the open connections before the server, and expects
// no protocol to be left.
class Tolv : public test::GenTest {
  protected:
    void SetUp() override {
        GenTest::SetUp();
        start_ticker();  // tolv attaches as an administrator: a ticker must run
        sql_what_am_i = kAppDataServer;
        ASSERT_TRUE(test::create_local_env());
        // One internal accept and no external one, which leaves a single slot for tolv's
        // connection.
        ASSERT_EQ(server_.start(1, 0, "srv"), 0) << "the data server's internal listening";
    }
    void TearDown() override {
        // tolv_ is -1 before a start and again once the process has been collected. The check
        // matters because kill with -1 would signal every process it may reach.
        if (tolv_ > 0) {
            ::kill(tolv_, SIGKILL);
            ::waitpid(tolv_, nullptr, 0);
        }
        // Connection indexes start at 1, so the capacity itself is a valid index. The loop closes
        // what a test left open when it stopped early.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        server_.stop();
        EXPECT_EQ(protocol_count(), 0);
        GenTest::TearDown();
        test::drop_local_env();
    }
    // Starts tolv as the launcher would; true once it has published its name.
    bool start_tolv() {
        tolv_ = ::fork();
        if (tolv_ == 0) {
            ::execl(QX_TOLV_PROGRAM, "tolv", "-r", "./", "-b", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return test::wait_until(
            [&] {
                // tolv's connection to the data server is served by this very process; without
                // this call its start could not go on.
                NetService();
                ServiceError error{};
                // The order matters: setting_text fills tolv_name_, which the lookup then uses.
                // Both must succeed, since the name alone does not show that the service is there.
                return setting_text(kItemAdminName, tolv_name_, sizeof tolv_name_) &&
                       get_service_id(0, tolv_name_, admin_brand(), kGenIndexAdm, &error) != 0;
            },
            20000);
    }
    bool tolv_ended_within(int milliseconds) {
        bool ended = test::wait_until(
            [&] {
                // Keeps the server side running while tolv shuts down, as it may still have a
                // connection here.
                NetService();
                return ::waitpid(tolv_, nullptr, WNOHANG) == tolv_;
            },
            milliseconds);
        // The wait has collected the process, so TearDown must not signal a pid that may by now
        // belong to another one.
        if (ended) tolv_ = -1;
        return ended;
    }
    bool published() {
        ServiceError error{};
        return get_service_id(0, tolv_name_, admin_brand(), kGenIndexAdm, &error) != 0;
    }
    // One request over "adm": the answer record, empty on failure.
    std::vector<uint8_t> ask(int32_t index, std::vector<uint8_t> record) {
        std::vector<uint8_t> answer(49232);
        // Stays 0 until the callback runs, then becomes 1 for status 0 and -1 for a failure.
        int done = 0;
        uint32_t length = 0;
        // The callback gets one user pointer, so both results travel in one struct; the lambda
        // captures nothing and can therefore serve as a plain function pointer.
        struct Wait {
            int* done;
            uint32_t* length;
        } wait{&done, &length};
        auto answered = [](int32_t, void* user, Result32 status, void*, uint32_t got) {
            auto* w = static_cast<Wait*>(user);
            *w->done = status == 0 ? 1 : -1;
            *w->length = got;
            return 0;
        };
        if (NetSend(index, record.data(), static_cast<uint32_t>(record.size()), answer.data(),
                    static_cast<uint32_t>(answer.size()), answered, &wait, 0) != 0) {
            return {};
        }
        test::wait_until(
            [&] {
                // Sleeps only when NetService returned 0, so a run of pending events is worked
                // through without a pause.
                if (NetService() == 0) go_to_sleep(5);
                return done != 0;
            },
            10000);
        // Covers the timeout, where done is still 0, as well as a failed answer.
        if (done != 1) return {};
        answer.resize(length);
        return answer;
    }
    // Numbers in the answer are in this machine's byte order; loading them bytewise avoids any
    // demand on alignment.
    static int32_t own_order32(const uint8_t* p) {
        return static_cast<int32_t>(std::endian::native == std::endian::little ? load_le32(p)
                                                                               : load_be32(p));
    }

    test::TestServerLoop server_;
    pid_t tolv_ = -1;
    char tolv_name_[kAdminNameSize] = {};
};

TEST_F(Tolv, publishes_under_its_name_answers_pings_and_ends_on_sigterm) {
    ASSERT_TRUE(start_tolv());
    char expected[kAdminNameSize];
    // The pid is written in upper-case hex without padding, so pid 6699 gives Admin_ProcID_1A2B#.
    std::snprintf(expected, sizeof expected, "Admin_ProcID_%lX#", static_cast<unsigned long>(tolv_));
    EXPECT_STREQ(tolv_name_, expected) << "item 491 names its adm service";

    int32_t index = 0;
    ASSERT_EQ(NetOpenSync(&index, "adm", tolv_name_, "\\bAdmin"), 0);
    std::vector<uint8_t> ping(252, 0);
    ping[39] = 8;
    std::vector<uint8_t> answer = ask(index, ping);
    ASSERT_EQ(answer.size(), 80u);
    EXPECT_EQ(answer[15], 9) << "done";
    std::vector<uint8_t> other(44, 0);
    // The same byte that held 8 in the ping selects a request tolv does not carry out; the refusal
    // still comes as a full 80-byte record.
    other[39] = 5;
    answer = ask(index, other);
    ASSERT_EQ(answer.size(), 80u);
    EXPECT_EQ(answer[15], 1) << "an error";
    EXPECT_EQ(own_order32(answer.data() + 16), kFunctionNotImplemented);
    EXPECT_EQ(NetClose(index), 0);

    ::kill(tolv_, SIGTERM);
    EXPECT_TRUE(tolv_ended_within(5000));
    EXPECT_FALSE(published()) << "its service went with it";
}

TEST_F(Tolv, ends_within_two_seconds_once_the_data_servers_adm_service_is_gone) {
    ASSERT_TRUE(start_tolv());
    server_.stop();
    // Read after stop has returned, so the time spent closing the server is not counted against
    // tolv.
    int64_t stopped = test::monotonic_ms();
    EXPECT_TRUE(tolv_ended_within(5000));
    // Allows half a second beyond the two in the test's name; the longer wait above only lets a
    // slow exit be measured.
    EXPECT_LE(test::monotonic_ms() - stopped, 2500);
    EXPECT_FALSE(published());
}

}  // namespace
}  // namespace qx
