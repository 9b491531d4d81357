#include "dal/process/process_lifecycle.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/files/work_files.h"
#include "common/hooks/absent_services.h"
#include "common/process/ticks_and_wait.h"
#include "dal/api/api_trace_log.h"
#include "dal/api/embedding_api.h"
#include "dal/objects/garbage_collector.h"
#include "dal/objects/system_classes.h"
#include "dal/process/deferred_frees.h"
#include "dal/process/session_reset.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/settings/session_settings.h"
#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/names/database_alias.h"
#include "dal/output/output_queue.h"
#include "dal/output/print_controls.h"
#include "dal/program/program.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/value_stack.h"
#include "values/client_blob_store.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

// The live formats copy a running process's pieces; those of a process that goes are
// forgotten there, so cc never points at freed formats.
void forget_in_cc(const ConversionControl* formats) {
    if (formats->date_picture != nullptr && cc.date_picture == formats->date_picture) {
        cc.date_picture = nullptr;
        cc.date_layout = {};
    }
    if (formats->month_names[0] != nullptr && cc.month_names[0] == formats->month_names[0]) {
        std::memset(cc.month_names, 0, sizeof cc.month_names);
        cc.longest_month_name = 0;
    }
    if (formats->day_names[0] != nullptr && cc.day_names[0] == formats->day_names[0]) {
        std::memset(cc.day_names, 0, sizeof cc.day_names);
        cc.longest_day_name = 0;
    }
    if (formats->time_picture != nullptr && cc.time_picture == formats->time_picture) {
        cc.time_picture = nullptr;
        cc.time_layout = {};
        cc.time_uses_ampm = 0;
    }
    if (formats->am_designator != nullptr && cc.am_designator == formats->am_designator) {
        cc.am_designator = cc.pm_designator = nullptr;
        cc.longest_designator = 0;
    }
    if (formats->datetime_picture != nullptr && cc.datetime_picture == formats->datetime_picture) {
        cc.datetime_picture = nullptr;
        cc.datetime_layout = {};
        cc.datetime_uses_ampm = 0;
    }
    if (formats->charset != nullptr && cc.charset == formats->charset) cc.charset = nullptr;
    if (formats->collation != nullptr && cc.collation == formats->collation) cc.collation = nullptr;
}

void free_formats(ConversionControl* formats) {
    forget_in_cc(formats);
    free_date_format(formats);
    free_date_month(formats);
    free_date_day(formats);
    free_time_format(formats);
    free_time_ampm(formats);
    free_datetime_format(formats);
    free_dec_format(formats);
    free_money_format(formats);
    free_cc_charset(formats);
    // The process's collation sequence is its own heap record ($unicodemap).
    if (formats->collation != nullptr) {
        Uni_CloseSequence(formats->collation);
        sql_free(formats->collation);
        formats->collation = nullptr;
    }
}

// The files the program left open.
void close_process_files(DalProcess* p) {
    for (WorkFile*& file : p->files) {
        if (file == nullptr) continue;
        wio_set_error(file, nullptr, nullptr);  // a failed last write raises nothing here
        wio_close_file(file);
        wio_delete(file);
        file = nullptr;
    }
}

}  // namespace

int16_t create_current_process(int16_t slot) {
    auto* p = static_cast<DalProcess*>(alloc_memory(sizeof(DalProcess)));
    if (p == nullptr) return kOutOfMemory;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->slot = slot;
    p->state = kProcessIdle;
    p->creation_time = get_ticks();
    p->bucket_limit = kFirstBucketLimit;
    p->run_flags = kRunStopOnOutput | kRunStopWhileWaiting;
    p->settings.setting3 = kDefaultSetting3;
    p->settings.flag_byte = kFlagByteAtCreation;
    set_conversion_control_dflts(&p->formats);
    // The client's blob reader and concatenation; none without a client.
    if (ClientBlobStorePoint::current().blob_reader != nullptr) p->formats.blob_reader = get_client_blob_data;
    if (ClientBlobStorePoint::current().blob_concat != nullptr) p->formats.blob_concat = blob_add;
    vm::printctl_0(p);
    DalProcess* previous = current.process;
    current.process = p;
    vm::veskctl_0();
    p->globals = vm::create_symbol_directory();
    bool made = p->globals != nullptr;
    if (made && global_access_count != 0) {
        p->global_access = static_cast<Symbol**>(calloc_memory(global_access_count, sizeof(Symbol*)));
        p->global_access_size = global_access_count;
        made = p->global_access != nullptr;
    }
    if (!made) {
        free_current_process();
        current.process = previous;
        return kOutOfMemory;
    }
    // Nothing raised while the record was made belongs to the new session.
    free_session_result(&p->result);
    p->result = SessionResult{};
    return kOk;
}

void free_current_process() {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    close_process_files(p);
    close_connections();
    vm::free_database_aliases(p);
    cl_reset(p);
    current.process = p;
    // The finalize methods of what goes with the process run while all its globals
    // are there; none runs in it afterwards, so nothing below looks a global up.
    vm::finalize_process_objects(p);
    current.process = p;
    p->ending = 1;
    vm::release_print_controls(p);
    free_program(p->api_program);
    p->api_program = nullptr;
    set_null_system_pointers();
    p->system = SystemPointers{};
    p->cursor_symbol = nullptr;
    p->errorstack_symbol = nullptr;
    // Detached first: a lookup meanwhile finds no global rather than a freed one.
    SymbolDirectory* globals = p->globals;
    p->globals = nullptr;
    vm::drop_symbol_directory(globals);
    vm::empty_value_stack();
    while (vm::pop_symbol_stack(nullptr) != 0) continue;
    // What the process held is let go; a collection frees the cycles among it (their
    // finalize methods ran above).
    vm::delete_system_objects();
    current.process = p;
    vm::collect_garbage(1);
    current.process = p;
    vm::drop_all_output();
    while (vm::pop_symbol_stack(nullptr) != 0) continue;
    free_memory(p->call_stack);
    p->call_stack = nullptr;
    vm::empty_value_stack();
    free_session_result(&p->result);
    vm::service_free_later(p);
    free_formats(&p->formats);
    free_all_da_cursors();
    free_memory(p->global_access);
    clear_output_callback(p, 1);
    api::log_exit();
    explicit_bzero(p->password, sizeof p->password);
    free_memory(p);
    current.process = nullptr;
}

}  // namespace qx
