// Durability of tables: a child process creates, copies or extends a table and dies
// at a crash point of the table layer, or after an answered commit with its unsynced
// writes lost; the parent recovers the log and finds what was committed whole and
// nothing of what was not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/isam/table_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

// Forks children that work on tables and die, then recovers the log in the parent and checks what
// is left. Crashes inside the table layer go through crashed_at() with a named point, while
// crashes after a commit fork directly and end in power_loss(). The child reports a failed step by
// exiting with a small code, which the parent sees as not having been killed. After recover_log()
// the parent either looks for leftover files or calls recovered_ids(), which opens the table and
// runs the whole checker.
constexpr uint16_t kRowLength = 40;

FileDescriptorBlock fdb_of(const std::string& name, int type) {
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, name.c_str(), 7, 0, kCurrentStorage, type);
    return fdb;
}
FileDescriptorBlock data_of(const std::string& base) { return fdb_of(base + ".dat", kFileData); }
FileDescriptorBlock index_of(const std::string& base) { return fdb_of(base + ".idx", kFileIndex); }

Bytes numbered_row(int32_t id) {
    Bytes r(kRowLength, ' ');
    store_value<int32_t>(r.data(), id);
    return r;
}
std::vector<CheckedIndex> id_index() {
    return {{ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }}};
}

// In the child: kill -9 after making the files look as a power loss leaves them.
[[noreturn]] void power_loss() {
    // SIGKILL runs no destructors or exit handlers, so the process writes nothing more after the
    // files are prepared. The _exit is reached only if the kill fails, and killed() then returns
    // false.
    CrashSim::crash(CrashMode::kDrop, 1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(9);
}

// Some methods are for the child and end it with _exit on failure, since a failed assertion there
// would not reach the parent's test result. The others run in the parent after recovery.
class TableCrashTest : public RecoverableTest {
  protected:
    TableCrashTest() { log_buffer_size_ = 0x40000; }
    void SetUp() override {
        RecoverableTest::SetUp();
        register_fake_process();
    }
    void TearDown() override {
        // Tables are closed while their transaction is still open, then the transaction is rolled
        // back, and only then is the process unregistered and the base torn down, the reverse of
        // SetUp().
        for (IsamTable* t : tables_) IsClose(t);
        tables_.clear();
        if (fake_process().transaction != kNoTransaction) tm_rollback(fake_process().transaction);
        fake_process().transaction = kNoTransaction;
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    // In the child: ends the current transaction with an answered commit.
    void commit_answered() {
        if (tm_commit(fake_process().transaction) != 0) ::_exit(4);
        fake_process().transaction = kNoTransaction;
        // Flushed after the commit so that the log holds it before a crash drops unsynced writes;
        // recovery has only the log to restore them from.
        flush_log_buffers();
    }
    // In the child: the log, and the table "t" of `rows` rows with an index on the id.
    void committed_table(int rows) {
        if (rm_activate(2, 1) != 0) ::_exit(3);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_of("t");
        const FileDescriptorBlock index = index_of("t");
        // The table is created without indexes and committed by itself; rows and index follow in a
        // second transaction.
        if (IsCreat(&data, &index, 0, 0, kRowLength, kRowLength, 0, nullptr, 0, 0, 1015) != 1) ::_exit(3);
        commit_answered();
        fake_process().transaction = begin();
        IsamTable* t = nullptr;
        if (IsOpen(&t, &data, &index, 2, 7) != 1) ::_exit(3);
        for (int32_t i = 0; i < rows; ++i) {
            const Bytes r = numbered_row(i * 2);
            // BLK_new stores the record in the data file alone. No index needs an entry yet,
            // because IsCreatIndex builds it from these rows afterwards.
            uint32_t block = 0;
            if (BLK_new(t->data_file, &block, r.data(), kRowLength, 10) != 0) ::_exit(3);
        }
        Descriptions d{key_at(int4_type(), 0)};
        if (IsCreatIndex(t, 1, d.data()) != 1) ::_exit(3);
        IsClose(t);
        commit_answered();
    }
    // In the parent: the table opens and is sound with the indexes given; its ids.
    std::vector<int32_t> recovered_ids(const std::string& base, const std::vector<CheckedIndex>& indexes) {
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_of(base);
        const FileDescriptorBlock index = index_of(base);
        IsamTable* t = nullptr;
        EXPECT_EQ(IsOpen(&t, &data, &index, 2, 7), 1) << base << ": " << isam_error_state.iserr;
        std::vector<int32_t> ids;
        // A table that did not open gives no ids, so the caller's comparison fails as well instead
        // of reading through null.
        if (t == nullptr) return ids;
        tables_.push_back(t);
        // The checker compares its list with the count in the file header; this compares it with
        // the opened handle, so an index left over from an undone transaction shows here too.
        EXPECT_EQ(t->index_count, indexes.size()) << base;
        const CheckedTable checked = check_whole_table(t->data_file, t->index_file, indexes);
        EXPECT_EQ(checked.faults, "") << base;
        for (const auto& [block, record] : checked.records) ids.push_back(load_value<int32_t>(record.data()));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The ids committed_table() stores, in the ascending order recovered_ids() returns: 300 rows
    // give 0, 2, up to 598.
    static std::vector<int32_t> even_ids(int rows) {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < rows; ++i) ids.push_back(i * 2);
        return ids;
    }
    static bool killed(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // An ordinary exit, such as _exit(3) from a failed setup step, gives false, so a child
        // that never reached its crash cannot pass the test.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Handles opened by recovered_ids() stay open here so that a test can inspect them afterwards;
    // TearDown() closes them.
    std::vector<IsamTable*> tables_;
};

TEST_F(TableCrashTest, a_crash_inside_an_uncommitted_create_or_copy_leaves_no_file) {
    const char* points[] = {"isam.create.after_data_file", "isam.create.after_descriptor", "isam.copy.before_sync"};
    for (const char* point : points) {
        const bool copy = std::strcmp(point, "isam.copy.before_sync") == 0;
        // The files under test are never those of the committed table "t": a copy goes to "c" and
        // a create makes "n".
        const std::string base = copy ? "c" : "n";
        ASSERT_TRUE(crashed_at(
            point, 1, CrashMode::kDrop,
            [&] {
                // Creating needs no source rows, but the call still activates the log and commits
                // a table first.
                committed_table(copy ? 20 : 0);
                fake_process().transaction = begin();
            },
            [&] {
                const FileDescriptorBlock data = data_of(base);
                const FileDescriptorBlock index = index_of(base);
                if (copy) {
                    const FileDescriptorBlock from_data = data_of("t");
                    const FileDescriptorBlock from_index = index_of("t");
                    IsCopy(&from_data, &from_index, &data, &index);
                } else {
                    Descriptions d{key_at(int4_type(), 0)};
                    IsCreat(&data, &index, 0, 0, kRowLength, kRowLength, 1, d.data(), 0, 0, 1015);
                }
            }))
            << point;
        ASSERT_EQ(recover_log(), 1) << point << ": " << tm_global_error;
        // Both files are checked although one point lies just after the data file, because neither
        // may outlive the uncommitted transaction.
        EXPECT_FALSE(set_file_exists(base + ".dat")) << point;
        EXPECT_FALSE(set_file_exists(base + ".idx")) << point;
        // The next point starts from fresh files and a fresh log.
        start_afresh();
    }
}

TEST_F(TableCrashTest, a_committed_create_survives_a_power_loss_with_all_its_descriptors) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (rm_activate(2, 1) != 0) ::_exit(3);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_of("n");
        const FileDescriptorBlock index = index_of("n");
        Descriptions d = Descriptions{key_at(int4_type(), 0), key_at(char_type(12), 4, 2)} +
                         composite(8, 6, {part_at(mark_type(), 20, 4), part_at(int4_type(), 0, 0)});
        // The block comes from sql_malloc because creating a table takes over the collation; every
        // byte is 7, so any byte read back can be compared with 7.
        d[1].collation = sql_malloc(256);
        std::memset(d[1].collation, 7, 256);
        if (IsCreat(&data, &index, 0, 0, kRowLength, kRowLength, 3, d.data(), 0, 0, 1015) != 1) ::_exit(3);
        commit_answered();
        CrashSim::set_policy(CrashMode::kDrop, 1);
        power_loss();
    }
    ASSERT_TRUE(killed(child));
    ASSERT_EQ(recover_log(), 1) << tm_global_error;
    // The table has no rows, so the checker calls none of these key functions and the third can
    // return plain zeros. It still checks that the index file holds exactly the descriptor and
    // collation items.
    recovered_ids("n", {{ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }},
                        {ItemReader{12, 25}, compare_memory, true, [](const Bytes& r) { return slice(r, 4, 12); }},
                        {ItemReader{8, 0}, compare_memory, false, [](const Bytes&) { return Bytes(8, 0); }}});
    ASSERT_EQ(tables_.size(), 1u);
    const IsamTable* t = tables_[0];
    EXPECT_EQ(t->indexes[1].kind, 2);
    // A block of -1 would mean that the index has no collation item.
    EXPECT_NE(t->indexes[1].collation_block, -1);
    ASSERT_NE(t->indexes[1].collation, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(t->indexes[1].collation)[7], 7);
    // For a composite index this field holds the number of components, here 2, not an offset.
    EXPECT_EQ(t->indexes[2].column_offset, 2);
    EXPECT_EQ(t->indexes[2].components[0].record_offset, 20);
}

TEST_F(TableCrashTest, a_committed_copy_survives_a_power_loss_complete) {
    const pid_t child = ::fork();
    if (child == 0) {
        committed_table(300);
        fake_process().transaction = begin();
        const FileDescriptorBlock data = data_of("t");
        const FileDescriptorBlock index = index_of("t");
        const FileDescriptorBlock data_copy = data_of("c");
        const FileDescriptorBlock index_copy = index_of("c");
        if (IsCopy(&data, &index, &data_copy, &index_copy) != 1) ::_exit(3);
        commit_answered();
        power_loss();
    }
    ASSERT_TRUE(killed(child));
    ASSERT_EQ(recover_log(), 1) << tm_global_error;
    EXPECT_EQ(recovered_ids("c", id_index()), even_ids(300));
    // The source is checked too, since its own pages may also have been unsynced when the child
    // died.
    EXPECT_EQ(recovered_ids("t", id_index()), even_ids(300));
}

TEST_F(TableCrashTest, a_crash_while_filling_a_new_index_leaves_the_old_table) {
    ASSERT_TRUE(crashed_at(
        "isam.index.mid_fill", 30, CrashMode::kKeep,
        [&] {
            committed_table(100);
            fake_process().transaction = begin();
        },
        [&] {
            const FileDescriptorBlock data = data_of("t");
            const FileDescriptorBlock index = index_of("t");
            IsamTable* t = nullptr;
            if (IsOpen(&t, &data, &index, 2, 7) != 1) ::_exit(3);
            // The second index is never committed. After recovery the table must have one index
            // again, and any tree node left from the fill would make the checker's item count
            // differ.
            Descriptions d{key_at(char_type(20), 4, 2)};
            IsCreatIndex(t, 1, d.data());
        }));
    ASSERT_EQ(recover_log(), 1) << tm_global_error;
    EXPECT_EQ(recovered_ids("t", id_index()), even_ids(100));
}

}  // namespace
}  // namespace qx::test

#endif
