// The crash harness: the simulating driver under the device manager, crash points in
// forked children, and a real kill -9 of a running workload.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/base/crash_point.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/device_fixture.h"

namespace qx {
namespace {

using test::CrashMode;
using test::CrashSim;
using test::FaultOp;

std::string bytes(char c, size_t n) {
    return std::string(n, c);
}

// The simulating driver goes in after the base fixture is set up and comes out before it is torn
// down. Files still listed in open_ are closed while the simulator is in place, so a test that
// closes a file itself must also take it out of open_, or TearDown closes it twice.
class CrashSimTest : public test::DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        CrashSim::install();
    }
    void TearDown() override {
        for (DeviceFile* f : open_) dev_close(f);
        CrashSim::uninstall();
        DeviceTest::TearDown();
    }
    DeviceFile* create(const char* name) {
        DeviceFile* f = nullptr;
        EXPECT_EQ(dev_create(3, 0, name, &f, 0), 0);
        if (f != nullptr) {
            dev_set_durable(f);
            open_.push_back(f);
        }
        return f;
    }
    void write(DeviceFile* f, int64_t at, const std::string& data) {
        ASSERT_EQ(dev_write(f, at, data.data(), static_cast<int64_t>(data.size())), 0);
    }
    // A (4096 bytes) made durable, then B over [1024, 5120) not yet.
    void write_a_then_b() {
        // The folder sync makes the new name durable. Without it a kDrop crash would take back the
        // file itself, and not just the write of B.
        DeviceFile* f = create("data.bin");
        ASSERT_EQ(dev_sync_folder(3, ""), 0);
        write(f, 0, bytes('A', 4096));
        ASSERT_EQ(dev_flush(f), 0);
        // B covers sectors 2 to 9 of 512 bytes: six of them overwrite A, and the last two extend
        // the file from 4096 to 5120 bytes.
        write(f, 1024, bytes('B', 4096));
    }
    std::vector<DeviceFile*> open_;
};

TEST_F(CrashSimTest, a_crash_drops_keeps_or_tears_the_unsynced_write) {
    write_a_then_b();
    const std::string a_under_b = bytes('A', 1024) + bytes('B', 4096);
    {
        // Keeping the write in this crash does not make it durable: the kDrop crash below, with no
        // write in between, must still take B away and cut the file back to 4096 bytes.
        CrashSim::crash(CrashMode::kKeep, 0);
        EXPECT_EQ(file("data.bin"), a_under_b);
    }
    CrashSim::crash(CrashMode::kDrop, 0);
    EXPECT_EQ(file("data.bin"), bytes('A', 4096));
}

TEST_F(CrashSimTest, a_torn_write_leaves_whole_sectors_and_one_seed_gives_one_result) {
    std::set<std::string> results;
    // Seed 1 comes twice, so the last round must give the result of the first.
    for (uint32_t seed : {1u, 2u, 3u, 1u}) {
        // A round starts from nothing: handles closed, the file deleted, and the simulator
        // reinstalled so that its record of the last round's writes does not carry over.
        for (DeviceFile* f : open_) dev_close(f);
        open_.clear();
        dev_delete(3, 0, "data.bin");
        CrashSim::uninstall();
        CrashSim::install();
        write_a_then_b();
        CrashSim::crash(CrashMode::kTear, seed);
        const std::string torn = file("data.bin");
        // The length is that of the full write even when the tail sectors are lost; those then
        // read as zeros.
        ASSERT_EQ(torn.size(), 5120u);
        EXPECT_EQ(torn.substr(0, 1024), bytes('A', 1024));
        for (size_t sector = 2; sector < 10; ++sector) {
            const std::string piece = torn.substr(sector * 512, 512);
            // A ended at byte 4096, which is where sector 8 begins, so sectors 8 and 9 had no old
            // bytes and a lost one holds zeros.
            const std::string old = sector < 8 ? bytes('A', 512) : bytes('\0', 512);
            EXPECT_TRUE(piece == old || piece == bytes('B', 512)) << "sector " << sector;
        }
        if (seed == 1 && !results.empty()) {
            EXPECT_EQ(results.count(torn), 1u) << "seed 1 gave another result";
        }
        results.insert(torn);
    }
    // If the three seeds all tore the write alike, the seed would have no effect on the choice of
    // sectors.
    EXPECT_GT(results.size(), 1u);
}

TEST_F(CrashSimTest, a_prefix_crash_keeps_unsynced_writes_in_order_up_to_a_sector_boundary) {
    // Durable: 1024 bytes A. Unsynced, in order: B over [1024, 2048), C over [100, 300)
    // (not ending on a boundary), D over [2048, 2560).
    const std::string a = bytes('A', 1024);
    // The complete file is 1024 + 1024 + 512 = 2560 bytes, with C laid over bytes 100 to 299 of A.
    std::string all_of_it = a + bytes('B', 1024) + bytes('D', 512);
    all_of_it.replace(100, 200, bytes('C', 200));
    // The possible cuts are before B, after B's first sector (byte 1536), after all of B (2048)
    // and after D (2560). C neither crosses nor ends on a sector boundary, so it adds no cut of
    // its own and first shows up together with D.
    const std::string expected[] = {a, a + bytes('B', 512), a + bytes('B', 1024), all_of_it};
    for (uint32_t seed = 0; seed < 4; ++seed) {
        for (DeviceFile* f : open_) dev_close(f);
        open_.clear();
        dev_delete(3, 0, "prefix.bin");
        CrashSim::uninstall();
        CrashSim::install();
        DeviceFile* f = create("prefix.bin");
        ASSERT_EQ(dev_sync_folder(3, ""), 0);
        write(f, 0, a);
        ASSERT_EQ(dev_flush(f), 0);
        write(f, 1024, bytes('B', 1024));
        write(f, 100, bytes('C', 200));
        write(f, 2048, bytes('D', 512));
        ASSERT_EQ(CrashSim::prefix_cuts(), 4);
        // In this mode the seed picks the cut, so seeds 0 to 3 go through the four entries of
        // expected in order.
        CrashSim::crash(CrashMode::kPrefix, seed);
        EXPECT_EQ(file("prefix.bin"), expected[seed]) << "seed " << seed;
    }
}

TEST_F(CrashSimTest, namespace_changes_without_a_folder_sync_are_undone) {
    DeviceFile* kept = create("kept.log");
    DeviceFile* gone = create("gone.log");
    write(kept, 0, "durable");
    write(gone, 0, "doomed");
    ASSERT_EQ(dev_flush(kept), 0);
    ASSERT_EQ(dev_flush(gone), 0);
    // This is the state the crash must return to: both names and their flushed bytes are durable.
    // The rename, delete and create that follow have no folder sync after them.
    ASSERT_EQ(dev_sync_folder(3, ""), 0);
    for (DeviceFile* f : open_) dev_close(f);  // close does not sync anything
    open_.clear();
    ASSERT_EQ(dev_rename(3, 0, "kept.log", "renamed.log"), 0);
    ASSERT_EQ(dev_delete(3, 0, "gone.log"), 0);
    DeviceFile* fresh = create("fresh.log");
    write(fresh, 0, "new");
    CrashSim::crash(CrashMode::kDrop, 0);
    EXPECT_EQ(file("kept.log"), "durable");  // old name back
    EXPECT_FALSE(install_.exists("dev1/renamed.log"));
    EXPECT_EQ(file("gone.log"), "doomed");  // synced bytes back
    EXPECT_FALSE(install_.exists("dev1/fresh.log"));
}

TEST_F(CrashSimTest, a_folder_sync_makes_the_namespace_changes_durable) {
    DeviceFile* f = create("sub/one.log");
    write(f, 0, "one");
    ASSERT_EQ(dev_flush(f), 0);
    // The first sync makes the name one.log durable and the second the rename. The bytes were
    // flushed under the old name and must be found under the new one without another flush.
    ASSERT_EQ(dev_sync_folder(3, "sub"), 0);
    ASSERT_EQ(dev_rename(3, 0, "sub/one.log", "sub/two.log"), 0);
    ASSERT_EQ(dev_sync_folder(3, "sub"), 0);
    CrashSim::crash(CrashMode::kDrop, 0);
    EXPECT_EQ(file("sub/two.log"), "one");
    EXPECT_FALSE(install_.exists("dev1/sub/one.log"));
}

TEST_F(CrashSimTest, closing_through_the_driver_does_not_sync) {
    create("c.dat");
    ASSERT_EQ(dev_sync_folder(3, ""), 0);
    // These calls go straight to the driver, past the device manager, so the result depends on the
    // driver's close alone.
    const FileSystemDriver& driver = CrashSim::driver();
    const std::string path = install_.path("dev1/c.dat");
    int32_t handle = -1;
    ASSERT_EQ(driver.open_rw(nullptr, &handle, path.c_str()), 0);
    ASSERT_EQ(driver.write(handle, "unsynced", 8), 0);
    ASSERT_EQ(driver.close(handle), 0);
    CrashSim::crash(CrashMode::kDrop, 0);
    // The name was synced before the write, so what the crash takes is the eight bytes.
    EXPECT_EQ(file("c.dat"), "");
}

TEST_F(CrashSimTest, injected_faults_reach_the_caller) {
    const struct {
        FaultOp op;
        int error;
    } cases[] = {{FaultOp::kWrite, EIO},
                 {FaultOp::kWrite, EROFS},
                 {FaultOp::kFsync, ENOSPC},
                 {FaultOp::kFsync, EIO},
                 {FaultOp::kOpen, EIO}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(++n) + ".dat";
        DeviceFile* f = create(name.c_str());
        // The 2 makes the second matching operation on this file fail, so the first call must
        // return 0 and the second the host's error number unchanged. A new name per case keeps one
        // fault away from the next case.
        CrashSim::inject(c.op, name, 2, c.error);
        ResultCode first = 0, second = 0;
        switch (c.op) {
            case FaultOp::kWrite:
                first = dev_write(f, 0, "x", 1);
                second = dev_write(f, 1, "y", 1);
                break;
            case FaultOp::kFsync:
                write(f, 0, "x");  // a file not yet used has nothing to flush
                first = dev_flush(f);
                // Nothing was written since the first flush, yet this one must still reach fsync
                // for the fault to fire.
                second = dev_flush(f);
                break;
            case FaultOp::kOpen: {
                DeviceFile* g = nullptr;
                uint32_t stamp = 0;
                // The host file is opened at the first use of a DeviceFile.
                first = dev_open(3, 0, name.c_str(), &g, &stamp);
                // The error may come from the open or from the first write, so both are folded
                // into one result. Closing g afterwards makes the next attempt open the host file
                // anew.
                if (first == 0) first = dev_write(g, 0, "x", 1);
                if (g != nullptr) dev_close(g);
                g = nullptr;
                second = dev_open(3, 0, name.c_str(), &g, &stamp);
                if (second == 0) second = dev_write(g, 0, "x", 1);
                if (g != nullptr) dev_close(g);
                break;
            }
            case FaultOp::kGrow:  // not among these cases
                break;
        }
        EXPECT_EQ(first, 0) << name;
        EXPECT_EQ(second, c.error) << name;
    }
}

TEST_F(CrashSimTest, the_journal_lists_the_operations_in_order) {
    DeviceFile* f = create("j.log");
    write(f, 0, "abc");
    ASSERT_EQ(dev_flush(f), 0);
    ASSERT_EQ(dev_sync_folder(3, ""), 0);
    ASSERT_EQ(dev_rename(3, 0, "j.log", "k.log"), 0);
    std::vector<std::string> kinds;
    for (const std::string& line : CrashSim::journal()) kinds.push_back(line.substr(0, line.find(' ')));
    // Create and open are separate entries because the host file is opened at the first write, not
    // by dev_create.
    const std::vector<std::string> expected = {"create", "open", "write", "fsync", "syncdir", "rename"};
    EXPECT_EQ(kinds, expected);
    // The write entry carries the offset 0 and the length 3 of "abc".
    EXPECT_NE(CrashSim::journal()[2].find(" 0 3"), std::string::npos) << CrashSim::journal()[2];
}

// The same workload through the plain host driver and through the simulating driver.
TEST_F(CrashSimTest, without_a_crash_the_files_equal_a_plain_run) {
    std::string results[2];
    for (int run = 0; run < 2; ++run) {
        // Run 0 uses the simulator that SetUp installed; run 1 goes to the host driver.
        if (run == 1) CrashSim::uninstall();
        const std::string name = "same" + std::to_string(run) + ".dat";
        DeviceFile* f = nullptr;
        // This file is closed at the end of the run, so it stays out of open_.
        ASSERT_EQ(dev_create(3, 0, name.c_str(), &f, 0), 0);
        // The fixed seed gives both runs the same 40 writes, 1 to 700 bytes long and starting at
        // offsets 0 to 5999, so they can overlap and leave gaps.
        std::mt19937 random(99);
        for (int i = 0; i < 40; ++i) {
            const std::string data(random() % 700 + 1, static_cast<char>('a' + i % 26));
            ASSERT_EQ(dev_write(f, random() % 6000, data.data(), static_cast<int64_t>(data.size())), 0);
            // Flushes come at i = 0, 7, 14, 21, 28 and 35, which leaves the last four writes to
            // the close.
            if (i % 7 == 0) {
                ASSERT_EQ(dev_flush(f), 0);
            }
        }
        ASSERT_EQ(dev_close(f), 0);
        results[run] = file(name);
    }
    EXPECT_EQ(results[0], results[1]);
    // TearDown uninstalls the simulator, so it is put back first.
    CrashSim::install();
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

TEST(CrashPoints, declared_points_are_listed_by_name) {
    std::set<std::string> names;
    for (int i = 0; i < crash_point_count(); ++i) names.insert(crash_point_name(i));
    EXPECT_EQ(names.count("dev.write.after"), 1u);
    EXPECT_EQ(names.count("tm.commit.after_log"), 1u);
    // Valid indexes end at the count minus one; the next one gives null.
    EXPECT_EQ(crash_point_name(crash_point_count()), nullptr);
}

TEST(CrashPoints, a_place_counts_every_hit_and_an_undeclared_name_aborts_at_its_first) {
    // With a null name no point kills the process; hits are just counted, over all places
    // together: 3 + 1 = 4 below.
    arm_crash_point(nullptr, 0);
    for (int i = 0; i < 3; ++i) QX_CRASH_POINT("dev.write.after");
    QX_CRASH_POINT("tm.commit.after_log");
    EXPECT_EQ(crash_point_hits(), 4u);
    // The statement runs in a child process, so its abort does not end the test.
    EXPECT_DEATH(QX_CRASH_POINT("no.such.point"), "crash point \"no.such.point\" is not declared");
}

// Runs the workload in a forked child with its own QUARLINDEHOME; true when the child
// died by SIGKILL, false when it ran to its end.
bool killed_in_child(const std::string& home, const char* crash_at, const std::function<void()>& workload) {
    // The child inherits the fixture and the simulator's mode as they are at the fork. What it
    // changes in memory or in its environment stays there; the parent sees just the files and the
    // exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("QUARLINDEHOME", home.c_str(), 1);
        if (crash_at != nullptr) ::setenv(kCrashAtVariable, crash_at, 1);
        // The point is read from the environment, so this must follow the setenv calls.
        arm_crash_point_from_environment();
        workload();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashPointTest : public CrashSimTest {
  protected:
    // Four records, each written and flushed; the folder synced after the first.
    void workload() {
        // Record i is 512 bytes of the digit i at offset i * 512, so a surviving file shows by its
        // content which records it holds.
        DeviceFile* f = nullptr;
        dev_create(3, 0, "wal.log", &f, 0);
        dev_set_durable(f);
        for (int i = 0; i < 4; ++i) {
            const std::string record = bytes(static_cast<char>('0' + i), 512);
            dev_write(f, i * 512, record.data(), 512);
            dev_flush(f);
            if (i == 0) dev_sync_folder(3, "");
        }
        dev_close(f);
    }
};

TEST_F(CrashPointTest, a_child_armed_by_name_dies_there_and_leaves_the_durable_records) {
    // The mode is set before the fork so that the child's crash drops what was not synced.
    CrashSim::install(CrashMode::kDrop, 1);
    ASSERT_TRUE(killed_in_child(install_.home(), "dev.write.after:3", [this] { workload(); }));
    // The third write was lost with the power; the two flushed records stay.
    EXPECT_EQ(file("wal.log"), bytes('0', 512) + bytes('1', 512));
    // An empty workload hits no point, so the child ends normally and the helper returns false.
    ASSERT_FALSE(killed_in_child(install_.home(), "dev.write.after:9", [] {}));
}

TEST_F(CrashPointTest, a_crash_before_the_first_folder_sync_loses_the_new_file) {
    CrashSim::install(CrashMode::kDrop, 1);
    // The first record was already flushed at this point, but the folder entry was not synced, so
    // the file goes with its bytes.
    ASSERT_TRUE(killed_in_child(install_.home(), "dev.sync_folder.before:1", [this] { workload(); }));
    EXPECT_FALSE(install_.exists("dev1/wal.log"));
}

TEST_F(CrashPointTest, a_seeded_sweep_over_every_hit_keeps_a_durable_prefix) {
    // Count the hits of a whole run, then kill a child at each of them.
    arm_crash_point(nullptr, 0);
    workload();
    const uint32_t hits = crash_point_hits();
    // The workload makes four writes, four flushes and one folder sync, nine operations in all.
    ASSERT_GE(hits, 9u);
    dev_delete(3, 0, "wal.log");
    for (uint32_t hit = 1; hit <= hits; ++hit) {
        dev_delete(3, 0, "wal.log");
        CrashSim::install(CrashMode::kDrop, hit);
        // The star matches a hit at any point, so the number counts in the same way as the whole
        // run above. The child must run the same workload, or the last hits would not be reached.
        const std::string at = "*:" + std::to_string(hit);
        ASSERT_TRUE(killed_in_child(install_.home(), at.c_str(), [this] { workload(); })) << hit;
        const std::string left = file("wal.log");
        ASSERT_EQ(left.size() % 512, 0u) << hit;
        // A crash before the first record is durable leaves nothing to compare and passes as the
        // empty prefix. Otherwise record i must hold digit i, which rules out gaps and wrong
        // order.
        for (size_t i = 0; i < left.size() / 512; ++i) {
            EXPECT_EQ(left.substr(i * 512, 512), bytes(static_cast<char>('0' + i), 512)) << hit;
        }
    }
}

#endif

// A real kill -9 at random times: what the OS had stays, every record whole.
TEST(RealKill, a_killed_workload_leaves_whole_records_in_order) {
    test::TempInstall install;
    std::mt19937 random(5);
    for (int round = 0; round < 4; ++round) {
        const std::string path = install.path("kill" + std::to_string(round) + ".dat");
        // The pipe tells the parent that the first record is written. A kill before that could
        // leave an empty file and fail the size check below.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            for (uint32_t i = 0;; ++i) {
                char record[512];
                // A record is filled with one letter and its first four bytes are then replaced by
                // its number: record 27 starts with 27 and ends in 'b'.
                std::memset(record, static_cast<int>('a' + i % 26), sizeof(record));
                std::memcpy(record, &i, sizeof(i));
                // One call writes a whole record. A short or failed write ends the child with
                // status 1, which the parent's check for SIGKILL reports.
                if (::write(fd, record, sizeof(record)) != static_cast<ssize_t>(sizeof(record))) ::_exit(1);
                if (i == 0) {
                    (void)!::write(ready[1], "r", 1);  // the kill may come from now on
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char byte;
        // The parent has closed its own write end, so if the child ends early this read returns 0
        // instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(1000 + random() % 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string left = install.read_file("kill" + std::to_string(round) + ".dat");
        ASSERT_GT(left.size(), 0u);
        ASSERT_EQ(left.size() % 512, 0u);
        for (uint32_t i = 0; i < left.size() / 512; ++i) {
            uint32_t number;
            std::memcpy(&number, left.data() + i * 512, sizeof(number));
            ASSERT_EQ(number, i);
            // The number was checked at the front of the record; the last byte shows that its tail
            // arrived too.
            ASSERT_EQ(left[i * 512 + 511], static_cast<char>('a' + i % 26));
        }
    }
}

}  // namespace
}  // namespace qx
