// The restart sequence over a real installation: cold and warm restarts of both
// forms, what each leaves on disk and in the Master, and the failure paths.
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "common/base/statement_codes.h"
#include "common/time/timestamp.h"
#include "datadic/access/system_rows.h"
#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/settings/environment_file.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/memory/dictionary_layout.h"
#include "server/answers/error_answers.h"
#include "server/core/server_global.h"
#include "server/parameters/system_parameters.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/server/restart_fixture.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/recovery/recovery.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {
namespace {

// Drives the data server through SERVER RESTART, TRANSACTION RESTART, RECOVER and RESTORE
// statements sent as token lists, then compares the manager's state, the files on disk and the
// rows of the Master's system tables with what is expected. Test and server share one process, so
// globals such as rm_state, restart_state() and server_global, as well as device mounts, can
// outlive a halt; several tests reset them by hand to imitate a new process. The usual order is a
// cold restart, a halt, then the restart under test. The Master's rows are read only after a
// restart or a RECOVER has succeeded.
struct LogRowSeen {
    int32_t restart_id;
    int32_t log_number;
    std::string state;
    bool operator==(const LogRowSeen&) const = default;
};

// The readers go through each_master_row, which runs as a server statement on the Master, so the
// tests call them while the manager is up with the Master recovered. They return copies, which
// stay usable for comparison after a halt.
class RestartSequence : public ServerRestartTest {
  protected:
    // Rows keep the order of the table scan, so comparing two results checks order as well as
    // content.
    std::vector<LogRowSeen> syslogs() {
        std::vector<LogRowSeen> rows;
        each_master_row(kSysLogs, [&](dd::SystemTableAccessor* a) {
            Result32 e = 0;
            char state[32] = {};
            dd::get_str_col(a, kColState, state, sizeof state);
            // The state text is read before this line because the braces copy the buffer into the
            // row's string; the copy ends at the first zero byte.
            rows.push_back({dd::get_int_col(a, kColRestartId, &e), dd::get_int_col(a, kColLogNumber, &e), state});
        });
        return rows;
    }
    // Scans SysDevices for id 1, the device that carries the master path. Without such a row, or
    // when its path column cannot be read, the result is an empty string and the comparison with a
    // real path fails.
    std::string root_device_path() {
        std::string path;
        each_master_row(kSysDevices, [&](dd::SystemTableAccessor* a) {
            Result32 e = 0;
            char text[1024] = {};
            if (dd::get_int_col(a, dd::kKeyId, &e) == 1 && dd::get_str_col(a, 36, text, sizeof text) == 0) path = text;
        });
        return path;
    }
    // Built on the fixture's fixed folder "srv", so it does not follow a master path moved by a
    // statement.
    std::string log_path(const char* name) { return master_path() + "/" + name; }
    Result32 recover_master() { return run(Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Master")); }
    // The error_code overload does not throw: for a file that is not there it returns -1 converted
    // to unsigned, the largest 64-bit value.
    uint64_t file_size(const std::string& path) {
        std::error_code ignored;
        return std::filesystem::file_size(path, ignored);
    }
    // The copy in folder "r0". Tests that remove items 506 and 507 expect the file in the master
    // folder instead and check that this one is absent.
    std::string restart_file() { return install_.path("r0") + "/RESTART.SQL"; }
    // A page written out to the swap file and read back equal.
    static void swap_page_round_trip() {
        const VirtualMemoryHandle handle = VM_Alloc(4096);
        ASSERT_NE(handle, 0u);
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handle));
        ASSERT_NE(bytes, nullptr);
        // The product is cut to a byte, so byte 37 holds 259 - 256 = 3. As 7 is odd, each run of
        // 256 bytes holds every byte value once, and a zeroed or slightly shifted page shows up as
        // a difference.
        for (int i = 0; i < 4096; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(VM_SetPageSwappable(handle, 1), 0);
        // The counter is taken just before the purge, so that the increase checked below belongs
        // to it. Without a real write, the comparison further down could be met from memory and
        // would prove nothing about the swap file.
        const uint32_t written = VM_Statistics().pages_written;
        VM_Purge(int64_t{1} << 40);
        EXPECT_GT(VM_Statistics().pages_written, written);
        EXPECT_EQ(VM_Error(), 0);
        // The handle is resolved again because the address from before the purge need not hold
        // once the page has been written out.
        bytes = static_cast<uint8_t*>(VM_Deref(handle));
        ASSERT_NE(bytes, nullptr) << VM_Error();
        // Differences are counted so that a damaged page gives one failure with its extent instead
        // of up to 4096 separate ones.
        int differing = 0;
        for (int i = 0; i < 4096; ++i) differing += bytes[i] != static_cast<uint8_t>(i * 7);
        EXPECT_EQ(differing, 0);
        VM_SetPageSwappable(handle, 0);
        VM_Free(handle);
    }
    // SysDevices as (id, path).
    std::vector<std::pair<int32_t, std::string>> devices() {
        std::vector<std::pair<int32_t, std::string>> rows;
        each_master_row(kSysDevices, [&](dd::SystemTableAccessor* a) {
            Result32 e = 0;
            char text[1024] = {};
            dd::get_str_col(a, 36, text, sizeof text);
            rows.emplace_back(dd::get_int_col(a, dd::kKeyId, &e), text);
        });
        return rows;
    }
};

TEST_F(RestartSequence, cold_restart_of_a_fresh_folder_makes_the_first_databases_and_reaches_state_2) {
    ASSERT_EQ(server_restart(true), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    // Both flags describe a cold start still under way, so a completed one must have cleared them.
    // After TRANSACTION RESTART COLD, by contrast, start_cold is still set.
    EXPECT_FALSE(restart_state().start_cold);
    EXPECT_FALSE(restart_state().use_tmp_devices);
    EXPECT_EQ(rm_state, 1);
    EXPECT_TRUE(exists(restart_file()));
    EXPECT_EQ(active_log(), std::make_pair(1, 1));
    EXPECT_FALSE(exists(log_path("TEMP.LOG"))) << "the temporary log is deleted by the cold log's activation";
    // Integer parameters are stored with the high byte first, so these four bytes are restart id
    // 1, matching the first half of the active log pair above.
    EXPECT_EQ(parameter(kRestartIdParameter), (std::vector<uint8_t>{0, 0, 0, 1}));
    const std::vector<uint8_t> name = parameter(kServerNameParameter);
    EXPECT_EQ(std::string(name.begin(), name.end()), server_name_);
    EXPECT_EQ(syslogs(), (std::vector<LogRowSeen>{{1, 1, "Active"}}));
    EXPECT_EQ(root_device_path(), master_path());
    EXPECT_EQ(as_server_statement([] {
                  check_dictionary(kMasterDatabaseId);
                  check_dictionary(kModelDatabaseId);
                  return 0;
              }),
              0);
}

// As a laid-out installation has it: no items 506 and 507, so the restart file's copies
// go to item 300's folder, where the swap file already holds device 1. Mounting the
// master path as device 1 must leave both files usable.
TEST_F(RestartSequence, restart_file_and_swap_file_in_the_master_folder_survive_the_master_device) {
    remove(kItemRestartFolder1.id);
    remove(kItemRestartFolder2.id);
    // SetUp has already started the server with items 506 and 507 set, so the settings must be
    // loaded again before the restart. The next line confirms that the restart folder has fallen
    // back to item 300's folder.
    load_environment();
    ASSERT_STREQ(trans_settings.restart_folder[0], master_path().c_str());
    ASSERT_EQ(server_restart(true), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    EXPECT_TRUE(exists(master_path() + "/RESTART.SQL"));
    EXPECT_FALSE(exists(restart_file()));
    // Run after device 1 is mounted on the folder that also holds the swap file; a mount that
    // disturbed the open file would show here as a failed write or differing bytes.
    swap_page_round_trip();
    halt();
    ASSERT_EQ(server_restart(), 0) << "the restart file was kept and is read again";
    EXPECT_EQ(rm_cold_started(), 0);
    EXPECT_EQ(active_log(), std::make_pair(1, 1));
}

// A master path of the statement other than item 300, in a laid-out installation: the
// swap file and the restart file lie in item 300's folder on device 1, which moves to
// the new master path. Both files stay where they are, the restart file's folder gets a
// device row of its own, and restarts after a halt read the same restart file without
// adding device rows.
TEST_F(RestartSequence, a_master_path_moved_by_the_statement_leaves_the_swap_and_restart_files_in_place) {
    remove(kItemRestartFolder1.id);
    remove(kItemRestartFolder2.id);
    load_environment();
    // Kept because the restart file must still be found here after item 300 has been changed to
    // the new path.
    const std::string old_path = master_path();
    const std::string path = install_.path("other");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The master path is the third of the three strings after LOCATION. Its folder is created
    // beforehand.
    ASSERT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kCold).word(kw::kLocation).str("").word(kUnitComma)
                      .str("").word(kUnitComma).str(path.c_str())),
              0);
    EXPECT_EQ(text(kItemServerRoot), path);
    EXPECT_EQ(root_device_path(), path);
    EXPECT_TRUE(exists(path + "/Master"));
    EXPECT_TRUE(exists(old_path + "/RESTART.SQL"));
    EXPECT_FALSE(exists(path + "/RESTART.SQL"));
    swap_page_round_trip();
    const auto rows = devices();
    // Both restart folders fall back to the same old folder and so share one row: device 1 plus
    // that row makes two. With items 506 and 507 set to separate folders there are three.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::make_pair(1, path));
    EXPECT_EQ(rows[1].second, old_path + "/") << "the restart file's folder";
    // The rows were read once before the loop, so both rounds are held against the state after the
    // cold start, and a row added in round 0 would fail there already.
    for (int round = 0; round < 2; ++round) {
        halt();
        // The second time with the restart folder's device unmounted, as a new process
        // finds it before the Master's devices are mounted.
        if (round == 1) {
            ASSERT_EQ(dd::unmount_ds_device(rows[1].first), 0);
        }
        ASSERT_EQ(server_restart(), 0) << round;
        EXPECT_EQ(rm_cold_started(), 0) << "the restart file in item 300's old folder is read again";
        EXPECT_EQ(active_log(), std::make_pair(1, 1));
        EXPECT_EQ(devices(), rows);
        swap_page_round_trip();
    }
}

// The restart file's folders (items 506, 507) outside the master folder get a device row
// each at the first restart; a later process, which finds them unmounted, reuses them.
TEST_F(RestartSequence, the_restart_file_folders_keep_their_device_rows_across_processes) {
    // Folders "r0" and "r1" lie outside the master folder, so three rows are expected: device 1
    // and one for each restart folder.
    ASSERT_EQ(server_restart(true), 0);
    const auto rows = devices();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].second, install_.path("r0") + "/");
    EXPECT_EQ(rows[2].second, install_.path("r1") + "/");
    for (int round = 0; round < 2; ++round) {
        halt();
        // Starts at index 1 to leave device 1, the master path, mounted. The row ids serve as the
        // device numbers to unmount.
        for (size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(dd::unmount_ds_device(rows[i].first), 0);
        ASSERT_EQ(server_restart(), 0) << round;
        // Ids are compared along with paths, so a folder entered again under a new id would fail
        // even if the number of rows stayed the same.
        EXPECT_EQ(devices(), rows) << round;
    }
}

// SET VARIABLE of parameter 36 by the administrator over "mem": the time slice
// follows at once, and the restart after a halt applies the stored row again.
TEST_F(RestartSequence, a_time_slice_set_by_the_administrator_holds_after_a_restart) {
    // The time slice is a process-wide global; it is saved here and put back at the end so that
    // later tests do not inherit 250.
    const uint32_t saved = server_global.time_slice;
    ASSERT_EQ(server_restart(true), 0);
    open_database(*client_, "Master", kMasterDatabaseId);
    const std::vector<uint8_t> request =
        make_request(kStmtSetVariable, 0, statement_header::kBody + 20, [](uint8_t* r) {
            uint8_t* body = r + statement_header::kBody;
            store_le32(body, kMasterDatabaseId);
            store_le32(body + 4, dic::object_word(dic::kKindVariable, 36));
            store_le32(body + 8, make_type_word(kTypeInt, 0, 4));
            store_le32(body + 16, 250);  // after the NULL flag
        });
    ASSERT_TRUE(client_->request(request));
    EXPECT_EQ(static_cast<Result32>(load_le32(client_->answer.data() + server_answer::kError)), 0);
    EXPECT_EQ(server_global.time_slice, 250u);
    // The value was sent with the low byte first but is stored with the high byte first, so 250 is
    // the last of the four bytes.
    EXPECT_EQ(parameter(36), (std::vector<uint8_t>{0, 0, 0, 250}));
    halt();
    // The global survives the halt, since the process goes on. Setting it to 100 means that a 250
    // seen after the restart can only have come from the stored row.
    server_global.time_slice = 100;
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(server_global.time_slice, 250u) << "the stored row applied by the restart";
    server_global.time_slice = saved;
}

// The memory parameters the first start stores and every restart applies leave the
// server heap able to grow beyond its first block.
TEST_F(RestartSequence, the_server_heap_still_grows_after_the_restart_applied_the_memory_parameters) {
    // Two restarts are needed: the first stores the memory parameters in the Master, and the
    // second applies them from there.
    ASSERT_EQ(server_restart(true), 0);
    halt();
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(parameter(32), (std::vector<uint8_t>{0, 0, 0, 0})) << "item 311 not set";
    EXPECT_LE(sqlmem_figures().grow_block_size, static_cast<int64_t>(mem_block_size()));
    // One MiB more than the heap manages at present, so no free space in the existing blocks can
    // satisfy the request and the heap has to grow.
    const size_t beyond = static_cast<size_t>(sql_size_map.bytes_managed) + (1u << 20);
    void* block = sql_malloc(beyond);
    EXPECT_NE(block, nullptr) << "the heap did not grow";
    sql_free(block);
}

TEST_F(RestartSequence, restart_of_a_synchronised_server_changes_nothing) {
    ASSERT_EQ(server_restart(true), 0);
    const uint64_t restart_size = file_size(restart_file());
    const auto rows = syslogs();
    const std::vector<uint8_t> id = parameter(kRestartIdParameter);
    // COLD is tried too: on a synchronised server it must not begin a new restart file or log any
    // more than the plain form does.
    for (bool cold : {false, true}) {
        EXPECT_EQ(server_restart(cold), 0);
        EXPECT_EQ(start_state(), kStartSynchronised);
        EXPECT_EQ(file_size(restart_file()), restart_size) << "nothing written to the restart file";
    }
    EXPECT_EQ(syslogs(), rows);
    EXPECT_EQ(parameter(kRestartIdParameter), id);
    EXPECT_EQ(active_log(), std::make_pair(1, 1));
}

TEST_F(RestartSequence, cold_restart_after_a_halt_with_the_restart_file_present_restarts_warm) {
    ASSERT_EQ(server_restart(true), 0);
    halt();
    // COLD does not discard a usable restart file: both forms must continue log 1 of restart id 1.
    // A cold start happens when no such file exists, or when an earlier cold attempt failed.
    for (bool cold : {true, false}) {
        ASSERT_EQ(server_restart(cold), 0) << cold;
        EXPECT_EQ(start_state(), kStartSynchronised);
        EXPECT_EQ(rm_cold_started(), 0) << "the restart file was kept";
        EXPECT_EQ(active_log(), std::make_pair(1, 1)) << "the log continued";
        EXPECT_EQ(parameter(kRestartIdParameter), (std::vector<uint8_t>{0, 0, 0, 1}));
        EXPECT_EQ(syslogs(), (std::vector<LogRowSeen>{{1, 1, "Active"}}));
        // Stops the manager again so that the next pass also starts from a halted server, not a
        // synchronised one.
        halt();
    }
}

TEST_F(RestartSequence, transaction_restart_cold_keeps_the_temporary_log_until_a_transaction_restart_moves_it) {
    ASSERT_EQ(transaction_restart(true), 0);
    EXPECT_EQ(start_state(), kStartMasterRecovered);
    EXPECT_TRUE(restart_state().start_cold);
    // Log number 0 is the temporary log. The cold start stays unfinished on it, which is why
    // start_cold is still set and TEMP.LOG still exists.
    EXPECT_EQ(active_log(), std::make_pair(1, 0));
    EXPECT_TRUE(exists(log_path("TEMP.LOG")));

    // The second statement runs without a halt between: it replaces the temporary log with log 1
    // and clears start_cold, but the start state stays at the recovered Master.
    ASSERT_EQ(transaction_restart(), 0);
    EXPECT_EQ(start_state(), kStartMasterRecovered);
    EXPECT_FALSE(restart_state().start_cold);
    EXPECT_EQ(active_log(), std::make_pair(1, 1)) << "a new restart id's first log";
    EXPECT_FALSE(exists(log_path("TEMP.LOG")));
    EXPECT_EQ(parameter(kRestartIdParameter), (std::vector<uint8_t>{0, 0, 0, 1}));

    // SERVER RESTART carries on from the recovered Master to the synchronised state, again without
    // a halt.
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
    EXPECT_EQ(syslogs(), (std::vector<LogRowSeen>{{1, 1, "Active"}}));
}

TEST_F(RestartSequence, recover_database_master_on_a_stopped_manager_recovers_only_the_master) {
    ASSERT_EQ(server_restart(true), 0);
    halt();
    ASSERT_EQ(run(Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Master")), 0);
    EXPECT_EQ(start_state(), kStartMasterRecovered);
    EXPECT_EQ(rm_state, 1);
    int kind = -1;
    EXPECT_EQ(rm_recovered(kMasterDatabaseId, &kind), 1);
    // The Model is still unrecovered, which separates RECOVER DATABASE on the Master from a full
    // restart. The SERVER RESTART below goes on from this state.
    EXPECT_EQ(rm_recovered(kModelDatabaseId, &kind), 0);
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(start_state(), kStartSynchronised);
}

// Each cause fails the restart with its code, crashes the manager with it and leaves
// state 0; once the cause is gone the next restart starts from the beginning.
TEST_F(RestartSequence, a_failed_restart_crashes_the_manager_and_the_next_one_starts_from_the_beginning) {
    // A complete installation with a usable restart file comes first, so that each failure below
    // comes from its own cause and not from a missing database.
    ASSERT_EQ(server_restart(true), 0);
    const std::string moved = master_path() + ".away";
    struct Case {
        const char* what;
        std::function<void()> cause;
        Result32 expected;  // 0: any error
        std::function<void()> remedy;
    } cases[] = {
        {"the master folder gone", [&] { ASSERT_EQ(::rename(master_path().c_str(), moved.c_str()), 0); }, 0,
         [&] { ASSERT_EQ(::rename(moved.c_str(), master_path().c_str()), 0); }},
        {"a time slice the setter refuses",
         [&] {
             // The row can be written only with the Master up. RECOVER brings it up without
             // applying the stored time slice: the remedy below uses the same statement while the
             // refused value 4 is still stored.
             ASSERT_EQ(recover_master(), 0);
             const uint8_t four[4] = {0, 0, 0, 4};
             ASSERT_EQ(as_server_statement([&] { return dd::write_sysvariable(kMasterDatabaseId, 36, 4, four); }), 0);
             halt();
         },
         make_result(kBadExecutionTime, 12236),
         [&] {
             ASSERT_EQ(recover_master(), 0);
             const uint8_t hundred[4] = {0, 0, 0, 100};
             ASSERT_EQ(as_server_statement([&] { return dd::write_sysvariable(kMasterDatabaseId, 36, 4, hundred); }), 0);
             halt();
         }},
    };
    for (const Case& c : cases) {
        // The manager is running here in each pass, from the cold start or from the previous
        // case's final restart, so the cause always meets a stopped one.
        halt();
        c.cause();
        const Result32 failed = server_restart();
        EXPECT_LT(result_primary(failed), 0) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(failed, c.expected) << c.what;
        }
        EXPECT_EQ(start_state(), kStartNothing) << c.what;
        // Only the low bit is tested because rm_state may still be nonzero until the service pass
        // below has ended the crash.
        EXPECT_EQ(rm_state & 1, 0) << c.what << ": crashed";
        // The crash error is passed through control_error first, since the client receives the
        // reportable code; only the primary codes are compared.
        EXPECT_EQ(result_primary(control_error(make_result(tm_crash_error))), result_primary(failed))
            << c.what << ": the reportable code of the failure";
        // The crash must be finished before the remedy runs, because the second remedy starts the
        // manager again with RECOVER.
        serve_until([] { return rm_state == 0; });
        c.remedy();
        ASSERT_EQ(server_restart(), 0) << c.what;
        EXPECT_EQ(start_state(), kStartSynchronised);
        EXPECT_EQ(active_log(), std::make_pair(1, 1));
    }
}

TEST_F(RestartSequence, a_failed_cold_restart_leaves_a_restart_file_the_next_attempt_begins_anew) {
    const std::string moved = master_path() + ".away";
    // The folder is moved away before any restart, so this failure hits the very first cold start
    // and no completed restart file exists yet.
    ASSERT_EQ(::rename(master_path().c_str(), moved.c_str()), 0);
    EXPECT_LT(result_primary(server_restart(true)), 0);
    EXPECT_EQ(start_state(), kStartNothing);
    serve_until([] { return rm_state == 0; });
    ASSERT_EQ(::rename(moved.c_str(), master_path().c_str()), 0);
    ASSERT_EQ(server_restart(true), 0);
    // Here COLD does begin anew, unlike after a halt of a completed start, because the file left
    // by the failed attempt is not continued.
    EXPECT_EQ(rm_cold_started(), 1) << "a new restart file";
    EXPECT_EQ(start_state(), kStartSynchronised);
    EXPECT_EQ(parameter(kRestartIdParameter), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST_F(RestartSequence, without_a_master_path_the_restart_fails_with_the_environment_error) {
    remove(kItemServerRoot.id);
    EXPECT_EQ(result_primary(server_restart(true)), kRootLocationNotFound);
    EXPECT_EQ(start_state(), kStartNothing);
    // No service pass is needed here, unlike after the other failures, since there is no crash to
    // finish.
    EXPECT_EQ(rm_state, 0) << "the manager was never started";
}

TEST_F(RestartSequence, a_master_path_of_the_statement_reaches_item_300_after_the_restart) {
    const std::string path = install_.path("other");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The refusal happens while the manager is down, so the second statement can follow directly
    // without a halt or a service pass.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kCold).word(kw::kLocation).str("..").word(kUnitComma)
                      .str("").word(kUnitComma).str("relative/path")),
              make_result(kNoDirectoryAccess, kTmDown))
        << "refused before the manager starts";
    EXPECT_EQ(text(kItemServerRoot), master_path()) << "a refused path is not written";
    ASSERT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kCold).word(kw::kLocation).str("").word(kUnitComma)
                      .str("").word(kUnitComma).str(path.c_str())),
              0);
    // Item 300 is checked together with the Master's folder and the device row, since all three
    // must name the same path for a later restart to find the installation.
    EXPECT_EQ(text(kItemServerRoot), path);
    EXPECT_TRUE(exists(path + "/Master"));
    EXPECT_EQ(root_device_path(), path);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(RestartSequence, server_restore_refuses_a_running_server_and_a_failed_one_leaves_state_0) {
    // The same token list is sent twice, first to the running server and then to the stopped one,
    // so the different outcomes come from the server's state alone.
    const Tokens restore = Tokens().kw(kw::kServer).kw(kw::kRestore).word(kw::kFrom).i32(1).kw(kw::kPartial);
    ASSERT_EQ(server_restart(true), 0);
    EXPECT_EQ(result_primary(run(restore)), kDatabaseInUse);
    EXPECT_EQ(start_state(), kStartSynchronised) << "the running server is left as it is";
    EXPECT_EQ(rm_state, 1);
    halt();
    const Result32 failed = run(restore);
    EXPECT_LT(result_primary(failed), 0) << "the Master has no backup 1";
    EXPECT_EQ(start_state(), kStartNothing);
    EXPECT_EQ(rm_state & 1, 0);
    // The failed restore has crashed the manager, and the restart below needs it fully down.
    serve_until([] { return rm_state == 0; });
    ASSERT_EQ(server_restart(), 0) << "a restart follows";
    EXPECT_EQ(start_state(), kStartSynchronised);
}

// A backup of the running server's Master, restored while the manager is down with a
// stop point between two CREATE DATABASEs: the next SERVER RESTART shows the Master's
// rows as of the stop point.
TEST_F(RestartSequence, a_backup_of_the_master_is_restored_to_its_stop_point_at_the_next_restart) {
    // Collects the names into a set, so the comparisons below do not depend on the order of the
    // rows. A row whose name cannot be read is left out.
    const auto databases = [&] {
        std::set<std::string> names;
        each_master_row(kSysDatabases, [&](dd::SystemTableAccessor* a) {
            char text[64] = {};
            if (dd::get_str_col(a, dd::kKeyName, text, sizeof text) == 0) names.insert(text);
        });
        return names;
    };
    ASSERT_EQ(server_restart(true), 0);
    ASSERT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Before")), 0);
    const std::string backups = install_.path("backups");
    ::mkdir(backups.c_str(), 0700);
    ASSERT_EQ(run(Tokens().kw(kw::kBackup).word(kw::kDatabase).name("Master").word(kw::kIn).word(kw::kLocation).str(
                  (backups + "/").c_str())),
              0);
    // This checkpoint lies before the stop point taken next, while the creation of "After" follows
    // it by at least 30 ms.
    ASSERT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kCheckpoint)), 0);
    DateTime between{};
    timestamp(&between);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // later checkpoints' stamps are later
    ASSERT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("After")), 0);
    // Confirms that "After" was really in the Master before the halt; otherwise its absence at the
    // end would not prove that the stop point was kept.
    ASSERT_EQ(databases(), (std::set<std::string>{"After", "Before", "Master", "Model"}));
    halt();
    uint8_t words[8];
    // The eight bytes of the time are split into two little-endian words, the form in which the
    // timestamp token takes them.
    std::memcpy(words, &between, sizeof words);
    EXPECT_EQ(run(Tokens().kw(kw::kRestore).word(kw::kDatabase).name("Master").kw(kw::kUntil).word(kw::kTime).timestamp(
                  static_cast<int32_t>(load_le32(words)), static_cast<int32_t>(load_le32(words + 4)))),
              0);
    // RESTORE ends with the server not started; the manager must come to rest before the plain
    // SERVER RESTART brings up the restored Master.
    EXPECT_EQ(start_state(), kStartNothing);
    serve_until([] { return rm_state == 0; });
    ASSERT_EQ(server_restart(), 0);
    EXPECT_EQ(databases(), (std::set<std::string>{"Before", "Master", "Model"})) << "as of the stop point";
    // The names alone would not show a damaged catalogue, so the restored Master's dictionary is
    // checked as well.
    EXPECT_EQ(as_server_statement([] {
                  check_dictionary(kMasterDatabaseId);
                  return 0;
              }),
              0);
}

}  // namespace
}  // namespace qx::test
