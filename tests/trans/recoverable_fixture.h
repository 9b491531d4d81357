// A running transaction system with a real log, data sets, page cache and the
// recoverable set operations on a temporary installation: logs on device 1 ("logs"),
// the files of database 7 ("sales") on device 3 ("dev1/sales"), the crash-simulating
// driver and its journal, settings in a map, a manual clock. The parts built later are
// doubles: a restart file kept as text in "restart.txt", a checkpoint writing
// log_chkpnt, and a small recovery (recover_log) that undoes the losers and redoes the
// winners of the active log with the undo and redo routines, as a warm start does.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "common/log/error_registry.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/dump_run.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/name_registry_fake.h"
#include "tests/trans/settings_fake.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/undo/record_fields.h"
#include "trans/undo/undo_redo.h"

namespace qx::test {

// Builds a working transaction system for each test, gives the tests helpers to make sets and read
// files, journal and log, and takes it all down again. SetUp goes from devices and locations up
// through log, sets, cache and recoverable operations, and has the doubles in place before tm_init
// and rm_startup run. The doubles share restart.txt, found through the current directory:
// activating a log adds a line "3 id log", a checkpoint adds "6 id log position", and
// restart_knows and locate read them back. crashed_at leaves files behind as a killed process
// would, and recover_log then brings the sets to a consistent state from the log.
inline std::vector<std::vector<long>> recoverable_restart_records() {
    std::vector<std::vector<long>> out;
    std::ifstream in("restart.txt");
    std::string line;
    // Each line becomes one list of numbers, ending at the first word that is not a number. If the
    // file does not exist yet, the loop never runs and the result is empty.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<long> v;
        long x;
        while (fields >> x) v.push_back(x);
        out.push_back(v);
    }
    return out;
}

inline void add_recoverable_restart_record(const std::string& line) {
    // Opened for appending, so older records stay and the file keeps the order of events, which
    // locate relies on. The stream closes on return, and the next reader sees the line.
    std::ofstream out("restart.txt", std::ios::app);
    out << line << "\n";
}

// What the recovery double answers; being_recovered is on while recover_log runs.
struct RecoveryDouble {
    int being_recovered = 0;
};
// One instance for the whole program, reached without a fixture object; the callbacks registered
// in install_doubles are plain functions and could not carry one.
inline RecoveryDouble& recovery_double() {
    static RecoveryDouble value;
    return value;
}

// The fakes and sizes at the end are members, so they exist before SetUp and outlast TearDown. A
// derived test that wants another buffer or cache size has to set it before SetUp runs, in its
// constructor for example.
class RecoverableTest : public TempInstallTest {
  protected:
    void SetUp() override {
        // The instance outlives a test, so a recovery broken off in an earlier one must not leave
        // its mark here.
        recovery_double() = RecoveryDouble{};
        settings_.set(kItemLogBufferSize.id, static_cast<int32_t>(log_buffer_size_));
        settings_.set(kItemCacheSize.id, static_cast<int32_t>(cache_size_));
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_EQ(dev_init(), 0);
        ASSERT_EQ(err_init(), 0);
        ::mkdir(install_.path("logs").c_str(), 0700);
        ::mkdir(install_.path("dev1").c_str(), 0700);
        ASSERT_EQ(mount_device(1, device("logs")), 0);
        ASSERT_EQ(mount_device(3, device("dev1")), 0);
        ASSERT_EQ(loc_init(), 0);
        // Log files are given a place on device 1 as future storage; locate later turns that into
        // current storage for the log asked for.
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        // Data, index and blob files of database 7 all go to device 3, where the folder registered
        // below completes the path.
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(7, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
        }
        registry_.set(kNameDatabaseFolder, 7, 0, "sales");
        install_log_manager();
        install_data_sets();
        install_page_cache();
        install_recoverable_sets();
        // Must come before tm_init and rm_startup, so that a log activated during the start is
        // already recorded in restart.txt.
        install_doubles();
        ASSERT_EQ(tm_init(&ignore_signal), 0);
        int cold = -1;
        ASSERT_EQ(rm_startup(1, &cold, nullptr), 0);
    }
    void TearDown() override {
        // A test that crashes the manager on purpose clears the flag first; in the others a
        // manager that is no longer running counts as a failure, even if no check of theirs
        // noticed.
        if (expect_running_) {
            EXPECT_EQ(rm_state, 1) << "the manager crashed: " << tm_crash_error;
        }
        // The manager goes first, while the parts it works with are still installed; these then
        // follow in the reverse order of SetUp.
        tm_exit();
        uninstall_recoverable_sets();
        uninstall_page_cache();
        uninstall_data_sets();
        uninstall_log_manager();
        unregister_trans_bridges();
        reset_log_bridges();
        unregister_server_admin();
        unregister_service_flag_sink();
        loc_exit();
        err_exit();
        dev_exit();
        CrashSim::uninstall();
        // These are globals of the process, so without the resets the next test would start with
        // this one's counts, settings, errors and transaction numbers.
        dev_stat = DeviceStatistics{};
        trans_settings = TransSettings{};
        tm_global_error = 0;
        tm_crash_error = 0;
        set_trn_nr_for_test(1);
    }

    DeviceDescriptor* device(const std::string& folder, uint32_t flags = 4) {
        ResultCode code = 0;
        // The folder serves as name and, below the installation, as path. A failure is only noted
        // here and the pointer still returned; SetUp's check of mount_device comes after it.
        DeviceDescriptor* d = alloc_dev_desc_blk(folder.c_str(), kDeviceFileSystem, flags, 0, 0, 0, "",
                                                 install_.path(folder).c_str(), &code);
        EXPECT_EQ(code, 0);
        return d;
    }

    void install_doubles() {
        // The hooks are bare function pointers, which is why the doubles are static and keep their
        // state in restart.txt or recovery_double().
        log_bridges.sync_checkpoint = &checkpoint_double;
        log_bridges.res_db_activate_log = &restart_activate;
        log_bridges.res_db_checkpoint = &restart_checkpoint;
        log_bridges.is_online_log = &restart_knows;
        ServerAdminServices admin{};
        admin.locate_online_log = &locate;
        register_server_admin(admin);
        register_service_flag_sink({[](uint32_t) {}});
        // The second callback passes on the flag that recover_log raises, so code asking whether
        // recovery is under way gets its answer from there.
        register_recovery({nullptr, [](int32_t) { return recovery_double().being_recovered; },
                           [](int32_t) { return 0; }});
    }

    // ---- transactions and sets

    TransactionHandle begin() {
        // Stays kNoTransaction if tm_begin fails, so the caller does not work with an undefined
        // handle.
        TransactionHandle handle = kNoTransaction;
        EXPECT_EQ(tm_begin(&handle, nullptr, -1, -1), 0);
        return handle;
    }
    // The live slot and not a copy: tests read fields such as deferred_images here after each
    // call.
    TransactionSlot* slot_of(TransactionHandle h) { return &tran->slots[handle_slot(h)]; }

    static FileDescriptorBlock descriptor(const std::string& name, int type = kFileData) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name.c_str(), 7, 0, kCurrentStorage, type);
        return fdb;
    }
    uint32_t open_set(const std::string& name, int type = kFileData) {
        // EXPECT does not stop the test, so after a failed open the caller may go on with
        // kNoSetId.
        uint32_t id = kNoSetId;
        const FileDescriptorBlock fdb = descriptor(name, type);
        EXPECT_EQ(rm_open(&fdb, &id), 0) << name;
        return id;
    }
    // A set whose file was created and committed, with `blocks` blocks of 512 bytes
    // written and on disk, each filled with its number + fill.
    uint32_t committed_set(const std::string& name, int blocks = 4, uint8_t fill = 0x10) {
        // The set is opened before its file exists, because rm_create takes the id that the open
        // gives.
        const uint32_t id = open_set(name);
        const TransactionHandle h = begin();
        EXPECT_EQ(rm_create(h, id), 0) << name;
        for (int b = 0; b < blocks; ++b) {
            // With the default fill, block 3 gets 0x10 + 3 = 0x13 at address 5632. The sum is cut
            // to one byte, so fills repeat after 256 blocks.
            EXPECT_EQ(rm_write(h, id, block_at(b), block(static_cast<uint8_t>(fill + b)).data(), 512), 0);
        }
        // The order matters: the commit ends the transaction, the flush hands the pages to the
        // file and the sync completes the writing, so that disk_block can compare the file right
        // afterwards.
        EXPECT_EQ(tm_commit(h), 0);
        EXPECT_EQ(rm_flush(id), 0);
        EXPECT_EQ(rm_sync_set_files(), 0);
        return id;
    }
    // Block 0 starts at 4096 and not at the start of the file; block 5 is at 4096 + 5 * 512 =
    // 6656.
    static uint32_t block_at(int b) { return 4096 + 512 * static_cast<uint32_t>(b); }
    static std::vector<uint8_t> block(uint8_t value, uint32_t length = 512) {
        return std::vector<uint8_t>(length, value);
    }
    std::vector<uint8_t> read_block(uint32_t id, int b, uint32_t length = 512) {
        std::vector<uint8_t> out(length);
        // Read without a transaction, so a test can also see a change that its open transaction
        // has not yet committed.
        EXPECT_EQ(rm_read(kNoTransaction, id, block_at(b), out.data(), length), 0);
        return out;
    }

    // ---- files and the log

    std::string set_path(const std::string& name) { return "dev1/sales/" + name; }
    bool set_file_exists(const std::string& name) { return install_.exists(set_path(name)); }
    std::string set_file(const std::string& name) { return install_.read_file(set_path(name)); }
    // The bytes of block b in the set file on disk (zeros past its end).
    std::string disk_block(const std::string& name, int b, size_t length = 512) {
        std::string bytes = set_file(name);
        // Only ever lengthens: the larger of the two sizes is used, so a longer file is not cut,
        // and substr cannot start past the end when the block was never written.
        bytes.resize(std::max(bytes.size(), block_at(b) + length), '\0');
        return bytes.substr(block_at(b), length);
    }
    void truncate_file(const std::string& name, int64_t size) {
        ASSERT_EQ(::truncate(install_.path(set_path(name)).c_str(), size), 0) << name;
    }
    static std::string filled(uint8_t value, size_t length = 512) { return std::string(length, static_cast<char>(value)); }
    // Names in the set folder, sorted.
    std::vector<std::string> set_folder() {
        std::vector<std::string> names;
        // A folder that does not exist yet gives an empty list, not a failure.
        if (DIR* dir = ::opendir(install_.path("dev1/sales").c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            ::closedir(dir);
        }
        // readdir promises no order, so without the sort a comparison with a fixed list could fail
        // by chance.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> journal_since(size_t mark) {
        const std::vector<std::string>& journal = CrashSim::journal();
        // The mark is held to the journal's size, so one taken before the journal was shortened
        // gives an empty list and not an iterator past the end.
        return std::vector<std::string>(journal.begin() + static_cast<long>(std::min(mark, journal.size())),
                                        journal.end());
    }
    // The index in the journal lines of the first line starting with the verb and
    // holding the text; -1 none.
    static long find_line(const std::vector<std::string>& lines, const std::string& verb,
                          const std::string& text, long from = 0) {
        // The blank after the verb makes it match as a whole word. A start of -1 from an earlier
        // search that found nothing becomes a huge index, so the answer is -1 again and searches
        // can be chained.
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (lines[i].rfind(verb + " ", 0) == 0 && lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        }
        return -1;
    }

    std::string log_name() { return log_file[active_log].fdb.name; }
    static std::string log_name_of(int32_t restart_id, int32_t log_number) {
        FileDescriptorBlock fdb{};
        log_file_name(1, restart_id, log_number, &fdb);
        return fdb.name;
    }
    // The dump program's listing of the active log (flushed first).
    std::string dump_log() {
        // The dump gets a file path and not the writer's buffer, so records still held in memory
        // would be missing from its listing.
        flush_log_buffers();
        const DumpRun run = run_dump("log_dump", install_.path("logs/" + log_name()));
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    // The kinds of the records the listing shows from the offset on, in order.
    static std::vector<std::string> kinds_in(const std::string& listing, long from = 0) {
        std::vector<std::string> kinds;
        std::istringstream in(listing);
        std::string line;
        const char* names[] = {"begin", "update image", "new-block image", "delete-block image", "grow", "user",
                               "create set", "remove created set", "delete set", "undelete set", "rename set",
                               "backup of a set", "commit", "abort", "checkpoint", "set record"};
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long at = -1;
            // Lines that do not start with a number are headings or details of a record and are
            // passed over, as are records before the offset.
            if (!(fields >> at) || at < from) continue;
            for (const char* name : names) {
                // The offset stands directly before the name, which keeps similar names apart:
                // "840 delete set type" does not occur in "840 undelete set type".
                const std::string prefix = std::to_string(at) + " " + name + " type";
                if (line.find(prefix) != std::string::npos) kinds.push_back(name);
            }
        }
        return kinds;
    }

    // The records of the active log from the position on (the writer's buffer seen
    // through the slot's reader), with their positions.
    struct LogRecordCopy {
        int32_t at;
        std::vector<uint8_t> bytes;
        uint16_t type() const { return logfmt::base_type(record_type(bytes.data())); }
    };
    // Walks from record to record by the length stored in each: one at 840 of length 60 leads to
    // 900. The start must therefore be the exact beginning of a record, as log_end_position gives
    // it before new ones are written.
    std::vector<LogRecordCopy> log_records(int32_t from = logfmt::kHeaderLength) {
        std::vector<LogRecordCopy> out;
        const LogSlot& s = log_file[active_log];
        ResultCode error = 0;
        for (int32_t at = from; at < slot_end(s);) {
            const uint8_t* r = seq_read_log(s.reader, at, &error);
            if (r == nullptr) break;
            const uint32_t length = load_le32(r + logfmt::kLength);
            // The bytes are copied, so the list does not depend on what the reader does at its
            // next call.
            out.push_back({at, std::vector<uint8_t>(r, r + length)});
            at += static_cast<int32_t>(length);
        }
        // A null from the reader also ends the loop, and this check tells a read error from the
        // plain end of the log.
        EXPECT_EQ(error, 0);
        return out;
    }
    int32_t log_end_position() { return slot_end(log_file[active_log]); }
    // The records of the types among them, in order.
    static std::vector<uint16_t> types_of(const std::vector<LogRecordCopy>& records) {
        std::vector<uint16_t> types;
        for (const auto& r : records) types.push_back(r.type());
        return types;
    }
    // An image record's first (selector kApplyFirstImage) or second image applied to
    // the bytes given.
    static std::vector<uint8_t> decoded(const LogRecordCopy& r, int selector, std::vector<uint8_t> onto) {
        ImageFields f{};
        EXPECT_EQ(read_image_fields(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), &f), 1);
        // The record decides the length: a shorter buffer is filled up with zeros and a longer one
        // cut before the image is applied.
        onto.resize(f.block_length);
        EXPECT_EQ(apply_image(selector, 1, f, onto.data()), 1);
        return onto;
    }
    static uint32_t image_address(const LogRecordCopy& r) { return load_le32(r.bytes.data() + logfmt::kImageAddress); }

    // ---- crashes and the recovery double

    // Runs setup and then, armed at the point's hit, the work in a forked child; true
    // when the child died there (the simulating driver leaving the files in the mode).
    static bool crashed_at(const char* point, uint32_t hit, CrashMode mode,
                           const std::function<void()>& setup, const std::function<void()>& work) {
        // The child has its own copy of the memory, so its changes to the manager do not reach the
        // parent; only the files do. For the same reason a failed EXPECT in the child is not
        // reported by the parent.
        const pid_t child = ::fork();
        if (child == 0) {
            setup();
            CrashSim::set_policy(mode, 1);
            // Armed only after the setup, so that hits of the same point during the setup do not
            // count towards hit.
            arm_crash_point(point, hit);
            // If the point is never reached, the child leaves through _exit, which skips
            // destructors and exit handlers, so the parent's fixture and its files are not torn
            // down from there.
            work();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Only death by SIGKILL counts. A normal end, or another signal such as one from a failed
        // assertion, gives false.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Continues log (2, 1) as the restarted server would and recovers it: losers (no
    // commit record) undone backwards, winners redone forwards, their delete chains
    // removed, the marks checked, the set files written. 1, or 0 with the error.
    int recover_log() {
        if (rm_activate(2, 1) != 0) return 0;
        const int slot = 1;
        const LogSlot& s = log_file[slot];
        // Raised before the first undo, so that the routines called from here on find recovery
        // under way.
        recovery_double().being_recovered = 1;
        struct Rec {
            int32_t at;
            std::vector<uint8_t> bytes;
        };
        std::vector<Rec> records;
        ResultCode error = 0;
        for (int32_t at = logfmt::kHeaderLength;;) {
            const uint8_t* r = seq_read_log(s.reader, at, &error);
            // The loop has no end position to go by; the reader's null marks the last record that
            // can be read.
            if (r == nullptr) break;
            const uint32_t length = load_le32(r + logfmt::kLength);
            records.push_back({at, std::vector<uint8_t>(r, r + length)});
            at += static_cast<int32_t>(length);
        }
        std::set<int32_t> losers;
        std::set<int32_t> winners;
        for (const Rec& r : records) {
            const uint16_t type = record_type(r.bytes.data());
            // A transaction is known by the position of its first record, kept at byte 12 of its
            // records. The record without a predecessor (-1) opens it, and it counts as a loser
            // until a commit turns up.
            if ((type & 0xFF) != 0 && record_trn_previous(r.bytes.data()) == -1) losers.insert(first_of(r.bytes));
            if (type == logfmt::kCommit) {
                losers.erase(first_of(r.bytes));
                winners.insert(first_of(r.bytes));
            }
        }
        int ok = 1;
        // Newest first, as each undo expects the state its own record left. If a block went from
        // 0x11 to 0x33 and then to 0x71, undoing the 0x71 first gives 0x33 and then 0x11.
        for (auto r = records.rbegin(); ok && r != records.rend(); ++r) {
            if ((record_type(r->bytes.data()) & 0xFF) == 0 || !losers.count(first_of(r->bytes))) continue;
            ok = apply(slot, s.coding, *r, true);
        }
        // After a failed step, ok stays 0 and the remaining steps are skipped.
        ok = ok && undo_create_check();
        // Winners go forwards, in the order the changes were made, and only after all losers are
        // undone.
        for (auto r = records.begin(); ok && r != records.end(); ++r) {
            const uint16_t type = record_type(r->bytes.data());
            if (!winners.count(first_of(r->bytes))) continue;
            if (type == logfmt::kCommit) {
                // The number at byte 20 of the commit record leads to the transaction's chain of
                // deleted sets; their backups can go only now, as a committed delete is never
                // undone.
                ok = remove_delete_backups(s.reader, static_cast<int32_t>(load_le32(r->bytes.data() + 20)), 1);
            } else if ((type & 0xFF) != 0) {
                ok = apply(slot, s.coding, *r, false);
            }
        }
        ok = ok && redo_delete_check();
        ok = ok && flush_db_set_files(7, 1, 0);
        // Reached after a failed step too, since nothing returns in between, so the flag does not
        // stay raised.
        recovery_double().being_recovered = 0;
        return ok;
    }
    static int32_t first_of(const std::vector<uint8_t>& r) { return static_cast<int32_t>(load_le32(r.data() + 12)); }
    // A template because recover_log's Rec is local to that function and cannot be named here;
    // only at and bytes are used.
    template <typename Rec>
    static int apply(int slot, int coding, const Rec& r, bool undo) {
        const uint8_t* b = r.bytes.data();
        const int32_t n = static_cast<int32_t>(r.bytes.size());
        switch (logfmt::base_type(record_type(b))) {
            case logfmt::kUpdateImage:
            case logfmt::kNewBlockImage:
            case logfmt::kDeleteBlockImage: {
                DataSet* set = get_set_by_lsn(slot, static_cast<uint32_t>(record_set_record(b)));
                // A record whose set cannot be found ends the recovery with 0 instead of being
                // skipped.
                if (set == nullptr) return 0;
                return undo ? undo_update(set, coding, kNoLog, r.at, b, n, 1)
                            : redo_update(set, coding, kNoLog, r.at, b, n, 1);
            }
            case logfmt::kGrow: {
                // A grown file is left at its size: the change that used the space is undone by
                // its own record, and an undo of the growth would have to cut the file.
                if (undo) return 1;
                DataSet* set = get_set_by_lsn(slot, static_cast<uint32_t>(record_set_record(b)));
                return set != nullptr && redo_grow(set, b, n, 1);
            }
            case logfmt::kCreateSet: return undo ? undo_create(b, n, 1) : redo_create(b, n, 1);
            // Removing a created set is the reverse of creating it, so undo and redo change places
            // here, as they do for undelete and delete.
            case logfmt::kRemoveCreatedSet: return undo ? redo_create(b, n, 1) : undo_create(b, n, 1);
            case logfmt::kDeleteSet: return undo ? undo_delete(b, n, 1) : redo_delete(b, n, 1);
            case logfmt::kUndeleteSet: return undo ? redo_delete(b, n, 1) : undo_delete(b, n, 1);
            case logfmt::kRenameSet: return undo ? undo_rename(b, n, 1) : redo_rename(b, n, 1);
            // Records of other kinds change no set here; 1 lets the recovery go on.
            default: return 1;
        }
    }

    // ---- doubles of the restart file and checkpoints

    static void ignore_signal(void*, ResultCode) {}
    static ResultCode checkpoint_double(int slot, int32_t) {
        std::vector<int32_t> open;
        int32_t lowest = -1;
        // tran may be null when a checkpoint is asked for without a running manager; the list then
        // stays empty.
        for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
            const TransactionSlot& t = tran->slots[i];
            // Only transactions that have written to this slot's log count; one that has begun but
            // logged nothing has no first position to keep.
            if (t.in_use && t.number != 0 && t.log_slot == slot && t.first_position >= 0) {
                open.push_back(t.first_position);
                // With first positions 900 and 840 the lowest is 840; it stays -1 when no
                // transaction is open.
                if (lowest < 0 || t.first_position < lowest) lowest = t.first_position;
            }
        }
        const int32_t at = log_chkpnt(slot, lowest, open.data(), static_cast<int>(open.size()), nullptr);
        // A checkpoint that could not be written leaves no line behind, so locate never points to
        // a position that holds none.
        if (at < 0) return tm_global_error;
        const LogSlot& s = log_file[slot];
        add_recoverable_restart_record("6 " + std::to_string(s.restart_id) + " " + std::to_string(s.log_number) +
                                       " " + std::to_string(at));
        return kOk;
    }
    static ResultCode restart_activate(int32_t rid, int32_t log, const FileDescriptorBlock*, DateTime* when) {
        *when = DateTime{};
        // This line is what restart_knows looks for later; a log without one counts as unknown.
        add_recoverable_restart_record("3 " + std::to_string(rid) + " " + std::to_string(log));
        return kOk;
    }
    static ResultCode restart_checkpoint(int32_t rid, int32_t log, int32_t position) {
        add_recoverable_restart_record("6 " + std::to_string(rid) + " " + std::to_string(log) + " " +
                                       std::to_string(position));
        return kOk;
    }
    static int restart_knows(int32_t rid, int32_t log) {
        for (const auto& r : recoverable_restart_records()) {
            // The checkpoint lines start with 6 and are passed over, so a log is known by its
            // activation alone.
            if (r.size() >= 3 && r[0] == 3 && r[1] == rid && r[2] == log) return 1;
        }
        return 0;
    }
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        log_file_name(1, rid, log, fdb);
        // Moves the log's place from future storage, where SetUp put it, to current storage, so
        // that its file can be found there.
        use_future_locations(rid, log, kCurrentStorage, kFileLog);
        *position = -1;
        for (const auto& r : recoverable_restart_records()) {
            // No break: the lines are in order of time, so the last match, the newest checkpoint,
            // wins. Without a match the position stays -1.
            if (r.size() == 4 && r[0] == 6 && r[1] == rid && r[2] == log) *position = static_cast<int32_t>(r[3]);
        }
        return kOk;
    }

    bool expect_running_ = true;  // tests that crash the manager clear it
    // Used only when SetUp copies it into the settings, as is the cache size; a later change has
    // no effect.
    uint32_t log_buffer_size_ = 0x9000;
    uint32_t cache_size_ = 0x100000;
    SettingsFileFake settings_;
    ManualClock clock_;
    FakeNameRegistry registry_;
};

}  // namespace qx::test
