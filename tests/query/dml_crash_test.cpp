// Row-locked INSERT and DELETE across kill -9: a child changes rows of the anchor table
// in a user transaction and dies at a crash point of the row steps (or at the end of a
// moved row's delete half); the parent recovers the log, performs the logical undo
// that recovery collected (logical_recover_dbs) and finds the committed rows, the
// committed change of an earlier transaction kept, both indexes agreeing with the rows.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "common/base/crash_point.h"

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

    struct Case {
        const char* point;  // null: killed after the work
        CrashMode mode;
        std::function<void()> work;
        uint32_t hit = 1;  // the point's hit the child dies at
    };
    // Each case: the child killed at its point (or after its work), the parent's
    // recovery leaving exactly the committed rows and both indexes agreeing.
    void kill_and_recover(const std::vector<Case>& cases) {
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
                ASSERT_TRUE(crashed_at(c.point, c.hit, c.mode, 1, [&] { committed_start(); }, work));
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

    static inline const Anchor kCommitted{50, 2, std::string("kept"), "k"};
};

TEST_F(DmlCrashTest, a_kill_inside_a_row_step_leaves_the_committed_rows) {
    kill_and_recover({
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
    });
}

// The same at table level (a scan drives the statement, the user transaction changes
// the files itself) after a row-locked insert of the same transaction: a row written
// in place, a moved row's delete half, a DELETE of every row whose files are gone;
// the warm start's undo of the user transaction brings back the rows and the files.
TEST_F(DmlCrashTest, a_kill_inside_a_table_level_change_leaves_the_committed_rows) {
    const auto every_row = [this](int16_t column, std::function<ExpressionNode*()> value) {
        const Outcome out = run(update(nullptr, {{column, client_tree(value)}}));
        EXPECT_NE(process_->flags & kProcTableExclusive, 0);
        (void)out;
    };
    const auto in_place = [=] {
        every_row(4, [] { return &new_char_literal_expr(kDmlPad, "changed")->header; });
    };
    const auto moved = [=] { every_row(2, [] { return plus(column(2), literal(1)); }); };
    const auto clear = [this] {
        run(remove(nullptr));
        EXPECT_NE(process_->flags & kProcTableExclusive, 0);
    };
    const auto by_scan = [this] {
        run(remove(client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(5))->header); })));
    };
    kill_and_recover({
        {"dml.update.after_inplace_write", CrashMode::kKeep, in_place, 3},
        {"dml.update.after_inplace_write", CrashMode::kDrop, in_place, 9},
        {"dml.update.after_delete_half", CrashMode::kKeep, moved, 2},
        {"dml.update.after_delete_half", CrashMode::kDrop, moved, 10},
        {"dml.delete.before_delete_data", CrashMode::kKeep, by_scan, 3},
        {"dml.clear.after_files_deleted", CrashMode::kKeep, clear},
        {"dml.clear.after_files_deleted", CrashMode::kDrop, clear},
    });
}


// A seeded kill -9 loop over a DML workload: transactions of row-locked INSERTs of
// values and table-level UPDATEs (in place, and of k, which moves rows) and DELETEs by
// key, each committed or rolled back, the child reporting each end once it is on disk;
// the child dies at a random hit of a crash point of the row steps, the logical undo
// log or the commit. After the parent's recovery the table holds exactly the rows of
// the reported ends (or of one more, whose commit reached the disk unreported) and the
// indexes agree. QX_DML_CRASH_KILLS sets the rounds, QX_DML_CRASH_SEED repeats a run.
class DmlCrashLoop : public DmlCrashTest {
  protected:
    enum class Kind { kInsert, kPad, kMoveK, kDelete };
    struct Op {
        Kind kind;
        int32_t value;
    };
    struct Transaction {
        std::vector<Op> ops;
        bool commit;
    };

    static std::vector<Transaction> workload(uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<Transaction> out;
        int32_t next_id = 100;
        for (int t = 0; t < 12; ++t) {
            Transaction tr{{}, random() % 4 != 0};
            const int n = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < n; ++i) {
                const auto kind = static_cast<Kind>(random() % 4);
                const int32_t value = kind == Kind::kInsert ? next_id++ : 1 + static_cast<int32_t>(random() % 12);
                tr.ops.push_back({kind, value});
            }
            out.push_back(tr);
        }
        return out;
    }
    static void apply(std::vector<Anchor>& rows, const Op& op) {
        switch (op.kind) {
            case Kind::kInsert: rows.push_back({op.value, op.value % 5, "i" + std::to_string(op.value), "n"}); break;
            case Kind::kPad:
                for (Anchor& a : rows)
                    if (a.id < op.value) a.pad = pad_of(op.value);
                break;
            case Kind::kMoveK:
                for (Anchor& a : rows)
                    if (a.id < op.value) a.k += 1;
                break;
            case Kind::kDelete:
                std::erase_if(rows, [&](const Anchor& a) { return a.id == op.value; });
                break;
        }
        std::sort(rows.begin(), rows.end());
    }
    static std::string pad_of(int32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "padded %05d", value);
        return text;
    }
    void perform(const Op& op) {
        // The statements reading the target by a scan run at table level: the server
        // locks both files in the user transaction first (which sends the later
        // INSERTs of the transaction to table level too).
        if (op.kind != Kind::kInsert) {
            for (uint32_t set : {table_->data_file->set_id, table_->index_file->set_id})
                ASSERT_GE(result_primary(sql_lock_set(process_->transaction, set, SetLockMode::ExclusiveLock, nullptr,
                                                      nullptr)),
                          0);
        }
        const auto below = [&] {
            const int32_t v = op.value;
            return client_tree([v] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(v))->header); });
        };
        Outcome out;
        switch (op.kind) {
            case Kind::kInsert: out = run(insert_values(stored({op.value, op.value % 5, "i" + std::to_string(op.value), "n"}))); break;
            case Kind::kPad: {
                const std::string pad = pad_of(op.value);
                out = run(update(below(), {{4, client_tree([&] { return &new_char_literal_expr(kDmlPad, pad.c_str())->header; })}}));
                break;
            }
            case Kind::kMoveK: out = run(update(below(), {{2, client_tree([] { return plus(column(2), literal(1)); })}})); break;
            case Kind::kDelete: {
                const int32_t v = op.value;
                out = run(remove(client_tree(
                    [v] { return anchor_query(&new_binary_bool_expr(kDmlEqual, column(1), literal(v))->header); })));
                break;
            }
        }
        EXPECT_EQ(out.prepared, 0);
        EXPECT_TRUE(out.result == 0 || out.result == kEndOfData) << out.result;
        close_statement();
    }
    // In the child: the workload, each transaction's end written to fd once on disk.
    void run_workload(const std::vector<Transaction>& work, int fd) {
        for (uint32_t t = 0; t < work.size(); ++t) {
            for (const Op& op : work[t].ops) perform(op);
            if (work[t].commit) {
                commit_user();
            } else {
                roll_back_user();
            }
            flush_log_buffers();
            if (::write(fd, &t, sizeof t) != static_cast<ssize_t>(sizeof t)) ::_exit(6);
        }
    }
};

TEST_F(DmlCrashLoop, killed_at_random_points_of_a_dml_workload_keeps_what_was_answered) {
    static const char* const kPoints[] = {
        "dml.insert.after_entry",         "dml.insert.after_system_commit", "dml.update.after_delete_half",
        "dml.update.after_inplace_write", "dml.delete.before_delete_data",  "isam.new.after_record",
        "llog.after_system_commit",       "llog.after_user_record",         "llog.mid_undo",
        "commit.after_record",
    };
    const char* kills_text = std::getenv("QX_DML_CRASH_KILLS");
    const char* seed_text = std::getenv("QX_DML_CRASH_SEED");
    const int kills = kills_text != nullptr && std::atoi(kills_text) > 0 ? std::atoi(kills_text) : 4;
    const uint32_t seed = seed_text != nullptr ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                                               : std::random_device{}();
    std::printf("DML kill loop seed %u (QX_DML_CRASH_SEED repeats it)\n", seed);
    std::mt19937 random(seed);
    for (int round = 1; round <= kills; ++round) {
        const uint32_t round_seed = static_cast<uint32_t>(random());
        const char* point = kPoints[random() % std::size(kPoints)];
        const uint32_t hit = 1 + static_cast<uint32_t>(random() % 6);
        const CrashMode mode = random() % 2 == 0 ? CrashMode::kKeep : CrashMode::kDrop;
        SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(round_seed) + " at " + point +
                     " hit " + std::to_string(hit) + (mode == CrashMode::kKeep ? " kill" : " power loss"));
        const std::vector<Transaction> work = workload(round_seed);
        std::vector<std::vector<Anchor>> states{sample_rows()};
        for (const Transaction& t : work) {
            std::vector<Anchor> next = states.back();
            if (t.commit)
                for (const Op& op : t.ops) apply(next, op);
            states.push_back(next);
        }
        tm_set_log_signal(&logical_transaction_info);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            load(sample_rows());
            flush_log_buffers();
            CrashSim::set_policy(mode, round_seed);
            arm_crash_point(point, hit);
            run_workload(work, ends[1]);
            CrashSim::crash(mode, round_seed);
            ::kill(::getpid(), SIGKILL);
        }
        ::close(ends[1]);
        uint32_t reported = 0, end = 0;
        while (::read(ends[0], &end, sizeof end) == static_cast<ssize_t>(sizeof end)) reported = end + 1;
        ::close(ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";
        if (std::getenv("QX_CRASH_VERBOSE") != nullptr)
            std::printf("round %d at %s hit %u: %u of %zu ends reported\n", round, point, hit, reported, work.size());
        recover();
        if (HasFatalFailure()) return;
        const std::vector<Anchor> now = rows();
        const bool one_more = reported < work.size() && now == states[reported + 1];
        EXPECT_TRUE(now == states[reported] || one_more)
            << reported << " ends reported; rows " << ::testing::PrintToString(now) << "\nexpected "
            << ::testing::PrintToString(states[reported]);
        expect_indexes_agree();
        close_statement();
        commit();
        start_afresh();
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace qx::test

#endif
