// The whole transaction system as the data server runs it, on a temporary
// installation: the real log, restart file ("r0", "r1"), checkpoints, recovery, data
// sets, page cache, set operations, locks and log archive. Logs live on device 1
// ("logs"); the files of the declared databases (databases_: 1 "master", 7 "sales",
// 8 "stock", 9 "parts") live on device 3 (data_folder_/<folder>); the crash-simulating
// driver keeps its journal, settings live in a map, the clock stands still until a
// test moves it, and the tests play the data server's names, background processes,
// idle functions, service flags and log locations. A crash is a forked child killed
// by SIGKILL (at a crash point, or by the parent); the next start is the data
// server's warm start: start-up, recover 1, continue the active log, recover 7.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/dump_run.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/name_registry_fake.h"
#include "tests/trans/process_fake.h"
#include "tests/trans/settings_fake.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/undo/record_fields.h"
#include "trans/undo/sub_transactions.h"
#include "trans/undo/undo_redo.h"

namespace qx::test {

// What the data server's side of the fixture saw: idle functions added, service flags
// raised, commit answers, online logs located.
struct ServerSide {
    std::vector<IdleFunction> idle;
    uint32_t flags = 0;
    std::vector<std::pair<void*, ResultCode>> answers;
    int locates = 0;
};

inline ServerSide& server_side() {
    static ServerSide value;
    return value;
}

class SystemTest : public TempInstallTest {
  protected:
    void SetUp() override {
        server_side() = ServerSide{};
        settings_.set(kItemLogBufferSize.id, static_cast<int32_t>(log_buffer_size_));
        if (cache_size_ != 0) settings_.set(kItemCacheSize.id, static_cast<int32_t>(cache_size_));
        settings_.set_text(kItemRestartFolder1.id, install_.path("r0"));
        settings_.set_text(kItemRestartFolder2.id, install_.path("r1"));
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_EQ(dev_init(), 0);
        ASSERT_EQ(err_init(), 0);
        mount("logs", 1);
        mount(data_folder_.c_str(), 3);
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        for (int32_t db : databases_) {
            registry_.set(kNameDatabaseFolder, db, 0, folder_of(db));
            for (int type : {kFileData, kFileIndex, kFileBlob}) {
                ASSERT_EQ(add_location(db, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
            }
        }
    }
    void TearDown() override {
        if (expect_running_) {
            EXPECT_EQ(rm_state, 1) << "the manager crashed: " << tm_crash_error;
        }
        tm_exit();
        tm_set_log_signal(nullptr);
        *checkpoint_marker() = kCheckpointMarkerIdle;  // this layer's own, as a timed checkpoint left it
        // A page store started during the test keeps its swap file open on these devices:
        // end it first, as the server stops its components.
        VM_Terminate();
        loc_exit();
        err_exit();
        dev_exit();
        CrashSim::uninstall();
        dev_stat = DeviceStatistics{};
        trans_settings = TransSettings{};
        tm_global_error = 0;
        tm_crash_error = 0;
        set_trn_nr_for_test(1);
    }

    // A host-folder device on the installation's folder (made when missing).
    DeviceDescriptor* device(const std::string& folder, uint32_t flags = 4) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk(folder.c_str(), kDeviceFileSystem, flags, 0, 0, 0, "",
                                                 install_.path(folder).c_str(), &code);
        EXPECT_EQ(code, 0);
        return d;
    }
    void mount(const char* folder, int32_t id, uint32_t flags = 4) { ASSERT_EQ(mount_device(id, device(folder, flags)), 0); }

    // For a test that repeats its work from the start: this run of the system ended
    // (TearDown) and the next begun (SetUp) on a fresh installation, the data folder,
    // the logs, the restart file and the test's own folders or files named removed.
    void start_afresh(std::initializer_list<const char*> also = {}) {
        TearDown();
        std::filesystem::remove_all(install_.path(data_folder_));
        for (const char* name : {"logs", "r0", "r1"}) std::filesystem::remove_all(install_.path(name));
        for (const char* name : also) std::filesystem::remove_all(install_.path(name));
        SetUp();
    }

  public:
    // ---- Starts -----------------------------------------------------------------

    // Starts the manager (a cold start allowed or not) and, when asked, the log.
    static void start(int cold, int32_t log_number = 0, int32_t restart_id = 1) {
        ASSERT_EQ(tm_init(nullptr), 0);
        int created = -1;
        ASSERT_EQ(rm_startup(cold, &created, nullptr), 0);
        if (log_number != 0) {
            ASSERT_EQ(rm_activate(restart_id, log_number), 0);
        }
    }
    // A first start: cold, the log of the restart id, the databases recovered as new.
    static void cold_start(int32_t restart_id = 1, int32_t log_number = 1) {
        ASSERT_EQ(tm_init(nullptr), 0);
        int created = -1;
        ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
        ASSERT_EQ(created, 1);
        ASSERT_EQ(rm_activate(restart_id, log_number), 0);
        ASSERT_EQ(rm_recover(1, 0), 0);
        ASSERT_EQ(rm_recover(7, 0), 0);
    }
    // The data server's warm start after its manager went down (or in a new process);
    // 0 or the first failure.
    static ResultCode warm_start() {
        ResultCode code = tran == nullptr ? tm_init(nullptr) : kOk;
        int created = -1;
        if (code == 0) code = rm_startup(0, &created, nullptr);
        if (code == 0) code = rm_recover(1, 0);
        int32_t rid = 0;
        int32_t log = 0;
        get_active_log(&rid, &log);
        if (code == 0) code = rm_activate(rid, log);
        if (code == 0) code = rm_recover(7, 0);
        return code;
    }
    // This process's own run ends as a crash ends it: nothing more is written (the log
    // buffers and the cache are dropped), so what a killed child left on disk stays.
    static void drop_this_run() {
        set_rm_state_for_test(2);
        tm_exit();
    }
    // This process's system dropped and started again as the next server run: what a
    // killed child left on disk is read afresh and recovered.
    static ResultCode restart() {
        drop_this_run();
        return warm_start();
    }
    // Records the database as recovered in this run and in the restart file (a new
    // database: no log to read).
    static void recover(int32_t database, int kind = 0) { ASSERT_EQ(rm_recover(database, kind), 0); }

    // ---- Crashes ------------------------------------------------------------------

    // Runs the work in a forked child that is then killed (its buffers lost); true
    // when it got to its end.
    static bool crashed_run(const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            work();
            std::fflush(stdout);  // what the child's checks said
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Runs setup and then, armed at the point's hit, the work in a forked child; true
    // when the child died there (the simulating driver leaving the files in the mode).
    static bool crashed_at(const char* point, uint32_t hit, CrashMode mode, uint32_t seed,
                           const std::function<void()>& setup, const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            setup();
            CrashSim::set_policy(mode, seed);
            arm_crash_point(point, hit);
            work();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    static bool crashed_at(const char* point, uint32_t hit, CrashMode mode, const std::function<void()>& setup,
                           const std::function<void()>& work) {
        return crashed_at(point, hit, mode, 1, setup, work);
    }

    // ---- Transactions and sets ----------------------------------------------------

    static TransactionHandle begin() {
        TransactionHandle h = kNoTransaction;
        EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), 0);
        return h;
    }
    static TransactionSlot* slot_of(TransactionHandle h) { return &tran->slots[handle_slot(h)]; }

    static FileDescriptorBlock descriptor(const std::string& name, int type = kFileData, int32_t database = 7) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name.c_str(), database, 0, kCurrentStorage, type);
        return fdb;
    }
    // The set of the file (known, not necessarily existing).
    static uint32_t set_of(const char* name, int32_t database = 7, int type = kFileData) {
        const FileDescriptorBlock fdb = descriptor(name, type, database);
        uint32_t id = kNoSetId;
        EXPECT_EQ(rm_open(&fdb, &id), 0) << name;
        return id;
    }
    static uint32_t open_set(const std::string& name, int type = kFileData) { return set_of(name.c_str(), 7, type); }
    // Creates the set's file of the size in its own committed transaction.
    static uint32_t new_set(const char* name, uint32_t size, int32_t database = 7) {
        const uint32_t id = set_of(name, database);
        const TransactionHandle t = begin();
        EXPECT_EQ(rm_create(t, id), 0);
        EXPECT_EQ(rm_grow(t, id, size, 1), 0);
        EXPECT_EQ(tm_commit(t), 0);
        return id;
    }
    // The set "set<n>.dat" of the database with its file made (64 KiB of zeros, no
    // record logged), whose records tests write by hand (update).
    uint32_t add_set(uint32_t n, int32_t database, int type = kFileData) {
        const std::string name = "set" + std::to_string(n) + ".dat";
        const uint32_t id = set_of(name.c_str(), database, type);
        DataSet* set = find_set_by_id(id);
        EXPECT_NE(set, nullptr) << name;
        if (set != nullptr && !install_.exists(set_path(name, database))) {
            EXPECT_EQ(create_set_file(set, next_stamp()), 1) << name << " " << tm_global_error;
            EXPECT_EQ(dev_grow(set->file, kAddedSetSize, 1), 0) << name;
        } else if (set != nullptr && set->file == nullptr) {
            EXPECT_EQ(open_set_file(set), 1) << name;  // its stamp known for the records
        }
        return id;
    }
    static constexpr int64_t kAddedSetSize = 65536;
    // An update record of 16 bytes of the set at the address, written by hand (the
    // page itself is not changed): before image kBeforeByte, after image the low byte
    // of the address | 1. Its position.
    static constexpr uint8_t kBeforeByte = 0xBB;
    static int32_t update(TransactionHandle h, uint32_t set, uint32_t address) {
        uint8_t before[16];
        uint8_t after[16];
        std::memset(before, kBeforeByte, sizeof(before));
        std::memset(after, after_byte(address), sizeof(after));
        int32_t position = -1;
        int32_t needed = 0;
        EXPECT_EQ(log_update(logfmt::kUpdateImage, slot_of(h), set, address, before, after, 16, &position, &needed), 1);
        return position;
    }
    static uint8_t after_byte(uint32_t address) { return static_cast<uint8_t>((address & 0xFF) | 1); }
    static void flush() {
        for (int slot = 0; slot < kLogSlots; ++slot) ASSERT_EQ(flush_log(slot), 0);
    }
    // Flushes every log buffer and answers the commits (the group flush).
    static void group_flush() { flush_log_buffers(); }
    // A user record of n bytes of 0x5C; 1 or 0.
    static int user(TransactionHandle h, int32_t n) {
        std::vector<uint8_t> data(static_cast<size_t>(n), 0x5C);
        return log_user(slot_of(h), 7, n, data.data());
    }
    static void write_text(TransactionHandle t, uint32_t set, uint32_t address, const char* text) {
        uint8_t block[64] = {};
        std::snprintf(reinterpret_cast<char*>(block), sizeof(block), "%s", text);
        ASSERT_EQ(rm_write(t, set, address, block, sizeof(block)), 0);
    }
    static std::string read_text(uint32_t set, uint32_t address) {
        uint8_t block[64] = {};
        const TransactionHandle t = begin();
        EXPECT_EQ(rm_read(t, set, address, block, sizeof(block)), 0);
        EXPECT_EQ(tm_commit(t), 0);
        return std::string(reinterpret_cast<char*>(block), strnlen(reinterpret_cast<char*>(block), sizeof(block)));
    }
    // A set whose file was created and committed, with `blocks` blocks of 512 bytes
    // written and on disk, each filled with its number + fill.
    static uint32_t committed_set(const std::string& name, int blocks = 4, uint8_t fill = 0x10) {
        const uint32_t id = open_set(name);
        const TransactionHandle h = begin();
        EXPECT_EQ(rm_create(h, id), 0) << name;
        for (int b = 0; b < blocks; ++b) {
            EXPECT_EQ(rm_write(h, id, block_at(b), block(static_cast<uint8_t>(fill + b)).data(), 512), 0);
        }
        EXPECT_EQ(tm_commit(h), 0);
        EXPECT_EQ(rm_flush(id), 0);
        EXPECT_EQ(rm_sync_set_files(), 0);
        return id;
    }
    static uint32_t block_at(int b) { return 4096 + 512 * static_cast<uint32_t>(b); }
    static std::vector<uint8_t> block(uint8_t value, uint32_t length = 512) {
        return std::vector<uint8_t>(length, value);
    }
    static std::vector<uint8_t> read_block(uint32_t id, int b, uint32_t length = 512) {
        std::vector<uint8_t> out(length);
        EXPECT_EQ(rm_read(kNoTransaction, id, block_at(b), out.data(), length), 0);
        return out;
    }

    // ---- Files --------------------------------------------------------------------

    // A log file's bytes.
    std::string file(const std::string& name) { return install_.read_file("logs/" + name); }
    static std::string folder_of(int32_t database) {
        return database == 1 ? "master" : database == 7 ? "sales" : database == 8 ? "stock" : "parts";
    }
    std::string set_path(const std::string& name, int32_t database = 7) const {
        return data_folder_ + "/" + folder_of(database) + "/" + name;
    }
    bool set_file_exists(const std::string& name) { return install_.exists(set_path(name)); }
    std::string set_file(const std::string& name, int32_t database = 7) {
        return install_.read_file(set_path(name, database));
    }
    // The bytes of block b in the set file on disk (zeros past its end).
    std::string disk_block(const std::string& name, int b, size_t length = 512) {
        return disk_bytes(name, block_at(b), length);
    }
    std::string disk_bytes(const std::string& name, uint32_t at, size_t length, int32_t database = 7) {
        std::string bytes = set_file(name, database);
        bytes.resize(std::max(bytes.size(), at + length), '\0');
        return bytes.substr(at, length);
    }
    void truncate_file(const std::string& name, int64_t size) {
        ASSERT_EQ(::truncate(install_.path(set_path(name)).c_str(), size), 0) << name;
    }
    static std::string filled(uint8_t value, size_t length = 512) {
        return std::string(length, static_cast<char>(value));
    }
    // Names in the set folder of database 7, sorted.
    std::vector<std::string> set_folder() {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(install_.path(data_folder_ + "/sales").c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every file of the data folders with its bytes.
    std::vector<std::pair<std::string, std::string>> data_files() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.path(data_folder_))) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = entry.path().string().substr(install_.root().size() + 1);
            out.push_back({relative, install_.read_file(relative)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Copies the installation's files aside (or back), for runs from the same state.
    void save_state(const std::string& to) {
        std::filesystem::create_directories(install_.path(to));
        for (const std::string& folder : {std::string("logs"), data_folder_, std::string("r0"), std::string("r1")}) {
            std::filesystem::remove_all(install_.path(to + "/" + folder));
            std::filesystem::copy(install_.path(folder), install_.path(to + "/" + folder),
                                  std::filesystem::copy_options::recursive);
        }
    }
    void load_state(const std::string& from) {
        for (const std::string& folder : {std::string("logs"), data_folder_, std::string("r0"), std::string("r1")}) {
            std::filesystem::remove_all(install_.path(folder));
            std::filesystem::copy(install_.path(from + "/" + folder), install_.path(folder),
                                  std::filesystem::copy_options::recursive);
        }
        CrashSim::install(CrashMode::kKeep, 1);  // it knew the files that were replaced
    }

    // ---- The journal of the simulating driver ----------------------------------------

    static std::vector<std::string> journal_since(size_t mark) {
        const std::vector<std::string>& journal = CrashSim::journal();
        return std::vector<std::string>(journal.begin() + static_cast<long>(std::min(mark, journal.size())),
                                        journal.end());
    }
    // The index in the journal lines of the first line starting with the verb and
    // holding the text; -1 none.
    static long find_line(const std::vector<std::string>& lines, const std::string& verb, const std::string& text,
                          long from = 0) {
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (lines[i].rfind(verb + " ", 0) == 0 && lines[i].find(text) != std::string::npos) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // Writes since the mark to files whose path holds the text.
    static std::vector<std::string> writes_since(size_t mark, const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& line : journal_since(mark)) {
            if (line.rfind("write ", 0) == 0 && line.find(part) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    // ---- The log --------------------------------------------------------------------

    static std::string log_name() { return log_file[active_log].fdb.name; }
    static std::string log_name_of(int32_t restart_id, int32_t log_number) {
        FileDescriptorBlock fdb{};
        log_file_name(1, restart_id, log_number, &fdb);
        return fdb.name;
    }
    static uint16_t u16(const std::string& f, size_t at) { return load_le16(f.data() + at); }
    static int32_t i32(const std::string& f, size_t at) { return static_cast<int32_t>(load_le32(f.data() + at)); }
    // Walks a log file of device 1 forward with a fresh reader: its records (position
    // and type, header included) and the end mark's position; every record passed the
    // reader's framing checks and the walk ended at an end mark.
    struct Walked {
        int32_t at;
        uint16_t type;
    };
    static std::vector<Walked> walk_records(const char* name, int32_t* end) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, 99, 0, kCurrentStorage, kFileLog);
        fdb.device = 1;
        const int r = seq_lock_log(&fdb, kLockExclusive);
        EXPECT_GE(r, 0);
        EXPECT_EQ(seq_open_log(r, 4096), 0);
        std::vector<Walked> records;
        int32_t at = 0;
        ResultCode error = 0;
        while (const uint8_t* rec = seq_read_log(r, at, &error)) {
            records.push_back({at, load_le16(rec + logfmt::kType)});
            at += static_cast<int32_t>(load_le32(rec + logfmt::kLength));
        }
        EXPECT_EQ(error, 0) << name;
        EXPECT_TRUE(seq_eof_log(r)) << name;
        *end = at;
        seq_unlock_log(r);
        return records;
    }
    // Checkpoint records in the slot's log (its activation's included).
    static int checkpoints_in(int slot) {
        int n = 0;
        const LogSlot& s = log_file[slot];
        ResultCode error = 0;
        for (int32_t at = logfmt::kHeaderLength; at < slot_end(s);) {
            const uint8_t* r = seq_read_log(s.reader, at, &error);
            if (r == nullptr) break;
            n += logfmt::base_type(load_le16(r + logfmt::kType)) == logfmt::kCheckpoint;
            at += static_cast<int32_t>(load_le32(r + logfmt::kLength));
        }
        EXPECT_EQ(error, 0);
        return n;
    }
    // The dump program's listing of the active log (flushed first).
    std::string dump_log() {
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
            if (!(fields >> at) || at < from) continue;
            for (const char* name : names) {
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
    static std::vector<LogRecordCopy> log_records(int32_t from = logfmt::kHeaderLength) {
        std::vector<LogRecordCopy> out;
        const LogSlot& s = log_file[active_log];
        ResultCode error = 0;
        for (int32_t at = from; at < slot_end(s);) {
            const uint8_t* r = seq_read_log(s.reader, at, &error);
            if (r == nullptr) break;
            const uint32_t length = load_le32(r + logfmt::kLength);
            out.push_back({at, std::vector<uint8_t>(r, r + length)});
            at += static_cast<int32_t>(length);
        }
        EXPECT_EQ(error, 0);
        return out;
    }
    static int32_t log_end_position() { return slot_end(log_file[active_log]); }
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
        onto.resize(f.block_length);
        EXPECT_EQ(apply_image(selector, 1, f, onto.data()), 1);
        return onto;
    }
    static uint32_t image_address(const LogRecordCopy& r) {
        return load_le32(r.bytes.data() + logfmt::kImageAddress);
    }

    // ---- The restart file -----------------------------------------------------------

    // The log records of copy 0 of the restart file as read from the disk: kind 3
    // (activation) as {3, restart id, log number}, kind 6 (checkpoint) as {6, restart
    // id, log number, position}; the other kinds are passed over.
    std::vector<std::vector<long>> restart_records() {
        namespace rf = restartfmt;
        std::vector<std::vector<long>> out;
        const std::string f = install_.read_file("r0/RESTART.SQL");
        for (size_t at = 0; at + rf::kHeadSize <= f.size() && load_le16(f.data() + at) == rf::kStartMark;) {
            const uint16_t kind = load_le16(f.data() + at + rf::kKind);
            const uint32_t length = load_le32(f.data() + at + rf::kLength);
            if (length < static_cast<uint32_t>(rf::kHeadSize) || at + length > f.size()) break;
            if (kind == rf::kLogActivated || kind == rf::kCheckpointRecord) {
                std::vector<long> fields{kind};
                for (size_t item = at + rf::kHeadSize; item + rf::kItemHead <= at + length;) {
                    const uint16_t tag = load_le16(f.data() + item + rf::kItemTag);
                    const uint16_t size = load_le16(f.data() + item + rf::kItemLength);
                    const char* data = f.data() + item + rf::kItemHead;
                    if (tag == rf::kItemLog) {
                        fields.push_back(static_cast<int32_t>(load_le32(data)));
                        fields.push_back(static_cast<int32_t>(load_le32(data + 4)));
                    } else if (tag == rf::kItemOffset) {
                        fields.push_back(static_cast<int32_t>(load_le32(data)));
                    }
                    if ((tag & rf::kTagClass) != rf::kPlainItem) break;
                    item += rf::kItemHead + size;
                }
                out.push_back(fields);
            }
            at += length;
        }
        return out;
    }

    // ---- The data server's side --------------------------------------------------------

    static void record_answer(void* data, ResultCode code) { server_side().answers.push_back({data, code}); }
    static int add_idle(IdleFunction f) {
        server_side().idle.push_back(f);
        return 0;
    }
    static void remove_idle(IdleFunction f) {
        auto& list = server_side().idle;
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
    }
    // Runs the idle functions once each; the work they did.
    static int run_idle() {
        int done = 0;
        const std::vector<IdleFunction> list = server_side().idle;
        for (IdleFunction f : list) done += f();
        return done;
    }
    // The plain locate_online_log: the online name, its location and the place and
    // last checkpoint the restart file knows.
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        ++server_side().locates;
        log_file_name(1, rid, log, fdb);
        if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
        uint32_t checkpoint = kNoCheckpoint;
        const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
        if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
        return code;
    }

  protected:
    bool expect_running_ = false;  // the manager must not be left crashed
    std::string data_folder_ = "data";  // the folder of device 3
    // The databases whose folders (folder_of) and locations on device 3 are declared.
    std::vector<int32_t> databases_ = {1, 7, 8, 9};
    uint32_t log_buffer_size_ = 0x9000;
    uint32_t cache_size_ = 0x100000;
    SettingsFileFake settings_;
    FakeNameRegistry registry_;
    FakeProcesses processes_;
    ScopedServerAdmin admin_{{.locate_online_log = &locate}};
    ScopedIdleFunctions idle_{{&add_idle, &remove_idle}};
    ScopedServiceFlagSink flags_{{[](uint32_t f) { server_side().flags |= f; }}};
};

// The log's tests: the manager started cold, the clock standing still; each test
// activates the log it writes.
class LogTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        start(1);
    }
    ManualClock clock_;
};

// The set operations' tests and the layers' crash tests above them: the manager started
// cold with log 1 of restart id 2 ("AB000001.LOG") and databases 1 and 7 recovered as
// new; device 3 on "dev1" holds database 7 ("dev1/sales") alone, so a test declares
// any other database (the Master, a read-only one) where it wants it; the clock
// standing still.
class RecoverableTest : public SystemTest {
  protected:
    RecoverableTest() {
        data_folder_ = "dev1";
        databases_ = {7};
    }
    void SetUp() override {
        expect_running_ = true;  // a test that crashes the manager clears it
        SystemTest::SetUp();
        cold_start(2, 1);
    }
    // After a child killed at a crash point: the next server run continues log (2, 1)
    // and recovers the databases, undoing the losers and redoing the winners. 1, or 0
    // with tm_global_error.
    static int recover_log() {
        const ResultCode code = restart();
        if (code != 0 && tm_global_error == 0) tm_global_error = code;
        return code == 0 ? 1 : 0;
    }
    ManualClock clock_;
};

}  // namespace qx::test
