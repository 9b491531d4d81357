// What set files keep through a power loss (the simulating driver's drop crash), and
// how write failures and unwritable logged pages stop the manager instead of losing
// changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {

using test::CrashMode;
using test::CrashSim;
using test::FaultOp;
using test::walk_cache;

// Writes set files through the cache or straight to the device, injects write and fsync errors,
// and checks the manager's state, its crash error and the journal of device calls. An rm_state of
// 2 is the crashed state the failure tests expect. Durability is checked by reading the files
// after a simulated drop crash, or after a forked child was killed at a chosen crash point. For
// the latter, one uninterrupted run first counts the points, and the workload is then repeated
// with a kill at each of them.
class SetDurability : public test::DataSetTest {
  protected:
    // Logged by default (slot 0, position 10); pass kNoLog as the slot where the page must not
    // depend on the log.
    int write(DataSet* set, uint32_t at, char c, uint32_t n, uint8_t slot = 0) {
        return cm_write(set, at, slot, 10, std::string(n, c).data(), n);
    }
};

TEST_F(SetDurability, an_injected_write_failure_crashes_and_no_later_page_is_written) {
    DataSet* set = created_set("fails.dat", 60);
    CrashSim::inject(FaultOp::kWrite, "fails.dat", 1, EIO);
    // The pages are not adjacent, so they cannot go out as one write: the first one fails and the
    // second must not be tried.
    for (uint32_t at : {0u, 8192u}) ASSERT_EQ(write(set, at, 'f', 4096), 1);
    EXPECT_EQ(flush_set_cache(set), 0);
    EXPECT_EQ(rm_state, 2);
    // The crash carries the file and the host's error.
    EXPECT_EQ(primary_error(tm_crash_error), kCacheFlushFailed);
    EXPECT_EQ(system_error(tm_crash_error), EIO);
    ErrorDescription d;
    ASSERT_TRUE(get_error_description(tm_crash_error, &d));
    EXPECT_NE(std::string(d.file_name).find("fails.dat"), std::string::npos) << d.file_name;
    const size_t writes = writes_to("fails.dat").size();
    // The cache still accepts a change after the crash, but neither the flush nor the close may
    // send it to the device.
    ASSERT_EQ(write(set, 4096, 'g', 4096), 1);
    EXPECT_EQ(flush_set_cache(set), 0);
    EXPECT_EQ(close_set_file(set, 0), 0);
    EXPECT_EQ(writes_to("fails.dat").size(), writes) << "nothing reaches the failing device";
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(SetDurability, the_unsynced_mark_outlives_a_reclaim_and_goes_with_the_sync) {
    DataSet* set = created_set("marked.dat", 63);
    EXPECT_EQ(dev_unsynced(set->file), 0) << "the create synced its head";
    ASSERT_EQ(write(set, 0, 'c', 64), 1);
    ASSERT_EQ(flush_set_cache(set), 1);
    EXPECT_EQ(dev_unsynced(set->file), 1);
    while (set->file->handle != -1) ASSERT_EQ(close_a_file(), 0);
    // Closing the host handle is not a sync, so the mark must stay; otherwise rm_sync_set_files
    // would have no sign that this file still needs one.
    EXPECT_EQ(dev_unsynced(set->file), 1);
    mark_journal();
    ASSERT_EQ(rm_sync_set_files(), 0);
    EXPECT_EQ(dev_unsynced(set->file), 0);
    bool synced = false;
    const std::vector<std::string>& journal = CrashSim::journal();
    // A cleared mark alone could hide a skipped sync, so the journal must also show an fsync of
    // this file since the mark.
    for (size_t i = journal_mark_; i < journal.size(); ++i) {
        synced = synced || (journal[i].rfind("fsync ", 0) == 0 && journal[i].find("marked.dat") != std::string::npos);
    }
    EXPECT_TRUE(synced);
    CrashSim::crash(CrashMode::kDrop, 0);
    EXPECT_EQ(file_bytes("marked.dat").substr(0, 64), std::string(64, 'c'));
}

TEST_F(SetDurability, rm_sync_set_makes_one_set_durable_with_its_folder_and_no_other) {
    DataSet* copied = created_set("copied.dat", 64);
    DataSet* other = created_set("other.dat", 65);
    // Bytes written beside the cache, as a copy writes them.
    ASSERT_EQ(dev_write(copied->file, 64, std::string(100, 'k').data(), 100), 0);
    // Same write as to the first set, but never synced: it shows that the sync is limited to one
    // set and that the drop crash really loses unsynced bytes.
    ASSERT_EQ(dev_write(other->file, 64, std::string(100, 'o').data(), 100), 0);
    mark_journal();
    ASSERT_EQ(rm_sync_set(copied->set_id), 0);
    EXPECT_EQ(dev_unsynced(copied->file), 0);
    EXPECT_EQ(dev_unsynced(other->file), 1);
    bool file_synced = false;
    bool folder_synced = false;
    const std::vector<std::string>& journal = CrashSim::journal();
    for (size_t i = journal_mark_; i < journal.size(); ++i) {
        EXPECT_EQ(journal[i].find("other.dat"), std::string::npos) << journal[i];
        file_synced = file_synced || (journal[i].rfind("fsync ", 0) == 0 && journal[i].find("copied.dat") != std::string::npos);
        // The folder counts too, since syncing a file alone does not make its directory entry
        // durable.
        folder_synced = folder_synced || (journal[i].rfind("syncdir ", 0) == 0 && journal[i].find("sales") != std::string::npos);
    }
    EXPECT_TRUE(file_synced);
    EXPECT_TRUE(folder_synced);
    CrashSim::crash(CrashMode::kDrop, 0);
    EXPECT_EQ(file_bytes("copied.dat").substr(64, 100), std::string(100, 'k'));
    EXPECT_EQ(file_bytes("other.dat").find(std::string(100, 'o')), std::string::npos) << "not synced, lost";
}

TEST_F(SetDurability, a_failed_rm_sync_set_crashes_the_manager_with_an_io_error) {
    DataSet* set = created_set("nosync1.dat", 66);
    ASSERT_EQ(dev_write(set->file, 64, std::string(10, 'x').data(), 10), 0);
    CrashSim::inject(FaultOp::kFsync, "nosync1.dat", 1, EIO);
    const ResultCode code = rm_sync_set(set->set_id);
    EXPECT_NE(code, 0);
    // The caller gets the I/O error, while the manager's own crash error is kCacheFlushFailed.
    EXPECT_EQ(static_cast<ResultCode>(primary_error(code)), kSystemIoError);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kCacheFlushFailed);
}

TEST_F(SetDurability, a_failed_sync_of_a_set_file_crashes_the_manager) {
    DataSet* set = created_set("nosync.dat", 61);
    ASSERT_EQ(write(set, 0, 's', 64, kNoLog), 1);
    ASSERT_EQ(flush_set_cache(set), 1);
    CrashSim::inject(FaultOp::kFsync, "nosync.dat", 1, EIO);
    EXPECT_NE(rm_sync_set_files(), 0);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kCacheFlushFailed);
}

// A page with a transaction's pending before image whose record cannot reach the log
// (the log's write fails): no path drops the page unwritten; the manager crashes first.
TEST_F(SetDurability, paths_that_would_drop_unwritable_logged_pages_crash_first) {
    const struct {
        const char* path;
        std::function<void(DataSet*)> run;
    } cases[] = {
        {"close", [](DataSet* set) { close_set_file(set, 1); }},
        {"logging off", [](DataSet* set) { set_logging(set, 0); }},
        {"granularity", [](DataSet* set) { rm_set_granularity(set->set_id, 64); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The case before left the manager crashed, so each one starts again from state 1 with no
        // crash error and a file of its own.
        set_rm_state_for_test(1);
        tm_crash_error = 0;
        DataSet* set = created_set("image" + std::to_string(n++) + ".dat", 62);
        const TransactionHandle t = begin();
        ASSERT_EQ(rm_write(t, set->set_id, 0, std::string(64, 'i').data(), 64), 0) << c.path;
        // Precondition of the test: the transaction is still open and the page holds its before
        // image, so the log record must be written before the page.
        ASSERT_NE(find_cached_page(set, 0)->before_image, nullptr) << c.path;
        // The error hits the log file, not the set file, which is why kLogFileIoError is expected
        // below.
        CrashSim::inject(FaultOp::kWrite, log_name_of(1, 1), 1, EIO);
        c.run(set);
        EXPECT_EQ(rm_state, 2) << c.path;
        EXPECT_EQ(primary_error(tm_crash_error), kLogFileIoError) << c.path;
        EXPECT_EQ(set->cache, nullptr) << c.path;
        EXPECT_EQ(walk_cache(), "") << c.path;
    }
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

// Runs the work in a forked child armed at a crash point; true when it was killed.
bool killed_in_child(const char* crash_at, const std::function<void()>& work) {
    // The child works on a copy of the parent's memory, so only the files it leaves are seen here.
    // If the point is never reached it exits with 0, and the result is false.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kCrashAtVariable, crash_at, 1);
        arm_crash_point_from_environment();
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class SetCrashes : public SetDurability {
  protected:
    // Creates the file, writes A, syncs, writes B; the hits of crash points before
    // and after the sync are noted.
    void workload(uint32_t* before_sync = nullptr, uint32_t* after_sync = nullptr) {
        DataSet* set = created_set("durable.dat", 70);
        if (set == nullptr) return;
        for (uint32_t at = 4096; at < 4096 + 3 * 4096; at += 4096) write(set, at, 'A', 4096);
        flush_set_cache(set);
        if (before_sync != nullptr) *before_sync = crash_point_hits();
        rm_sync_set_files();
        if (after_sync != nullptr) *after_sync = crash_point_hits();
        for (uint32_t at = 65536; at < 65536 + 2 * 4096; at += 4096) write(set, at, 'B', 4096);
        flush_set_cache(set);
        write(set, 4096, 'C', 4096);  // A rewritten, not yet synced
        flush_set_cache(set);
    }
};

TEST_F(SetCrashes, a_crash_before_the_folder_sync_may_lose_the_file_and_after_the_create_keeps_its_head) {
    ASSERT_TRUE(killed_in_child("dataset.create.before_folder_sync:1", [this] { created_set("new.dat", 9); }));
    EXPECT_FALSE(install_.exists("dev1/sales/new.dat"));
    ASSERT_TRUE(killed_in_child("dev.write.after:2", [this] {
        DataSet* set = created_set("made.dat", 0x01020304);
        write(set, 0, 'x', 64, kNoLog);
        flush_set_cache(set);
    }));
    // The kill came at the first write after the create: the head is durable.
    const std::string head = file_bytes("made.dat");
    // The head ends with the four-byte number at offset 48, low byte first: 48 + 4 = 52. The 64
    // bytes of 'x' would have made the file longer.
    ASSERT_EQ(head.size(), 52u);
    EXPECT_EQ(static_cast<uint8_t>(head[48]), 0x04);
    EXPECT_EQ(static_cast<uint8_t>(head[51]), 0x01);
}

TEST_F(SetCrashes, bytes_written_before_rm_sync_set_files_survive_any_later_crash) {
    uint32_t before_sync = 0;
    uint32_t after_sync = 0;
    // No point is armed, so this run goes to its end and only counts the hits.
    arm_crash_point(nullptr, 0);
    workload(&before_sync, &after_sync);
    const uint32_t hits = crash_point_hits();
    ASSERT_GT(hits, after_sync);
    ASSERT_GT(after_sync, before_sync);
    const FileDescriptorBlock fdb = descriptor("durable.dat");
    // Children inherit the parent's memory, so the set of the counting run is dropped before they
    // create it anew.
    scrap_set(find_set_by_name(&fdb));
    for (uint32_t hit = 1; hit <= hits; ++hit) {
        if (install_.exists("dev1/sales/durable.dat")) {
            ASSERT_EQ(dev_delete(3, 0, "sales/durable.dat"), 0) << hit;
        }
        CrashSim::install();  // what is on disk now is the durable start of the child
        // The star matches any point: "*:5" kills at the fifth hit, whichever point that is. This
        // needs the child to pass the same points as the counting run.
        const std::string at = "*:" + std::to_string(hit);
        ASSERT_TRUE(killed_in_child(at.c_str(), [this] { workload(); })) << hit;
        const std::string left = file_bytes("durable.dat");
        // Past the sync, the three pages of A (bytes 4096 to 16383) must be whole. Up to
        // before_sync only the 52-byte head may be left, or no file at all if the create was cut
        // short. Hits during the sync are not checked, as either outcome is valid there.
        if (hit > after_sync) {
            ASSERT_GE(left.size(), 4096u * 4) << hit;
            for (uint32_t i = 4096; i < 4 * 4096; ++i) {
                const char c = left[i];
                // A (synced) stays; the rewrite C of the first page may have been synced
                // by nothing, so the first page is A.
                ASSERT_EQ(c, 'A') << "hit " << hit << " byte " << i;
            }
        } else if (hit <= before_sync && install_.exists("dev1/sales/durable.dat")) {
            EXPECT_EQ(left.size(), 52u) << "unsynced writes are lost at hit " << hit;
        }
    }
}

#endif

}  // namespace
}  // namespace qx
