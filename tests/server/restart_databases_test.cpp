// The restart's user databases (WITHOUT, a database left unrecovered, RECOVER
// DATABASE) and the synchronisation of SysLogs with the restart file's log history.
#include "datadic/access/system_rows.h"
#include "server/restart/restart_steps.h"
#include "tests/server/restart_fixture.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/files/file_names.h"
#include "trans/restart/restart_file.h"
#include "trans/hooks/dictionary_access.h"
#include "trans/recovery/recovery.h"
#include "server/devices/server_locations.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/support/support_lists.h"

namespace qx::test {
namespace {

// The recovery state that one SysDatabases row records: a flag and whether two further columns are
// null. The defaulted comparison lets a test check the three together in one EXPECT_EQ.
struct RecoveryColumns {
    bool not_recovered;
    bool log_null;
    bool point_null;
    bool operator==(const RecoveryColumns&) const = default;
};

class RestartDatabases : public ServerRestartTest {
  protected:
    // A fatal failure in the base SetUp returns from that function alone, so it is tested here
    // before the cold restart. Each test then begins on a running server whose databases are the
    // Master and the model.
    void SetUp() override {
        ServerRestartTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(server_restart(true), 0);
    }
    // Scans SysDatabases for the row whose id matches and reads columns 9, 10 and 11 from it. With
    // no such row the result stays {false, false, false}, which differs from both full triples
    // expected below, so a missing row cannot pass for either.
    RecoveryColumns recovery_columns(int32_t database) {
        RecoveryColumns c{};
        each_master_row(kSysDatabases, [&](dd::SystemTableAccessor* a) {
            Result32 e = 0;
            if (dd::get_int_col(a, dd::kKeyId, &e) != database) return;
            c.not_recovered = dd::get_int_col(a, 9, &e) != 0;
            c.log_null = is_null(a, 10);
            c.point_null = is_null(a, 11);
        });
        return c;
    }
    // Reads the null indicator byte straight from the row at the column's null_offset. Columns are
    // found by key because their position in the array need not equal it; an unknown key records a
    // test failure and yields false.
    static bool is_null(dd::SystemTableAccessor* a, int key) {
        for (int16_t i = 0; i < a->column_count; ++i) {
            if (a->columns[i].key == key) return a->row[a->columns[i].null_offset] != 0;
        }
        ADD_FAILURE() << "no column " << key;
        return false;
    }
    static bool recovered(int32_t database) {
        int kind = 0;
        return rm_recovered(database, &kind) != 0;
    }
};

// Follows one database through four restarts' worth of state: left out by name of its id, skipped
// because of its stored mark, recovered by statement, then recovered by a plain restart. The halt
// before each restart matters, since what carries over must come from the stored row.
TEST_F(RestartDatabases, a_database_left_out_by_without_stays_unrecovered_until_recover_database) {
    ASSERT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Sales")), 0);
    // The first database created after the cold start gets id 3. WITHOUT takes this number while
    // RECOVER DATABASE takes the name, so both must mean the same database.
    constexpr int32_t kSales = 3;
    EXPECT_FALSE(recovery_columns(kSales).not_recovered);
    halt();
    ASSERT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kWithout).i32(kSales)), 0);
    EXPECT_TRUE(recovered(kModelDatabaseId));
    EXPECT_FALSE(recovered(kSales));
    EXPECT_EQ(recovery_columns(kSales), (RecoveryColumns{true, true, true})) << "marked by the synchronisation";
    halt();
    // No WITHOUT this time: the flag set by the previous start is what keeps the database out.
    ASSERT_EQ(server_restart(), 0);
    EXPECT_FALSE(recovered(kSales)) << "a plain restart skips a database marked unrecovered";
    EXPECT_TRUE(recovery_columns(kSales).not_recovered);
    ASSERT_EQ(run(Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Sales")), 0);
    EXPECT_TRUE(recovered(kSales));
    // Recovery clears the flag but leaves the log and point columns null, so {true, true, true}
    // becomes {false, true, true}.
    EXPECT_EQ(recovery_columns(kSales), (RecoveryColumns{false, true, true}));
    EXPECT_EQ(run(Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Sales")), 0) << "a recovered database is left alone";
    halt();
    ASSERT_EQ(server_restart(), 0);
    EXPECT_TRUE(recovered(kSales)) << "recovered by the next plain restart again";
}

// Id 77 has no row in the Master. The load still returns 0 and shortens the caller's list in
// place, from two entries to the model's one; the list remains the caller's to free.
TEST_F(RestartDatabases, a_listed_database_unknown_to_the_master_is_discarded_and_the_rest_load) {
    DbList* list = nullptr;
    ASSERT_EQ(set_db_list(&list, 77, 0), 1);
    ASSERT_EQ(set_db_list(&list, kModelDatabaseId, 0), 1);
    EXPECT_EQ(as_current_process([&] { return load_current_database_locations(list); }), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1) << "the unknown id removed";
    EXPECT_EQ(db_list_entries(list)[0].database, kModelDatabaseId);
    free_db_list(list);
    EXPECT_EQ(as_current_process([] { return load_current_database_locations(nullptr); }), 0) << "an empty list";
}

// SysLogs rows before the synchronisation against the history of the restart file
// (log 1/0 deleted, 1/1 active) and what each becomes. The logs the history lacks are
// older than the active one, as a restored Master's rows are.
TEST_F(RestartDatabases, syslogs_follows_the_log_history) {
    struct Case {
        int32_t restart_id;
        int32_t log_number;
        int state;       // the row before (0: none)
        int expected;    // the row after (0: none)
        const char* what;
    } cases[] = {
        {1, 0, kLogActive, 0, "history state 5 deletes the row"},
        {1, 1, kLogOnline, kLogActive, "a differing state is rewritten"},
        {0, 1, kLogOnline, kLogOffline, "a log the history lacks goes offline"},
        {0, 2, kLogArchivedState, kLogArchivedState, "an archived log the history lacks is kept"},
        {0, 3, kLogOffline, kLogOffline, "an offline log stays offline"},
    };
    // Puts SysLogs into the state given by the cases. A row left by the previous pass is deleted
    // before its replacement is written, so the function can be run again. With with_active false,
    // log 1/1 is deleted and not written back, which gives the synchronisation a history entry
    // without a row.
    const auto write_rows = [&](bool with_active) {
        return as_server_statement([&]() -> Result32 {
            ResultCode code = 0;
            RowContext* rows = init_table(kMasterDatabaseId, kSysLogs, 5, &code);
            for (const Case& c : cases) {
                if (code != 0) break;
                const bool found = find_syslogs_row(rows, c.restart_id, c.log_number, &code) == 1;
                if (found) code = dictionary_delete_row(rows);
                // An error also takes this path; the test at the top of the loop then ends it with
                // the code intact.
                if (code != 0 || (c.restart_id == 1 && c.log_number == 1 && !with_active)) continue;
                LogEntry e{};
                e.state_valid = 1;
                e.state = static_cast<uint8_t>(c.state);
                e.restart_id = c.restart_id;
                e.log_number = c.log_number;
                e.online_valid = 1;
                e.online_device = 1;
                // One row context serves all the cases, so its row is cleared before the next
                // entry is set in it.
                dictionary_clear_row(rows);
                code = set_syslogs_row(rows, &e);
                if (code == 0) code = dictionary_new_row(rows);
            }
            // Reached after an error as well, so the table is closed before the code is returned.
            dictionary_exit_table(rows);
            return make_result(code);
        });
    };
    // The state is stored as text and turned back into its number here. The result stays 0 when no
    // row matches, the same value the cases use for a row that must be gone.
    const auto state_of = [&](int32_t restart_id, int32_t log_number) {
        int state = 0;
        each_master_row(kSysLogs, [&](dd::SystemTableAccessor* a) {
            Result32 e = 0;
            if (dd::get_int_col(a, kColRestartId, &e) != restart_id || dd::get_int_col(a, kColLogNumber, &e) != log_number) return;
            char text[32] = {};
            dd::get_str_col(a, kColState, text, sizeof text);
            state = log_state_number(text);
        });
        return state;
    };
    // The temporary log's deletion recorded in the restart file.
    FileDescriptorBlock deleted{};
    // Names log 1/0, so that its deletion enters the history before the first synchronisation; the
    // first case depends on this.
    log_file_name(1, 1, 0, &deleted);
    ASSERT_EQ(res_db_delete_log(&deleted), 0);
    // The expected states are the same in both passes. For 1/1 the first pass rewrites an online
    // row to active, while the second has to insert the row from the history.
    for (bool with_active : {true, false}) {
        ASSERT_EQ(write_rows(with_active), 0);
        ASSERT_EQ(as_current_process([] { return in_server_trans([] { return sync_syslogs(); }); }), 0);
        for (const Case& c : cases) {
            EXPECT_EQ(state_of(c.restart_id, c.log_number), c.expected) << c.what << (with_active ? "" : ", row missing");
        }
        EXPECT_EQ(state_of(1, 1), kLogActive) << "a history entry without a row is inserted";
    }
    // Log 0/1 began as a row without a history entry. The synchronisation must also work in the
    // other direction and add it to the restart file, so the cached log list is searched for it.
    bool recorded_offline = false;
    const RestartCache* cache = restart_cache();
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        recorded_offline |= cache->logs[i].restart_id == 0 && cache->logs[i].log_number == 1;
    }
    EXPECT_TRUE(recorded_offline) << "the offline log recorded in the restart file";
}

// The Master's devices are mounted and its locations loaded at restart: a second
// device with its path, a VM row giving the page store's device, a Restart row kept
// out of the location table and pointed at the restart file's device.
TEST_F(RestartDatabases, devices_and_locations_of_the_master_are_mounted_and_loaded_at_restart) {
    const std::string path = install_.path("d2");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(run(Tokens().kw(kw::kAdd).name("DEVICE").word(kUnitLeftParen).str("d2").word(kUnitComma).str(path.c_str())
                      .word(kUnitRightParen)),
              0);
    int32_t second = 0;
    each_master_row(kSysDevices, [&](dd::SystemTableAccessor* a) {
        Result32 e = 0;
        char name[32] = {};
        dd::get_str_col(a, dd::kKeyName, name, sizeof name);
        if (std::string(name) == "d2") second = dd::get_int_col(a, dd::kKeyId, &e);
    });
    // The id stays 0 if no row named d2 was found, so this check covers a missing row too.
    ASSERT_GT(second, 1);
    ASSERT_NE(describe_device(second), nullptr);
    // Three location rows on the second device, each with a different fate at restart: 20 supplies
    // the page store's device, 21 has its device column rewritten, and 22 enters the location
    // table.
    struct Row {
        int32_t id;
        LocationRow row;
    } rows[] = {
        {20, {0, kFileVm, kCurrentStorage, kAllocAutomatic, second, 0}},
        {21, {0, kFileRestart, kCurrentStorage, kAllocAutomatic, second, 0}},
        {22, {0, kFileData, kFutureStorage, kAllocAutomatic, second, 0}},
    };
    ASSERT_EQ(as_server_statement([&]() -> Result32 {
                  Result32 error = 0;
                  dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysLocations, 5, &error);
                  for (const Row& r : rows) {
                      if (error == 0) error = new_syslocations_row(a, r.id, nullptr, 1, r.row, nullptr);
                  }
                  dd::exit_table(a);
                  return error;
              }),
              0);
    halt();
    // The restart runs in this same process, so the device is unmounted by hand. Otherwise finding
    // it mounted afterwards would not show that the restart had mounted it from its row.
    ASSERT_EQ(unmount_device(second), 0);
    // A stale value put in on purpose: finding the second device's id here later shows that the
    // restart set it from row 20.
    restart_state().vm_dev_id = 7;
    ASSERT_EQ(server_restart(), 0);
    ASSERT_NE(describe_device(second), nullptr) << "mounted from its SysDevices row";
    // The path was given without a final slash, and the mounted device reports it with one: a
    // folder ending in d2 comes back ending in d2/.
    EXPECT_EQ(std::string(device_path(describe_device(second))), path + "/");
    EXPECT_EQ(restart_state().vm_dev_id, second);
    EXPECT_EQ(restart_state().vm_med_no, 0);
    EXPECT_FALSE(restart_state().use_tmp_devices);
    bool data_on_second = false;
    bool restart_listed = false;
    for (int i = 0; i < no_of_locations; ++i) {
        const Location& l = location_table[i];
        data_on_second |= l.type == kFileData && l.purpose == kFutureStorage && l.device == second;
        // Tested whatever the device, so a Restart or VM entry from another row would also be
        // caught.
        restart_listed |= l.type == kFileRestart || l.type == kFileVm;
    }
    EXPECT_TRUE(data_on_second);
    EXPECT_FALSE(restart_listed) << "Restart and VM rows are not locations of the table";
    int32_t devices[2] = {};
    ASSERT_EQ(res_db_devices(&devices[0], &devices[1]), 0);
    // Starts at -1 so that a missing row 21 does not look like a device id. The row was written
    // with the second device, and column 23 must now hold the device of the restart file's first
    // copy.
    int32_t restart_device = -1;
    each_master_row(kSysLocations, [&](dd::SystemTableAccessor* a) {
        Result32 e = 0;
        if (dd::get_int_col(a, dd::kKeyId, &e) == 21) restart_device = dd::get_int_col(a, 23, &e);
    });
    EXPECT_EQ(restart_device, devices[0]) << "the Restart row follows the restart file's first copy";
}

}  // namespace
}  // namespace qx::test
