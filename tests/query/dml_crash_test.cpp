// Row-locked INSERT and DELETE across kill -9: a child changes rows of the anchor table
// in a user transaction and dies at a crash point of the row steps (or at the end of a
// moved row's delete half); the parent recovers the log, performs the logical undo
// that recovery collected (logical_recover_dbs) and finds the committed rows, the
// committed change of an earlier transaction kept, both indexes agreeing with the rows.
#include <csignal>

#include "tests/query/dml_row_locks_fixture.h"
#include "tests/trans/crash_sim.h"
#include "trans/log/log_writer.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

class DmlCrashTest : public RowLockedDmlTest {
  protected:
    // In the child: the committed rows (one committed row-locked insert among them),
    // then a user transaction whose first insert (its second transaction committed)
    // reached the disk with its undo entry.
    void committed_start() {
        load(sample_rows());
        ASSERT_EQ(run(insert_values(stored(kCommitted))).result, 0);
        commit_user();
        flush_log_buffers();
        ASSERT_EQ(run(insert_values(stored({60, 0, std::nullopt, "lost"}))).result, 0);
        close_statement();
        write_everything();
    }
    // In the child: the log and both files on disk as they are now.
    void write_everything() {
        flush_log_buffers();
        ASSERT_EQ(rm_flush(table_->data_file->set_id), 0);
        ASSERT_EQ(rm_flush(table_->index_file->set_id), 0);
    }
    // In the child: the record of the row with the id.
    int32_t record_of(int32_t id) {
        Bytes r(length_);
        EXPECT_EQ(IsRead(table_, int4_key(id).data(), 0, r.data()), 1);
        return table_->position.record;
    }
    // In the child: a row-locked delete of the row (the delete half of an UPDATE when
    // `update`), as the row steps run it.
    void delete_by_record(int32_t id, int update) {
        take(insert_values(stored({99, 0, std::nullopt, ""})));
        ASSERT_EQ(prep_process(process_), 0);
        dml_state(process_)->target->record_id = record_of(id);
        Bytes old_version(2 * length_);
        ASSERT_EQ(del_trans(process_, table_, old_version.data(), update), 0);
    }
    // In the parent: the warm start, the table opened again, the logical undo.
    void recover() {
        // Nothing of this run reaches the files; the old handle's memory goes with it.
        drop_this_run();
        close_table(table_);
        table_ = nullptr;
        // The next run reads the installation's settings (the restart folders).
        clear_memory_registrations();
        ASSERT_EQ(warm_start(), 0);
        process_->transaction = kNoTransaction;
        process_->other_transaction = kNoTransaction;
        process_->logical_log = 0;
        process_->flags &= static_cast<uint8_t>(~(kCurrentBySystemTrans | kOtherBySystemTrans));
        fake_process().transaction = kNoTransaction;
        begin_current();
        table_ = open_table("anchor");
        ASSERT_NE(table_, nullptr);
        commit_current();
        ASSERT_EQ(logical_recover_dbs(), 0);
        begin();
    }
    static std::vector<Anchor> committed_rows() {
        std::vector<Anchor> rows = sample_rows();
        rows.push_back(kCommitted);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static inline const Anchor kCommitted{50, 2, std::string("kept"), "k"};
};

TEST_F(DmlCrashTest, a_kill_inside_a_row_step_leaves_the_committed_rows) {
    struct Case {
        const char* point;  // null: killed after the work
        CrashMode mode;
        std::function<void()> work;
    };
    const std::vector<Case> cases = {
        {"dml.insert.after_entry", CrashMode::kKeep,
         [this] { run(insert_values(stored({70, 1, std::nullopt, "x"}))); }},
        {"dml.insert.after_system_commit", CrashMode::kKeep,
         [this] { run(insert_values(stored({70, 1, std::nullopt, "x"}))); }},
        {"dml.insert.after_system_commit", CrashMode::kDrop,
         [this] { run(insert_values(stored({70, 1, std::nullopt, "x"}))); }},
        {"dml.delete.before_delete_data", CrashMode::kKeep, [this] { delete_by_record(3, 0); }},
        {"dml.delete.before_delete_data", CrashMode::kDrop, [this] { delete_by_record(50, 0); }},
        // A moved row's delete half, its second transaction open, the log and files
        // written: the entries come back with the physical undo and stay single.
        {nullptr, CrashMode::kKeep,
         [this] {
             delete_by_record(4, 1);
             write_everything();
         }},
    };
    for (const Case& c : cases) {
        tm_set_log_signal(&logical_transaction_info);
        SCOPED_TRACE(c.point != nullptr ? c.point : "after a delete half");
        SCOPED_TRACE(c.mode == CrashMode::kKeep ? "kill" : "power loss");
        const auto work = [&] {
            c.work();
            if (c.point != nullptr) ::_exit(5);  // the point was not reached
            CrashSim::crash(c.mode, 1);
            ::kill(::getpid(), SIGKILL);
        };
        if (c.point != nullptr) {
            ASSERT_TRUE(crashed_at(c.point, 1, c.mode, 1, [&] { committed_start(); }, work));
        } else {
            ASSERT_TRUE(crashed_run([&] {
                committed_start();
                work();
            }));
        }
        recover();
        if (HasFatalFailure()) return;
        EXPECT_EQ(rows(), committed_rows());
        expect_indexes_agree();
        close_statement();
        commit();
        start_afresh();
    }
}

}  // namespace
}  // namespace qx::test

#endif
