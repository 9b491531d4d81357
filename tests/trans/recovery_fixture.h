// A transaction system with its real log, restart file ("r0", "r1"), checkpoints,
// recovery, data sets and cache on a temporary installation; logs on device 1
// ("logs"), database 7's files on device 3 ("data/sales"). The records' undo and redo
// routines are fakes that note each call; set facts for the log come from a map, and
// commit and abort write their end records. A crash is a forked child that does the
// work and dies (its buffers lost, its files as the simulating driver leaves them);
// the test then starts again as the next server run would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/name_registry_fake.h"
#include "tests/trans/settings_fake.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_files.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/record_routines.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {

// One noted call of a fake routine, kept in call order. A routine that is given no log position
// stores -1, and one that is given no data set stores database 0, so these values mean "not
// passed" rather than a real place.
struct RoutineCall {
    std::string what;  // "undo 2", "redo 8", "remove" ...
    int32_t position;
    // The 32-bit value read from the record at logfmt::kFirst; 0 for "remove", which gets no
    // record.
    uint32_t first;
    int32_t database;
};

// What the static fakes share with the test. A forked child works on its own copy: sets it adds
// and calls it notes are not seen by the parent, which learns of the child's work through the
// files alone.
struct RecoveryWorld {
    std::map<uint32_t, LogSetInfo> sets;
    std::vector<RoutineCall> calls;
    // Raised at the start of each locate call, so lookups that fail are counted too; the
    // difference between two readings tells how often a log was looked up.
    int locates = 0;
    int fail_undo_at = -1;  // the undo of the record at this position fails
};

// Must differ from -1, the value that switches the failure off.
inline constexpr int kFailEveryUndo = -2;

// The fakes are installed as plain function pointers and get no fixture object, so their state is
// reached through this one instance.
inline RecoveryWorld& rworld() {
    static RecoveryWorld value;
    return value;
}

// Builds the system from the devices upwards for each test. A test typically passes crashed_run
// work that calls start, recover, add_set, update and flush, then calls start and rm_recover
// itself and compares calls() with strings made by at(). The helpers are static, so the child's
// work can use them without the fixture object.
class RecoveryTest : public TempInstallTest {
  protected:
    void SetUp() override {
        // The instance is static and outlives a test, so the sets, calls and failure setting of
        // the test before are dropped here.
        rworld() = RecoveryWorld{};
        settings_.set(kItemLogBufferSize.id, 0x9000);
        settings_.set_text(kItemRestartFolder1.id, install_.path("r0"));
        settings_.set_text(kItemRestartFolder2.id, install_.path("r1"));
        // Installed before the devices start and removed after they end, so the simulation covers
        // their whole lifetime.
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_EQ(dev_init(), 0);
        mount("logs", 1);
        mount("data", 3);
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(err_init(), 0);
        // The location for log files, on device 1 mounted above; locate asks for the future
        // locations when it looks up a log.
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        registry_.set(kNameDatabaseFolder, 7, 0, "sales");
        registry_.set(kNameDatabaseFolder, 8, 0, "stock");
        // Four databases times three file types give twelve locations, all on device 3. Folder
        // names are registered for 7 and 8 only.
        for (int32_t db : {1, 7, 8, 9}) {
            for (int type : {kFileData, kFileIndex, kFileBlob}) {
                ASSERT_EQ(add_location(db, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
            }
        }
        install_log_manager();
        install_data_sets();
        install_page_cache();
        install_recovery();
        // Only the two end-of-transaction entries are filled; they write the end records that let
        // recovery tell committed from aborted transactions.
        RecoverableSetServices ends{};
        ends.rm_commit = &commit_record;
        ends.rm_abort = &abort_record;
        register_recoverable_sets(ends);
        // From here on the log asks the map in rworld() for a set's facts and stores the set's log
        // positions there; reset_log_bridges takes this back in TearDown.
        log_bridges.set_log_info = &set_info;
        log_bridges.set_log_position = &set_position;
        log_bridges.clear_set_by_lsn = &clear_positions;
        ServerAdminServices admin{};
        admin.locate_online_log = &locate;
        register_server_admin(admin);
        RecordRoutineServices routines;
        routines.undo_update = &undo_image;
        routines.redo_update = &redo_image;
        routines.redo_grow = &redo_grow;
        routines.undo_create = &undo_create;
        routines.redo_create = &redo_create;
        routines.undo_delete = &undo_delete;
        routines.redo_delete = &redo_delete;
        routines.undo_rename = &undo_rename;
        routines.redo_rename = &redo_rename;
        routines.remove_delete_backups = &remove_backups;
        register_record_routines(routines);
    }
    void TearDown() override {
        // The manager ends first, while the routines and bridges it may call are still registered;
        // the installed parts then go in the reverse of their order in SetUp.
        tm_exit();
        unregister_record_routines();
        uninstall_recovery();
        uninstall_page_cache();
        uninstall_data_sets();
        uninstall_log_manager();
        unregister_trans_bridges();
        reset_log_bridges();
        unregister_server_admin();
        unregister_user_log();
        loc_exit();
        err_exit();
        dev_exit();
        CrashSim::uninstall();
        // These errors and the transaction number are global to the process, so a later test would
        // otherwise start with what this one left.
        tm_global_error = 0;
        tm_crash_error = 0;
        set_trn_nr_for_test(1);
    }
    static void unregister_user_log() { tm_set_log_signal(nullptr); }

    void mount(const char* folder, int32_t id) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "",
                                                 install_.path(folder).c_str(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(mount_device(id, d), 0);
    }

    // Starts the manager (cold allowed or not) and, when asked, the log.
    void start(int cold, int32_t log_number = 0) {
        ASSERT_EQ(tm_init(nullptr), 0);
        int created = -1;
        ASSERT_EQ(rm_startup(cold, &created, nullptr), 0);
        // Zero stands for "no log" here, so a test that wants log 0 active has to call rm_activate
        // itself.
        if (log_number != 0) {
            ASSERT_EQ(rm_activate(1, log_number), 0);
        }
    }

    // Runs the work in a forked child that then dies without flushing anything more;
    // true when it got to its end.
    static bool crashed_run(const std::function<void()>& work) {
        // The fork copies memory, so nothing the child changes there comes back; the parent goes
        // on with the state it had before the call.
        const pid_t child = ::fork();
        if (child == 0) {
            work();
            // SIGKILL runs no exit handlers, so output still buffered would be lost without this.
            std::fflush(stdout);  // what the child's checks said
            ::kill(::getpid(), SIGKILL);
        }
        // Zero reads as a normal exit, so if the wait fails and leaves it untouched the result is
        // false.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit or another signal, such as a segmentation fault in the work, gives false.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // A set of the database whose records the log writes.
    static uint32_t add_set(uint32_t id, int32_t database) {
        LogSetInfo info{};
        // Differs from set to set: set 3 gets stamp 0x1003 and the name "set3.dat".
        info.stamp = 0x1000 + id;
        info.database = database;
        // One position for each of the two log slots; -1 means none, the value clear_positions
        // puts back.
        info.position[0] = info.position[1] = -1;
        char name[32];
        std::snprintf(name, sizeof(name), "set%u.dat", id);
        set_fdb(&info.fdb, name, database, 0, kCurrentStorage, kFileData);
        // Adding an id again replaces its entry, positions included.
        rworld().sets[id] = info;
        return id;
    }
    static TransactionHandle begin() {
        TransactionHandle h = kNoTransaction;
        // EXPECT, since ASSERT cannot be used in a function that returns a value; if the begin
        // fails the test goes on with the handle as tm_begin left it.
        EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), 0);
        return h;
    }
    static TransactionSlot* slot_of(TransactionHandle h) { return &tran->slots[handle_slot(h)]; }
    // An update record of 16 bytes of the set at the address; its position.
    static int32_t update(TransactionHandle h, uint32_t set, uint32_t address) {
        uint8_t before[16] = {};
        uint8_t after[16];
        // The low byte of the address with its lowest bit set, so never zero and always different
        // from the before image: address 0x22 gives 0x23, while 512 and 1024 both give 1.
        std::memset(after, static_cast<int>(address & 0xFF) | 1, sizeof(after));
        int32_t position = -1;
        int32_t needed = 0;
        EXPECT_EQ(log_update(logfmt::kUpdateImage, slot_of(h), set, address, before, after, 16, &position, &needed), 1);
        return position;
    }
    static void flush() {
        for (int slot = 0; slot < kLogSlots; ++slot) {
            ASSERT_EQ(flush_log(slot), 0);
        }
    }
    // Records the database as recovered in this run and in the restart file (a new
    // database: no log to read).
    static void recover(int32_t database, int kind = 0) { ASSERT_EQ(rm_recover(database, kind), 0); }

    // The calls of the fakes, as "undo 2 @pos" strings in order.
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        // Calls without a position come out as, for example, "redo create @-1".
        for (const auto& c : rworld().calls) out.push_back(c.what + " @" + std::to_string(c.position));
        return out;
    }
    // Has to build the same form as calls(): at("undo", 132) gives "undo @132".
    static std::string at(const char* what, int32_t position) {
        return std::string(what) + " @" + std::to_string(position);
    }

    // ---- fakes
    static ResultCode commit_record(uint32_t, TransactionSlot* t, uint8_t* log_slot, int32_t* position) {
        *log_slot = t->log_slot;
        *position = -1;
        // Without a log slot there is no log to end the transaction in; it commits with position
        // -1 and no record.
        if (t->log_slot == kNoLogSlot) return kOk;
        if (!log_end(t, logfmt::kCommit)) return tm_global_error;
        *position = t->last_position;
        return kOk;
    }
    static ResultCode abort_record(uint32_t, TransactionSlot* t) {
        // Unlike the commit, this also passes over a transaction whose log slot is no longer in
        // use.
        if (t->log_slot == kNoLogSlot || !slot_in_use(t->log_slot)) return kOk;
        return log_end(t, logfmt::kAbort) ? kOk : tm_global_error;
    }
    static ResultCode set_info(uint32_t set, LogSetInfo* info) {
        // Looked up with find, so asking for an unknown set gives an error and does not add it to
        // the map.
        auto it = rworld().sets.find(set);
        if (it == rworld().sets.end()) return kInternalError;
        *info = it->second;
        return kOk;
    }
    static ResultCode set_position(uint32_t set, int slot, int32_t position) {
        rworld().sets[set].position[slot] = position;
        return kOk;
    }
    static void clear_positions(int slot) {
        for (auto& [id, info] : rworld().sets) info.position[slot] = -1;
    }
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        ++rworld().locates;
        log_file_name(1, rid, log, fdb);
        // Log 0 of rid 1 keeps the location log_file_name gave it.
        if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
        uint32_t checkpoint = kNoCheckpoint;
        const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
        // Filled whatever the result code is; a log without a checkpoint is reported as -1.
        if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
        return code;
    }
    static void note(const char* what, int32_t position, const uint8_t* record, int32_t database) {
        rworld().calls.push_back({what, position, load_le32(record + logfmt::kFirst), database});
    }
    static int undo_image(DataSet* set, int, uint8_t, int32_t position, const uint8_t* record, int32_t, int) {
        // Noted before the failure is decided, so an undo made to fail still shows in calls().
        note("undo", position, record, set->fdb.database);
        if (position == rworld().fail_undo_at || rworld().fail_undo_at == kFailEveryUndo) {
            // The error is set before check_restart is called, and that call's result, not a fixed
            // 0, is what the caller gets.
            tm_global_error = kSystemIoError;
            return bridge::check_restart(set->fdb.database);
        }
        return 1;
    }
    static int redo_image(DataSet* set, int, uint8_t, int32_t position, const uint8_t* record, int32_t, int) {
        note("redo", position, record, set->fdb.database);
        return 1;
    }
    // Gets the set but no position, so the database is noted and the position is -1.
    static int redo_grow(DataSet* set, const uint8_t* record, int32_t, int) {
        note("grow", -1, record, set->fdb.database);
        return 1;
    }
    static int undo_create(const uint8_t* record, int32_t, int) {
        note("undo create", -1, record, 0);
        return 1;
    }
    static int redo_create(const uint8_t* record, int32_t, int) {
        note("redo create", -1, record, 0);
        return 1;
    }
    static int undo_delete(const uint8_t* record, int32_t, int) {
        note("undo delete", -1, record, 0);
        return 1;
    }
    static int redo_delete(const uint8_t* record, int32_t, int) {
        note("redo delete", -1, record, 0);
        return 1;
    }
    static int undo_rename(const uint8_t* record, int32_t, int) {
        note("undo rename", -1, record, 0);
        return 1;
    }
    static int redo_rename(const uint8_t* record, int32_t, int) {
        note("redo rename", -1, record, 0);
        return 1;
    }
    static int remove_backups(int, int32_t position, int) {
        rworld().calls.push_back({"remove", position, 0, 0});
        return 1;
    }

    // Members of the fixture, so made anew for each test and still there while TearDown shuts the
    // system down.
    SettingsFileFake settings_;
    FakeNameRegistry registry_;
};

}  // namespace qx::test
