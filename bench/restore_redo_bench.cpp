// Restore and redo: time per redone transaction when a database is restored from a
// backup and the log after it. Each committed transaction that touched a restored set
// is redone by reading the log again from its first record to its commit, so the cost
// of a transaction is the length of the log it spans: flat when transactions follow one
// another, growing with their number when they all run side by side (every redo reads
// the records of all the others). The rows stand alone; no peer does this.
//
// The whole transaction system runs on a folder under /var/tmp (or $QX_BENCH_DIR) with
// the data server's background-process runner; the Master rows, names, locations and
// process contexts the restore asks the data server for are small tables of this
// program's own.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "common/settings/setting_items.h"
#include "server/background/background_processes.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_rows.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restore/restore.h"
#include "trans/sets/data_set.h"
#include "trans/undo/sub_transactions.h"

namespace {

using namespace qx;

// Times a restore of one database, with the redo of the transactions logged after its backup, for
// four cases: 30 and 120 transactions, one after another and side by side. main registers the
// server callbacks once, then for each case start builds a transaction system in a fresh folder,
// prepare backs up one set and logs the transactions, restore_once is timed, and stop shuts
// everything down and deletes the folder. The callbacks capture nothing and work on the globals
// root, names, tables and current, so start can refill them between cases. Errors in the measured
// system go to fail, which ends the process.
constexpr int32_t kSales = 7;
// Block numbers become byte offsets and set sizes through this factor: block 5 starts at byte
// 2560.
constexpr uint32_t kBlock = 512;

// Folder of the current case. start sets it before any component is initialised, because
// setting_text, mount_folder and stop build their paths from it.
std::string root;

// Never returns, so callers carry on without a failure branch. Exit status 3 differs from the 2
// that main returns for an unoptimised build.
[[noreturn]] void fail(const char* what, int code) {
    std::fprintf(stderr, "restore_redo_bench: %s failed: %d\n", what, code);
    std::exit(3);
}

// ---- What the data server answers ----------------------------------------------------

int32_t setting_number(int16_t id, int32_t value) {
    return id == 511 ? 255 : value;  // room for the transactions side by side
}
int32_t setting_text(int16_t id, char* buffer, uint16_t size) {
    // Two settings have a text here, the restart folders, mapped to r0 and r1 under root; start
    // creates both before tm_init. Any other id is answered as not found.
    const char* folder = id == kItemRestartFolder1.id ? "r0" : id == kItemRestartFolder2.id ? "r1" : nullptr;
    if (folder == nullptr) return make_result(kEnvNotFound);
    std::snprintf(buffer, size, "%s/%s", root.c_str(), folder);
    return 0;
}

std::map<std::tuple<int, int32_t, int32_t>, std::string> names;
ResultCode get_name(int kind, int32_t id, int32_t sub, char* name, size_t size) {
    auto it = names.find({kind, id, sub});
    // A name must fit with its terminator or it is refused rather than cut: "sales" needs a buffer
    // of at least 6 bytes.
    if (it == names.end() || it->second.size() >= size) return kUnknownDatabaseObject;
    std::snprintf(name, size, "%s", it->second.c_str());
    return 0;
}
ResultCode store_name(int kind, int32_t id, int32_t sub, const char* name) {
    names[{kind, id, sub}] = name;
    return 0;
}
ResultCode remove_name(int kind, int32_t id, int32_t sub) {
    names.erase({kind, id, sub});
    return 0;
}

// Storage behind the opaque ServerProcess pointer. The callbacks cast between the two types and
// use the field enumerator as the index, so its value must stay below 11. It is created with
// braces, so every field starts at zero.
struct Context {
    int64_t fields[11];
};
ServerProcess* current = nullptr;

// Rows of the Master tables: column -> number or text.
struct Value {
    int64_t number = 0;
    std::string text;
    uint32_t stamp[2] = {0, 0};
};
using Row = std::map<int, Value>;
// Keyed by database id and table number. Map nodes don't move, so a cursor's pointer to a row
// vector survives the adding of other tables, but not the clear in start.
std::map<std::pair<int32_t, int>, std::vector<Row>> tables;
// A position in one table. row is a private copy of the current row, and at is its index, -1
// before the first fetch. Holding an index instead of a pointer to the row keeps the cursor valid
// when new_row makes the vector reallocate.
struct Cursor {
    std::vector<Row>* rows;
    Row row;
    long at;
};
Cursor* cursor(RowContext* c) {
    return static_cast<Cursor*>(c->owner);
}
// A cursor is attached only if the table has an entry in tables, even an empty one; otherwise
// owner stays null and the error is still 0. The caller owns the context and gives it back through
// close_rows.
RowContext* open_rows(int32_t db, int table, int, ResultCode* error) {
    *error = 0;
    auto* c = new RowContext{};
    auto it = tables.find({db, table});
    if (it != tables.end()) {
        c->table = &it->second;
        c->owner = new Cursor{&it->second, {}, -1};
    }
    return c;
}
void close_rows(RowContext* c) {
    delete cursor(c);
    delete c;
}

DictionaryServices dictionary() {
    DictionaryServices d;
    d.init_table = open_rows;
    d.init_sysdatabases = [](int mode, ResultCode* e) { return open_rows(1, 20, mode, e); };
    d.init_systables = [](int32_t db, int mode, ResultCode* e) { return open_rows(db, 7, mode, e); };
    d.exit_table = close_rows;
    // Returns 1 with the next row copied into the cursor, or 0 at the end. With a single row, at
    // goes from -1 to 0 on the first call; on the second, 0 + 1 is no longer below the size and
    // the cursor stays put.
    d.next_row = [](RowContext* c, ResultCode* e) {
        *e = 0;
        Cursor* k = cursor(c);
        if (k->at + 1 >= static_cast<long>(k->rows->size())) return 0;
        k->row = (*k->rows)[static_cast<size_t>(++k->at)];
        return 1;
    };
    // Reports no match and no error, whatever the key.
    d.find_row = [](RowContext*, int, const void*, ResultCode* e) {
        *e = 0;
        return 0;
    };
    // The name is ignored: start stores exactly one database row, so the cursor is put on row 0
    // and the id is that of sales. The table must hold at least that row.
    d.find_sysdatabase = [](RowContext* c, const char*, int32_t* db) -> ResultCode {
        Cursor* k = cursor(c);
        k->at = 0;
        k->row = (*k->rows)[0];
        *db = kSales;
        return 0;
    };
    d.find_database = [](char* name, size_t name_size, char* path, size_t path_size, int32_t*) -> ResultCode {
        std::snprintf(name, name_size, "sales");
        std::snprintf(path, path_size, "sales");
        return 0;
    };
    d.get_int_col = [](RowContext* c, int column, ResultCode* e) {
        *e = 0;
        return static_cast<int32_t>(cursor(c)->row[column].number);
    };
    d.get_str_col = [](RowContext* c, int column, char* buffer, size_t size) -> ResultCode {
        std::snprintf(buffer, size, "%s", cursor(c)->row[column].text.c_str());
        return 0;
    };
    d.get_time_col = [](RowContext* c, int column, uint32_t stamp[2]) -> ResultCode {
        stamp[0] = cursor(c)->row[column].stamp[0];
        stamp[1] = cursor(c)->row[column].stamp[1];
        return 0;
    };
    // This and the other setters change only the cursor's copy. Nothing reaches the table until
    // update_row or new_row is called.
    d.set_int_col = [](RowContext* c, int column, int32_t value) {
        cursor(c)->row[column].number = value;
        return 1;
    };
    d.set_str_col = [](RowContext* c, int column, const char* text) -> ResultCode {
        cursor(c)->row[column].text = text != nullptr ? text : "";
        return 0;
    };
    d.set_time_col = [](RowContext* c, int column, uint32_t first, uint32_t second) -> ResultCode {
        cursor(c)->row[column].stamp[0] = first;
        cursor(c)->row[column].stamp[1] = second;
        return 0;
    };
    d.set_mark_col = [](RowContext*, int, int) -> ResultCode { return 0; };
    d.clear_row = [](RowContext* c) { cursor(c)->row.clear(); };
    d.lock_row = [](RowContext*) -> ResultCode { return 0; };
    // Writes the copy back over the row it came from, so next_row or find_sysdatabase must have
    // positioned the cursor first.
    d.update_row = [](RowContext* c) -> ResultCode {
        Cursor* k = cursor(c);
        (*k->rows)[static_cast<size_t>(k->at)] = k->row;
        return 0;
    };
    // Appends the copy as a new row and leaves the cursor's position unchanged.
    d.new_row = [](RowContext* c) -> ResultCode {
        cursor(c)->rows->push_back(cursor(c)->row);
        return 0;
    };
    return d;
}

// Finds the online log for a recovery id and log number. checkpoint is preset to kNoCheckpoint, so
// a lookup that sets none yields position -1. A caller that doesn't need the position may pass
// null. Log 0 of id 1 is the one log for which use_future_locations is not called.
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    return code;
}

// Points the backup locations of a group at device 3, the data folder, for each file type. Both
// declare_locations and load_db_locations come here, so the old location is dropped before the new
// one is added and repeated calls don't pile up entries. The first failing add ends the loop and
// is returned.
ResultCode backup_locations(int32_t db, int32_t group) {
    for (int type = kFileData; type <= kFileBlob; ++type) {
        drop_locations(db, group, kCurrentBackup, type);
        const ResultCode code = add_location(db, group, kCurrentBackup, type, 3, 0, kAllocAutomatic);
        if (code != 0) return code;
    }
    return 0;
}

void register_server() {
    // The two writers accept a change of setting and discard it.
    register_settings_access({setting_number, setting_text, [](int16_t, int32_t) -> Result32 { return 0; },
                              [](int16_t, const char*) -> Result32 { return 0; }});
    register_name_registry({get_name, nullptr, store_name, remove_name});
    install_background_processes();
    ServerProcessServices processes;
    processes.alloc_context = [] { return reinterpret_cast<ServerProcess*>(new Context{}); };
    processes.free_context = [](ServerProcess* p) { delete reinterpret_cast<Context*>(p); };
    processes.get_field = [](const ServerProcess* p, ServerProcessField f) {
        return reinterpret_cast<const Context*>(p)->fields[f];
    };
    processes.set_field = [](ServerProcess* p, ServerProcessField f, int64_t v) {
        reinterpret_cast<Context*>(p)->fields[f] = v;
    };
    register_server_processes(processes);
    ServerGlobalServices global;
    global.current_process = [] { return current; };
    global.set_current_process = [](ServerProcess* p) { current = p; };
    register_server_global(global);
    ServerAdminServices admin;
    admin.locate_online_log = locate;
    admin.declare_names = [](int32_t db, const char* name, const char* path) -> ResultCode {
        store_name(kNameDatabase, db, 0, name);
        return store_name(kNameDatabaseFolder, db, 0, path);
    };
    admin.declare_locations = [](int32_t db, int32_t group, int, const char*, const char*, const char*, int32_t* devices,
                                 int32_t) -> ResultCode {
        devices[0] = devices[1] = devices[2] = 0;
        return backup_locations(db, group);
    };
    admin.undeclare_locations = [](int32_t, int32_t, int, const int32_t*) -> ResultCode { return 0; };
    admin.store_db_locations = [](int32_t, int32_t, int) -> ResultCode { return 0; };
    // Only the first pair is read: the database in pairs[0] and the group in pairs[1], which is
    // therefore also the highest group.
    admin.load_db_locations = [](int32_t, const int32_t* pairs, int32_t* highest) -> ResultCode {
        *highest = pairs[1];
        return backup_locations(pairs[0], pairs[1]);
    };
    register_server_admin(admin);
    register_dictionary(dictionary());
}

// ---- The transaction system on a fresh folder ------------------------------------------

bool mount_folder(const char* name, int32_t device) {
    const std::string path = root + "/" + name;
    ::mkdir(path.c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk(name, kDeviceFileSystem, 4, 0, 0, 0, "", path.c_str(), &code);
    return code == 0 && mount_device(device, d) == 0;
}

// Returning 0 keeps nftw walking, even if an entry could not be removed.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void start(const std::string& folder) {
    root = folder;
    for (const char* name : {"r0", "r1"}) ::mkdir((root + "/" + name).c_str(), 0700);
    names.clear();
    store_name(kNameDatabaseFolder, kSales, 0, "sales");
    // The same process runs all four cases, so rows left by the previous case, its backups
    // included, must go before the new ones are stored.
    tables.clear();
    Row database;
    database[kColDatabaseId].number = kSales;
    database[kColDatabaseName].text = "sales";
    database[kColDatabasePath].text = "sales";
    tables[{1, kSysDatabasesTable}] = {database};
    // The empty entry is needed: open_rows gives a cursor only to tables that exist here, and
    // new_row appends through that cursor.
    tables[{1, kSysBackupsTable}] = {};
    // The conditions run left to right and stop at the first failure, so both devices are mounted
    // before the log location on device 1 is added.
    if (dev_init() != 0 || err_init() != 0 || !mount_folder("logs", 1) || !mount_folder("data", 3) ||
        loc_init() != 0 || add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0) {
        fail("the devices", 0);
    }
    for (int type = kFileData; type <= kFileBlob; ++type) add_location(kSales, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic);
    int created = 0;
    // Each step runs only if the one before succeeded. Database 1 is started, activated and
    // recovered before sales, and the first error code is the one reported.
    ResultCode code = tm_init(nullptr);
    if (code == 0) code = rm_startup(1, &created, nullptr);
    if (code == 0) code = rm_activate(1, 1);
    if (code == 0) code = rm_recover(1, 0);
    if (code == 0) code = rm_recover(kSales, 0);
    if (code != 0) fail("the start of the transaction system", code);
}

// Closes the components in the reverse of the order in which start opened them. The folder goes
// last; FTW_DEPTH visits a folder's contents before the folder itself, so it is empty when
// removed, and FTW_PHYS keeps the walk from following symbolic links.
void stop() {
    tm_exit();
    loc_exit();
    err_exit();
    dev_exit();
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Backup and restore leave their work to background processes, which advance only when called
// here. The loop repeats until a round returns no positive count, then the log buffers are
// flushed. Callers do this before they commit.
void run_processes() {
    while (background::execute_processes() > 0) {
    }
    flush_log_buffers();
}

TransactionHandle begin() {
    TransactionHandle t = kNoTransaction;
    const ResultCode code = tm_begin(&t, nullptr, -1, -1);
    if (code != 0) fail("tm_begin", code);
    return t;
}

// Writes a 64-byte image at the start of the block; the rest of the block is left alone.
void write_block(TransactionHandle t, uint32_t set, uint32_t block, int value) {
    char bytes[64] = {};
    std::snprintf(bytes, sizeof(bytes), "block %u value %d", block, value);
    const ResultCode code = rm_write(t, set, block * kBlock, bytes, sizeof(bytes));
    if (code != 0) fail("rm_write", code);
}

// The set backed up, then n transactions of 4 changes each, one after the other or
// all side by side.
uint32_t prepare(int n, bool side_by_side) {
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "t1.dat", kSales, 0, kCurrentStorage, kFileData);
    uint32_t set = 0;
    if (rm_open(&fdb, &set) != 0) fail("rm_open", 0);
    TransactionHandle t = begin();
    // The size leaves 8 blocks beyond the 4 per transaction: for n = 30 that is 128 blocks or
    // 65536 bytes, of which the transactions write blocks 0 to 119.
    if (rm_create(t, set) != 0 || rm_grow(t, set, static_cast<uint32_t>(4 * n + 8) * kBlock, 1) != 0) {
        fail("the set", tm_global_error);
    }
    // The set's creation and growth are committed before the backup begins, so they are not among
    // the transactions counted for the redo.
    if (tm_commit(t) != 0) fail("tm_commit", 0);
    t = begin();
    int32_t db = 0;
    int32_t number = 0;
    ResultCode code = bup_begin("sales", &db, &number, t, 1, nullptr, nullptr, nullptr, 1);
    if (code == 0) code = static_cast<ResultCode>(sql_lock_set(t, set, SetLockMode::SharedLock, nullptr, nullptr));
    // An id of 0 means failure, either of an earlier step, with its code kept, or of this call,
    // which reports through code.
    int32_t id = code == 0 ? start_backup_set(nullptr, kSales, number, 0, set, 0, &code) : 0;
    if (id == 0) fail("the backup of the set", code);
    run_processes();
    if ((code = bup_commit(kSales, number)) != 0 || (code = tm_commit(t)) != 0) fail("the backup's commit", code);
    std::vector<TransactionHandle> open;
    for (int i = 0; i < n; ++i) {
        if (!side_by_side) {
            const TransactionHandle one = begin();
            // Transaction i writes blocks 4i to 4i + 3, so i = 2 gets 8 to 11. No two transactions
            // share a block, which lets the side-by-side case write them all before any commit.
            for (int k = 0; k < 4; ++k) write_block(one, set, static_cast<uint32_t>(4 * i + k), i);
            if (tm_commit(one) != 0) fail("tm_commit", 0);
            continue;
        }
        open.push_back(begin());
    }
    // The change number is the outer loop, so the transactions take turns. With n = 30,
    // transaction 0 makes the 1st, 31st, 61st and 91st of the 120 changes, and its span in the log
    // takes in changes of all the others. Swapping the loops would group each transaction's
    // changes together.
    for (int k = 0; side_by_side && k < 4; ++k) {
        for (int i = 0; i < n; ++i) {
            write_block(open[static_cast<size_t>(i)], set, static_cast<uint32_t>(4 * i + k), i);
            uint16_t level = 0;
            tm_begin_sub(open[static_cast<size_t>(i)], &level);  // its images reach the log now
        }
    }
    for (TransactionHandle h : open) {
        if (tm_commit(h) != 0) fail("tm_commit", 0);
    }
    flush_log_buffers();
    return set;
}

// The timed body. It can be repeated on the same prepared log because it makes no new changes to
// the set through write_block; each run has its own transaction, and the background work must
// finish before that commits.
void restore_once() {
    const TransactionHandle t = begin();
    ResultCode code = 0;
    int32_t number = 0;
    const int32_t id = start_restore_db(t, kSales, &number, 1, nullptr, &code);
    if (id == 0) fail("start_restore_db", code);
    run_processes();
    if ((code = tm_commit(t)) != 0) fail("the restore's commit", code);
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "restore_redo_bench: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    // Leaves before any folder is made or service registered.
    return 2;
#endif
    const char* base = std::getenv("QX_BENCH_DIR");
    register_server();
    bench::Report report;
    for (const bool side_by_side : {false, true}) {
        for (const int n : {30, 120}) {  // with the restore's own, within 255 transactions
            // mkdtemp replaces the six X characters in place, so the string must be writable and
            // afterwards holds the real path.
            std::string folder = std::string(base != nullptr ? base : "/var/tmp") + "/qxrestorebench.XXXXXX";
            if (::mkdtemp(folder.data()) == nullptr) fail("mkdtemp", 0);
            start(folder);
            prepare(n, side_by_side);
            // Passing n as the operation count turns the time of a whole restore into a time per
            // redone transaction, so the rows for 30 and 120 can be compared directly.
            const std::vector<double> ns = bench::time_interleaved({{"restore", restore_once}}, n, 3);
            char scenario[64];
            std::snprintf(scenario, sizeof(scenario), "%d transactions %s", n,
                          side_by_side ? "side by side" : "one after another");
            report.add({"restore redo per transaction", scenario, ns[0], "", 0, 0});
            stop();
        }
    }
    bench::Report::note("side by side, each redo reads every other transaction's records: the cost per "
                        "transaction grows with their number");
    return report.finish();
}
