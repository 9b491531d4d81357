// Durability of the row operations: a child process runs a seeded plan of transactions
// of IsNew, IsRecLk + IsUpd and IsRecLk + IsDel on a compressed people table with 16-byte
// granules (updates move records; notes of two values make duplicate lists), forcing the
// log at each commit and noting it once the commit is durable. It is killed at each crash
// point of the row and list operations, around the commit, and at seeded hits of any
// point; the parent recovers the log, opens the table, and finds the rows of the last
// noted commit (or of the next one, when the kill came around a commit), with the table
// checker satisfied. Word clusters, which rows do not reach yet, are driven through the
// B-tree entry points of a word index.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "isam/lists/duplicate_lists.h"
#include "tests/isam/row_recovery_fixture.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

constexpr int kTransactions = 40;

enum class OpKind { kInsert, kUpdate, kDelete };
struct Op {
    OpKind kind;
    int32_t id;
    Bytes record;  // inserts and updates
};
using Rows = std::map<int32_t, Bytes>;

// The plan, the same in the child and the parent: each transaction's operations and
// the rows after each (states[0]: none).
struct Plan {
    std::vector<std::vector<Op>> transactions;
    std::vector<Rows> states;
};

Plan make_plan(uint32_t seed) {
    Plan plan;
    std::mt19937 r(seed);
    Rows rows;
    plan.states.push_back(rows);
    int32_t next_id = 1;
    for (int t = 0; t < kTransactions; ++t) {
        std::vector<Op> ops;
        const int count = 3 + static_cast<int>(r() % 6);
        for (int i = 0; i < count; ++i) {
            const uint32_t roll = r() % 100;
            Person p{0, "n" + std::to_string(r() % 5), (r() % 2) ? "left" : "right", static_cast<int32_t>(r() % 4), "b"};
            // Half the rows do not compress well, so that updates move them.
            if (r() % 2) {
                for (int k = 0; k < 6; ++k) p.pad += static_cast<char>('a' + r() % 26);
            }
            if (rows.empty() || roll < 55) {
                p.id = next_id++;
                ops.push_back({OpKind::kInsert, p.id, person(p)});
                rows[p.id] = person(p);
                continue;
            }
            auto it = rows.begin();
            std::advance(it, static_cast<long>(r() % rows.size()));
            p.id = it->first;
            if (roll < 80) {
                ops.push_back({OpKind::kUpdate, p.id, person(p)});
                it->second = person(p);
            } else {
                ops.push_back({OpKind::kDelete, p.id, {}});
                rows.erase(it);
            }
        }
        plan.transactions.push_back(ops);
        plan.states.push_back(rows);
    }
    return plan;
}

class RowCrashTest : public RecoverableRowTest {
  protected:
    static FileDescriptorBlock data_fdb() { return descriptor("people.dat"); }
    static FileDescriptorBlock index_fdb() { return descriptor("people.idx", kFileIndex); }

    void open_people() {
        const FileDescriptorBlock data = data_fdb();
        const FileDescriptorBlock index = index_fdb();
        ASSERT_EQ(IsOpen(&table_, &data, &index, 2, 7), 1) << isam_error_state.iserr;
    }

    // In the child: the log, the table made and committed, the log forced.
    void committed_table() {
        if (rm_activate(2, 1) != 0) ::_exit(2);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_fdb();
        const FileDescriptorBlock index = index_fdb();
        Descriptions d = people_indexes();
        if (IsCreat(&data, &index, 0, 0, kPersonLength, 16, static_cast<uint16_t>(4 | kTableCompressed), d.data(), 0, 0,
                    1015) != 1) {
            ::_exit(2);
        }
        if (tm_commit(fake_process().transaction) != 0) ::_exit(2);
        fake_process().transaction = begin();
        if (IsOpen(&table_, &data, &index, 2, 7) != 1) ::_exit(2);
        flush_log_buffers();
        answered(0);
    }
    // In the child: the plan, each transaction noted once its commit is durable.
    void run_plan(const Plan& plan) {
        for (int t = 0; t < kTransactions; ++t) {
            if (fake_process().transaction == kNoTransaction) fake_process().transaction = begin();
            for (const Op& op : plan.transactions[static_cast<size_t>(t)]) {
                Bytes r(kPersonLength);
                int ok = 0;
                switch (op.kind) {
                    case OpKind::kInsert: ok = IsNew(table_, op.record.data()); break;
                    case OpKind::kUpdate:
                        ok = IsRecLk(table_, id_key(op.id).data(), 0, r.data()) && IsUpd(table_, op.record.data());
                        break;
                    case OpKind::kDelete: ok = IsRecLk(table_, id_key(op.id).data(), 0, r.data()) && IsDel(table_); break;
                }
                if (!ok) ::_exit(3);
            }
            if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
            fake_process().transaction = kNoTransaction;
            const uint32_t lsn = tm_last_commit_lsn;
            flush_log_buffers();
            if (tm_wait_durable(lsn, nullptr, [](void*, ResultCode) {}) != 0) ::_exit(5);
            answered(t + 1);
        }
    }
    // After recovery: the rows of the last noted commit (or the next), a sound table.
    void expect_recovered(const Plan& plan, bool next_may_have_landed, const std::string& what, int at_least = 0) {
        ASSERT_EQ(recover_log(), 1) << what << ": " << tm_global_error;
        const int n = last_answered();
        ASSERT_GE(n, at_least) << what << ": the kill came before the commits the point needs";
        fake_process().transaction = begin();
        open_people();
        Rows rows;
        IsamScan* scan = nullptr;
        Bytes r(kPersonLength);
        for (int ok = SeqFirst(table_, &scan, r.data()); ok; ok = SeqNext(scan, r.data())) {
            rows[load_value<int32_t>(r.data())] = r;
        }
        EXPECT_EQ(SeqErr(), 0) << what;
        if (scan != nullptr) SeqClose(scan);
        const bool answered_state = rows == plan.states[static_cast<size_t>(n)];
        const bool next_state = next_may_have_landed && n < kTransactions && rows == plan.states[static_cast<size_t>(n) + 1];
        EXPECT_TRUE(answered_state || next_state) << what << ": after commit " << n << " found " << rows.size()
                                                  << " rows, expected " << plan.states[static_cast<size_t>(n)].size();
        EXPECT_EQ(check_whole_table(table_->data_file, table_->index_file, people_checked()).faults, "") << what;
    }
};

struct CrashCase {
    const char* point;
    uint32_t hit;
    bool around_commit;
};
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.point << ":" << c.hit; }

class RowCrashPoints : public RowCrashTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RowCrashPoints, recovery_leaves_the_last_durable_commit) {
    const CrashCase& c = GetParam();
    const Plan plan = make_plan(41);
    ASSERT_TRUE(crashed_at(c.point, c.hit, CrashMode::kKeep, [this] { committed_table(); },
                           [this, &plan] { run_plan(plan); }))
        << "the workload never reached " << c.point << ":" << c.hit;
    expect_recovered(plan, c.around_commit, c.point, c.hit >= 10 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Points, RowCrashPoints,
    ::testing::Values(CrashCase{"isam.new.after_record", 1, false}, CrashCase{"isam.new.after_record", 30, false},
                      CrashCase{"isam.new.mid_entries", 7, false}, CrashCase{"isam.upd.after_rewrite", 3, false},
                      CrashCase{"isam.upd.after_rewrite", 20, false}, CrashCase{"isam.del.after_entries", 2, false},
                      CrashCase{"isam.list.after_new_item", 1, false}, CrashCase{"isam.list.after_new_item", 2, false},
                      CrashCase{"blockfile.write.after_move_delete", 2, false}, CrashCase{"commit.after_record", 15, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        std::string name = std::string(info.param.point) + "_" + std::to_string(info.param.hit);
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

// Seeded kills at the n-th hit of any crash point, the files left as a kill or a power
// loss leaves them.
TEST_F(RowCrashTest, seeded_kills_anywhere_leave_the_last_durable_commit) {
    const uint32_t seed = 53;
    std::printf("[ seed     ] %u\n", seed);
    std::mt19937 r(seed);
    const Plan plan = make_plan(seed);
    const CrashMode modes[] = {CrashMode::kKeep, CrashMode::kDrop};
    for (int round = 0; round < 4; ++round) {
        const uint32_t hit = 20 + r() % 1500;
        const CrashMode mode = modes[round % 2];
        SCOPED_TRACE("hit " + std::to_string(hit) + (mode == CrashMode::kKeep ? " keep" : " drop"));
        const pid_t child = ::fork();
        if (child == 0) {
            committed_table();
            CrashSim::set_policy(mode, round + 1);
            arm_crash_point(nullptr, hit);
            run_plan(plan);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        expect_recovered(plan, true, "seeded");
        if (HasFatalFailure()) return;
        start_afresh({"answered.txt"});
    }
}

// ---- Word clusters, through the B-tree entry points of a word index ----

class ClusterCrashTest : public RowCrashTest {
  protected:
    static constexpr int kClusterTransactions = 12;
    static Bytes word(const std::string& text) { return varchar_key(text, 598); }
    void committed_words() {
        if (rm_activate(2, 1) != 0) ::_exit(2);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_fdb();
        const FileDescriptorBlock index = index_fdb();
        // A varchar(598) key forced into a word index.
        Descriptions d{key_at(make_type_word(kTypeVarchar, 0, 600), 0, 0)};
        if (IsCreat(&data, &index, 0, 0, 600, 600, 1, d.data(), 0, 0, 1015) != 1) ::_exit(2);
        if (tm_commit(fake_process().transaction) != 0) ::_exit(2);
        fake_process().transaction = begin();
        if (IsOpen(&table_, &data, &index, 2, 7) != 1) ::_exit(2);
        flush_log_buffers();
        answered(0);
    }
    // Transaction t adds records t x 3000 + 1 .. + 4 to the words "w0" and "w1": every
    // third transaction opens a new cluster of 8096 records, whose bitmaps are new.
    void run_words() {
        for (int t = 0; t < kClusterTransactions; ++t) {
            if (fake_process().transaction == kNoTransaction) fake_process().transaction = begin();
            for (int32_t k = 1; k <= 4; ++k) {
                if (IndNewItem(table_, 0, word("w" + std::to_string(k % 2)).data(), t * 3000 + k) != 0) ::_exit(3);
            }
            if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
            fake_process().transaction = kNoTransaction;
            flush_log_buffers();
            answered(t + 1);
        }
    }
    std::vector<int32_t> records_of(const std::string& text) {
        std::vector<int32_t> out;
        int32_t r = -1;
        const Bytes key = word(text);
        ResultCode code = BTKeyRead(table_, key.data(), 0, kReadEqual);
        r = table_->position.record;
        while (code == 0) {
            Bytes here(600);
            if (BTgetkey(table_, 0, here.data()) != 0 || here != key) break;
            out.push_back(r);
            code = BTnext(table_, 0, &r, 0);
        }
        return out;
    }
};

TEST_F(ClusterCrashTest, a_crash_after_a_bitmap_is_made_leaves_the_clusters_of_the_last_commit) {
    ASSERT_TRUE(crashed_at("isam.cluster.after_bitmap", 3, CrashMode::kKeep, [this] { committed_words(); },
                           [this] { run_words(); }));
    ASSERT_EQ(recover_log(), 1) << tm_global_error;
    const int n = last_answered();
    ASSERT_EQ(n, 3) << "the third hit comes in the fourth transaction";
    fake_process().transaction = begin();
    open_people();
    for (int k = 0; k < 2; ++k) {
        std::vector<int32_t> expected;
        for (int t = 0; t < n; ++t) {
            for (int32_t j = 1; j <= 4; ++j) {
                if (j % 2 == k) expected.push_back(t * 3000 + j);
            }
        }
        EXPECT_EQ(records_of("w" + std::to_string(k)), expected) << "w" << k << " after commit " << n;
    }
    const CheckedFile file = check_block_file(table_->index_file);
    EXPECT_EQ(file.faults, "");
}

}  // namespace
}  // namespace qx::test

#endif
