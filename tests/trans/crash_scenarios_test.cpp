// Crash scenarios of the whole transaction system: what checkpoints and recovery must
// keep and take back, and recovery that is itself interrupted.
#include <algorithm>

#include "tests/trans/system_fixture.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

// T2's first record is forced out by a save point before checkpoint C1; T2 then
// changes Y and commits; C2 (budget 0) leaves Y dirty. After kill -9, Y holds T2's value.
TEST_F(SystemTest, committed_change_across_two_checkpoints_is_redone) {
    ASSERT_TRUE(crashed_run([] {
        cold_start();
        const uint32_t set = new_set("accounts.dat", 8192);
        const TransactionHandle t0 = begin();
        write_text(t0, set, 512, "before");
        ASSERT_EQ(tm_commit(t0), 0);
        ASSERT_EQ(rm_flush(set), 0);
        const TransactionHandle t2 = begin();
        write_text(t2, set, 0, "first");
        uint16_t level = 0;
        ASSERT_EQ(tm_begin_sub(t2, &level), 0);
        group_flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);  // C1 lists T2
        write_text(t2, set, 512, "T2 value");
        ASSERT_EQ(tm_commit(t2), 0);
        group_flush();
        ASSERT_EQ(sync_checkpoint(1, 0, nullptr), 1);  // C2: Y still dirty
    }));
    ASSERT_EQ(warm_start(), 0);
    const uint32_t set = set_of("accounts.dat");
    EXPECT_EQ(read_text(set, 512), "T2 value");
    EXPECT_EQ(read_text(set, 0), "first");
}

// T1's change of Y is logged and written to the file; T1 rolls back (Y restored in the
// cache only); a checkpoint with budget 0; kill -9 before Y is written again. After
// the restart Y holds its value from before T1.
TEST_F(SystemTest, aborted_change_already_on_disk_is_undone) {
    ASSERT_TRUE(crashed_run([] {
        cold_start();
        const uint32_t set = new_set("accounts.dat", 8192);
        const TransactionHandle t0 = begin();
        write_text(t0, set, 512, "before T1");
        ASSERT_EQ(tm_commit(t0), 0);
        group_flush();
        ASSERT_EQ(rm_flush(set), 0);
        const TransactionHandle t1 = begin();
        write_text(t1, set, 512, "T1 value");
        uint16_t level = 0;
        ASSERT_EQ(tm_begin_sub(t1, &level), 0);  // the update record is written
        ASSERT_EQ(rm_flush(set), 0);             // the log first, then Y
        tm_rollback(t1);
        group_flush();
        ASSERT_EQ(sync_checkpoint(1, 0, nullptr), 1);
    }));
    // Y reached the file with T1's value.
    bool found = false;
    for (const auto& [name, bytes] : data_files()) found = found || bytes.find("T1 value") != std::string::npos;
    ASSERT_TRUE(found);
    ASSERT_EQ(warm_start(), 0);
    EXPECT_EQ(read_text(set_of("accounts.dat"), 512), "before T1");
}

// Committed changes of one word by transactions of the previous log (begun before the
// switch to log 2) and of the active log, one after the other, then kill -9: after the
// restart (also one interrupted inside its redo) the word holds the last committed
// value, whatever log wrote it. Steps: 'A' a transaction of the active log writes the
// word and commits; 'P' one of the previous log does; 'C' a checkpoint of the active
// log with budget 0 (it writes the previous log's pages and checkpoints both logs);
// 'D' a transaction of the active log leaves a page of another set dirty, so the
// active log's recovery starts early.
TEST_F(SystemTest, last_committed_value_of_a_word_wins_across_both_logs) {
    struct Case {
        const char* steps;
        bool interrupted;  // the recovery is also crashed inside its redo and started again
    };
    const Case cases[] = {{"AP", false},   {"PA", false},   {"APA", true},    {"PAP", false}, {"ACP", false},
                          {"APC", false},  {"DAPC", true},  {"DAPCA", false}, {"APPA", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        std::filesystem::remove_all(install_.path("data"));
        std::filesystem::remove_all(install_.path("logs"));
        std::filesystem::remove_all(install_.path("r0"));
        std::filesystem::remove_all(install_.path("r1"));
        std::filesystem::create_directories(install_.path("data"));
        std::filesystem::create_directories(install_.path("logs"));
        CrashSim::install(CrashMode::kKeep, 1);
        std::string expected;
        ASSERT_TRUE(crashed_run([&] {
            cold_start();
            const uint32_t set = new_set("accounts.dat", 8192);
            const uint32_t other = new_set("other.dat", 8192);
            group_flush();
            // The previous log's transactions write a page of their own before the switch.
            std::vector<TransactionHandle> previous;
            for (const char* s = c.steps; *s != '\0'; ++s) {
                if (*s != 'P') continue;
                const TransactionHandle t = begin();
                write_text(t, set, 2048 + 512 * static_cast<uint32_t>(previous.size()), "own");
                uint16_t level = 0;
                ASSERT_EQ(tm_begin_sub(t, &level), 0);
                previous.push_back(t);
            }
            group_flush();
            ASSERT_EQ(rm_activate(1, 2), 0);
            size_t next_previous = 0;
            for (const char* s = c.steps; *s != '\0'; ++s) {
                const std::string value = std::string(1, *s) + std::to_string(s - c.steps);
                if (*s == 'C') {
                    ASSERT_EQ(sync_checkpoint(active_log, 0, nullptr), 1);
                    continue;
                }
                const TransactionHandle t = *s == 'P' ? previous[next_previous++] : begin();
                write_text(t, *s == 'D' ? other : set, 512, value.c_str());
                ASSERT_EQ(tm_commit(t), 0);
                group_flush();
            }
        }));
        for (const char* s = c.steps; *s != '\0'; ++s) {
            if (*s == 'A' || *s == 'P') expected = std::string(1, *s) + std::to_string(s - c.steps);
        }
        // A recovery interrupted inside its redo, then started again, gives the same.
        if (c.interrupted) {
            tm_exit();
            save_state("crashed");
            ASSERT_TRUE(crashed_at("recovery.mid_redo", 2, CrashMode::kKeep, 1, [] {}, [] { warm_start(); }));
            ASSERT_EQ(warm_start(), 0);
            EXPECT_EQ(read_text(set_of("accounts.dat"), 512), expected) << "after a crash inside the redo";
            tm_exit();
            load_state("crashed");
        }
        ASSERT_EQ(warm_start(), 0);
        EXPECT_EQ(read_text(set_of("accounts.dat"), 512), expected);
        tm_exit();
    }
}

// A transaction of the active log changes a word and keeps its image pending; one of
// the previous log then changes the same word before anything else of the active log
// reached the log. Both commit, the active log's first; after kill -9 the word holds
// the previous log's value (the active log's image is logged, then a cut taken, before
// the previous log's change).
TEST_F(SystemTest, pending_image_of_the_active_log_is_ordered_before_a_change_of_the_previous_log) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "the previous log's transaction wrote the page before" : "a page new to it");
        std::filesystem::remove_all(install_.path("data"));
        std::filesystem::remove_all(install_.path("logs"));
        std::filesystem::remove_all(install_.path("r0"));
        std::filesystem::remove_all(install_.path("r1"));
        std::filesystem::create_directories(install_.path("data"));
        std::filesystem::create_directories(install_.path("logs"));
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_TRUE(crashed_run([&] {
            cold_start();
            const uint32_t set = new_set("accounts.dat", 8192);
            group_flush();
            const TransactionHandle old_one = begin();
            write_text(old_one, set, twice ? 512 : 2048, "own");
            uint16_t level = 0;
            ASSERT_EQ(tm_begin_sub(old_one, &level), 0);
            group_flush();
            ASSERT_EQ(rm_activate(1, 2), 0);
            const TransactionHandle fresh = begin();
            write_text(fresh, set, 512, "active");
            write_text(old_one, set, 512, "previous");
            ASSERT_EQ(tm_commit(fresh), 0);
            ASSERT_EQ(tm_commit(old_one), 0);
            group_flush();
        }));
        ASSERT_EQ(warm_start(), 0);
        EXPECT_EQ(read_text(set_of("accounts.dat"), 512), "previous");
        tm_exit();
    }
}

// A create cut short before its stamp reached the file (the crash came between making
// the file and writing its head) is undone: the file without a stamp goes.
TEST_F(SystemTest, create_cut_short_before_its_stamp_is_undone) {
    const std::string path = install_.path("data/sales/fresh.dat");
    ASSERT_TRUE(crashed_run([&] {
        cold_start();
        const TransactionHandle t = begin();
        ASSERT_EQ(rm_create(t, set_of("fresh.dat")), 0);
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    }));
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(warm_start(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A crash inside recovery, then another start, gives the same set files as a
// recovery that was not interrupted.
TEST_F(SystemTest, interrupted_recovery_gives_the_same_files) {
    ASSERT_TRUE(crashed_run([] {
        cold_start();
        const uint32_t a = new_set("a.dat", 8192);
        const uint32_t b = new_set("b.dat", 8192);
        group_flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        // Winners whose pages stay in the cache, and losers whose pages reach the file.
        for (int i = 0; i < 4; ++i) {
            const TransactionHandle w = begin();
            write_text(w, a, static_cast<uint32_t>(i) * 512, ("winner " + std::to_string(i)).c_str());
            ASSERT_EQ(tm_commit(w), 0);
        }
        group_flush();
        for (int i = 0; i < 3; ++i) {
            const TransactionHandle l = begin();
            write_text(l, b, static_cast<uint32_t>(i) * 512, ("loser " + std::to_string(i)).c_str());
            uint16_t level = 0;
            ASSERT_EQ(tm_begin_sub(l, &level), 0);
        }
        group_flush();
        ASSERT_EQ(rm_flush(b), 0);
    }));
    tm_exit();
    save_state("crashed");
    ASSERT_EQ(warm_start(), 0);
    tm_exit();
    const auto expected = data_files();
    for (const char* point : {"recovery.mid_undo", "recovery.mid_redo", "recovery.after_flush_before_recorded"}) {
        for (uint32_t hit : {1u, 2u}) {
            SCOPED_TRACE(std::string(point) + " hit " + std::to_string(hit));
            load_state("crashed");
            const bool died = crashed_at(point, hit, CrashMode::kKeep, 1, [] {}, [] { warm_start(); });
            if (!died && hit > 1) continue;  // fewer hits than asked for
            ASSERT_TRUE(died);
            ASSERT_EQ(warm_start(), 0);
            tm_exit();
            EXPECT_EQ(data_files(), expected);
        }
    }
}

}  // namespace
}  // namespace qx::test

#endif
