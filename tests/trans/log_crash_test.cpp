// Crashes at the log's crash points and the restart after them: a forked child does
// the work and dies at the armed point, the simulating driver leaving the files as the
// crash would (kept for a kill -9, dropped or cut at a sector boundary for a power
// loss); the test then continues the log as the restarted server would.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>

#include "common/base/crash_point.h"
#include "tests/trans/system_fixture.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

using namespace logfmt;

// "q lsn" for a commit queued when the crash came, "a lsn" for one answered; written
// past the simulating driver, so they survive the child.
std::string& notes_path() {
    static std::string path;
    return path;
}

void note(const char* kind, uint32_t lsn) {
    const int fd = ::open(notes_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[32];
    const int n = std::snprintf(line, sizeof(line), "%s %u\n", kind, lsn);
    (void)!::write(fd, line, static_cast<size_t>(n));
    ::close(fd);
}

void answered(void* data, ResultCode code) {
    if (code == 0) note("a", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}

class LogCrashTest : public LogTest {
  protected:
    void SetUp() override {
        settings_.set(kItemLogThreshold.id, 0x4000);
        LogTest::SetUp();
        notes_path() = install_.path("commits.txt");
    }

    // Runs setup and then, armed at the point's first hit, the crashing work in a
    // forked child; true when the child died at the point. This process then starts
    // again as the next server run, reading what the child recorded.
    static bool crashed_at(const char* point, CrashMode mode, uint32_t seed,
                           const std::function<void()>& setup, const std::function<void()>& crashing) {
        const bool died = SystemTest::crashed_at(point, 1, mode, seed, setup, crashing);
        drop_this_run();
        start(0);
        return died;
    }

    // A transaction of one user record whose commit waits for the disk; its LSN.
    uint32_t commit_waiting(int32_t bytes) {
        const TransactionHandle h = begin();
        EXPECT_EQ(user(h, bytes), 1);
        EXPECT_EQ(tm_commit(h), 0);
        const uint32_t lsn = tm_last_commit_lsn;
        if (tm_wait_durable(lsn, reinterpret_cast<void*>(uintptr_t{lsn}), &answered) == 0) note("a", lsn);
        return lsn;
    }

    // Fills the active log past the switch threshold with flushed commits.
    void fill_past_threshold() {
        while (slot_end(log_file[active_log]) <= static_cast<int32_t>(trans_settings.log_threshold)) {
            commit_waiting(400);
            log_commit_service(clock_.now(), 1);
        }
    }

    static std::vector<std::pair<char, uint32_t>> notes() {
        std::vector<std::pair<char, uint32_t>> out;
        std::ifstream in(notes_path());
        char kind;
        uint32_t lsn;
        while (in >> kind >> lsn) out.push_back({kind, lsn});
        return out;
    }

    std::set<int32_t> commits_in(const char* name, int32_t* end) {
        std::set<int32_t> commits;
        for (const Walked& r : walk_records(name, end)) {
            if (r.type == kCommit) commits.insert(r.at);
        }
        return commits;
    }
};

const char* mode_name(CrashMode mode) {
    switch (mode) {
        case CrashMode::kDrop: return "drop";
        case CrashMode::kKeep: return "keep";
        case CrashMode::kTear: return "tear";
        case CrashMode::kPrefix: return "prefix";
    }
    return "?";
}

// "log.flush.after_write" -> "after_write".
std::string point_name(const char* point) {
    const std::string name = point;
    return name.substr(name.find_last_of('.') + 1);
}

// ---- a crash inside the group flush ----------------------------------------------

struct FlushCrash {
    const char* point;
    CrashMode mode;
    uint32_t seed;
};

class LogFlushCrash : public LogCrashTest, public ::testing::WithParamInterface<FlushCrash> {};

TEST_P(LogFlushCrash, answered_commits_survive_and_the_log_continues_after_its_last_whole_record) {
    const FlushCrash c = GetParam();
    ASSERT_TRUE(crashed_at(
        c.point, c.mode, c.seed,
        [this] {
            rm_activate(2, 1);
            for (int i = 0; i < 3; ++i) {
                commit_waiting(100);
                log_commit_service(clock_.now(), 1);
            }
            // Queued: about 1400 bytes, several sectors of the file.
            for (int i = 0; i < 8; ++i) note("q", commit_waiting(100));
        },
        [this] { log_commit_service(clock_.now(), 1); }));

    ASSERT_EQ(rm_activate(2, 1), 0) << "the restart continues the log";
    int32_t end = 0;
    const std::set<int32_t> commits = commits_in("AB000001.LOG", &end);
    EXPECT_EQ(end, log_file[1].buffer_start);
    std::vector<bool> queued_present;
    int answered_count = 0;
    for (const auto& [kind, lsn] : notes()) {
        const bool present = commits.count(static_cast<int32_t>(lsn & 0x7FFFFFFF)) != 0;
        if (kind == 'a') {
            ++answered_count;
            EXPECT_TRUE(present) << "answered commit at " << (lsn & 0x7FFFFFFF);
        } else {
            queued_present.push_back(present);
        }
    }
    EXPECT_EQ(answered_count, 3) << "nothing queued was answered before the crash";
    ASSERT_EQ(queued_present.size(), 8u);
    // The queued commits reached the disk in order: those present are a prefix.
    const auto first_absent = std::find(queued_present.begin(), queued_present.end(), false);
    EXPECT_EQ(std::find(first_absent, queued_present.end(), true), queued_present.end());
    const long present = first_absent - queued_present.begin();
    const bool written = std::string(c.point) == "log.flush.after_fsync" || c.mode == CrashMode::kKeep;
    if (written) {
        EXPECT_EQ(present, 8);
    } else if (c.mode == CrashMode::kDrop) {
        EXPECT_EQ(present, 0);
    }

    // Appending goes on after the last whole record.
    const uint32_t more[2] = {commit_waiting(12), commit_waiting(12)};
    log_commit_service(clock_.now(), 1);
    const std::set<int32_t> after = commits_in("AB000001.LOG", &end);
    EXPECT_EQ(end, log_file[1].buffer_start);
    EXPECT_EQ(after.size(), commits.size() + 2);
    for (uint32_t lsn : more) EXPECT_EQ(after.count(static_cast<int32_t>(lsn & 0x7FFFFFFF)), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, LogFlushCrash,
    ::testing::Values(FlushCrash{"log.flush.after_write", CrashMode::kKeep, 0},
                      FlushCrash{"log.flush.after_write", CrashMode::kDrop, 0},
                      FlushCrash{"log.flush.after_write", CrashMode::kPrefix, 1},
                      FlushCrash{"log.flush.after_write", CrashMode::kPrefix, 2},
                      FlushCrash{"log.flush.after_write", CrashMode::kPrefix, 3},
                      FlushCrash{"log.flush.after_write", CrashMode::kPrefix, 4},
                      FlushCrash{"log.flush.after_fsync", CrashMode::kKeep, 0},
                      FlushCrash{"log.flush.after_fsync", CrashMode::kDrop, 0}),
    [](const ::testing::TestParamInfo<FlushCrash>& info) {
        return point_name(info.param.point) + "_" + mode_name(info.param.mode) + std::to_string(info.param.seed);
    });

// ---- a crash inside a switch -------------------------------------------------------

struct SwitchCrash {
    const char* point;
    CrashMode mode;
};

class LogSwitchCrash : public LogCrashTest, public ::testing::WithParamInterface<SwitchCrash> {};

TEST_P(LogSwitchCrash, the_restart_continues_the_old_log_and_the_next_switch_replaces_the_stray_file) {
    const SwitchCrash c = GetParam();
    ASSERT_TRUE(crashed_at(
        c.point, c.mode, 0,
        [this] {
            rm_activate(2, 1);
            fill_past_threshold();
        },
        [this] { rm_service(clock_.now()); }));
    EXPECT_EQ(restart_records().back(), (std::vector<long>{6, 2, 1, 132})) << "log 2 never recorded";

    ASSERT_EQ(rm_activate(2, 1), 0);
    rm_service(clock_.now());
    EXPECT_EQ(rm_state, 1);
    ASSERT_EQ(active_log, 0);
    EXPECT_EQ(log_file[0].log_number, 2);
    int32_t end = 0;
    const auto records = walk_records("AB000002.LOG", &end);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].type, kCheckpoint);
    EXPECT_EQ(end, 172);
    int activations = 0;
    for (const auto& r : restart_records()) activations += r == std::vector<long>{3, 2, 2};
    EXPECT_EQ(activations, 1);
}

INSTANTIATE_TEST_SUITE_P(Points, LogSwitchCrash,
                         ::testing::Values(SwitchCrash{"log.create.after_file", CrashMode::kKeep},
                                           SwitchCrash{"log.create.after_file", CrashMode::kDrop},
                                           SwitchCrash{"log.activate.after_header", CrashMode::kKeep},
                                           SwitchCrash{"log.activate.after_header", CrashMode::kDrop}),
                         [](const ::testing::TestParamInfo<SwitchCrash>& info) {
                             return point_name(info.param.point) + "_" + mode_name(info.param.mode);
                         });

TEST_F(LogCrashTest, a_log_known_without_its_checkpoint_record_is_the_one_continued) {
    ASSERT_TRUE(crashed_at(
        "log.activate.after_restart_record", CrashMode::kDrop, 0,
        [this] {
            rm_activate(2, 1);
            fill_past_threshold();
        },
        [this] { rm_service(clock_.now()); }));
    // The restart file's newest log is 2, without a checkpoint position.
    const auto known = restart_records();
    EXPECT_EQ(known.back(), (std::vector<long>{3, 2, 2}));

    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(rm_activate(2, 2), 0);
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        EXPECT_NE(CrashSim::journal()[i].rfind("create ", 0), 0u) << CrashSim::journal()[i];
    }
    EXPECT_EQ(restart_records().size(), known.size()) << "continued, not activated again";
    ASSERT_EQ(active_log, 0);
    EXPECT_EQ(log_file[0].buffer_start, 172) << "after the first checkpoint";
    const uint32_t lsn = commit_waiting(12);
    EXPECT_EQ(lsn >> 31, 0u);
    log_commit_service(clock_.now(), 1);
    int32_t end = 0;
    const auto records = walk_records("AB000002.LOG", &end);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].at, static_cast<int32_t>(lsn & 0x7FFFFFFF));
    EXPECT_EQ(end, log_file[0].buffer_start);
}

}  // namespace
}  // namespace qx::test

#endif
