/*
 * Holds one table of function pointers per subsystem and forwards calls through it. A register
 * function copies the caller's struct over the whole table, an unregister function puts an
 * all-null struct back, and a function in the bridge namespace tests its pointer at call time,
 * then either calls it or answers a fixed default. Callers may therefore run before, between and
 * after registrations. The tables are plain statics with no lock, so a table must not be replaced
 * while another thread is calling through it.
 */
#include "trans/manager/bridges.h"

#include "common/base/result_code.h"

namespace qx {

namespace {

// The tables are constant-initialized to null pointers, so a register call made from another
// file's static constructor is not overwritten later.
RecoverableSetServices recoverable_sets{};
LockManagerServices lock_manager{};
DataSetServices data_sets{};
PageCacheServices page_cache{};
LogManagerServices log_manager{};
LogArchiverServices log_archiver{};
RecoveryServices recovery{};
LogAccessServices log_access{};
BeforeImageServices before_images{};

}  // namespace

void register_recoverable_sets(const RecoverableSetServices& services) {
    // The copy replaces the whole group: a member left null in the new struct falls back to its
    // default even if the previous registration had set it. The caller's struct need not outlive
    // the call.
    recoverable_sets = services;
}
void unregister_recoverable_sets() {
    recoverable_sets = RecoverableSetServices{};
}
void register_lock_manager(const LockManagerServices& services) {
    lock_manager = services;
}
void unregister_lock_manager() {
    lock_manager = LockManagerServices{};
}
void register_data_sets(const DataSetServices& services) {
    data_sets = services;
}
void unregister_data_sets() {
    data_sets = DataSetServices{};
}
void register_page_cache(const PageCacheServices& services) {
    page_cache = services;
}
void unregister_page_cache() {
    page_cache = PageCacheServices{};
}
void register_log_manager(const LogManagerServices& services) {
    log_manager = services;
}
void unregister_log_manager() {
    log_manager = LogManagerServices{};
}
void register_log_archiver(const LogArchiverServices& services) {
    log_archiver = services;
}
void unregister_log_archiver() {
    log_archiver = LogArchiverServices{};
}

void register_recovery(const RecoveryServices& services) {
    recovery = services;
}
void unregister_recovery() {
    recovery = RecoveryServices{};
}
void register_log_access(const LogAccessServices& services) {
    log_access = services;
}
void unregister_log_access() {
    log_access = LogAccessServices{};
}
void register_before_images(const BeforeImageServices& services) {
    before_images = services;
}
void unregister_before_images() {
    before_images = BeforeImageServices{};
}

void unregister_trans_bridges() {
    // The resets touch separate tables, so their order does not matter, and with nothing
    // registered they change nothing.
    unregister_recoverable_sets();
    unregister_lock_manager();
    unregister_data_sets();
    unregister_page_cache();
    unregister_log_manager();
    unregister_log_archiver();
    unregister_recovery();
    unregister_log_access();
    unregister_before_images();
}

namespace bridge {

// Success without a registered function must still fill both outputs, because a caller may read
// them after kOk; the pair kNoLogSlot and -1 says that there is no commit record to wait for.
ResultCode rm_commit(uint32_t handle, TransactionSlot* slot, uint8_t* log_slot, int32_t* position) {
    if (recoverable_sets.rm_commit != nullptr) {
        return recoverable_sets.rm_commit(handle, slot, log_slot, position);
    }
    *log_slot = kNoLogSlot;
    *position = -1;
    return kOk;
}
ResultCode rm_abort(uint32_t handle, TransactionSlot* slot) {
    return recoverable_sets.rm_abort ? recoverable_sets.rm_abort(handle, slot) : kOk;
}
void drop_locks(TransactionSlot* slot) {
    if (lock_manager.drop_locks != nullptr) lock_manager.drop_locks(slot);
}
void unlink_waiter(TransactionSlot* slot) {
    if (lock_manager.unlink_waiter != nullptr) lock_manager.unlink_waiter(slot);
}
ResultCode ds_init() {
    return data_sets.ds_init ? data_sets.ds_init() : kOk;
}
void ds_exit() {
    if (data_sets.ds_exit != nullptr) data_sets.ds_exit();
}
int ds_service(uint32_t now) {
    return data_sets.ds_service ? data_sets.ds_service(now) : 0;
}
ResultCode cm_init() {
    return page_cache.cm_init ? page_cache.cm_init() : kOk;
}
void cm_exit() {
    if (page_cache.cm_exit != nullptr) page_cache.cm_exit();
}
ResultCode reduce_cache(uint32_t size) {
    return page_cache.reduce_cache ? page_cache.reduce_cache(size) : kOk;
}
ResultCode rm_init() {
    return log_manager.rm_init ? log_manager.rm_init() : kOk;
}
void rm_exit() {
    if (log_manager.rm_exit != nullptr) log_manager.rm_exit();
}
int rm_service(uint32_t now) {
    return log_manager.rm_service ? log_manager.rm_service(now) : 0;
}
void rm_crash_extra(ResultCode code) {
    if (log_manager.rm_crash_extra != nullptr) log_manager.rm_crash_extra(code);
}
// The default kOk means the record counts as on disk and fn is not called, so a caller must not
// wait for fn after that answer.
ResultCode log_wait_commit(uint8_t log_slot, int32_t position, void* data, CommitWaitFn fn) {
    return log_manager.log_wait_commit ? log_manager.log_wait_commit(log_slot, position, data, fn)
                                       : kOk;
}
int log_commit_service(uint32_t now, int idle) {
    return log_manager.log_commit_service ? log_manager.log_commit_service(now, idle) : 0;
}
ResultCode log_prepare_buffers(uint32_t size) {
    return log_manager.log_prepare_buffers ? log_manager.log_prepare_buffers(size) : kOk;
}
void log_finish_buffers(int install) {
    if (log_manager.log_finish_buffers != nullptr) log_manager.log_finish_buffers(install);
}
int arc_serv() {
    return log_archiver.arc_serv ? log_archiver.arc_serv() : 0;
}
int was_db_recovered(int32_t database) {
    return recovery.was_db_recovered ? recovery.was_db_recovered(database) : 1;
}
int starting_db(int32_t database) {
    return recovery.starting_db ? recovery.starting_db(database) : 0;
}
int check_restart(int32_t database) {
    return recovery.check_restart ? recovery.check_restart(database) : 0;
}
uint32_t active_restart_id() {
    return log_access.active_restart_id ? log_access.active_restart_id() : 0;
}
// The default is the largest uint32_t, so a test such as position <= log_disk_position(slot) holds
// for whatever position is asked about.
uint32_t log_disk_position(uint8_t log_slot) {
    return log_access.log_disk_position ? log_access.log_disk_position(log_slot) : 0xFFFFFFFF;
}
int flush_log(uint8_t log_slot) {
    return log_access.flush_log ? log_access.flush_log(log_slot) : 1;
}
// Reading has no harmless empty answer, so the default is an error and the buffer is left as it
// was.
ResultCode rnd_read_log(uint8_t log_slot, uint32_t position, void* buffer, int32_t size) {
    return log_access.rnd_read_log ? log_access.rnd_read_log(log_slot, position, buffer, size)
                                   : kTmDown;
}
// Clearing *must_write first lets the registered function set it just when it applies; *needed
// gets no default, so it means something only if that function wrote it.
int log_page_image(DataSet* set, CachePage* page, int* must_write, int64_t* needed) {
    *must_write = 0;
    return before_images.log_page_image ? before_images.log_page_image(set, page, must_write, needed)
                                        : 1;
}
void free_page_image(CachePage* page) {
    if (before_images.free_page_image != nullptr) before_images.free_page_image(page);
}

}  // namespace bridge
}  // namespace qx
