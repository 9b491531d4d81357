#include "trans/hooks/server_services.h"

#include "common/base/result_code.h"

namespace qx {

namespace {

BackgroundProcessServices processes{};
NameRegistryServices names{};
IdleFunctionServices idle{};
ServerGlobalServices global{};
ServerProcessServices server_processes{};
ServerAdminServices admin{};

// The checkpoint marker this layer keeps while no data server registers its own.
uint32_t own_checkpoint_marker = kCheckpointMarkerIdle;

}  // namespace

// ---- Background processes ---------------------------------------------------

void register_background_processes(const BackgroundProcessServices& services) {
    processes = services;
}
void unregister_background_processes() {
    processes = BackgroundProcessServices{};
}

void* create_process(int kind, int32_t data_size, int32_t extra_bytes, ProcessStartFn start,
                     ProcessStartFn end, void** data, int32_t arena_size, ResultCode* error) {
    if (processes.create_process == nullptr) {
        if (data != nullptr) *data = nullptr;
        if (error != nullptr) *error = kTransNoMemory;
        return nullptr;
    }
    return processes.create_process(kind, data_size, extra_bytes, start, end, data, arena_size,
                                    error);
}

ResultCode start_process(int32_t id) {
    return processes.start_process ? processes.start_process(id) : kBadCursorId;
}
ResultCode kill_process(int32_t id) {
    return processes.kill_process ? processes.kill_process(id) : kBadCursorId;
}
ResultCode wake_process(int32_t id) {
    return processes.wake_process ? processes.wake_process(id) : kBadCursorId;
}
ResultCode sleep_process() {
    return processes.sleep_process ? processes.sleep_process() : kBadCursorId;
}
ResultCode wait_process(int32_t id) {
    return processes.wait_process ? processes.wait_process(id) : kBadCursorId;
}

void* process_context(int32_t id, ResultCode* error) {
    if (processes.process_context == nullptr) {
        if (error != nullptr) *error = kBadCursorId;
        return nullptr;
    }
    return processes.process_context(id, error);
}

void* next_process(int32_t id) {
    return processes.next_process ? processes.next_process(id) : nullptr;
}

void* add_task(int32_t data_size, ProcessTaskFn function, ResultCode* error) {
    if (processes.add_task == nullptr) {
        if (error != nullptr) *error = kBadCursorId;
        return nullptr;
    }
    return processes.add_task(data_size, function, error);
}

ResultCode set_task(int number) {
    return processes.set_task ? processes.set_task(number) : kBadCursorId;
}

void* process_memory(int32_t size, ResultCode* error) {
    if (processes.process_memory == nullptr) {
        if (error != nullptr) *error = kBadCursorId;
        return nullptr;
    }
    return processes.process_memory(size, error);
}

void* create_resource(int32_t size, ResourceDestructor destructor, ResultCode* error) {
    if (processes.create_resource == nullptr) {
        if (error != nullptr) *error = kBadCursorId;
        return nullptr;
    }
    return processes.create_resource(size, destructor, error);
}

int execute_processes() {
    return processes.execute_processes ? processes.execute_processes() : 0;
}

// ---- Name registry ------------------------------------------------------------

void register_name_registry(const NameRegistryServices& services) {
    names = services;
}

void unregister_name_registry() {
    names = NameRegistryServices{};
}

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size) {
    if (size > 0) {
        name[0] = '\0';
    }
    if (names.get_name == nullptr) {
        return kUnknownDatabaseObject;
    }
    ResultCode code = names.get_name(kind, id, sub_id, name, size);
    if (code != 0 && size > 0) {
        name[0] = '\0';
    }
    return code;
}

ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id) {
    *id = 0;
    if (sub_id != nullptr) {
        *sub_id = 0;
    }
    if (names.get_id == nullptr) {
        return kUnknownDatabaseObject;
    }
    ResultCode code = names.get_id(kind, name, id, sub_id);
    if (code != 0) {
        *id = 0;
    }
    return code;
}

ResultCode dsdb_store_id_name(int kind, int32_t id, int32_t sub_id, const char* name) {
    return names.store_id_name ? names.store_id_name(kind, id, sub_id, name)
                               : kUnknownDatabaseObject;
}

ResultCode dsdb_delete(int kind, int32_t id, int32_t sub_id) {
    return names.remove ? names.remove(kind, id, sub_id) : kOk;
}

// ---- Idle functions -------------------------------------------------------------

void register_idle_functions(const IdleFunctionServices& services) {
    idle = services;
}
void unregister_idle_functions() {
    idle = IdleFunctionServices{};
}
int AddIdleFunv(IdleFunction function) {
    return idle.add ? idle.add(function) : -1;
}
void RemoveIdleFunv(IdleFunction function) {
    if (idle.remove) idle.remove(function);
}

// ---- Global record ----------------------------------------------------------------

void register_server_global(const ServerGlobalServices& services) {
    global = services;
}
void unregister_server_global() {
    global = ServerGlobalServices{};
    own_checkpoint_marker = kCheckpointMarkerIdle;
}

const char* get_server_name() {
    const char* name = global.server_name ? global.server_name() : nullptr;
    return name != nullptr ? name : "";
}

ServerProcess* current_server_process() {
    return global.current_process ? global.current_process() : nullptr;
}

void set_current_server_process(ServerProcess* process) {
    if (global.set_current_process) global.set_current_process(process);
}

bool time_slice_deadline(uint32_t* tick) {
    return global.slice_deadline ? global.slice_deadline(tick) : false;
}

uint32_t* checkpoint_marker() {
    uint32_t* marker = global.checkpoint_marker ? global.checkpoint_marker() : nullptr;
    return marker != nullptr ? marker : &own_checkpoint_marker;
}

// ---- Server processes ----------------------------------------------------------

void register_server_processes(const ServerProcessServices& services) {
    server_processes = services;
}
void unregister_server_processes() {
    server_processes = ServerProcessServices{};
}

ServerProcess* cursor_to_process(uint32_t handle) {
    return server_processes.cursor_to_process ? server_processes.cursor_to_process(handle)
                                              : nullptr;
}
uint32_t process_to_cursor(const ServerProcess* process) {
    return process != nullptr && server_processes.process_to_cursor ? server_processes.process_to_cursor(process) : 0;
}
ServerProcess* alloc_process_context() {
    return server_processes.alloc_context ? server_processes.alloc_context() : nullptr;
}
void free_process_context(ServerProcess* context) {
    if (context != nullptr && server_processes.free_context) server_processes.free_context(context);
}
ServerProcess* pp_program_to_process(int32_t process_id) {
    return server_processes.pp_program_to_process
               ? server_processes.pp_program_to_process(process_id)
               : nullptr;
}
const char* statement_name(int statement_code) {
    return server_processes.statement_name ? server_processes.statement_name(statement_code)
                                           : nullptr;
}
void LogConnection(ServerProcess* process) {
    if (server_processes.log_connection) server_processes.log_connection(process);
}
int64_t server_process_field(const ServerProcess* process, ServerProcessField field) {
    if (process == nullptr || server_processes.get_field == nullptr) return 0;
    return server_processes.get_field(process, field);
}
void set_server_process_field(ServerProcess* process, ServerProcessField field, int64_t value) {
    if (process != nullptr && server_processes.set_field) {
        server_processes.set_field(process, field, value);
    }
}

// ---- Server transactions, names, locations, logs ----------------------------------

void register_server_admin(const ServerAdminServices& services) {
    admin = services;
}
void unregister_server_admin() {
    admin = ServerAdminServices{};
}

ResultCode begin_server_trans(ServerProcess* process) {
    return admin.begin_server_trans ? admin.begin_server_trans(process) : kServerNotInitialized;
}
ResultCode end_server_trans(ServerProcess* process, ResultCode code) {
    return admin.end_server_trans ? admin.end_server_trans(process, code) : kServerNotInitialized;
}
ResultCode declare_names(int32_t database, const char* name, const char* path) {
    return admin.declare_names ? admin.declare_names(database, name, path) : kServerNotInitialized;
}
ResultCode declare_locations(int32_t database, int32_t group, int purpose, const char* data_folder,
                             const char* index_folder, const char* blob_folder, int32_t* devices,
                             int32_t creator) {
    return admin.declare_locations
               ? admin.declare_locations(database, group, purpose, data_folder, index_folder,
                                         blob_folder, devices, creator)
               : kServerNotInitialized;
}
ResultCode undeclare_locations(int32_t database, int32_t group, int purpose,
                               const int32_t* devices) {
    return admin.undeclare_locations ? admin.undeclare_locations(database, group, purpose, devices)
                                     : kServerNotInitialized;
}
ResultCode store_db_locations(int32_t database, int32_t group, int purpose) {
    return admin.store_db_locations ? admin.store_db_locations(database, group, purpose)
                                    : kServerNotInitialized;
}
ResultCode load_db_locations(int32_t count_shifted, const int32_t* pairs,
                             int32_t* highest_partition) {
    return admin.load_db_locations
               ? admin.load_db_locations(count_shifted, pairs, highest_partition)
               : kServerNotInitialized;
}
ResultCode create_host_fs_device(int32_t* device, const char* name, const char* path, int* created,
                                 int flag) {
    if (created != nullptr) *created = 0;
    return admin.create_host_fs_device
               ? admin.create_host_fs_device(device, name, path, created, flag)
               : kServerNotInitialized;
}
ResultCode locate_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                             int32_t* position) {
    return admin.locate_online_log
               ? admin.locate_online_log(restart_id, log_number, fdb, position)
               : kServerNotInitialized;
}
ResultCode locate_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb) {
    return admin.locate_offline_log ? admin.locate_offline_log(entry, fdb) : kServerNotInitialized;
}

}  // namespace qx
