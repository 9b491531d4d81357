// The log manager's life cycle and what the data sets and the cache ask of the log
// (states in log_manager.h).
#include "trans/archive/log_archiver.h"
#include "trans/cache/page_cache.h"
#include "trans/log/log_manager.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "common/time/clock.h"
#include "trans/files/file_names.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_files.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_sync.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

// The array of kLogSlots slots that rm_init allocates and rm_exit frees; null outside that span,
// which is why rm_startup and free_buffers test it first.
LogSlot* log_file = nullptr;
int active_log = -1;
// Kept after the start so that a repeated rm_startup, in state 1 or 3, can give the same answer as
// the first.
bool cold_started = false;
uint32_t rm_stamp_counter = 0;

namespace {

// Buffers made ready by log_prepare_buffers, swapped in by log_finish_buffers(1).
uint8_t* prepared[kLogSlots] = {nullptr, nullptr};
// The size both prepared buffers were asked for. It is set only once both exist, and
// log_finish_buffers makes it the slots' buffer_size.
uint32_t prepared_size = 0;

int idle_flush_cache() {
    return flush_some_cache();
}

// These registrations must stay paired with remove_idle_functions: rm_shutdown takes them away
// while going down, and a start out of state 3 puts them back.
void add_idle_functions() {
    AddIdleFunv(&idle_flush_cache);
    AddIdleFunv(&flush_log_buffers);
}

void remove_idle_functions() {
    RemoveIdleFunv(&idle_flush_cache);
    RemoveIdleFunv(&flush_log_buffers);
}

// Frees without flushing, so whatever is still buffered is lost. The pointers are set to null,
// which lets the start, a crash and rm_exit call this one after another.
void free_buffers() {
    if (log_file == nullptr) return;
    for (int slot = 0; slot < kLogSlots; ++slot) {
        sql_free(log_file[slot].buffer);
        log_file[slot].buffer = nullptr;
        log_file[slot].buffer_size = 0;
    }
}

// The syncing is stopped before the slots are cleared under it. The buffers stay allocated;
// free_buffers is a separate step.
void clear_slots() {
    log_sync_stop();
    for (int slot = 0; slot < kLogSlots; ++slot) clear_log(slot);
    active_log = -1;
}

uint32_t wall_seconds() {
    DateTime now{};
    get_datetime(&now);
    return static_cast<uint32_t>(get_datetime_in_seconds(&now));
}

}  // namespace

uint32_t log_active_restart_id() {
    return slot_in_use(active_log) ? static_cast<uint32_t>(log_file[active_log].restart_id) : 0;
}

// Before the end of a continued log is found nothing of it counts as on disk.
uint32_t log_disk_position(uint8_t slot) {
    if (!slot_in_use(slot)) return 0xFFFFFFFF;
    const int32_t start = durable_end(log_file[slot]);
    return start < 0 ? 0 : static_cast<uint32_t>(start);
}

ResultCode read_slot_record(uint8_t slot, uint32_t position, void* buffer, int32_t size) {
    if (!slot_in_use(slot)) return kTmDown;
    // Positions come in unsigned but the readers take signed ones; a larger value would turn
    // negative in the cast below.
    if (position > static_cast<uint32_t>(INT32_MAX)) return kLogFileCorrupted;
    return rnd_read_log(log_file[slot].reader, static_cast<int32_t>(position), buffer, size);
}

// Builds what outlives a single start and stop: the reader table, the archiver and the slot array.
// The log buffers and the restart file come only with rm_startup, which answers kTmDown while the
// slot array is missing.
ResultCode rm_init() {
    rm_stamp_counter = wall_seconds();
    tm_global_error = 0;
    tm_crash_error = 0;
    ResultCode code = seq_init();
    if (code != 0) return code;
    code = arc_init();
    if (code != 0) return code;
    if (log_file == nullptr) {
        log_file = static_cast<LogSlot*>(sql_calloc(kLogSlots, sizeof(LogSlot)));
        if (log_file == nullptr) {
            arc_exit();
            return kTransNoMemory;
        }
        // The zeros from sql_calloc would name reader 0, which is a real reader, so "no reader"
        // has to be written explicitly.
        for (int slot = 0; slot < kLogSlots; ++slot) log_file[slot].reader = -1;
    }
    active_log = -1;
    return kOk;
}

// A crashed manager only needs its crash finished. A running one, or one going down, first closes
// its logs; rm_internal_shutdown ends in a crash, and that gives rm_internal_crash the state 2 it
// requires.
void rm_exit() {
    if (rm_state == 2) {
        rm_internal_crash();
    } else if (rm_state != 0) {
        rm_internal_shutdown();
        rm_internal_crash();
    }
    if (log_file != nullptr) {
        clear_slots();
        free_buffers();
        sql_free(log_file);
        log_file = nullptr;
    }
    log_finish_buffers(0);
    drop_commit_waiters();
    drop_log_holds();
    arc_exit();
    seq_exit();
    db_res_exit();
}

ResultCode rm_startup(int cold, int* cold_started_out, const char* const* restart_locations) {
    switch (rm_state) {
        case 1:
            raise_service_flags(kFlagTmStarted);
            if (cold_started_out != nullptr) *cold_started_out = cold_started;
            return kOk;
        case 2:
            return rm_down_error();
        case 3:
            // A start while going down calls the shutdown off. The logs and the restart file are
            // still open, so only the state, the idle functions and the service flag are restored.
            rm_state = 1;
            add_idle_functions();
            raise_service_flags(kFlagTmStarted);
            if (cold_started_out != nullptr) *cold_started_out = cold_started;
            return kOk;
        default:
            break;
    }
    if (log_file == nullptr) return kTmDown;
    clear_slots();
    free_buffers();
    const uint32_t size = trans_settings.log_buffer_size;
    for (int slot = 0; slot < kLogSlots; ++slot) {
        // The block is two bytes longer than the buffer_size recorded for it. log_prepare_buffers
        // allocates the same way, and the two must stay alike.
        log_file[slot].buffer = static_cast<uint8_t*>(sql_malloc(size + 2));
        log_file[slot].buffer_size = static_cast<int32_t>(size);
        if (log_file[slot].buffer == nullptr) {
            free_buffers();
            return kTransNoMemory;
        }
    }
    const char* locations[4] = {trans_settings.restart_folder[0], trans_settings.restart_folder[1],
                                restart_locations != nullptr ? restart_locations[0] : nullptr,
                                restart_locations != nullptr ? restart_locations[1] : nullptr};
    int created = 0;
    ResultCode code = open_restart_file(cold, &created, locations);
    // A restart file just created knows no logs, so only one that existed is checked. If the check
    // fails the file is closed again, since the state is still 0 and no crash would close it.
    if (code == 0 && created == 0) {
        code = check_logs_known();
        if (code != 0) res_db_close();
    }
    if (code != 0) {
        free_buffers();
        return code;
    }
    cold_started = created != 0;
    rm_state = 1;
    add_idle_functions();
    raise_service_flags(kFlagTmStarted);
    rm_restart_checkpoint_timer(get_ticks());
    tm_crash_error = 0;
    tm_global_error = 0;
    if (cold_started_out != nullptr) *cold_started_out = cold_started;
    return kOk;
}

int rm_cold_started() {
    return cold_started;
}

// States 1 and 3 are the odd ones, so the bit test admits running and going down. The lowest bit
// of the log number picks the slot: log 6 goes to slot 0 and log 7 to slot 1, so neighbouring logs
// never compete. A slot already holding the wanted log is a success, one holding another log gives
// kObjectLocked.
ResultCode rm_activate(int32_t restart_id, int32_t log_number) {
    if ((rm_state & 1) == 0) return rm_down_error();
    const int slot = log_number & 1;
    if (slot_in_use(slot)) {
        const LogSlot& s = log_file[slot];
        return s.restart_id == restart_id && s.log_number == log_number ? kOk : kObjectLocked;
    }
    // Taken before the activation, which may change active_log; the answer decides below whether
    // the data sets have to be switched to logging.
    const bool none_active = !slot_in_use(active_log);
    tm_global_error = 0;
    // The first log of restart id 1 is made new without asking the restart file; any other log is
    // made new only if it is not online yet, and continued otherwise.
    const bool fresh = (restart_id == 1 && log_number == 0) ||
                       !is_online_log(restart_id, log_number);
    const int done = fresh ? activate_log(restart_id, log_number)
                           : reactivate_log(restart_id, log_number);
    // A crash's own code, not what failed in its wake.
    if (!done && (rm_state & 1) == 0) return rm_down_error();
    if (!done) return tm_global_error != 0 ? tm_global_error : kLogFileIoError;
    if (none_active) set_files_logging_on();
    return kOk;
}

// A free slot, the active log, or a slot holding some other log is left alone and still answers
// kOk, so a caller may ask twice.
ResultCode rm_deactivate(int32_t restart_id, int32_t log_number) {
    const int slot = log_number & 1;
    if (!slot_in_use(slot) || slot == active_log) return kOk;
    LogSlot& s = log_file[slot];
    if (s.restart_id != restart_id || s.log_number != log_number) return kOk;
    // Copied because closing the log clears its slot, while the deletion below still needs the
    // descriptor.
    FileDescriptorBlock fdb = s.fdb;
    if (!deactivate_log(slot)) return tm_global_error;
    if (slot_in_use(slot)) return kOk;  // held by an undo the closing began
    if (restart_id == 1 && log_number == 0) {
        const ResultCode code = delete_log_file(&fdb);
        if (code != 0) {
            rm_crash(code);
            return code;
        }
    }
    return kOk;
}

ResultCode rm_shutdown(uint32_t interval) {
    if ((rm_state & 1) == 0) return kOk;
    if (interval == 0) {
        rm_internal_shutdown();
        return kOk;
    }
    // Only the first request starts the interval; a second call in state 3 does not move the
    // deadline.
    if (rm_state == 1) rm_note_shutdown(get_ticks(), interval);
    rm_state = 3;
    raise_service_flags(kFlagTmStopped);
    remove_idle_functions();
    return kOk;
}

// Slot 1 is closed only if slot 0 closed well. The error is cleared first so that the crash which
// ends every shutdown carries 0 after an orderly one and the closing's own failure otherwise.
void rm_internal_shutdown() {
    tm_global_error = 0;
    if (deactivate_log(0)) deactivate_log(1);
    rm_crash(tm_global_error);
}

// Finishes a crash and does nothing in any other state, so a repeated call is harmless. The cache
// is discarded and not flushed, because nothing may be written any more; slots and buffers go
// last.
void rm_internal_crash() {
    if (rm_state != 2) return;
    rm_state = 0;
    remove_idle_functions();
    terminate_archive_activity();
    drop_log_holds();
    no_db_recovered();
    stop_async_checkpoint();
    kill_all();
    res_db_close();
    discard_cache();
    ds_close();
    clear_slots();
    free_buffers();
    raise_service_flags(kFlagTmStopped);
}

// The dumps come first because they can still bring a waiter's commit to disk. An orderly stop
// arrives with code 0, which would tell an unwritten commit that it succeeded, so kLogFileIoError
// takes its place.
void rm_crash_log(ResultCode code) {
    dump_log(1);
    dump_log(0);
    remove_idle_functions();
    answer_commit_waiters(code != 0 ? code : kLogFileIoError);
}

// Both buffers are allocated before either is used, so a failure leaves the slots with their old
// buffers and sizes. Buffers from an earlier prepare that was never finished are freed first.
ResultCode log_prepare_buffers(uint32_t size) {
    log_finish_buffers(0);
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (flush_log(slot) != 0) return kLogFileIoError;
    }
    for (int slot = 0; slot < kLogSlots; ++slot) {
        prepared[slot] = static_cast<uint8_t*>(sql_malloc(static_cast<size_t>(size) + 2));
        if (prepared[slot] == nullptr) {
            log_finish_buffers(0);
            return kTransNoMemory;
        }
    }
    prepared_size = size;
    return kOk;
}

// With install 0 this only frees what was prepared, and with nothing prepared it does nothing. If
// the flush fails the slot keeps its old buffer, with the unwritten records in it, and the new one
// is freed.
void log_finish_buffers(int install) {
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (prepared[slot] == nullptr) continue;
        // Records placed since the prepare are flushed before the buffers change.
        if (install && log_file != nullptr && flush_log(slot) == 0) {
            sql_free(log_file[slot].buffer);
            log_file[slot].buffer = prepared[slot];
            log_file[slot].buffer_size = static_cast<int32_t>(prepared_size);
        } else {
            sql_free(prepared[slot]);
        }
        prepared[slot] = nullptr;
    }
}

}  // namespace qx
