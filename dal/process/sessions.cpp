/*
 * Builds a session step by step on a process slot and tears it down again, starting the shared
 * runtime with the first session and stopping it with the last. Creation switches the interpreter
 * context to the new process, fills it from the clone, connects it, runs the plug-in and clone
 * programs and then the startup file, and gives the caller its context back. A step that fails
 * before the process exists is written straight to global_session; a later error is moved there
 * before the process is freed.
 */
#include "dal/process/sessions.h"

#include <cstdio>
#include <cstring>

#include "common/base/product_mutex.h"
#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "common/hooks/settings_access.h"
#include "common/memory/small_objects.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/control_files.h"
#include "common/text/case_compare.h"
#include "common/text/option_strings.h"
#include "comms/options/server_details.h"
#include "dal/compiler/framework.h"
#include "dal/execute/execute_file.h"
#include "dal/process/clone.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_lifecycle.h"
#include "dal/process/process_runs.h"
#include "dal/process/process_table.h"
#include "dal/process/product_lock.h"
#include "dal/process/runtime.h"
#include "dal/program/program.h"
#include "dal/scheduler/time_slices.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/settings/session_settings.h"
#include "dal/symbols/global_access.h"

namespace qx {

namespace {

constexpr char kStartupFile[] = "<< Startup File >>";
constexpr char kLocalServerName[] = "QuarlindeHost";
constexpr size_t kOptionsMax = 255;
constexpr size_t kDatabaseOptionMax = 49;

const char* given(const char* text) {
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// The value of a two-letter option into the buffer; false when absent or empty.
bool option_value(const char* options, const char* name, char* buffer, size_t size) {
    return options != nullptr &&
           parse_conn_str(options, name[0], name[1], static_cast<int>(size), buffer) == 1;
}

// Setting 8 bit 0x08: a server name becomes an identifier (letters, digits, "_").
void make_identifier(char* name) {
    for (char* c = name; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
        const bool digit = u >= '0' && u <= '9';
        // A digit is kept except in first place, so "9-srv.x" becomes "__srv_x".
        if (!letter && !(digit && c != name)) *c = '_';
    }
}

void* allocate_details(size_t size) {
    return alloc_memory(size);
}
void* reallocate_details(void* block, size_t size) {
    return realloc_memory(block, size);
}
void release_details(void* block) {
    free_memory(block);
}

void null_system_value(Literal* value) {
    if (value != nullptr) value->count_word |= kLiteralNull;
}

// The runtime goes with its last session (rule 1).
void stop_runtime_when_unused() {
    // To be called after the leaving session has been freed, since the count decides alone. The
    // clone is deleted while the runtime is still up.
    if (processes_in_use != 0) return;
    delete_clone_process();
    global_access_count = 0;
    shutdown_client();
}

// A failure the process's record does not hold yet is written there first, so that
// global_session always tells why the creation failed.
void record_failure(DalProcess* p, int16_t code, int16_t error_class) {
    // A record with the same code is left alone, since it may hold items and an error text that
    // register_error would wipe.
    if (p->result.error_flag && p->result.error == code) return;
    const InterpreterContext saved = current;
    current.process = p;
    register_error(code, 0, "", 0, error_class, nullptr, nullptr);
    current = saved;
}

// A failure before any process exists.
void record_global_failure(int16_t code, int16_t error_class) {
    if (global_session.error_flag && global_session.error == code) return;
    // Written directly and not through register_error, which would store into the caller's process
    // if one is running. The text is freed first because the assignment below overwrites the
    // pointer to it.
    free_session_result(&global_session);
    global_session = SessionResult{};
    global_session.error = code;
    global_session.secondary = 0;
    global_session.error_flag = code < 0 ? 1 : 0;
    global_session.error_class = error_class;
}

// Rule 2.
void fail_session(DalProcess* p, int16_t code, int16_t error_class) {
    record_failure(p, code, error_class);
    // free_current_process works on the current context, so p is made current first. The error is
    // moved out and the slot number read while p still exists. The context is not restored here;
    // cl_create does that after the call.
    current.process = p;
    make_error_global(&p->result);
    const int16_t slot = p->slot;
    free_current_process();
    vm::free_slot(slot);
    stop_runtime_when_unused();
}

}  // namespace

int16_t connect_current_process(const char* user, const char* password, const char* options,
                                const char* server, int16_t* error_class) {
    DalProcess* p = current.process;
    user = given(user);
    server = given(server);
    // Marked null before anything else, so a return without a connection leaves these system
    // values null.
    null_system_value(p->system.connid);
    null_system_value(p->system.logintime);
    null_system_value(p->system.user);
    char stored[kOptionsMax + 1] = "";
    // The caller's options are stored before the given ones may replace them, so the setting holds
    // what was passed in.
    if ((global_settings & kGlobalStoreOptions) && given(options) != nullptr)
        put_setting_text(kItemStoredConnection, options);
    if (global_settings & kGlobalGivenOptions) {
        // The caller's options are dropped even when the setting is absent; the options are then
        // empty. The buffer lives in the function's outer scope because options points into it
        // until the end.
        if (!setting_text(kItemGivenConnection, stored, sizeof stored)) stored[0] = '\0';
        options = stored;
    }
    if (user != nullptr) {
        if (password != nullptr) std::snprintf(p->password, sizeof p->password, "%s", password);
        // A server that matches the configured local name, ignoring case, succeeds without a
        // connection being opened; the password has been kept by then.
        if (server != nullptr && (p->settings.setting8 & kSettingLocalServerSkipped)) {
            char local[kObjectNameSize];
            if (!setting_text(kItemDirectServer, local, sizeof local))
                std::snprintf(local, sizeof local, "%s", kLocalServerName);
            if (strcicmp(server, local) == 0) return kOk;
        }
        // With setting 12 at 2 the options reach neither open_connection nor
        // open_default_database, so no default database is opened either.
        const char* passed = p->settings.setting12 == 2 ? nullptr : given(options);
        int16_t code = open_connection(user, password, server, passed, error_class);
        if (code != kOk) return code;
        const int32_t opened = open_default_database(passed);
        // The low half is the error code: -10112 appears there as 0xD880 and the cast turns it
        // back into -10112. The secondary code is dropped here but stays in the process's record.
        return static_cast<int16_t>(opened & 0xFFFF);
    }
    if (server == nullptr) return kOk;
    // The login record is made from the server name; its definition says whether a
    // database is to be opened, which needs a user.
    ServerDetailsRequest request{};
    std::snprintf(request.name, sizeof request.name, "%s", server);
    if (p->settings.setting8 & kSettingServerIdentifiers) make_identifier(request.name);
    // The details text is allocated through these callbacks, so release_details below frees it
    // with the matching allocator.
    request.allocate = allocate_details;
    request.reallocate = reallocate_details;
    request.release = release_details;
    char* details = get_server_details(given(options) != nullptr ? options : "", &request);
    if (details == nullptr) return kOk;
    char database[kDatabaseOptionMax + 1];
    const bool names_database = option_value(details, "db", database, sizeof database);
    release_details(details);
    return names_database ? kUserNameRequired : kOk;
}

int32_t open_default_database(const char* options) {
    char database[kDatabaseOptionMax + 1];
    if (!option_value(options, "db", database, sizeof database)) return kOk;
    DalProcess* p = current.process;
    // The fixed part takes 34 characters and the name at most 49, so 83 characters and the
    // terminator fit into the 114 bytes.
    char text[sizeof database + 64];
    std::snprintf(text, sizeof text, "open database '%s' alias default_db;", database);
    Program* program = create_program("open_default_database()", -1, 1);
    if (program == nullptr) return kOutOfMemory;
    if (send_text(p, program, text, -1, 0) != kOk || !compile_program(p, program, 0)) {
        free_program(program);
        // A failure that stored no error of its own is reported as out of memory, so the caller
        // does not take it for success.
        return make_result(p->result.error != 0 ? p->result.error : kOutOfMemory,
                           p->result.secondary);
    }
    // The results of these calls are not returned; what went wrong in them shows only through
    // error_flag below.
    if (vm::push_executable(program, 0) && vm::start_running()) run_and_buffer_output(p);
    if (!p->result.error_flag) return kOk;
    return make_result(p->result.error, p->result.secondary);
}

int16_t cl_create(int32_t* slot_out, const char* user, const char* password, const char* options,
                  const char* server, int16_t* error_class) {
    int16_t ignored_class = 0;
    if (error_class == nullptr) error_class = &ignored_class;
    *error_class = kErrorClassClient;
    const InterpreterContext saved = current;
    // Both tests are needed: a clone that is present means the runtime is already up, even while
    // no session is counted.
    if (processes_in_use == 0 && proc_clone.process == nullptr) {
        char root[kMaxPath];
        // The search root is set before startup_client reads its first settings.
        if (option_value(options, "rd", root, sizeof root)) set_search_root(root);
        int16_t code = startup_client();
        if (code != kOk) {
            record_global_failure(code, *error_class);
            return code;
        }
        code = create_clone_process(user, password, options, server, error_class);
        current = saved;
        if (code != kOk) {
            record_global_failure(code, *error_class);
            global_access_count = 0;
            shutdown_client();
            return code;
        }
    }
    const bool system = user != nullptr && strcicmp(user, "system") == 0;
    const int32_t slot = vm::alloc_slot(system);
    if (slot < 0) {
        // A negative slot is itself the error code. No process has been made, so only the global
        // record can take it.
        record_global_failure(static_cast<int16_t>(slot), *error_class);
        stop_runtime_when_unused();
        current = saved;
        return static_cast<int16_t>(slot);
    }
    int16_t code = create_current_process(static_cast<int16_t>(slot));
    if (code != kOk) {
        record_global_failure(code, *error_class);
        stop_runtime_when_unused();
        current = saved;
        return code;
    }
    DalProcess* p = current.process;
    // From here on the session is in the table and counted, so failures go through fail_session,
    // which frees process and slot together.
    process[slot] = p;
    ++processes_in_use;
    code = copy_clone_symbols();
    if (code == kOk) {
        // Has to come before connecting, which marks literals reached through p->system as null.
        setup_system_pointers();
        code = connect_current_process(user, password, options, server, error_class);
    }
    if (code == kOk) code = open_plugin_sessions(p);
    if (code == kOk) {
        run_plugin_programs(p);
        code = submit_clone_program();
    }
    // run_plugin_programs hands no result back, so an error left in the record is picked up here.
    // A positive code leaves error_flag at 0 and does not fail the creation.
    if (code == kOk && p->result.error_flag) code = p->result.error;
    if (code != kOk) {
        fail_session(p, code, *error_class);
        current = saved;
        return code;
    }
    // The session counts as created from here on: neither an error in the startup file nor a lack
    // of memory for its name changes the result.
    Literal* startup = new_varchar_literal(kStartupFile, -1);
    if (startup != nullptr && vm::execute_file(startup, nullptr, 0) && vm::start_running())
        cl_run_to_block(slot);
    current = saved;
    *slot_out = slot;
    return kOk;
}

int16_t cl_kill(int32_t slot) {
    DalProcess* p = process_at(slot);
    // An empty or out-of-range slot counts as success, unlike in the query functions below, which
    // return kBadSessionId.
    if (p == nullptr) return kOk;
    const InterpreterContext saved = current;
    close_plugin_sessions(p);
    // Freeing works on the current context, so it is emptied of the caller's run before the dying
    // process is put in.
    current = InterpreterContext{};
    current.process = p;
    free_current_process();
    vm::free_slot(static_cast<int16_t>(slot));
    // A caller that kills its own session gets an empty context, because the saved one points to
    // the freed process.
    current = saved.process == p ? InterpreterContext{} : saved;
    stop_runtime_when_unused();
    return kOk;
}

int16_t cl_user_name(int32_t slot, char* buffer, size_t size) {
    // Emptied before the slot is checked, so the caller finds a terminated text even with
    // kBadSessionId.
    if (size > 0) buffer[0] = '\0';
    DalProcess* p = process_at(slot);
    if (p == nullptr) return kBadSessionId;
    char host[kObjectNameSize] = "";
    connection_names(p, buffer, size, host, sizeof host);
    return kOk;
}

int16_t cl_host_name(int32_t slot, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    DalProcess* p = process_at(slot);
    if (p == nullptr) return kBadSessionId;
    char user[kObjectNameSize] = "";
    connection_names(p, user, sizeof user, buffer, size);
    return kOk;
}

int16_t cl_network(int32_t slot, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    return process_at(slot) != nullptr ? kOk : kBadSessionId;
}

int16_t cl_create_time(int32_t slot, uint32_t* ticks) {
    const DalProcess* p = process_at(slot);
    if (p == nullptr) return kBadSessionId;
    *ticks = p->creation_time;
    return kOk;
}

int32_t cl_version() {
    return kClientVersion;
}

// The caller must hold the product lock and holds it again on return. The in-use flag changes only
// under the lock: cleared before the release and set after the lock is taken back. The busy flag
// must stay valid memory throughout, as it is read again after each round.
void wait_on_session(const volatile int32_t* busy) {
    while (*busy != 0) {
        lib_is_in_use = 0;
        unlock_qxmutex();
        free_cpu();
        lock_qxmutex();
        lib_is_in_use = 1;
    }
}

}  // namespace qx
