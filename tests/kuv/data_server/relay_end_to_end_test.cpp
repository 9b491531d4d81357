// The data server with item 233: its "tcp" service is published on GEN index 2 and
// carried by the kuv it starts. A TCP client logs in through kuv's port, opens the
// Master and reads a SELECT page by page, and gets the answers a client without the
// relay gets; kuv killed inside the SELECT ends the client's connection, the server
// drops the relayed connection and starts a new kuv, which serves the next login.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/settings/install_home.h"
#include "common/settings/setting_items.h"
#include "comms/connections/connection_control.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/pool/block_pool.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/setup/com_object_launch.h"
#include "comms/setup/protocol_setup.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "query/tree/node_constructors.h"
#include "server/core/service_pass.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/child_process.h"
#include "tests/server/installed_server_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int16_t kDbId = 2;      // SysTables.DBID, INTEGER
constexpr int16_t kFileName = 5;  // SysTables.FileName, CHAR(8)
constexpr int kRowsPerPage = 2;

// SELECT FileName, DBID FROM SysTables of the Master, in pages of two rows.
std::vector<uint8_t> select_tables() {
    RowPlacement placement;
    uint64_t value = 0;
    uint64_t indicator = 0;
    place_column(&placement, make_type_word(kTypeChar, 0, 8), &value, &indicator);
    place_column(&placement, make_type_word(kTypeInt, 0, 4), &value, &indicator);
    const uint32_t row = static_cast<uint32_t>(row_length(placement));
    return select_request(
        [] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
            append_project_spec(p, {{0, kFileName}, nullptr});
            append_project_spec(p, {{0, kDbId}, nullptr});
            return over_table(kMasterDatabaseId, kSysTables, &p->header);
        },
        static_cast<uint32_t>(sa::kPageRows + kRowsPerPage * row - 8));
}

std::vector<uint8_t> next_page(uint32_t cursor) {
    return make_request(kStmtNextPage, 0, 52, [&](uint8_t* r) { store_le32(r + sh::kBody, cursor); });
}

// What a client took from one answer: its type, code, and for a page the flags and
// the row bytes (the cursor handle is the connection's own and left out).
struct Answer {
    uint8_t type = 0;
    int32_t error = 0;
    uint8_t last = 0;
    uint16_t rows = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Answer&) const = default;
};

Answer answer_of(const TestClient& c) {
    Answer a;
    a.type = c.type();
    a.error = c.error();
    if (a.type == sa::kResPage && c.answer_length >= sa::kPageRows) {
        a.last = c.answer[sa::kPageLast];
        a.rows = load_le16(c.answer.data() + sa::kPageRowCount);
        a.bytes.assign(c.answer.begin() + sa::kPageRows, c.answer.begin() + c.answer_length);
    }
    return a;
}

// Free blocks of the shared pool, read without its lock: a figure to print.
int32_t free_pool_blocks() {
    const uint8_t* first = block2pointer(0);
    if (first == nullptr) return -1;
    const uint8_t* holders = first - pool::kBlocks + pool::kHolders;
    int32_t free = 0;
    for (int32_t b = 0; b < pool::kBlockCount; ++b) {
        int32_t holder = 0;
        std::memcpy(&holder, holders + b * pool::kHolderSize, sizeof holder);
        if (holder == pool::kFree) ++free;
    }
    return free;
}

class KuvDataServer : public InstalledServerTest {
  protected:
    ShortStartWaits short_waits_;
    ShortLivenessChecks short_checks_;
    void before_open() override {
        // The launcher finds kuv in the build; kuv and the server start the ticker from
        // the installation.
        set_executable_path(QX_KUV_FOLDER);
        const std::string bin = install_.home() + "/bin";
        ::mkdir(bin.c_str(), 0700);
        ASSERT_EQ(::symlink(QX_TIKM_PROGRAM, (bin + "/tikm").c_str()), 0);
        InstalledServerTest::before_open();
        put(kItemUseTcpKuv, 1);
    }
    void SetUp() override {
        InstalledServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_GT(tcp_relay_pid(), 0) << "publishing \"tcp\" started the relay";
        TestClient& system = system_client();
        ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
        ASSERT_EQ(system.error(), 0);
    }
    void TearDown() override {
        const pid_t relay = tcp_relay_pid();
        // A relayed client's end reaches the server through the relay, another process:
        // served by time, not by a count of passes, until every process has ended.
        for (TestClient& c : clients_) {
            if (c.tcp_socket >= 0) ::close(c.tcp_socket);
            c.tcp_socket = -1;
        }
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        serve_for([] { return live_processes() == 0; }, 30000);
        InstalledServerTest::TearDown();
        // Closing the server stopped its relay (SIGINT) and reaped it.
        if (relay > 0) {
            EXPECT_NE(::kill(relay, 0), 0) << "the relay ended with the server";
        }
        stop_ticker();
        remove_space(install_.home());
        set_executable_path("");
    }
    // Serves until the condition holds or limit_ms passed.
    static bool serve_for(const std::function<bool()>& done, int limit_ms) {
        const int64_t deadline = monotonic_ms() + limit_ms;
        while (!done()) {
            if (monotonic_ms() > deadline) return false;
            Service_Server(nullptr);
        }
        return true;
    }
    // A client over TCP through the relay, logged in as alice with the Master open.
    TestClient& relayed_client() {
        TestClient& c = connect_tcp();
        EXPECT_GE(c.tcp_socket, 0);
        ConnectOptions options;
        options.user = "alice";
        options.password = "wonder";
        EXPECT_TRUE(login(c, options));
        EXPECT_EQ(c.error(), 0);
        EXPECT_EQ(reply_level(c), 2) << "a Master user";
        open_database(c, "Master", kMasterDatabaseId);
        return c;
    }
    // The SELECT's answers, page by page, until the last.
    static std::vector<Answer> read_select(TestClient& c) {
        std::vector<Answer> answers;
        if (!c.request(select_tables())) return answers;
        answers.push_back(answer_of(c));
        for (int n = 0; n < 1000; ++n) {
            const Answer& a = answers.back();
            if (a.type != sa::kResPage || a.error != 0 || a.last != 0) break;
            const uint32_t cursor = load_le32(c.answer.data() + sa::kPageCursor);
            if (cursor == 0 || !c.request(next_page(cursor))) break;
            answers.push_back(answer_of(c));
        }
        return answers;
    }
    static uint32_t cache_uses() {
        uint32_t total = 0;
        for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i) total += dd::isam_cache.slots[i].use_count;
        return total;
    }
    // The same exchange over "mem" (a client without the relay): the reference.
    std::vector<Answer> reference_select() {
        TestClient& c = connect();
        log_in(c, "alice");
        open_database(c, "Master", kMasterDatabaseId);
        return read_select(c);
    }
};

TEST_F(KuvDataServer, a_client_through_the_relay_gets_the_answers_of_a_direct_connection) {
    const std::vector<Answer> direct = reference_select();
    ASSERT_GT(direct.size(), 3u) << "a SELECT of many pages";
    EXPECT_EQ(direct.back().last, 1);

    TestClient& c = relayed_client();
    if (HasFatalFailure()) return;
    const std::vector<Answer> relayed = read_select(c);
    EXPECT_EQ(relayed.size(), direct.size());
    EXPECT_TRUE(relayed == direct) << "page for page, byte for byte";
    // A transaction ended both ways.
    for (uint8_t code : {kStmtBegin, kStmtCommit, kStmtBegin, kStmtRollback}) {
        ASSERT_TRUE(c.request(make_request(code, 0, 48))) << int{code};
        EXPECT_EQ(c.error(), 0) << int{code};
    }
    // A second client at the same time, and the first again.
    TestClient& other = relayed_client();
    EXPECT_TRUE(read_select(other) == direct);
    EXPECT_TRUE(read_select(c) == direct);
}

TEST_F(KuvDataServer, a_relay_killed_inside_a_select_ends_its_client_and_a_new_one_serves_the_next) {
    const std::vector<Answer> direct = reference_select();
    ASSERT_GT(direct.size(), 3u);
    serve_until([] { return false; }, 200);  // the reference's last page delivered
    const int32_t processes = live_processes();
    const uint32_t uses = cache_uses();
    const int32_t free_before = free_pool_blocks();

    TestClient& c = relayed_client();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c.request(select_tables()));
    ASSERT_EQ(c.type(), sa::kResPage);
    ASSERT_EQ(c.answer[sa::kPageLast], 0) << "more pages to come";
    const uint32_t cursor = load_le32(c.answer.data() + sa::kPageCursor);
    ASSERT_GT(live_processes(), processes) << "the cursor's process";

    const pid_t killed = tcp_relay_pid();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // The next page never comes: the connection ends, no answer is taken.
    EXPECT_FALSE(c.request(next_page(cursor)));
    EXPECT_EQ(c.answered, 0);
    EXPECT_TRUE(sees_end(c.tcp_socket, 5000));

    // GEN's liveness check (every second here) finds the relay dead: the relayed
    // connection is dropped with its process and its table uses.
    EXPECT_TRUE(serve_for([&] { return live_processes() == processes && cache_uses() == uses; }, 150000))
        << live_processes() << " processes, " << cache_uses() << " table uses";
    // The server starts a new relay, which serves the next login.
    ASSERT_TRUE(serve_for([&] { return tcp_relay_pid() > 0 && tcp_relay_pid() != killed; }, 30000));
    ASSERT_TRUE(serve_for(
        [&] {
            const int probe = raw_connect(port_);
            if (probe >= 0) ::close(probe);
            return probe >= 0;
        },
        30000));
    TestClient& next = relayed_client();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(read_select(next) == direct);
    std::printf("shared pool: %d free blocks before the kill, %d after\n", free_before, free_pool_blocks());
}

}  // namespace
}  // namespace qx::test
