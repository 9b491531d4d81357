/*
 * Builds a throwaway transaction system, runs one transaction at a time on it and removes it
 * again. The options are stored first, because the settings callbacks read them while the layers
 * start. start() then registers the services, mounts the folders, adds the file locations and
 * recovers database 7, reporting the first step that fails. begin() and the commits share one
 * transaction handle, which the registered server services see through its address.
 */
#include "bench/support/installation.h"

#include "bench/support/trans_system.h"

#include "bench/support/bench_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "isam/blobs/blob_store.h"
#include "isam/hooks/isam_install.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"

namespace qx::bench {

namespace {

InstallationOptions chosen{};
// Registered by address in register_services, so a change here is seen there without registering
// again.
TransactionHandle current = kNoTransaction;


// Settings: the cache budget, the log buffer when chosen, the restart file's two folders and the swap folder;
// everything else at its default.
int32_t read_number(int16_t id, int32_t value) {
    // A log buffer of 0 falls through to the passed-in default, while the cache budget replaces
    // its default even when it is 0.
    if (id == kItemLogBufferSize.id && chosen.log_buffer != 0) return static_cast<int32_t>(chosen.log_buffer);
    return id == kItemCacheSize.id ? static_cast<int32_t>(chosen.cache_budget) : value;
}
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    const char* folder = id == kItemRestartFolder1.id             ? "/r0"
                         : id == kItemRestartFolder2.id           ? "/r1"
                         : id == kItemSwapFolder.id && chosen.blobs ? "/swap"
                                                                  : nullptr;
    if (folder == nullptr) {
        // An unknown text setting gives an empty string and -1; the size test keeps a zero-sized
        // buffer untouched.
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    const int n = std::snprintf(buffer, size, "%s%s", bench_root().c_str(), folder);
    // snprintf returns the length it needed without the final zero, so n equal to size already
    // means a cut path: 20 characters need a size of at least 21.
    return n >= 0 && n < size ? 0 : -1;
}
int32_t write_number(int16_t, int32_t) {
    // Writes report success and are dropped, so a later read still gives the chosen or default
    // value.
    return 0;
}
int32_t write_text(int16_t, const char*) {
    return 0;
}

// The online log's name and location, and its last checkpoint as the restart file
// knows it.
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t last = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &last);
    // The restart file's "no checkpoint" mark becomes -1 for the caller, who may pass null when
    // the position is not wanted.
    if (position != nullptr) *position = last == kNoCheckpoint ? -1 : static_cast<int32_t>(last);
    return code;
}
void no_signal(void*, ResultCode) {}


void register_services() {
    register_settings_access({read_number, read_text, write_number, write_text});
    NameRegistryServices names{};
    names.get_name = [](int kind, int32_t id, int32_t, char* name, size_t size) -> ResultCode {
        // Just the folder name of database 7 is known; another kind or id leaves the name empty,
        // which the next line turns into kUnknownDatabaseObject.
        std::snprintf(name, size, "%s", kind == kNameDatabaseFolder && id == 7 ? "bench" : "");
        return name[0] != '\0' ? kOk : kUnknownDatabaseObject;
    };
    register_bench_server(&current, locate, names);
}

// The devices, locations and layers, then a cold start: a new log 1 of restart id 1.
// The step that failed, or null.
const char* start() {
    register_services();
    // The order matters: the || chain stops at the first failure, so the folders are mounted only
    // after dev_init and err_init succeed, and loc_init comes last.
    if (dev_init() != 0 || err_init() != 0 || !mount_bench_device("logs", 1) || !mount_bench_device("data", 3) ||
        loc_init() != 0) {
        return "mounting the folders";
    }
    // The device numbers repeat those mounted above: the log goes to 1, the files of database 7 to
    // 3.
    if (add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0)
        return "add_location";
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        // Without blobs the blob type is skipped, so database 7 then has data and index locations
        // only.
        if ((type != kFileBlob || chosen.blobs) &&
            add_location(7, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic) != 0) {
            return "add_location";
        }
    }
    // These are the folders read_text names, so they are made before tm_init and the restart steps
    // run.
    for (const char* folder : {"/r0", "/r1", "/swap"}) ::mkdir((bench_root() + folder).c_str(), 0700);
    // Installed before tm_init and, in end_installation, removed after tm_exit, so the layer's
    // registrations outlast the transaction system.
    if (chosen.isam) install_isam();
    int created = 0;
    if (tm_init(no_signal) != 0) return "tm_init";
    if (rm_startup(1, &created, nullptr) != 0) return "rm_startup";
    if (rm_activate(1, 1) != 0) return "rm_activate";
    if (rm_recover(7, 0) != 0) return "rm_recover";
    if (chosen.blobs && ds_init_blobs() != 0) return "ds_init_blobs";
    return nullptr;
}

}  // namespace

void start_installation(const InstallationOptions& options) {
    // Must come before start(), whose callbacks and steps read the chosen options.
    chosen = options;
    const std::string prefix = std::string("qx") + options.program;
    if (!make_bench_root(prefix.c_str())) {
        std::fprintf(stderr, "%s: cannot make a folder under %s\n", options.program,
                     bench_root().c_str());
        std::exit(1);
    }
    if (const char* step = start()) fail(step, tm_global_error);
}

void end_installation() {
    // Takes the layers down in the reverse order of start(): the blob store, the transaction
    // system, ISAM, and the folder last.
    if (chosen.blobs) ds_exit_blobs();
    tm_exit();
    if (chosen.isam) uninstall_isam();
    remove_bench_root();
}

const std::string& installation_root() {
    return bench_root();
}

void fail(const char* what, int code) {
    bench_fail(chosen.program, what, code);
}

TransactionHandle current_transaction() {
    return current;
}

void begin() {
    const ResultCode code = tm_begin(&current, nullptr, -1, -1);
    if (code != 0) fail("tm_begin", code);
}

void commit() {
    const ResultCode code = tm_commit(current);
    if (code != 0) fail("tm_commit", code);
    // Reached only after a successful commit, since fail() does not return; from here the services
    // see no transaction.
    current = kNoTransaction;
    tm_service(0);
}

void commit_durable() {
    const ResultCode code = tm_commit(current);
    if (code != 0) fail("tm_commit", code);
    current = kNoTransaction;
    // Static so that the callback, a lambda without captures, can set it. It keeps its value
    // between calls, hence the reset on the next line.
    static bool durable = false;
    durable = false;
    // A return of 0 is taken as already durable; otherwise the callback sets the flag during one
    // of the service passes below.
    if (tm_wait_durable(tm_last_commit_lsn, nullptr,
                        [](void*, ResultCode c) { durable = c == 0; }) == 0)
        durable = true;
    // Gives up after 1000 passes and fails the benchmark instead of waiting forever.
    for (int i = 0; i < 1000 && !durable; ++i) tm_service(1);
    if (!durable) fail("the durable commit", 0);
}

std::string rate(double per_second, const char* unit) {
    char text[64];
    // For example, 1234.6 with the unit "rows/s" gives "1235 rows/s".
    std::snprintf(text, sizeof(text), "%.0f %s", per_second, unit);
    return text;
}

}  // namespace qx::bench
