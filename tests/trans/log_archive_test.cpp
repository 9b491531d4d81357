// The log archive: logs deleted or archived once recovery no longer needs them, the
// restart file's records before the files go, the pacing of the copy, name collisions,
// SysLogs rows through their jobs, and the offline-log function.
#include <algorithm>
#include <memory>

#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "tests/trans/dump_run.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/row_access_fake.h"
#include "tests/trans/server_process_fake.h"
#include "tests/trans/system_fixture.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/log/log_files.h"
#include "trans/log/log_format.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/log_history.h"

namespace qx::test {
namespace {

const std::string kOnline1 = "logs/AA000001.LOG";
const std::string kArchive1 = "archive/ZA000001.LOG";

class ArchiveTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        mount("archive", 4);
        ASSERT_EQ(add_location(0, 0, kFutureBackup, kFileLog, 4, 0, kAllocAutomatic), 0);
        processes_ = std::make_unique<FakeServerProcesses>(&SystemTest::locate);
        dictionary_ = std::make_unique<FakeDictionary>();
        dictionary_->add_table(kMasterDatabase, kSysLogsTable,
                               {{kColRestartId, ColumnType::kInt, 4},
                                {kColLogNumber, ColumnType::kInt, 4},
                                {kColActivated, ColumnType::kTime, 8},
                                {kColFileName, ColumnType::kText, 35},
                                {kColState, ColumnType::kText, 31},
                                {kColDevice, ColumnType::kInt, 4},
                                {kColMedium, ColumnType::kInt, 4},
                                {kColArchiveMode, ColumnType::kInt, 1},
                                {kColArchived, ColumnType::kTime, 8},
                                {kColArchiveDevice, ColumnType::kInt, 4},
                                {kColArchiveMedium, ColumnType::kInt, 4}},
                               {kColRestartId, kColLogNumber});
    }
    void TearDown() override {
        tm_exit();
        dictionary_.reset();
        processes_.reset();
        SystemTest::TearDown();
    }

  public:
    // Starts cold with the offline function and a small threshold.
    void start(int function) {
        settings_.set(kItemOfflineLogFunction.id, function);
        cold_start();
        trans_settings.log_threshold = 100;  // every log passes it: each service pass switches
    }
    // One log service pass: closes the previous log and switches to a new one; then a
    // move offline is tried as the next checkpoint would (the new log's first checkpoint
    // moved the databases' recovery points).
    static void switch_log() {
        const int32_t before = log_file[active_log].log_number;
        rm_service(get_ticks());
        ASSERT_EQ(rm_state, 1) << tm_crash_error;
        ASSERT_EQ(log_file[active_log].log_number, before + 1);
        try_move_log_offline();
    }
    // Runs archiver steps until it is idle again; the steps taken.
    static int run_archiver(int limit = 1000) {
        int steps = 0;
        do {
            arc_serv();
            ++steps;
        } while (archiver_state() != kArchiverIdle && steps < limit);
        return steps;
    }
    std::vector<FakeDictionary::Row>& rows() { return dictionary_->table(kMasterDatabase, kSysLogsTable).rows; }
    const FakeDictionary::Row* row_of(int32_t log) {
        for (const auto& r : rows()) {
            if (r.at(kColLogNumber).number == log) return &r;
        }
        return nullptr;
    }
    std::string state_of(int32_t log) {
        const FakeDictionary::Row* r = row_of(log);
        return r == nullptr ? "(none)" : r->at(kColState).text;
    }
    static int history_state(int32_t restart_id, int32_t log) {
        LogHistory history{};
        EXPECT_EQ(get_log_history(&history), 0);
        int state = 0;
        for (uint16_t i = 0; i < history.count; ++i) {
            if (history.entries[i].restart_id == restart_id && history.entries[i].log_number == log) {
                state = history.entries[i].state;
            }
        }
        free_log_history(&history);
        return state;
    }
    bool exists(const std::string& relative) { return std::filesystem::exists(install_.path(relative)); }
    // The protocol log from now on, and what it holds.
    void start_log() { ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogDebug), 1); }
    std::string log_text() { return install_.read_file("protocol.log"); }
    int mode_of(const std::string& relative) {
        struct stat st;
        return ::stat(install_.path(relative).c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    // The online file up to its end mark, then the end mark: what its archive must hold.
    std::string expected_archive(const std::string& online) {
        const std::string bytes = install_.read_file(online);
        size_t at = 0;
        while (at + 8 <= bytes.size() && load_le16(reinterpret_cast<const uint8_t*>(bytes.data() + at)) == logfmt::kStartMark) {
            at += load_le32(reinterpret_cast<const uint8_t*>(bytes.data() + at + 4));
        }
        return bytes.substr(0, at) + "\xA3\xA3";
    }

  protected:
    std::unique_ptr<FakeServerProcesses> processes_;
    std::unique_ptr<FakeDictionary> dictionary_;
};

TEST_F(ArchiveTest, delete_mode_deletes_a_log_no_longer_needed_and_its_row) {
    start(kOfflineDelete);
    switch_log();  // log 1 previous, still needed: the databases' log before their log
    EXPECT_EQ(state_of(1), "OnLine");
    EXPECT_EQ(state_of(2), "Active");
    switch_log();  // log 1 closed; its move offline starts with the switch
    ASSERT_EQ(archiver_state(), kArchiverLock);
    run_archiver();
    EXPECT_FALSE(exists(kOnline1));
    EXPECT_FALSE(is_online_log(1, 1));
    EXPECT_EQ(history_state(1, 1), 5);
    EXPECT_EQ(row_of(1), nullptr);
    EXPECT_EQ(state_of(3), "Active");
    EXPECT_TRUE(exists("logs/AA000002.LOG"));  // still in its slot
    EXPECT_EQ(rm_state, 1);
}

// The restart file records the deletion before the file goes.
TEST_F(ArchiveTest, the_deletion_is_recorded_before_the_file_goes) {
    ASSERT_TRUE(crashed_at("archive.after_restart_record", 1, CrashMode::kDrop, 1, [] {}, [this] {
        start(kOfflineDelete);
        switch_log();
        switch_log();
        run_archiver();
    }));
    ASSERT_EQ(warm_start(), 0);
    EXPECT_FALSE(is_online_log(1, 1));
    EXPECT_EQ(history_state(1, 1), 5);
    EXPECT_TRUE(exists(kOnline1));
}

TEST_F(ArchiveTest, archive_mode_copies_to_the_archived_name_then_deletes) {
    start(kOfflineArchive);
    switch_log();
    switch_log();
    const std::string expected = expected_archive(kOnline1);
    run_archiver();
    ASSERT_TRUE(exists(kArchive1));
    EXPECT_EQ(install_.read_file(kArchive1), expected);
    EXPECT_EQ(mode_of(kArchive1), 0600);
    EXPECT_FALSE(exists(kOnline1));
    EXPECT_EQ(history_state(1, 1), 4);
    const FakeDictionary::Row* r = row_of(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->at(kColState).text, "Archived");
    EXPECT_EQ(r->at(kColFileName).text, "ZA000001.LOG");
    EXPECT_FALSE(r->at(kColArchived).null);
    EXPECT_EQ(r->at(kColArchiveDevice).number, 4);
    EXPECT_TRUE(r->at(kColArchiveMedium).null);
    EXPECT_EQ(r->at(kColArchiveMode).number, 1);
    EXPECT_EQ(rm_state, 1);
}

TEST_F(ArchiveTest, the_copy_advances_one_record_per_pass_while_the_active_log_is_small) {
    start(kOfflineArchive);
    switch_log();
    switch_log();
    ASSERT_LT(slot_end(log_file[active_log]), 1024);
    arc_serv();  // lock: the copy is prepared
    ASSERT_EQ(archiver_state(), kArchiverCopy);
    const std::string online = install_.read_file(kOnline1);
    int32_t expected = 0;
    for (int pass = 0; pass < 3; ++pass) {
        arc_serv();
        expected += static_cast<int32_t>(load_le32(reinterpret_cast<const uint8_t*>(online.data() + expected + 4)));
        EXPECT_EQ(static_cast<int64_t>(install_.read_file(kArchive1).size()), expected) << "pass " << pass;
    }
}

// A power loss at every step of an archiving leaves the online log whole and still
// online, or a complete archive that the restart file names.
TEST_F(ArchiveTest, a_power_loss_at_any_step_leaves_the_online_log_or_a_complete_archive) {
    for (const char* folder : {"r0", "r1"}) ::mkdir(install_.path(folder).c_str(), 0700);
    save_state("empty");
    int archived = 0;
    uint32_t hit = 1;
    for (;; ++hit) {
        SCOPED_TRACE("hit " + std::to_string(hit));
        load_state("empty");
        const bool died = crashed_at(
            nullptr, hit, CrashMode::kDrop, hit,
            [this] {
                start(kOfflineArchive);
                switch_log();
                switch_log();
            },
            [] { run_archiver(); });
        if (!died) break;
        ASSERT_EQ(warm_start(), 0);
        if (is_online_log(1, 1)) {
            ASSERT_TRUE(exists(kOnline1));
            EXPECT_EQ(run_dump("log_dump", install_.path(kOnline1), "-q").status, 0);
        } else {
            ++archived;
            EXPECT_EQ(history_state(1, 1), 4);
            ASSERT_TRUE(exists(kArchive1));
            const std::string archive = install_.read_file(kArchive1);
            EXPECT_EQ(run_dump("log_dump", install_.path(kArchive1), "-q").status, 0);
            EXPECT_EQ(archive.substr(archive.size() - 2), "\xA3\xA3");
        }
        tm_exit();
    }
    EXPECT_GT(hit, 10u);  // the archiving passed many crash points
    EXPECT_GT(archived, 0);
}

struct PacingCase {
    bool active;
    uint64_t active_bytes, log_bytes, copied_bytes, threshold_bytes;
    bool pauses;
};

TEST(ArchivePacing, the_copy_stays_within_a_tenth_ahead_of_the_active_log) {
    constexpr uint64_t MiB = 1024 * 1024;
    const PacingCase cases[] = {
        {false, 4 * MiB, 2 * MiB, 0, 2 * MiB, true},     // no active log
        {true, 1023, 2 * MiB, 0, 2 * MiB, true},         // under 1 KB written: one record a pass
        {true, 1 * MiB, 2 * MiB, 1 * MiB, 2 * MiB, false},  // even: 10 x 1024 x 2048 <= 11 x 1024 x 2048
        {true, 1 * MiB, 2 * MiB, 1127 * 1024, 2 * MiB, true},  // 1127 KB copied is more than 10 % ahead
        {true, 1 * MiB, 2 * MiB, 1127 * 1024 - 1, 2 * MiB, false},
        // Sizes above 64 MiB: the products need more than 32 bits.
        {true, 200 * MiB, 300 * MiB, 150 * MiB, 400 * MiB, false},
        {true, 200 * MiB, 300 * MiB, 166 * MiB, 400 * MiB, true},
        {true, 3 * 1024 * MiB, 3 * 1024 * MiB, 3 * 1024 * MiB, 3 * 1024 * MiB, false},
    };
    for (const PacingCase& c : cases) {
        EXPECT_EQ(archive_copy_pauses(c.active, c.active_bytes, c.log_bytes, c.copied_bytes, c.threshold_bytes),
                  c.pauses)
            << c.active_bytes << " " << c.log_bytes << " " << c.copied_bytes << " " << c.threshold_bytes;
    }
}

TEST_F(ArchiveTest, an_archive_of_another_log_under_the_name_is_kept_and_the_log_stays_online) {
    // Restart id 27 names its archives like restart id 1: "ZA000005.LOG".
    ASSERT_EQ(tm_init(nullptr), 0);
    int created = -1;
    ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
    settings_.set(kItemOfflineLogFunction.id, kOfflineArchive);
    trans_settings.offline_function = kOfflineArchive;
    ASSERT_EQ(rm_activate(27, 5), 0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    trans_settings.log_threshold = 100;
    // Log (1, 5)'s archive is there already.
    std::string other(132, '\0');
    store_le16(reinterpret_cast<uint8_t*>(other.data()), logfmt::kStartMark);
    store_le16(reinterpret_cast<uint8_t*>(other.data()) + 2, logfmt::kHeader);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + 4, 132);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + 8, 0xFFFFFFFF);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + logfmt::kHdrMagic, logfmt::kMagic);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + logfmt::kHdrRestartId, 1);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + logfmt::kHdrLogNumber, 5);
    store_le16(reinterpret_cast<uint8_t*>(other.data()) + 130, logfmt::kTrailer);
    install_.write_file("archive/ZA000005.LOG", other);
    switch_log();
    switch_log();
    start_log();
    run_archiver();
    const std::string logged = log_text();
    EXPECT_EQ(install_.read_file("archive/ZA000005.LOG"), other);
    EXPECT_TRUE(exists("logs/AA000005.LOG"));
    EXPECT_TRUE(is_online_log(27, 5));
    EXPECT_NE(logged.find("ZA000005.LOG"), std::string::npos) << logged;
    EXPECT_NE(logged.find("(1, 5)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("(27, 5)"), std::string::npos) << logged;
    // Not tried again before the next start; the logs after it wait behind it.
    switch_log();
    EXPECT_EQ(archiver_state(), kArchiverIdle);
    EXPECT_TRUE(is_online_log(27, 6));
    EXPECT_EQ(rm_state, 1);
}

TEST_F(ArchiveTest, an_interrupted_copy_of_the_same_log_is_replaced) {
    start(kOfflineArchive);
    switch_log();
    switch_log();
    const std::string expected = expected_archive(kOnline1);
    install_.write_file(kArchive1, expected.substr(0, 200));  // the header and a little more
    run_archiver();
    EXPECT_EQ(install_.read_file(kArchive1), expected);
    EXPECT_EQ(history_state(1, 1), 4);
}

TEST_F(ArchiveTest, a_missing_online_file_is_retried_in_archive_mode_and_dropped_in_delete_mode) {
    ManualClock clock(1000);
    start(kOfflineArchive);
    switch_log();
    switch_log();
    ASSERT_EQ(::unlink(install_.path(kOnline1).c_str()), 0);
    start_log();
    run_archiver();
    EXPECT_NE(log_text().find("AA000001.LOG"), std::string::npos) << log_text();
    EXPECT_TRUE(is_online_log(1, 1));  // never recorded as deleted
    EXPECT_EQ(history_state(1, 1), 3);
    clock.advance(kArchiveRetryTicks - 1);
    EXPECT_EQ(try_move_log_offline(), 0);  // not before the retry time
    clock.advance(1);
    EXPECT_EQ(try_move_log_offline(), 1);
    run_archiver();
    EXPECT_TRUE(is_online_log(1, 1));
    // In delete mode the same log is just dropped.
    trans_settings.offline_function = kOfflineDelete;
    clock.advance(kArchiveRetryTicks);
    EXPECT_EQ(try_move_log_offline(), 1);
    run_archiver();
    EXPECT_FALSE(is_online_log(1, 1));
    EXPECT_EQ(history_state(1, 1), 5);
    EXPECT_EQ(rm_state, 1);
}

// A failed write of the archive drops the partial copy; the log stays online and the
// copy is made again after the retry time.
TEST_F(ArchiveTest, a_failed_copy_is_dropped_and_retried_later) {
    ManualClock clock(1000);
    start(kOfflineArchive);
    switch_log();
    switch_log();
    const std::string expected = expected_archive(kOnline1);
    CrashSim::inject(FaultOp::kWrite, "ZA000001", 2, ENOSPC);
    start_log();
    run_archiver();
    EXPECT_FALSE(exists(kArchive1));
    EXPECT_TRUE(exists(kOnline1));
    EXPECT_TRUE(is_online_log(1, 1));
    EXPECT_NE(log_text().find("ZA000001.LOG"), std::string::npos) << log_text();
    EXPECT_EQ(rm_state, 1);
    clock.advance(kArchiveRetryTicks);
    arc_serv();  // an idle step tries again once the time has come
    run_archiver();
    EXPECT_EQ(install_.read_file(kArchive1), expected);
    EXPECT_EQ(history_state(1, 1), 4);
}

// A file under the online name whose header names another log counts as missing to the
// archiver: in delete mode the log is dropped and the other log's file is left alone.
// Recovery refuses to read it.
TEST_F(ArchiveTest, an_online_file_of_another_log_counts_as_missing) {
    start(kOfflineDelete);
    switch_log();
    switch_log();
    std::string other = install_.read_file(kOnline1);
    store_le32(reinterpret_cast<uint8_t*>(other.data()) + logfmt::kHdrRestartId, 27);
    install_.write_file(kOnline1, other);
    int reader = -1;
    int coding = -1;
    EXPECT_EQ(open_existing_log(&reader, &coding, 1, 1), kLogFileCorrupted);
    EXPECT_EQ(reader, -1);
    run_archiver();
    EXPECT_FALSE(is_online_log(1, 1));
    EXPECT_EQ(history_state(1, 1), 5);
    EXPECT_EQ(install_.read_file(kOnline1), other);
}

TEST_F(ArchiveTest, two_activations_queued_before_the_jobs_run_give_online_then_active) {
    start(kOfflineDelete);
    rows().clear();
    stop_syslogs_updates();
    // Two activations wait together.
    ResultCode code = 0;
    DateTime when{};
    code = queue_log_activation(1, 7, kLogOnline, 0, &when, 1, 0);
    ASSERT_EQ(code, 0);
    code = queue_log_activation(1, 8, kLogOnline, 0, &when, 1, 0);
    ASSERT_EQ(code, 0);
    // The first write is refused as locked: the queue waits for the next pass.
    FakeDictionary::fail_writes(kObjectLocked, 1);
    EXPECT_EQ(do_syslogs_updates(), 0);
    EXPECT_EQ(syslogs_jobs_waiting(), 2);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(do_syslogs_updates(), 0);
    EXPECT_EQ(syslogs_jobs_waiting(), 0);
    EXPECT_EQ(state_of(7), "OnLine");
    EXPECT_EQ(state_of(8), "Active");
    EXPECT_EQ(row_of(8)->at(kColFileName).text, "AA000008.LOG");
    // Another failure is returned, and the job stays.
    LogEntry gone{};
    gone.restart_id = 1;
    gone.log_number = 7;
    gone.state_valid = 1;
    gone.state = kLogDeleted;
    ASSERT_EQ(log_state_changed(&gone), 0);
    FakeDictionary::fail_writes(kDuplicateKey, 1);
    EXPECT_EQ(do_syslogs_updates(), kDuplicateKey);
    EXPECT_EQ(syslogs_jobs_waiting(), 1);
    EXPECT_EQ(do_syslogs_updates(), 0);
    EXPECT_EQ(row_of(7), nullptr);
}

// Jobs that cannot run now wait for a later pass instead of crashing the manager:
// without a process context to run in, and while the manager goes down.
TEST_F(ArchiveTest, syslogs_jobs_wait_without_a_context_and_while_the_manager_goes_down) {
    start(kOfflineDelete);
    processes_.reset();
    arc_serv();
    EXPECT_EQ(rm_state, 1) << tm_crash_error;
    EXPECT_EQ(syslogs_jobs_waiting(), 1);
    EXPECT_EQ(row_of(1), nullptr);
    processes_ = std::make_unique<FakeServerProcesses>(&SystemTest::locate);
    arc_serv();
    EXPECT_EQ(syslogs_jobs_waiting(), 0);
    EXPECT_EQ(state_of(1), "Active");

    ASSERT_EQ(rm_shutdown(60000), 0);
    ASSERT_EQ(rm_state, 3);
    DateTime when{};
    ASSERT_EQ(queue_log_activation(1, 7, kLogOnline, 0, &when, 1, 0), 0);
    arc_serv();
    EXPECT_EQ(rm_state, 3) << tm_crash_error;
    EXPECT_EQ(tm_crash_error, 0);
    EXPECT_EQ(syslogs_jobs_waiting(), 1);
    EXPECT_EQ(row_of(7), nullptr);
}

TEST_F(ArchiveTest, the_offline_function_sets_item_510_the_header_bit_and_the_row) {
    start(kOfflineDelete);
    arc_serv();  // the activation's row
    ASSERT_NE(row_of(1), nullptr);
    const TransactionHandle t = begin();
    EXPECT_EQ(set_offline_func(t, "keep"), kBadParameterValue);
    EXPECT_EQ(set_offline_func(t, ""), kBadParameterValue);
    EXPECT_EQ(setting_value(kItemOfflineLogFunction, 0), kOfflineDelete);
    ASSERT_EQ(set_offline_func(t, "Archive"), 0);
    EXPECT_EQ(setting_value(kItemOfflineLogFunction, 0), kOfflineArchive);
    EXPECT_EQ(trans_settings.offline_function, kOfflineArchive);
    int archive = 0;
    int backup = 0;
    ASSERT_EQ(rm_get_log_flags(t, &archive, &backup), 0);
    EXPECT_EQ(archive, 1);
    EXPECT_EQ(row_of(1)->at(kColArchiveMode).number, 1);
    // A failing row update puts the old value back.
    FakeDictionary::fail_writes(kObjectLocked, 1);
    EXPECT_EQ(set_offline_func(t, "DELETE"), kObjectLocked);
    EXPECT_EQ(setting_value(kItemOfflineLogFunction, 0), kOfflineArchive);
    EXPECT_EQ(trans_settings.offline_function, kOfflineArchive);
    ASSERT_EQ(rm_get_log_flags(t, &archive, &backup), 0);
    EXPECT_EQ(archive, 1);
    EXPECT_EQ(tm_commit(t), 0);
}

}  // namespace
}  // namespace qx::test
