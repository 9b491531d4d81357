// Logs of another installation: the restart file names a log's place by an absolute
// folder, so a copy of an installation, or one laid over another's folders, finds
// there a log of the same name that is not its own. Recovery and the log's
// continuation refuse it before reading or writing anything of it, naming the file
// and the identity expected; the installation's own logs are taken wherever the
// server moved them, and byte-for-byte copies of them too.
#include <filesystem>

#include "common/log/protocol_log.h"
#include "tests/trans/system_fixture.h"
#include "trans/log/log_identity.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

class LogIdentityTest : public SystemTest {
  protected:
    void SetUp() override {
        data_folder_ = "dev1";
        SystemTest::SetUp();
    }
    void TearDown() override {
        set_logging_stat(nullptr, kLogError);
        SystemTest::TearDown();
    }

    // An installation at the fixture's folders: a cold start with log 1 of the
    // restart id, a committed set "a.dat" of four blocks filled from `fill`, a second
    // committed change only in the log, and the run ended as a crash ends it.
    void installation(int32_t restart_id, uint8_t fill) {
        cold_start(restart_id, 1);
        committed_set("a.dat", 4, fill);
        const uint32_t a = open_set("a.dat");
        const TransactionHandle t = begin();
        ASSERT_EQ(rm_write(t, a, block_at(1), block(static_cast<uint8_t>(fill + 0x40)).data(), 512), 0);
        ASSERT_EQ(tm_commit(t), 0);
        group_flush();
        drop_this_run();
    }
    // Another installation made afresh at the same folders, an hour later.
    void wipe() {
        for (const char* folder : {"logs", "dev1", "r0", "r1"}) {
            fs::remove_all(install_.path(folder));
            fs::create_directories(install_.path(folder));
        }
        CrashSim::install(CrashMode::kKeep, 1);
        clock_.advance(3600 * 1000);
    }
    // The folder of a saved state put over the present one.
    void put_folder(const std::string& state, const std::string& folder) {
        fs::remove_all(install_.path(folder));
        fs::copy(install_.path(state + "/" + folder), install_.path(folder), fs::copy_options::recursive);
        CrashSim::install(CrashMode::kKeep, 1);
    }
    // Every file of the folders with its bytes.
    std::map<std::string, std::string> files_of(std::initializer_list<const char*> folders) {
        std::map<std::string, std::string> out;
        for (const char* folder : folders) {
            for (const auto& entry : fs::recursive_directory_iterator(install_.path(folder))) {
                if (!entry.is_regular_file()) continue;
                const std::string relative = entry.path().string().substr(install_.root().size() + 1);
                out[relative] = install_.read_file(relative);
            }
        }
        return out;
    }
    // The recovered installation's set: block 0 as committed first, block 1 as the
    // change only the log held.
    void expect_recovered(uint8_t fill) {
        EXPECT_EQ(disk_block("a.dat", 0), filled(fill));
        const std::vector<uint8_t> b1 = read_block(open_set("a.dat"), 1);
        EXPECT_EQ(std::string(b1.begin(), b1.end()), filled(static_cast<uint8_t>(fill + 0x40)));
    }

    ManualClock clock_;
};

// Installation "one" (restart id 2) is saved; "two" is made at the same folders later,
// with the restart id of the row, and "one"'s restart file and data are put back over
// it. The logs found are "two"'s: refused, the file and the identity expected named,
// nothing written but the restart file's record of the start.
TEST_F(LogIdentityTest, a_log_of_another_installation_at_the_recorded_place_stops_the_warm_start) {
    const struct {
        int32_t other_restart_id;
        const char* found;
    } rows[] = {
        {2, "found log 1 of restart id 2 activated"},  // the same names, activated an hour later
        {3, "found log 1 of restart id 3 activated"},  // another restart id, its file under the expected name
    };
    installation(2, 0x10);
    save_state("one");
    for (const auto& row : rows) {
        SCOPED_TRACE("other restart id " + std::to_string(row.other_restart_id));
        wipe();
        installation(row.other_restart_id, 0x20);
        if (row.other_restart_id != 2) {
            fs::rename(install_.path("logs/" + log_name_of(row.other_restart_id, 1)),
                       install_.path("logs/" + log_name_of(2, 1)));
        }
        save_state("two");
        put_folder("one", "r0");
        put_folder("one", "r1");
        put_folder("one", "dev1");
        const auto before = files_of({"logs", "dev1", "r0", "r1"});
        const std::string restart_before = install_.read_file("r0/RESTART.SQL");

        fs::remove(install_.path("protocol.log"));
        ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogError), 1);
        EXPECT_EQ(warm_start(), kLogFileCorrupted);
        set_logging_stat(nullptr, kLogError);
        const std::string protocol = install_.read_file("protocol.log");
        const std::string expected = "Log file " + install_.path("logs/" + log_name_of(2, 1)) +
                                     " does not belong to this installation: expected log 1 of restart id 2 activated";
        EXPECT_NE(protocol.find(expected), std::string::npos) << protocol;
        EXPECT_NE(protocol.find(row.found), std::string::npos) << protocol;

        // The logs and the data as they were; the restart file has its start record only.
        auto after = files_of({"logs", "dev1", "r0", "r1"});
        for (const char* copy : {"r0/RESTART.SQL", "r1/RESTART.SQL"}) {
            const std::string grown = after[copy];
            const size_t kept = restart_before.size() - 2;  // up to its end mark
            ASSERT_GT(grown.size(), kept);
            EXPECT_EQ(grown.substr(0, kept), restart_before.substr(0, kept)) << copy;
            EXPECT_EQ(u16(grown, kept + restartfmt::kKind), restartfmt::kCrashRecord) << copy;
            after[copy] = before.at(copy);
        }
        EXPECT_TRUE(after == before) << "a file was written";
        drop_this_run();
        load_state("one");
    }
}

// The continuation of the active log refuses it too, before it writes its end.
TEST_F(LogIdentityTest, the_active_log_of_another_installation_is_not_continued) {
    installation(2, 0x10);
    save_state("one");
    wipe();
    installation(2, 0x20);
    put_folder("one", "r0");
    put_folder("one", "r1");
    const std::string log = file(log_name_of(2, 1));
    ASSERT_EQ(tm_init(nullptr), 0);
    int created = -1;
    ASSERT_EQ(rm_startup(0, &created, nullptr), 0);
    EXPECT_EQ(rm_activate(2, 1), kLogFileCorrupted);
    EXPECT_EQ(rm_state, 2) << "a log that cannot be continued crashes the manager";
    EXPECT_EQ(file(log_name_of(2, 1)), log);
}

// The installation's own logs: continued where they lie, after a switch (the log
// before and the active one), and with the log before moved by the server to another
// device (its SysLogs offline place, given to the restart file at the start). Each
// start recovers the committed changes that only the logs held.
TEST_F(LogIdentityTest, the_installations_own_logs_are_taken_where_they_lie_or_were_moved) {
    installation(2, 0x10);
    ASSERT_EQ(warm_start(), 0) << "as it lies";
    expect_recovered(0x10);

    ASSERT_EQ(rm_activate(2, 2), 0);
    const TransactionHandle t = begin();
    ASSERT_EQ(rm_write(t, open_set("a.dat"), block_at(2), block(0x77).data(), 512), 0);
    ASSERT_EQ(tm_commit(t), 0);
    group_flush();
    drop_this_run();
    ASSERT_EQ(warm_start(), 0) << "after a switch";
    expect_recovered(0x10);
    const std::vector<uint8_t> b2 = read_block(open_set("a.dat"), 2);
    EXPECT_EQ(std::string(b2.begin(), b2.end()), filled(0x77));
    drop_this_run();

    mount("moved", 6);
    fs::rename(install_.path("logs/" + log_name_of(2, 1)), install_.path("moved/" + log_name_of(2, 1)));
    CrashSim::install(CrashMode::kKeep, 1);
    int created = -1;
    ASSERT_EQ(tm_init(nullptr), 0);
    ASSERT_EQ(rm_startup(0, &created, nullptr), 0);
    EXPECT_NE(rm_recover(1, 0), 0) << "recovery reads the log before";
    drop_this_run();
    ASSERT_EQ(tm_init(nullptr), 0);
    ASSERT_EQ(rm_startup(0, &created, nullptr), 0);
    // Where the server found it: the restart file's cache, and a location on that device.
    ASSERT_EQ(res_db_offline_log(2, 1, 6, 0), 0);
    ScopedServerAdmin moved{{.locate_online_log = [](int32_t rid, int32_t log, FileDescriptorBlock* fdb,
                                                      int32_t* position) {
        const ResultCode code = locate(rid, log, fdb, position);
        if (code != 0 || fdb->device != 6) return code;
        return add_location(rid, log, kCurrentStorage, kFileLog, 6, 0, kAllocAutomatic);
    }}};
    ASSERT_EQ(rm_recover(1, 0), 0) << "moved";
    ASSERT_EQ(rm_activate(2, 2), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    expect_recovered(0x10);
}

// A header's stamp and the activation record's: the same, or the header at most
// kActivationSpan seconds before (logs activated before the two were written alike).
TEST_F(LogIdentityTest, activation_stamps_agree_when_equal_or_the_header_came_shortly_before) {
    const DateTime header{{2024, 3, 31}, {23, 59, 30, 7}};
    const struct {
        DateTime record;
        bool agree;
    } rows[] = {
        {{{2024, 3, 31}, {23, 59, 30, 7}}, true},
        {{{2024, 3, 31}, {23, 59, 30, 8}}, true},
        {{{2024, 4, 1}, {0, 0, 30, 7}}, true},   // 60 seconds later, over midnight
        {{{2024, 4, 1}, {0, 0, 31, 0}}, false},  // 61 seconds later
        {{{2024, 3, 31}, {23, 59, 29, 99}}, false},
        {{{2025, 3, 31}, {23, 59, 30, 7}}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(activation_stamps_agree(header, row.record), row.agree)
            << static_cast<int>(row.record.date.day) << " " << static_cast<int>(row.record.time.second) << "."
            << static_cast<int>(row.record.time.hundredths);
    }
}

}  // namespace
}  // namespace qx::test
