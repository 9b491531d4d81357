// A running log manager for one test: a temporary installation with device 1 on the
// folder "logs" (every log file lives there), the crash-simulating driver and its
// journal, settings in a map, a manual clock, and doubles of the parts built later:
// a restart file kept as text in "restart.txt" (so a restarted process reads what the
// killed one recorded), data sets in a map, a checkpoint writing log_chkpnt, and a
// commit and abort that write the end records.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/settings_fake.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_files.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {

// Gives a test a working log manager whose surroundings are simple replacements that the test can
// inspect. SetUp starts devices, registers the replacement functions and then starts the manager,
// which calls back into them when it commits, takes checkpoints or activates and locates logs.
// These callbacks are static functions without access to the fixture object, so the sets, flags,
// answers and counters they share live in one process-wide LogDoubles. What a restarted process
// must know goes to restart.txt instead, where lines are only appended and the last matching
// checkpoint line counts. TearDown undoes the setup and resets the global error codes.
struct LogDoubles {
    std::map<uint32_t, LogSetInfo> sets;
    uint32_t flags = 0;
    size_t journal_at_kind3 = 0;  // journal length when the kind-3 record came
    std::vector<std::pair<void*, ResultCode>> answers;
    int checkpoints = 0;
};

// There is one object for the whole process. A forked child works on its own copy, so changes it
// makes here never reach the parent.
inline LogDoubles& doubles() {
    static LogDoubles value;
    return value;
}

// The restart file double: lines "3 rid log" and "6 rid log position".
inline std::vector<std::vector<long>> restart_records() {
    std::vector<std::vector<long>> out;
    std::ifstream in("restart.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<long> v;
        long x;
        while (fields >> x) v.push_back(x);
        out.push_back(v);
    }
    return out;
}
// The stream is opened and closed on each call, so the line has left the process when this returns
// and is still there if the process is killed right after.
inline void add_restart_record(const std::string& line) {
    std::ofstream out("restart.txt", std::ios::app);
    out << line << "\n";
}

class LogTest : public TempInstallTest {
  protected:
    void SetUp() override {
        // The object outlives the test, so it is emptied here; otherwise sets and counts of an
        // earlier test in this process would show up.
        doubles() = LogDoubles{};
        settings_.set(kItemLogBufferSize.id, 0x9000);
        // The simulating driver goes in before the devices start, and TearDown takes it out only
        // after dev_exit.
        CrashSim::install(CrashMode::kKeep, 1);
        start_devices();
        install_doubles();
        ASSERT_EQ(tm_init(&record_signal), 0);
        int cold = -1;
        ASSERT_EQ(rm_startup(1, &cold, nullptr), 0);
    }
    void TearDown() override {
        // The manager is stopped first, while the functions it may call and the devices it writes
        // to are still there. Locations and devices follow once nothing is registered any more.
        tm_exit();
        uninstall_log_manager();
        unregister_trans_bridges();
        reset_log_bridges();
        unregister_server_admin();
        unregister_service_flag_sink();
        loc_exit();
        dev_exit();
        CrashSim::uninstall();
        // These are process globals, so a code left by a test that provoked an error would be seen
        // by the next test.
        tm_global_error = 0;
        tm_crash_error = 0;
        set_trn_nr_for_test(1);
    }

    void start_devices() {
        ASSERT_EQ(dev_init(), 0);
        ::mkdir(install_.path("logs").c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "",
                                                 install_.path("logs").c_str(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(mount_device(1, d), 0);
        ASSERT_EQ(loc_init(), 0);
        // Log files get device 1 as their future location. locate() asks for the future locations
        // of a log, so this entry has to exist before the first activation.
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
    }

    void install_doubles() {
        // This comes before the assignments to log_bridges, so that the doubles have the last word
        // on those fields.
        install_log_manager();
        RecoverableSetServices sets{};
        sets.rm_commit = &commit_double;
        sets.rm_abort = &abort_double;
        register_recoverable_sets(sets);
        log_bridges.set_log_info = &set_info;
        log_bridges.set_log_position = &set_position;
        log_bridges.clear_set_by_lsn = &clear_sets;
        log_bridges.flush_db_set_files = &flush_db_files;
        log_bridges.sync_checkpoint = &checkpoint_double;
        log_bridges.res_db_activate_log = &restart_activate;
        log_bridges.res_db_checkpoint = &restart_checkpoint;
        log_bridges.is_online_log = &restart_knows;
        ServerAdminServices admin{};
        admin.locate_online_log = &locate;
        register_server_admin(admin);
        // The flags are collected with OR and never cleared here. A test that wants to see a flag
        // raised again has to reset doubles().flags first.
        register_service_flag_sink({[](uint32_t f) { doubles().flags |= f; }});
    }

    // A set of the database with its own file name.
    uint32_t add_set(uint32_t id, int32_t database, int file_type = 0) {
        LogSetInfo info{};
        info.stamp = 0x1000 + id;
        info.database = database;
        // The value -1 means that the set has no position in the log of that slot; there is one
        // entry for each of the two slots.
        info.position[0] = info.position[1] = -1;
        char name[32];
        std::snprintf(name, sizeof(name), "set%u.dat", id);
        set_fdb(&info.fdb, name, database, 0, kCurrentStorage, file_type);
        doubles().sets[id] = info;
        return id;
    }

    TransactionHandle begin() {
        TransactionHandle handle = kNoTransaction;
        EXPECT_EQ(tm_begin(&handle, nullptr, -1, -1), 0);
        return handle;
    }
    TransactionSlot* slot_of(TransactionHandle h) { return &tran->slots[handle_slot(h)]; }
    // The result of log_user is passed on unchecked, so a test can also expect a record to be
    // refused.
    int user(TransactionHandle h, int32_t n) {
        std::vector<uint8_t> data(static_cast<size_t>(n), 0x5C);
        return log_user(slot_of(h), 7, n, data.data());
    }

    std::string file(const std::string& name) { return install_.read_file("logs/" + name); }

    // Walks a log file of device 1 forward with a fresh reader: its records (position
    // and type, header included) and the end mark's position; every record passed the
    // reader's framing checks and the walk ended at an end mark.
    struct Walked {
        int32_t at;
        uint16_t type;
    };
    std::vector<Walked> walk_records(const char* name, int32_t* end) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, 99, 0, kCurrentStorage, kFileLog);
        fdb.device = 1;
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; a failed
        // lock is therefore reported and the walk still goes on. The lock is exclusive, so it is
        // refused while another reader holds the same file identity.
        const int r = seq_lock_log(&fdb, kLockExclusive);
        EXPECT_GE(r, 0);
        EXPECT_EQ(seq_open_log(r, 4096), 0);
        std::vector<Walked> records;
        int32_t at = 0;
        ResultCode error = 0;
        while (const uint8_t* rec = seq_read_log(r, at, &error)) {
            records.push_back({at, load_le16(rec + logfmt::kType)});
            // The length covers the whole record, so adding it gives the start of the next one.
            // When the loop ends, the position is that of the end mark, provided the two checks
            // below hold.
            at += static_cast<int32_t>(load_le32(rec + logfmt::kLength));
        }
        EXPECT_EQ(error, 0) << name << " at " << at;
        EXPECT_TRUE(seq_eof_log(r)) << name;
        *end = at;
        seq_unlock_log(r);
        return records;
    }
    static uint16_t u16(const std::string& f, size_t at) { return load_le16(f.data() + at); }
    static int32_t i32(const std::string& f, size_t at) { return static_cast<int32_t>(load_le32(f.data() + at)); }

    static void record_signal(void*, ResultCode) {}
    static void record_answer(void* data, ResultCode code) { doubles().answers.push_back({data, code}); }

    // ---- doubles
    static ResultCode commit_double(uint32_t, TransactionSlot* t, uint8_t* log_slot, int32_t* position) {
        *log_slot = t->log_slot;
        *position = -1;
        // A transaction that never wrote to a log needs no commit record, and its position stays
        // -1.
        if (t->log_slot == kNoLogSlot) return kOk;
        if (!log_end(t, logfmt::kCommit)) return tm_global_error;
        *position = t->last_position;
        return kOk;
    }
    static ResultCode abort_double(uint32_t, TransactionSlot* t) {
        // Besides a transaction without a log, this covers one whose log is already closed: there
        // is no slot left to take an abort record.
        if (t->log_slot == kNoLogSlot || !slot_in_use(t->log_slot)) return kOk;
        return log_end(t, logfmt::kAbort) ? kOk : tm_global_error;
    }
    static ResultCode set_info(uint32_t set, LogSetInfo* info) {
        auto it = doubles().sets.find(set);
        // An unknown set is an error here, whereas set_position creates an entry for an id it does
        // not find.
        if (it == doubles().sets.end()) return kInternalError;
        *info = it->second;
        return kOk;
    }
    static ResultCode set_position(uint32_t set, int slot, int32_t position) {
        doubles().sets[set].position[slot] = position;
        return kOk;
    }
    static void clear_sets(int slot) {
        // Only the given slot is cleared, since a set may still have a position in the other log.
        for (auto& [id, info] : doubles().sets) info.position[slot] = -1;
    }
    static int flush_db_files(int32_t database, int drop_positions, int) {
        // Nothing is written to disk. The call only forgets both positions of the database's sets
        // when asked to, and reports 1 in every case.
        if (drop_positions) {
            for (auto& [id, info] : doubles().sets) {
                if (info.database == database) info.position[0] = info.position[1] = -1;
            }
        }
        return 1;
    }
    // A checkpoint listing the open transactions of the slot, started at the lowest.
    static ResultCode checkpoint_double(int slot, int32_t) {
        ++doubles().checkpoints;
        std::vector<int32_t> open;
        int32_t lowest = -1;
        for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
            const TransactionSlot& t = tran->slots[i];
            // Only transactions writing to this slot are listed. With two of them starting at 300
            // and 216, open is {300, 216} and lowest ends as 216; with none, lowest stays -1.
            if (t.in_use && t.number != 0 && t.log_slot == slot) {
                open.push_back(t.first_position);
                if (lowest < 0 || t.first_position < lowest) lowest = t.first_position;
            }
        }
        const int32_t at = log_chkpnt(slot, lowest, open.data(), static_cast<int>(open.size()), nullptr);
        if (at < 0) return tm_global_error;
        const LogSlot& s = log_file[slot];
        // The line is added only after log_chkpnt has returned a position. If it fails, the
        // previous checkpoint line remains the latest and a restart uses that one.
        add_restart_record("6 " + std::to_string(s.restart_id) + " " + std::to_string(s.log_number) +
                           " " + std::to_string(at));
        return kOk;
    }
    static ResultCode restart_activate(int32_t rid, int32_t log, const FileDescriptorBlock*, DateTime* when) {
        *when = DateTime{};
        // The length is taken before the line is added, so a test can tell which file operations
        // came before the log was recorded as active.
        doubles().journal_at_kind3 = CrashSim::journal().size();
        add_restart_record("3 " + std::to_string(rid) + " " + std::to_string(log));
        return kOk;
    }
    static ResultCode restart_checkpoint(int32_t rid, int32_t log, int32_t position) {
        add_restart_record("6 " + std::to_string(rid) + " " + std::to_string(log) + " " +
                           std::to_string(position));
        return kOk;
    }
    static int restart_knows(int32_t rid, int32_t log) {
        for (const auto& r : restart_records()) {
            // Only activation lines count. A checkpoint line alone does not make a log known.
            if (r.size() >= 3 && r[0] == 3 && r[1] == rid && r[2] == log) return 1;
        }
        return 0;
    }
    // The plain locate_online_log: the online name, its locations, the last recorded
    // checkpoint (-1 none).
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        log_file_name(1, rid, log, fdb);
        // The temporary log, restart id 1 and log 0, is left out and keeps the location
        // log_file_name gave it.
        if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
        *position = -1;
        // The loop runs to the end on purpose, so that the last matching line wins: after 132 and
        // then 5000 for the same log, the result is 5000. Without a match the position stays -1
        // and the call still succeeds.
        for (const auto& r : restart_records()) {
            if (r.size() == 4 && r[0] == 6 && r[1] == rid && r[2] == log) *position = static_cast<int32_t>(r[3]);
        }
        return kOk;
    }

    SettingsFileFake settings_;
    ManualClock clock_;
};

}  // namespace qx::test
