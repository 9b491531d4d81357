// Durability of IsNew under a real kill: a child inserts rows of 128 bytes (id int4
// unique, k int4 non-unique) into a table with both indexes, in transactions of 1, 100
// and 10,000 rows, noting each commit once it is durable; the parent kills it with
// SIGKILL after a random delay, recovers the log and finds the rows of exactly the
// noted commits (or of the next one, whose commit may have become durable before its
// note), each with its entries in both indexes and no other entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/isam/row_recovery_fixture.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

constexpr uint16_t kRowLength = 128;

// Row n of the workload: id n, k n % 97, the rest text that differs per row.
Bytes row_of(int32_t n) {
    Bytes r(kRowLength, ' ');
    store_value<int32_t>(&r[0], n);
    store_value<int32_t>(&r[4], n % 97);
    const std::string text = "row " + std::to_string(n) + " of the kill test";
    std::memcpy(&r[8], text.data(), text.size());
    std::memcpy(&r[68], text.data(), text.size());
    return r;
}

std::vector<CheckedIndex> rows_checked() {
    return {
        {ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }},
        {ItemReader{4, 0}, compare_int4, true, [](const Bytes& r) { return slice(r, 4, 4); }},
    };
}

struct KillCase {
    int rows_per_commit;
    int commits;     // the child's whole plan; the kill comes before its end
    int max_delay_ms;
    bool compressed;
};
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.rows_per_commit << (c.compressed ? " compressed" : ""); }

class RowKillCrashTest : public RecoverableRowTest, public ::testing::WithParamInterface<KillCase> {
  protected:
    static FileDescriptorBlock data_fdb() { return descriptor("rows.dat"); }
    static FileDescriptorBlock index_fdb() { return descriptor("rows.idx", kFileIndex); }

    // In the child: the table made, committed and opened, the log forced.
    void committed_table(bool compressed) {
        if (rm_activate(2, 1) != 0) ::_exit(2);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_fdb();
        const FileDescriptorBlock index = index_fdb();
        Descriptions d{key_at(make_type_word(kTypeInt, 0, 4), 0, 0), key_at(make_type_word(kTypeInt, 0, 4), 4, 2)};
        const auto count = static_cast<uint16_t>(2 | (compressed ? kTableCompressed : 0));
        if (IsCreat(&data, &index, 0, 0, kRowLength, kRowLength, count, d.data(), 0, 0, 4087) != 1) ::_exit(2);
        if (tm_commit(fake_process().transaction) != 0) ::_exit(2);
        fake_process().transaction = begin();
        if (IsOpen(&table_, &data, &index, 2, 7) != 1) ::_exit(2);
        if (tm_commit(fake_process().transaction) != 0) ::_exit(2);
        fake_process().transaction = kNoTransaction;
        flush_log_buffers();
        answered(0);
    }
    // In the child: commit after commit of the case's rows, each noted once durable.
    void run_commits(const KillCase& c) {
        for (int t = 0; t < c.commits; ++t) {
            fake_process().transaction = begin();
            for (int j = 0; j < c.rows_per_commit; ++j) {
                const Bytes r = row_of(t * c.rows_per_commit + j);
                if (IsNew(table_, r.data()) != 1) ::_exit(3);
            }
            if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
            fake_process().transaction = kNoTransaction;
            const uint32_t lsn = tm_last_commit_lsn;
            flush_log_buffers();
            if (tm_wait_durable(lsn, nullptr, [](void*, ResultCode) {}) != 0) ::_exit(5);
            answered(t + 1);
        }
    }
    // After recovery: the rows of the first n or n + 1 commits, whole, found through
    // both indexes, and the indexes holding exactly their entries.
    void expect_recovered(const KillCase& c, const std::string& what) {
        ASSERT_EQ(recover_log(), 1) << what << ": " << tm_global_error;
        const int n = last_answered();
        ASSERT_GE(n, 0) << what << ": the child never finished its set-up";
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_fdb();
        const FileDescriptorBlock index = index_fdb();
        ASSERT_EQ(IsOpen(&table_, &data, &index, 2, 7), 1) << what << ": " << isam_error_state.iserr;
        std::set<int32_t> ids;
        IsamScan* scan = nullptr;
        Bytes r(kRowLength);
        for (int ok = SeqFirst(table_, &scan, r.data()); ok; ok = SeqNext(scan, r.data())) {
            const int32_t id = load_value<int32_t>(r.data());
            EXPECT_EQ(r, row_of(id)) << what << ": row " << id;
            ids.insert(id);
        }
        EXPECT_EQ(SeqErr(), 0) << what;
        if (scan != nullptr) SeqClose(scan);
        const int rows = static_cast<int>(ids.size());
        const bool whole = rows == n * c.rows_per_commit || (n < c.commits && rows == (n + 1) * c.rows_per_commit);
        EXPECT_TRUE(whole && (ids.empty() || (*ids.begin() == 0 && *ids.rbegin() == rows - 1)))
            << what << ": after commit " << n << " found " << rows << " rows";
        for (int32_t id : ids) {
            Bytes key(4);
            store_value<int32_t>(key.data(), id);
            if (IsRead(table_, key.data(), 0, r.data()) != 1 || r != row_of(id)) {
                ADD_FAILURE() << what << ": row " << id << " is not found by its id";
                break;
            }
        }
        EXPECT_EQ(check_whole_table(table_->data_file, table_->index_file, rows_checked()).faults, "") << what;
    }
};

TEST_P(RowKillCrashTest, a_kill_at_random_leaves_exactly_the_answered_commits) {
    const KillCase& c = GetParam();
    const uint32_t seed = 75u + static_cast<uint32_t>(c.rows_per_commit);
    std::printf("[ seed     ] %u\n", seed);
    std::mt19937 random(seed);
    int most_answered = 0;
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            committed_table(c.compressed);
            run_commits(c);
            ::_exit(0);
        }
        // The delay counts from the end of the child's set-up.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (last_answered() < 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int delay = c.max_delay_ms / 4 + static_cast<int>(random() % static_cast<uint32_t>(c.max_delay_ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string what = "round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " ms";
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << what << ": " << status;
        expect_recovered(c, what);
        if (HasFatalFailure()) return;
        most_answered = std::max(most_answered, last_answered());
        std::printf("[ round    ] %s: %d commits answered\n", what.c_str(), last_answered());
        start_afresh({"answered.txt"});
    }
    // Small commits come many to a delay: recovery had committed rows to keep.
    if (c.rows_per_commit <= 100) {
        EXPECT_GT(most_answered, 0) << "no kill came after a commit";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowKillCrashTest,
                         ::testing::Values(KillCase{1, 3000, 400, false}, KillCase{100, 300, 800, false},
                                           KillCase{10000, 8, 8000, false}, KillCase{100, 300, 800, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return "rows_" + std::to_string(info.param.rows_per_commit) +
                                    (info.param.compressed ? "_compressed" : "");
                         });

}  // namespace
}  // namespace qx::test

#endif
