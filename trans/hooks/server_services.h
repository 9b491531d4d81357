// Registration points through which the transaction system reaches the data server
// (a higher layer): its background processes, name registry, idle functions, global
// record, server processes, server transactions and location declarations.
//
// Each group is a `struct XServices` registered with `register_X` and removed with
// `unregister_X`. Until something registers, and after unregistering, every call
// answers the default written beside its group; no call ever reaches a null pointer.
// A partly filled record is allowed: a null member answers its default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct FileDescriptorBlock;
struct DeviceDescriptor;
struct ServerProcess;  // opaque: the data server's record of one statement's work

// ---- Background processes ---------------------------------------------------
// Defaults: create_process fails with kTransNoMemory (-12589), execute_processes
// answers 0 (nothing ready), every other call kBadCursorId (-12480) or null.

// Called at a process's first turn (task word 0) and at its end (task word 0xFFFF);
// a non-zero result of the first call names the first task.
using ProcessStartFn = int (*)(void* block, int32_t* task_word);
// One step of a task: 0 keeps the task, a task number selects it, anything else
// ends the process at its next turn.
using ProcessTaskFn = int (*)(void* block, void* data);
using ResourceDestructor = void (*)(void* data);

// A process block: i32 id at 0, u16 kind at 4, i16 result at 6 (the code the process
// ends with, handed to a waiter; a waiter of a process that failed is ended with it),
// then the creator's data.
inline constexpr int kProcessBlockHeader = 8;
inline int32_t process_block_id(const void* block) {
    int32_t id = 0;
    __builtin_memcpy(&id, block, sizeof(id));
    return id;
}
inline int16_t& process_block_result(void* block) {
    return *reinterpret_cast<int16_t*>(static_cast<char*>(block) + 6);
}
template <typename T>
T* process_block_data(void* block) {
    return reinterpret_cast<T*>(static_cast<char*>(block) + kProcessBlockHeader);
}

struct BackgroundProcessServices {
    void* (*create_process)(int kind, int32_t data_size, int32_t extra_bytes, ProcessStartFn start,
                            ProcessStartFn end, void** data, int32_t arena_size,
                            ResultCode* error) = nullptr;
    ResultCode (*start_process)(int32_t id) = nullptr;
    ResultCode (*kill_process)(int32_t id) = nullptr;
    ResultCode (*wake_process)(int32_t id) = nullptr;
    ResultCode (*sleep_process)() = nullptr;
    ResultCode (*wait_process)(int32_t id) = nullptr;
    void* (*process_context)(int32_t id, ResultCode* error) = nullptr;
    void* (*next_process)(int32_t id) = nullptr;
    void* (*add_task)(int32_t data_size, ProcessTaskFn function, ResultCode* error) = nullptr;
    ResultCode (*set_task)(int number) = nullptr;
    void* (*process_memory)(int32_t size, ResultCode* error) = nullptr;
    void* (*create_resource)(int32_t size, ResourceDestructor destructor,
                             ResultCode* error) = nullptr;
    int (*execute_processes)() = nullptr;
};

void register_background_processes(const BackgroundProcessServices& services);
void unregister_background_processes();

void* create_process(int kind, int32_t data_size, int32_t extra_bytes, ProcessStartFn start,
                     ProcessStartFn end, void** data, int32_t arena_size, ResultCode* error);
ResultCode start_process(int32_t id);
ResultCode kill_process(int32_t id);
ResultCode wake_process(int32_t id);
// Acts on the executing process.
ResultCode sleep_process();
ResultCode wait_process(int32_t id);
void* process_context(int32_t id, ResultCode* error);
void* next_process(int32_t id);
void* add_task(int32_t data_size, ProcessTaskFn function, ResultCode* error);
ResultCode set_task(int number);
void* process_memory(int32_t size, ResultCode* error);
void* create_resource(int32_t size, ResourceDestructor destructor, ResultCode* error);
int execute_processes();

// ---- Name registry ------------------------------------------------------------
// Defaults: every name unknown: kUnknownDatabaseObject (-12034) with an empty name or
// id 0; storing fails with it too; deleting does nothing.

enum NameKind : int {
    kNameDatabase = 0,        // database name by database id
    kNameDatabaseFolder = 1,  // folder of the database by database id
    kNameBackup = 2,          // backup name by database id and backup number
    kNameDevice = 3,          // device name by device id
    kNameMedium = 4,          // medium name by device id and medium number
};

struct NameRegistryServices {
    // 0 with the name; an error with an empty name (36 when it does not fit).
    ResultCode (*get_name)(int kind, int32_t id, int32_t sub_id, char* name,
                           size_t size) = nullptr;
    // 0 with the id (and sub-id), or an error with id 0.
    ResultCode (*get_id)(int kind, const char* name, int32_t* id, int32_t* sub_id) = nullptr;
    ResultCode (*store_id_name)(int kind, int32_t id, int32_t sub_id, const char* name) = nullptr;
    ResultCode (*remove)(int kind, int32_t id, int32_t sub_id) = nullptr;
};

void register_name_registry(const NameRegistryServices& services);
void unregister_name_registry();

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size);
ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id);
ResultCode dsdb_store_id_name(int kind, int32_t id, int32_t sub_id, const char* name);
ResultCode dsdb_delete(int kind, int32_t id, int32_t sub_id);

// ---- Idle functions of the main loop ------------------------------------------
// Defaults: AddIdleFunv answers -1 and nothing ever runs; removing does nothing.

using IdleFunction = int (*)();

struct IdleFunctionServices {
    int (*add)(IdleFunction function) = nullptr;
    void (*remove)(IdleFunction function) = nullptr;
};

void register_idle_functions(const IdleFunctionServices& services);
void unregister_idle_functions();

int AddIdleFunv(IdleFunction function);
void RemoveIdleFunv(IdleFunction function);

// ---- The data server's global record ------------------------------------------
// Defaults: an empty server name, no current process, no time-slice deadline, and a
// checkpoint marker of this layer's own that starts at kCheckpointMarkerIdle.

inline constexpr uint32_t kCheckpointMarkerIdle = 767;  // slot byte 255: no transaction

struct ServerGlobalServices {
    const char* (*server_name)() = nullptr;
    ServerProcess* (*current_process)() = nullptr;
    void (*set_current_process)(ServerProcess* process) = nullptr;
    // True with the tick at which the current time slice ends.
    bool (*slice_deadline)(uint32_t* tick) = nullptr;
    uint32_t* (*checkpoint_marker)() = nullptr;
};

void register_server_global(const ServerGlobalServices& services);
void unregister_server_global();

// Static text; callers copy it.
const char* get_server_name();
ServerProcess* current_server_process();
void set_current_server_process(ServerProcess* process);
bool time_slice_deadline(uint32_t* tick);
uint32_t* checkpoint_marker();

// ---- Server processes ---------------------------------------------------------
// Defaults: no process for a handle and no handle for a process (0), no command
// program's process (0), no statement name (null), LogConnection writes nothing,
// fields read 0 and writes are dropped, no context can be made (null).

enum ServerProcessField : int {
    kSpTransaction = 0,       // current TransactionHandle (255: none)
    kSpOtherTransaction = 1,  // the user's TransactionHandle
    kSpUndoTransaction = 2,   // the undo TransactionHandle (255: none)
    kSpLogicalRoot = 3,       // root of the logical undo log: its index + 1, 0 none
    kSpSubTransaction = 4,    // sub-transaction number
    kSpFlags = 5,             // bit 3, bit 4: transaction begun by system_trans
    kSpError = 6,             // error code
    kSpWaitTime = 7,          // tm_begin's wait argument
    kSpAbortTime = 8,         // tm_begin's abort argument
    kSpNumber = 9,            // the process's number, as log lines show it
    kSpStatement = 10,        // the StatementCode of its statement
};

struct ServerProcessServices {
    ServerProcess* (*cursor_to_process)(uint32_t handle) = nullptr;
    uint32_t (*process_to_cursor)(const ServerProcess* process) = nullptr;
    // A zero-filled context of its own, its transactions 255 (work the transaction
    // system does as the current process, such as the SysLogs jobs); freed by
    // free_context.
    ServerProcess* (*alloc_context)() = nullptr;
    void (*free_context)(ServerProcess* context) = nullptr;
    ServerProcess* (*pp_program_to_process)(int32_t process_id) = nullptr;
    const char* (*statement_name)(int statement_code) = nullptr;
    void (*log_connection)(ServerProcess* process) = nullptr;
    int64_t (*get_field)(const ServerProcess* process, ServerProcessField field) = nullptr;
    void (*set_field)(ServerProcess* process, ServerProcessField field, int64_t value) = nullptr;
};

void register_server_processes(const ServerProcessServices& services);
void unregister_server_processes();

ServerProcess* cursor_to_process(uint32_t handle);
uint32_t process_to_cursor(const ServerProcess* process);
ServerProcess* alloc_process_context();
void free_process_context(ServerProcess* context);
ServerProcess* pp_program_to_process(int32_t process_id);
const char* statement_name(int statement_code);
void LogConnection(ServerProcess* process);
int64_t server_process_field(const ServerProcess* process, ServerProcessField field);
void set_server_process_field(ServerProcess* process, ServerProcessField field, int64_t value);

// ---- Server transactions, names, locations, logs --------------------------------
// Defaults: every call answers kServerNotInitialized (-12846).

struct LogHistoryEntry;

struct ServerAdminServices {
    ResultCode (*begin_server_trans)(ServerProcess* process) = nullptr;
    ResultCode (*end_server_trans)(ServerProcess* process, ResultCode code) = nullptr;
    ResultCode (*declare_names)(int32_t database, const char* name, const char* path) = nullptr;
    ResultCode (*declare_locations)(int32_t database, int32_t group, int purpose,
                                    const char* data_folder, const char* index_folder,
                                    const char* blob_folder, int32_t* devices,
                                    int32_t creator) = nullptr;
    ResultCode (*undeclare_locations)(int32_t database, int32_t group, int purpose,
                                      const int32_t* devices) = nullptr;
    ResultCode (*store_db_locations)(int32_t database, int32_t group, int purpose) = nullptr;
    ResultCode (*load_db_locations)(int32_t count_shifted, const int32_t* pairs,
                                    int32_t* highest_partition) = nullptr;
    ResultCode (*create_host_fs_device)(int32_t* device, const char* name, const char* path,
                                        int* created, int flag) = nullptr;
    ResultCode (*locate_online_log)(int32_t restart_id, int32_t log_number,
                                    FileDescriptorBlock* fdb, int32_t* position) = nullptr;
    ResultCode (*locate_offline_log)(const LogHistoryEntry* entry,
                                     FileDescriptorBlock* fdb) = nullptr;
};

void register_server_admin(const ServerAdminServices& services);
void unregister_server_admin();

ResultCode begin_server_trans(ServerProcess* process);
ResultCode end_server_trans(ServerProcess* process, ResultCode code);
ResultCode declare_names(int32_t database, const char* name, const char* path);
ResultCode declare_locations(int32_t database, int32_t group, int purpose, const char* data_folder,
                             const char* index_folder, const char* blob_folder, int32_t* devices,
                             int32_t creator);
ResultCode undeclare_locations(int32_t database, int32_t group, int purpose,
                               const int32_t* devices);
ResultCode store_db_locations(int32_t database, int32_t group, int purpose);
ResultCode load_db_locations(int32_t count_shifted, const int32_t* pairs,
                             int32_t* highest_partition);
ResultCode create_host_fs_device(int32_t* device, const char* name, const char* path, int* created,
                                 int flag);
ResultCode locate_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                             int32_t* position);
ResultCode locate_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb);

}  // namespace qx
