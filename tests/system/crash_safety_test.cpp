// Crash safety of the whole server: a client process commits single-row transactions
// in a loop and reports each commit acknowledged; the server is killed (SIGKILL) at a
// random moment, now and then inside its own recovery, and started again. After each
// warm start a client finds every acknowledged row, nothing of a transaction that was
// not begun, and the same rows through each index (the primary key, the unique key, the
// secondary index) as through a full scan; then it goes on committing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kuv/kuv_fixture.h"
#include "tests/system/keyed_table.h"
#include "tests/system/sql_client.h"
#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {

// One round's client: reads the table through each read ("read <name> <ids>"), then
// commits rows from `next` on, reporting "try n" before and "ack n" after each commit,
// until the server goes.
int read_then_commit(int fd, const std::string& open, int next) {
    ClientSession session;
    const Batch opened = session.run(open + " open database crash alias c; use database c;");
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    if (!report_keyed_reads(session, fd)) return 1;
    report_line(fd, "committing");
    for (int n = next;; ++n) {
        report_line(fd, "try " + std::to_string(n));
        const Batch done = session.run("begin; insert into t values (" + keyed_row_values(n) + "); commit;");
        if (done.error != 0) return 0;  // the server is gone
        report_line(fd, "ack " + std::to_string(n));
    }
}

// The kill rounds are shared by cases of their own installation each, which run side by
// side: a warm start after a kill takes seconds, most of them waiting.
constexpr int kShards = 5;

class SystemCrash : public SystemTest {
  protected:
    void kill_rounds(int shard);
};

void SystemCrash::kill_rounds(int shard) {
    const int rounds = (long_runs() ? 300 : 50) / kShards;
    // QX_SYSTEM_SEED replays a reported seed; else one of this process and shard.
    const char* given = std::getenv("QX_SYSTEM_SEED");
    const unsigned seed = given != nullptr && given[0] != '\0'
                              ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                              : static_cast<unsigned>(::getpid()) * 31u + static_cast<unsigned>(shard);
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::unique_ptr<PtyProcess> server = start_server();
    ASSERT_TRUE(server != nullptr && !HasFatalFailure());
    ASSERT_TRUE(add_client_administrator(*server)) << server->output();
    const std::string open = open_as_client();
    ASSERT_EQ(make_keyed_table(open), "");
    std::set<int> acked;  // every commit acknowledged so far
    int cut_off = -1;     // the row whose commit was under way at the last kill
    int next = 0;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ClientProcess client;
        ASSERT_TRUE(client.start([&](int fd) { return read_then_commit(fd, open, next); }));
        // Kill once the reads are done and a random number of commits went by.
        const size_t wanted_acks = round == rounds ? 0 : random() % 4;
        const int64_t limit = monotonic_ms() + 120000;
        for (;;) {
            client.poll();
            const std::string& text = client.reported();
            const size_t from = text.find("committing\n");
            size_t acks = 0;
            for (size_t at = text.find("ack ", from == std::string::npos ? text.size() : from); at != std::string::npos;
                 at = text.find("ack ", at + 1)) {
                ++acks;
            }
            if ((from != std::string::npos && acks >= wanted_acks) || text.find("bad ") != std::string::npos ||
                monotonic_ms() > limit) {
                break;
            }
            server->wait_for("\x01", 5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        kill_server(*server);
        ASSERT_EQ(client.finish(60000), 0) << client.reported();

        std::istringstream lines(client.reported());
        const std::vector<std::string> reads = keyed_reads_of(client.reported());
        std::set<int> acked_now;
        int tried = cut_off;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("read ", 0) == 0) {
                continue;
            } else if (line.rfind("try ", 0) == 0) {
                tried = std::stoi(line.substr(4));
            } else if (line.rfind("ack ", 0) == 0) {
                acked_now.insert(std::stoi(line.substr(4)));
            } else if (line != "committing") {
                ADD_FAILURE() << line;
            }
        }
        ASSERT_EQ(reads.size(), kKeyedReads.size()) << client.reported();
        // The scan at the round's start: every row acknowledged before, and at most the
        // one whose commit the last kill cut off.
        const std::set<int> present = keyed_ids(reads[0]);
        for (int n : acked) EXPECT_EQ(present.count(n), 1u) << "acknowledged row " << n << " is lost";
        for (int n : present) EXPECT_TRUE(acked.count(n) == 1 || n == cut_off) << "row " << n << " was never committed";
        // Each index gives the scan's rows.
        for (size_t i = 1; i < kKeyedReads.size(); ++i) EXPECT_EQ(reads[i], reads[0]) << kKeyedReads[i].first;
        if (HasFailure() || round == rounds) return;
        // A cut-off commit that made it is committed from now on; one that did not
        // must never appear (its id is not used again).
        if (present.count(cut_off) == 1) acked.insert(cut_off);
        acked.insert(acked_now.begin(), acked_now.end());
        cut_off = tried;
        next = std::max(next, tried + 1);

        // Now and then killed again inside the warm start's recovery.
        auto again = std::make_unique<PtyProcess>();
        ASSERT_TRUE(again->start({install_.home() + "/bin/qxds", "-d", "-r", install_.home()}, install_.home(),
                                 {"QUARLINDE_SYSTEM_PASSWORD=" + password_}));
        if (round % 5 == 4) {
            ASSERT_TRUE(again->wait_for(" Server recovery in progress...", 60000)) << again->output();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
            kill_server(*again);
            again = start_server();
            ASSERT_TRUE(again != nullptr && !HasFatalFailure());
        } else {
            ASSERT_TRUE(again->wait_for("STATUS: Online.", kOnlineLimitMs)) << again->output();
        }
        EXPECT_NE(again->output().find(" Server recovery in progress..."), std::string::npos);
        server = std::move(again);
    }
}

TEST_F(SystemCrash, killed_at_random_moments_the_server_keeps_every_acknowledged_row_1) { kill_rounds(1); }
TEST_F(SystemCrash, killed_at_random_moments_the_server_keeps_every_acknowledged_row_2) { kill_rounds(2); }
TEST_F(SystemCrash, killed_at_random_moments_the_server_keeps_every_acknowledged_row_3) { kill_rounds(3); }
TEST_F(SystemCrash, killed_at_random_moments_the_server_keeps_every_acknowledged_row_4) { kill_rounds(4); }
TEST_F(SystemCrash, killed_at_random_moments_the_server_keeps_every_acknowledged_row_5) { kill_rounds(5); }
static_assert(kShards == 5, "one case a shard");

}  // namespace
}  // namespace qx::test
