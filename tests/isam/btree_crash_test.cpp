// Durability of the trees: a child process runs transactions of inserts and deletes on
// an index of long char keys (three to a node of 1015 bytes, so splits, rotations,
// merges and released leaves are frequent), forcing the log and noting each answered
// commit. It is killed at each crash point of the trees, around the commit, and at
// seeded hits of any point; the parent recovers the log and finds the index equal to
// its last answered commit (or the one whose record had reached the disk), sound under
// the tree and block checkers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "tests/isam/btree_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

constexpr uint16_t kNodeSize = 1015;
constexpr uint32_t kKeyLength = 240;
constexpr int kTransactions = 60;

Bytes key_of(int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", n);
    return char_key(text + std::string(kKeyLength - 6, 'x'), kKeyLength);
}

struct Op {
    bool insert;
    int32_t key;
};

// The workload, the same in the child and the parent: the operations of every
// transaction and the keys present after each (state[0]: none).
struct Plan {
    std::vector<std::vector<Op>> transactions;
    std::vector<std::set<int32_t>> states;
};
Plan make_plan(uint32_t seed) {
    Plan plan;
    std::mt19937 r(seed);
    std::set<int32_t> keys;
    plan.states.push_back(keys);
    for (int t = 0; t < kTransactions; ++t) {
        std::vector<Op> ops;
        const int count = 4 + static_cast<int>(r() % 8);
        for (int i = 0; i < count; ++i) {
            const bool grow = t < kTransactions / 2 ? r() % 100 < 80 : r() % 100 < 25;
            if (grow || keys.empty()) {
                int32_t k = static_cast<int32_t>(r() % 5000);
                while (keys.count(k)) k = (k + 1) % 5000;
                keys.insert(k);
                ops.push_back({true, k});
            } else {
                auto it = keys.begin();
                std::advance(it, static_cast<long>(r() % keys.size()));
                ops.push_back({false, *it});
                keys.erase(it);
            }
        }
        plan.transactions.push_back(ops);
        plan.states.push_back(keys);
    }
    return plan;
}

int compare_chars(const Bytes& a, const Bytes& b) {
    const int c = std::memcmp(a.data(), b.data(), kKeyLength);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

class BtreeCrashTest : public RecoverableTest {
  protected:
    BtreeCrashTest() { log_buffer_size_ = 0x40000; }
    void SetUp() override {
        RecoverableTest::SetUp();
        register_fake_process();
    }
    void TearDown() override {
        if (table_) BTfree(table_.get());
        table_.reset();
        if (fake_process().transaction != kNoTransaction) tm_rollback(fake_process().transaction);
        fake_process().transaction = kNoTransaction;
        for (BlockFile* file : {index_, data_}) {
            if (file != nullptr) blkclose(file);
        }
        index_ = data_ = nullptr;
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    static std::vector<IndexSpec> specs() { return {simple_index(make_type_word(25, 0, kKeyLength))}; }

    void open_table() {
        uint8_t header[512];
        const FileDescriptorBlock data = descriptor("t.dat");
        const FileDescriptorBlock index = descriptor("t.idx");
        ASSERT_EQ(blkopen(&data_, header, &data, 0), 0);
        ASSERT_EQ(blkopen(&index_, header, &index, 0), 0);
        table_ = std::make_unique<IsamTable>();
        fill_table(table_.get(), data_, index_, kNodeSize, specs(), &components_, 36, 600);
        ASSERT_EQ(BTalloc(table_.get()), 0);
        ASSERT_EQ(BTroot(table_.get()), 0);
    }

    // In the child: the log, the two files and their headers, committed and forced.
    void committed_files() {
        ASSERT_EQ(rm_activate(2, 1), 0);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = descriptor("t.dat");
        const FileDescriptorBlock index = descriptor("t.idx");
        ASSERT_EQ(blkcreat(&data, 1, 0, 0, 0), 0);
        ASSERT_EQ(blkcreat(&index, 4, 0, 0, 0), 0);
        ASSERT_EQ(tm_commit(fake_process().transaction), 0);
        fake_process().transaction = begin();
        uint8_t header[512];
        ASSERT_EQ(blkopen(&data_, header, &data, 0), 0);
        ASSERT_EQ(blkopen(&index_, header, &index, 0), 0);
        ASSERT_EQ(write_tree_headers(data_, index_, kNodeSize, 1, 36, 600), 0);
        ASSERT_EQ(tm_commit(fake_process().transaction), 0);
        fake_process().transaction = kNoTransaction;
        flush_log_buffers();
        table_ = std::make_unique<IsamTable>();
        fill_table(table_.get(), data_, index_, kNodeSize, specs(), &components_, 36, 600);
        ASSERT_EQ(BTalloc(table_.get()), 0);
        answered(0);
    }
    // In the child: the transactions of the plan, each answered once its commit is on disk.
    void run_plan(const Plan& plan) {
        for (int t = 0; t < kTransactions; ++t) {
            fake_process().transaction = begin();
            for (const Op& op : plan.transactions[static_cast<size_t>(t)]) {
                const Bytes key = key_of(op.key);
                const ResultCode code = op.insert ? IndNewItem(table_.get(), 0, key.data(), op.key + 2)
                                                  : IndDelItem(table_.get(), 0, key.data(), op.key + 2);
                if (code != 0) ::_exit(3);
            }
            if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
            fake_process().transaction = kNoTransaction;
            flush_log_buffers();
            answered(t + 1);
        }
    }
    void answered(int n) {
        std::ofstream out(install_.path("answered.txt"), std::ios::trunc);
        out << n << std::endl;
    }
    int last_answered() {
        std::ifstream in(install_.path("answered.txt"));
        int n = -1;
        in >> n;
        return n;
    }

    // After recovery: the index holds the keys of the last answered commit, or of the
    // next when `next_may_have_landed`, and both checkers find it sound.
    void expect_recovered(const Plan& plan, bool next_may_have_landed, const std::string& what) {
        ASSERT_EQ(recover_log(), 1) << what << ": " << tm_global_error;
        const int n = last_answered();
        ASSERT_GE(n, 0) << what;
        fake_process().transaction = begin();
        open_table();
        std::vector<int32_t> records;
        int32_t r = -1;
        for (ResultCode code = BTfirst(table_.get(), 0, &r); code == 0; code = BTnext(table_.get(), 0, &r, 0)) {
            records.push_back(r);
        }
        auto records_of = [](const std::set<int32_t>& keys) {
            std::vector<int32_t> out;
            for (int32_t k : keys) out.push_back(k + 2);
            return out;
        };
        const bool answered_state = records == records_of(plan.states[static_cast<size_t>(n)]);
        const bool next_state = next_may_have_landed && n < kTransactions &&
                                records == records_of(plan.states[static_cast<size_t>(n) + 1]);
        EXPECT_TRUE(answered_state || next_state)
            << what << ": after commit " << n << " found " << records.size() << " entries, expected "
            << plan.states[static_cast<size_t>(n)].size();
        const CheckedTree tree = TreeChecker(index_, kNodeSize, ItemReader{kKeyLength, 25}, compare_chars, false)
                                     .check(table_->indexes[0].root);
        EXPECT_EQ(tree.faults, "") << what;
        const CheckedFile file = check_block_file(index_);
        EXPECT_EQ(file.faults, "") << what;
        std::set<uint32_t> items;
        for (const auto& [block, payload] : file.data_items) items.insert(block);
        EXPECT_EQ(items, tree.nodes) << what << ": the file's data items are the tree's nodes";
    }

    std::unique_ptr<IsamTable> table_;
    std::vector<std::vector<KeyComponent>> components_;
    BlockFile* data_ = nullptr;
    BlockFile* index_ = nullptr;
};

struct CrashCase {
    const char* point;
    uint32_t hit;
    bool around_commit;  // the commit in flight may have reached the disk
};

class BtreeCrashPoints : public BtreeCrashTest, public ::testing::WithParamInterface<CrashCase> {};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.point << ":" << c.hit; }

TEST_P(BtreeCrashPoints, recovery_leaves_the_last_answered_commit) {
    const CrashCase& c = GetParam();
    const Plan plan = make_plan(17);
    ASSERT_TRUE(crashed_at(c.point, c.hit, CrashMode::kKeep, [this] { committed_files(); },
                           [this, &plan] { run_plan(plan); }))
        << "the workload never reached " << c.point << ":" << c.hit;
    expect_recovered(plan, c.around_commit, c.point);
}

INSTANTIATE_TEST_SUITE_P(
    Points, BtreeCrashPoints,
    ::testing::Values(CrashCase{"btree.split.after_new_node", 1, false}, CrashCase{"btree.split.after_new_node", 9, false},
                      CrashCase{"btree.newroot.before_header", 1, false}, CrashCase{"btree.newroot.before_header", 3, false},
                      CrashCase{"btree.rotate.after_left", 2, false}, CrashCase{"btree.delete.after_release", 1, false},
                      CrashCase{"btree.delete.before_reinsert", 2, false}, CrashCase{"commit.after_record", 12, true},
                      CrashCase{"log.flush.after_fsync", 20, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        std::string name = std::string(info.param.point) + "_" + std::to_string(info.param.hit);
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

// Seeded kills at the n-th hit of any crash point, the files left as a kill or a power
// loss leaves them.
TEST_F(BtreeCrashTest, seeded_kills_anywhere_leave_the_last_answered_commit) {
    std::mt19937 r(23);
    const Plan plan = make_plan(29);
    const CrashMode modes[] = {CrashMode::kKeep, CrashMode::kDrop};
    for (int round = 0; round < 4; ++round) {
        const uint32_t hit = 20 + r() % 600;
        const CrashMode mode = modes[round % 2];
        SCOPED_TRACE("hit " + std::to_string(hit) + (mode == CrashMode::kKeep ? " keep" : " drop"));
        const pid_t child = ::fork();
        if (child == 0) {
            committed_files();
            CrashSim::set_policy(mode, round + 1);
            arm_crash_point(nullptr, hit);
            run_plan(plan);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        expect_recovered(plan, true, "seeded");
        if (HasFatalFailure()) return;
        // The next round starts from fresh files and a fresh log.
        start_afresh({"answered.txt"});
    }
}

}  // namespace
}  // namespace qx::test

#endif
