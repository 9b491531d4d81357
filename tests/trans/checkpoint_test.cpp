// Checkpoints: the flush target and its back-off, what the record lists, the order of
// set-file syncs, log record and restart record, explicit and timed requests and the
// checkpoint process.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/files/file_driver.h"
#include "common/files/host_file_guards.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/process_fake.h"
#include "tests/trans/system_fixture.h"
#include "trans/devices/sync_worker.h"
#include "trans/log/log_cuts.h"
#include "trans/restart/log_cut_points.h"

namespace qx::test {
namespace {

using namespace logfmt;

// The host's own driver in place of the simulating one, whose forced flushes of set
// files (".dat") are held until released, or fail, noting the thread that made them;
// those of the log and the restart file go through. A flush held 10 s goes on by
// itself: a serving thread that waited for it would never come back to release it.
class SetSyncGate {
  public:
    explicit SetSyncGate(bool fail = false) {
        sim_ = FileDriverPoint::current();
        State& s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s = State{};
            s.fail = fail;
        }
        FileDriverServices driver;
        driver.force_flush = flush;
        FileDriverPoint::replace(driver);
    }
    ~SetSyncGate() {
        release();
        sync_job_wait(kSetSyncWorker);
        FileDriverPoint::replace(sim_);
    }
    SetSyncGate(const SetSyncGate&) = delete;
    SetSyncGate& operator=(const SetSyncGate&) = delete;

    // Waits until a set file's flush is held (at most 10 s).
    static bool held() {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.changed.wait_for(lock, std::chrono::seconds(10), [&s] { return s.holding > 0; });
    }
    static void release() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = true;
        s.changed.notify_all();
    }
    // Set-file flushes made, and whether every one ran off this (the serving) thread.
    static int flushes() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().flushes;
    }
    static bool all_apart() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().on_caller == 0;
    }
    static bool timed_out() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().timed_out;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id caller = std::this_thread::get_id();
        bool fail = false;
        bool released = false;
        bool timed_out = false;
        int holding = 0;
        int flushes = 0;
        int on_caller = 0;
        State& operator=(const State& other) {
            caller = other.caller;
            fail = other.fail;
            released = other.released;
            timed_out = other.timed_out;
            holding = other.holding;
            flushes = other.flushes;
            on_caller = other.on_caller;
            return *this;
        }
    };
    static State& state() {
        static State value;
        return value;
    }
    static bool set_file(int32_t handle) {
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(handle);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof(path) - 1);
        return n > 4 && std::string(path, static_cast<size_t>(n)).ends_with(".dat");
    }
    static int flush(int32_t handle) {
        if (!set_file(handle)) return stdfs_force_flush(handle);
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        ++s.flushes;
        if (std::this_thread::get_id() == s.caller) ++s.on_caller;
        if (s.fail) return EIO;
        ++s.holding;
        s.changed.notify_all();
        if (!s.changed.wait_for(lock, std::chrono::seconds(10), [&s] { return s.released; })) s.timed_out = true;
        --s.holding;
        lock.unlock();
        return stdfs_force_flush(handle);
    }
    FileDriverServices sim_;
};

class CheckpointTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        start(1, 1);
        recover(1);
        recover(7);
    }
    // A set file of database 7, made and open.
    static DataSet* set_file(const char* name) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, 7, 0, kCurrentStorage, kFileData);
        uint32_t id = 0;
        EXPECT_EQ(rm_open(&fdb, &id), 0);
        DataSet* set = find_set_by_id(id);
        EXPECT_EQ(create_set_file(set, 0x77), 1);
        return set;
    }
    static void dirty(DataSet* set, uint32_t address, uint8_t slot, uint32_t position) {
        uint8_t page[512];
        std::memset(page, 0x5A, sizeof(page));
        ASSERT_EQ(cm_write(set, address, slot, position, page, sizeof(page)), 1);
    }
    static uint32_t dirty_pages(DataSet* set) {
        uint32_t cached = 0;
        uint32_t dirty = 0;
        CountRecordsCached(set, &cached, &dirty);
        return dirty;
    }
    // The checkpoint record at the slot's last checkpoint.
    static std::vector<uint8_t> last_checkpoint(int slot) {
        std::vector<uint8_t> record(4096);
        EXPECT_EQ(rnd_read_log(log_file[slot].reader, log_file[slot].last_checkpoint, record.data(),
                               static_cast<int32_t>(record.size())), 0);
        return record;
    }
    static int64_t log_size(int slot) { return slot_end(log_file[slot]); }
};

TEST_F(CheckpointTest, flush_target_lies_behind_the_last_checkpoint_by_the_back_off) {
    trans_settings.checkpoint_threshold = 262144;
    const TransactionHandle t = begin();
    std::vector<uint8_t> bytes(30000, 0x11);
    while (log_size(1) < 700000) ASSERT_EQ(log_user(slot_of(t), 7, 30000, bytes.data()), 1);
    flush();
    ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    LogSlot& s = log_file[1];
    const uint32_t target = static_cast<uint32_t>(s.last_checkpoint) - 262144;
    DataSet* set = set_file("pages.dat");
    // Budget 0: nothing is written, the page below the target stays and the counter
    // grows by 2.
    s.backoff = 2;
    dirty(set, 0, 1, target - 1000);
    dirty(set, 4096, 1, target + 1000);
    ASSERT_EQ(sync_checkpoint(1, 0, nullptr), 1);
    EXPECT_EQ(s.backoff, 4);
    EXPECT_EQ(dirty_pages(set), 2u);
    // The checkpoint starts at the oldest change still unwritten.
    EXPECT_EQ(load_le32(last_checkpoint(1).data() + kChkStart), target - 1000);
    // Without a budget the page below the target is written, the one at or beyond it
    // stays; the counter shrinks by 1.
    s.backoff = 2;
    s.last_checkpoint = static_cast<int32_t>(target + 262144);
    ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    EXPECT_EQ(dirty_pages(set), 1u);
    EXPECT_EQ(s.backoff, 1);
    EXPECT_EQ(load_le32(last_checkpoint(1).data() + kChkStart), target + 1000);
    // Counter 4: the target lies 524288 bytes behind.
    s.backoff = 4;
    dirty(set, 0, 1, target - 1000);
    s.last_checkpoint = static_cast<int32_t>(target + 262144);
    ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    EXPECT_EQ(dirty_pages(set), 2u);  // target - 1000 lies beyond last - 524288
    ASSERT_EQ(tm_commit(t), 0);
}

TEST_F(CheckpointTest, record_lists_open_transactions_after_set_files_are_synced) {
    const uint32_t set = add_set(1, 7);
    const TransactionHandle t1 = begin();
    const int32_t p1 = update(t1, set, 0);
    const TransactionHandle t2 = begin();
    const int32_t p2 = update(t2, set, 512);
    const TransactionHandle idle = begin();
    const TransactionHandle done = begin();
    update(done, set, 1024);
    ASSERT_EQ(tm_commit(done), 0);
    DataSet* file = set_file("synced.dat");
    dirty(file, 0, kNoLogSlot, 0);
    ASSERT_EQ(flush_set_cache(file), 1);
    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    const std::vector<uint8_t> r = last_checkpoint(1);
    ASSERT_EQ(load_le16(r.data() + kChkCount), 2);
    EXPECT_EQ(static_cast<int32_t>(load_le32(r.data() + kChkList)), p1);
    EXPECT_EQ(static_cast<int32_t>(load_le32(r.data() + kChkList + 4)), p2);
    // Set file synced, then the log record written and synced, then the restart file.
    std::vector<std::string> steps;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        const std::string what = line.substr(0, line.find(' '));
        if (line.find("synced.dat") != std::string::npos && what == "fsync") steps.push_back("set fsync");
        if (line.find(".LOG") != std::string::npos) steps.push_back("log " + what);
        if (line.find("r0/RESTART.SQL") != std::string::npos) steps.push_back("r0 " + what);
        if (line.find("r1/RESTART.SQL") != std::string::npos) steps.push_back("r1 " + what);
    }
    const std::vector<std::string> expected = {"set fsync", "log write", "log fsync", "r0 write",
                                               "r0 fsync",  "r1 write",  "r1 fsync"};
    EXPECT_EQ(steps, expected);
    tm_rollback(t1);
    tm_rollback(t2);
    tm_rollback(idle);
}

TEST_F(CheckpointTest, read_only_log_device_with_nothing_to_do_writes_no_record) {
    DeviceDescriptor* d = describe_device(1);
    set_device_flags(d, device_flags(d) | kDeviceReadOnly);
    const int64_t size = log_size(1);
    const int32_t last = log_file[1].last_checkpoint;
    EXPECT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    EXPECT_EQ(log_size(1), size);
    EXPECT_EQ(log_file[1].last_checkpoint, last);
    set_device_flags(d, device_flags(d) & ~kDeviceReadOnly);
}

TEST_F(CheckpointTest, explicit_checkpoint_writes_only_where_a_log_does_not_end_with_one) {
    // Both logs end with their checkpoints: nothing is written.
    const uint32_t set = add_set(1, 7);
    const int64_t size = log_size(1);
    EXPECT_EQ(rm_checkpoint(kNoTransaction, 1), 0);
    EXPECT_EQ(log_size(1), size);
    // Log 2 takes over; log 1 gets one more record: each log in use gets a checkpoint.
    const TransactionHandle t = begin();
    update(t, set, 0);
    ASSERT_EQ(rm_activate(1, 2), 0);
    ASSERT_TRUE(slot_in_use(0) && slot_in_use(1));
    const int32_t last1 = log_file[1].last_checkpoint;
    const int32_t last0 = log_file[0].last_checkpoint;
    EXPECT_EQ(rm_checkpoint(kNoTransaction, 1), 0);
    EXPECT_GT(log_file[1].last_checkpoint, last1);
    EXPECT_GT(log_file[0].last_checkpoint, last0);
    EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
    // The restart file holds the new checkpoints.
    uint32_t at = 0;
    FileDescriptorBlock fdb{};
    ASSERT_EQ(online_log_location(1, 1, &fdb, nullptr, &at), 0);
    EXPECT_EQ(static_cast<int32_t>(at), log_file[1].last_checkpoint);
    tm_rollback(t);
}

// A transaction of the previous log takes a cut before its change once the active log
// has written a change since its last cut: the previous log's checkpoint, then the
// active log's, named one after the other by the restart file; the back-off counters
// stay. A begin record or the previous log's own changes need none.
TEST_F(CheckpointTest, change_of_the_previous_log_after_one_of_the_active_log_takes_a_cut) {
    const uint32_t set = add_set(1, 7);
    const TransactionHandle old_one = begin();
    update(old_one, set, 0);
    ASSERT_EQ(rm_activate(1, 2), 0);
    TransactionSlot* previous = slot_of(old_one);
    ASSERT_EQ(previous->log_slot, 1);
    const auto cuts = [] {
        std::vector<std::pair<int32_t, int32_t>> seen;
        EXPECT_EQ(res_db_log_cuts(1, 1, 1, 2,
                                  [](void* data, int32_t older, int32_t newer) {
                                      static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back(
                                          {older, newer});
                                      return 1;
                                  },
                                  &seen),
                  0);
        return seen;
    };
    const TransactionHandle fresh = begin();
    ASSERT_EQ(log_begin(slot_of(fresh), 0), 1);
    EXPECT_FALSE(log_cut_due(previous));
    update(old_one, set, 512);
    EXPECT_FALSE(log_cut_due(previous));
    update(fresh, set, 1024);
    ASSERT_TRUE(log_cut_due(previous));
    EXPECT_FALSE(log_cut_due(slot_of(fresh)));  // the active log's own changes need none
    log_file[0].backoff = 3;
    log_file[1].backoff = 5;
    ASSERT_EQ(log_cut_before(previous), 1);
    EXPECT_EQ(cuts(), (std::vector<std::pair<int32_t, int32_t>>{{log_file[1].last_checkpoint, log_file[0].last_checkpoint}}));
    EXPECT_EQ(log_file[0].backoff, 3);
    EXPECT_EQ(log_file[1].backoff, 5);
    EXPECT_FALSE(log_cut_due(previous));
    update(old_one, set, 2048);
    const int64_t sizes = log_size(0) + log_size(1);
    ASSERT_EQ(log_cut_before(previous), 1);
    EXPECT_EQ(log_size(0) + log_size(1), sizes);
    update(fresh, set, 4096);
    EXPECT_TRUE(log_cut_due(previous));
    tm_rollback(old_one);
    tm_rollback(fresh);
}

TEST_F(CheckpointTest, asynchronous_requests_run_one_checkpoint_process) {
    FakeProcesses processes;
    const uint32_t set = add_set(1, 7);
    const TransactionHandle t = begin();
    update(t, set, 0);
    flush();
    EXPECT_EQ(rm_checkpoint(t, 0), kWaitAndRetry);
    const int32_t id = checkpoint_process();
    ASSERT_NE(id, 0);
    EXPECT_EQ(FakeProcesses::kind_of(id), kCheckpointProcessKind);
    EXPECT_EQ(start_async_checkpoint(), 0);
    EXPECT_EQ(start_log_flush(1), 0);
    EXPECT_EQ(FakeProcesses::alive(), 1);
    FakeProcesses::run();
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_EQ(checkpoint_process(), 0);
    EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
    // A flush of log 2 is turned into a checkpoint from log 1 by a flush request for
    // another log.
    ASSERT_EQ(rm_activate(1, 2), 0);
    ASSERT_EQ(start_log_flush(2), 0);
    const int32_t flusher = system_chkpnt_process;
    ResultCode error = 0;
    auto* data = static_cast<int32_t*>(process_context(flusher, &error)) + 2;
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 2);
    ASSERT_EQ(start_log_flush(1), 0);
    EXPECT_EQ(system_chkpnt_process, flusher);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(stop_async_checkpoint(), 1);
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_EQ(stop_async_checkpoint(), 0);
    tm_rollback(t);
}

TEST_F(CheckpointTest, timed_checkpoint_comes_every_flush_frequency) {
    tm_exit();
    ManualClock clock(1000);
    FakeProcesses processes;
    settings_.set(kItemFlushFrequency.id, 5000);
    start(0, 1);
    recover(1);
    recover(7);
    ASSERT_EQ(trans_settings.flush_frequency, 5000u);
    const uint32_t set = add_set(1, 7);
    const TransactionHandle t = begin();
    update(t, set, 0);
    flush();
    *checkpoint_marker() = kCheckpointMarkerIdle;
    clock.advance(4000);
    rm_service(clock.now());
    EXPECT_EQ(FakeProcesses::alive(), 0);
    clock.advance(1500);
    rm_service(clock.now());
    EXPECT_EQ(FakeProcesses::alive(), 1);
    EXPECT_EQ(*checkpoint_marker(), kTimedCheckpointMarker);
    FakeProcesses::run();
    EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
    tm_rollback(t);
    *checkpoint_marker() = kCheckpointMarkerIdle;  // this layer's own marker, as it was
}

// The checkpoint process hands the set files' syncs to their worker and sleeps: the
// serving thread commits another transaction meanwhile and forces the log, and
// the checkpoint is recorded only after a pass took the syncs' end. A file written
// after the handover keeps its mark and is synced by the checkpoint itself.
TEST_F(CheckpointTest, checkpoint_process_syncs_set_files_apart_while_other_work_is_served) {
    FakeProcesses processes;
    const uint32_t set = add_set(1, 7);
    const TransactionHandle t = begin();
    update(t, set, 0);
    ASSERT_EQ(tm_commit(t), 0);
    flush();
    DataSet* file = set_file("apart.dat");
    dirty(file, 0, kNoLogSlot, 0);
    ASSERT_EQ(flush_set_cache(file), 1);
    ASSERT_TRUE(dev_unsynced(file->file));
    const int32_t before = log_file[1].last_checkpoint;
    {
        SetSyncGate gate;
        ASSERT_EQ(start_async_checkpoint(), 0);
        FakeProcesses::run();
        ASSERT_TRUE(SetSyncGate::held()) << "a set file's sync runs apart";
        EXPECT_EQ(FakeProcesses::alive(), 1) << "the process sleeps while the syncs run";
        EXPECT_EQ(FakeProcesses::run(), 0) << "and takes no turn";
        EXPECT_EQ(checkpoint_sync_service(), 0);
        EXPECT_EQ(log_file[1].last_checkpoint, before) << "no record before the data is on disk";
        // Another transaction commits meanwhile and the log is forced.
        const TransactionHandle other = begin();
        update(other, set, 512);
        ASSERT_EQ(tm_commit(other), 0);
        flush();
        EXPECT_EQ(log_disk_position(1), static_cast<uint32_t>(log_file[1].buffer_start));
        dirty(file, 4096, kNoLogSlot, 0);
        ASSERT_EQ(flush_set_cache(file), 1);
        SetSyncGate::release();
        sync_job_wait(kSetSyncWorker);
        EXPECT_EQ(checkpoint_sync_service(), 1);
        EXPECT_TRUE(dev_unsynced(file->file)) << "written after the handover";
        EXPECT_EQ(log_file[1].last_checkpoint, before);
        FakeProcesses::run();
        EXPECT_EQ(FakeProcesses::alive(), 0);
        EXPECT_FALSE(dev_unsynced(file->file));
        EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
        EXPECT_GE(SetSyncGate::flushes(), 2) << "apart.dat apart, and again here";
        EXPECT_FALSE(SetSyncGate::all_apart()) << "the file written after the handover was synced here";
        EXPECT_FALSE(SetSyncGate::timed_out());
    }
}

// Only the files handed over are forced apart: one sync apart, then nothing left for
// the checkpoint on this thread.
TEST_F(CheckpointTest, set_files_synced_apart_are_not_synced_again) {
    FakeProcesses processes;
    DataSet* a = set_file("first.dat");
    DataSet* b = set_file("second.dat");
    dirty(a, 0, kNoLogSlot, 0);
    dirty(b, 0, kNoLogSlot, 0);
    ASSERT_EQ(flush_set_cache(a), 1);
    ASSERT_EQ(flush_set_cache(b), 1);
    SetSyncGate gate;
    SetSyncGate::release();
    ASSERT_EQ(start_async_checkpoint(), 0);
    for (int i = 0; i < 1000 && FakeProcesses::alive() > 0; ++i) {
        FakeProcesses::run();
        sync_job_wait(kSetSyncWorker);
        checkpoint_sync_service();
    }
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_FALSE(dev_unsynced(a->file));
    EXPECT_FALSE(dev_unsynced(b->file));
    EXPECT_EQ(SetSyncGate::flushes(), 2);
    EXPECT_TRUE(SetSyncGate::all_apart());
    EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
}

// A set file whose sync apart fails takes the manager down: the bytes may be lost
// whatever a later sync says, and no checkpoint is recorded.
TEST_F(CheckpointTest, failed_sync_apart_crashes_the_manager_without_a_checkpoint) {
    expect_running_ = false;
    FakeProcesses processes;
    const int32_t before = log_file[1].last_checkpoint;
    DataSet* file = set_file("failing.dat");
    dirty(file, 0, kNoLogSlot, 0);
    ASSERT_EQ(flush_set_cache(file), 1);
    {
        SetSyncGate gate(true);
        ASSERT_EQ(start_async_checkpoint(), 0);
        FakeProcesses::run();
        sync_job_wait(kSetSyncWorker);
        EXPECT_EQ(checkpoint_sync_service(), 1);
        EXPECT_NE(rm_state & 1, 1);
        EXPECT_EQ(tm_crash_error, kCacheFlushFailed);
        FakeProcesses::run();
        EXPECT_EQ(FakeProcesses::alive(), 0) << "woken, it ends";
        EXPECT_EQ(log_file == nullptr ? before : log_file[1].last_checkpoint, before);
        EXPECT_EQ(SetSyncGate::flushes(), 1);
    }
}

// The checkpoint's process is woken by the pass that takes the syncs' end. A pass the
// process's wait follows, or a busy one, leaves them running; an idle pass whose caller
// passes again at once (a wait of the harness's kind, with no wake-up to end it) waits
// for them, so a statement waiting for the checkpoint ends within a few passes.
TEST_F(CheckpointTest, an_idle_pass_without_a_wait_after_it_waits_for_the_syncs_apart) {
    FakeProcesses processes;
    DataSet* file = set_file("idle.dat");
    dirty(file, 0, kNoLogSlot, 0);
    ASSERT_EQ(flush_set_cache(file), 1);
    SetSyncGate gate;
    ASSERT_EQ(start_async_checkpoint(), 0);
    FakeProcesses::run();
    ASSERT_TRUE(SetSyncGate::held());
    tm_service(1, get_ticks(), true);
    EXPECT_TRUE(set_files_sync_running()) << "the process's wait follows";
    tm_service(0, get_ticks(), false);
    EXPECT_TRUE(set_files_sync_running()) << "a busy pass";
    EXPECT_EQ(FakeProcesses::alive(), 1);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetSyncGate::release();
    });
    tm_service(1, get_ticks(), false);
    releaser.join();
    EXPECT_FALSE(set_files_sync_running()) << "taken by the idle pass";
    FakeProcesses::run();
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_FALSE(dev_unsynced(file->file));
    EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
    EXPECT_FALSE(SetSyncGate::timed_out());
}

// The log service's checkpoint writes its pages, hands their syncs over and is made by
// the pass that takes their end; while they run, a file written meanwhile stays marked
// and no record is written. Without a sync apart (the simulating driver) it is made at
// once.
TEST_F(CheckpointTest, service_checkpoint_is_made_by_the_pass_that_takes_its_syncs_end) {
    const uint32_t set = add_set(1, 7);
    DataSet* file = set_file("service.dat");
    dirty(file, 0, 1, 0);  // below the flush target
    ASSERT_EQ(dirty_pages(file), 1u);
    const int32_t before = log_file[1].last_checkpoint;
    {
        SetSyncGate gate;
        ASSERT_EQ(begin_checkpoint_apart(1, kNoBudget), kWaitAndRetry);
        EXPECT_EQ(dirty_pages(file), 0u) << "its pages written first";
        ASSERT_TRUE(SetSyncGate::held());
        EXPECT_EQ(checkpoint_sync_service(), 0);
        EXPECT_EQ(log_file[1].last_checkpoint, before);
        SetSyncGate::release();
        sync_job_wait(kSetSyncWorker);
        EXPECT_EQ(checkpoint_sync_service(), 1);
        EXPECT_EQ(log_file[1].last_checkpoint, log_file[1].last_record);
        EXPECT_NE(log_file[1].last_checkpoint, before);
        EXPECT_FALSE(dev_unsynced(file->file));
        EXPECT_TRUE(SetSyncGate::all_apart());
    }
    const TransactionHandle u = begin();
    update(u, set, 512);
    const int32_t second = log_file[1].last_checkpoint;
    ASSERT_EQ(begin_checkpoint_apart(1, kNoBudget), 0) << "made at once under the simulating driver";
    EXPECT_NE(log_file[1].last_checkpoint, second);
    EXPECT_EQ(checkpoint_sync_service(), 0);
    tm_rollback(u);
}

}  // namespace
}  // namespace qx::test
