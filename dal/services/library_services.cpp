/*
 * Passes the runtime's calls on the built-in library through one table of function pointers shared
 * by the whole process. Until a library registers, the defaults report success, return null or do
 * nothing, except format, which raises an error. Registration replaces the whole table and fills
 * its null members from the defaults, so the qx::vm functions call through it untested.
 */
#include "dal/services/library_services.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"

namespace qx {

namespace {

NativeFunction no_function(const char*) {
    return nullptr;
}

SystemHook no_hook(const char*) {
    return nullptr;
}

// Serves three start-up members; 0 is their success code, so start-up goes on without a library.
int16_t started() {
    return 0;
}

void nothing() {}

int16_t no_plugin_session(DalProcess*) {
    return 0;
}

void no_plugin_close(DalProcess*) {}

void no_plugin_objects(DalProcess*) {}

Program* no_program() {
    return nullptr;
}

Literal* no_format(LiteralListNode* values) {
    // The callee owns the list even when it fails, so returning without this would leak it.
    free_literal_list(values);
    vm::i_error(kFunctionNotImplemented);
    return nullptr;
}

// Every member needs a function here. One left out would be null in the fallback too, so
// keep_default could not repair it and its qx::vm function would call a null pointer.
DalLibraryServices defaults() {
    DalLibraryServices d;
    d.find_system_method = no_function;
    d.find_system_function = no_hook;
    d.strm_init = started;
    d.strm_exit = nothing;
    d.declare_system_symbols = started;
    d.setup_system_pointers = nothing;
    d.set_null_system_pointers = nothing;
    d.init_native_plugins = started;
    d.exit_native_plugins = nothing;
    d.open_plugin_sessions = no_plugin_session;
    d.close_plugin_sessions = no_plugin_close;
    d.reach_plugin_objects = no_plugin_objects;
    d.plugin_program = no_program;
    d.format = no_format;
    return d;
}

// Has to stay above services, which copies it: objects in one file are initialized in the order of
// their definitions.
const DalLibraryServices kDefaults = defaults();

DalLibraryServices services = kDefaults;

// A template because the members have different function pointer types; member and fallback must
// agree on F, so a mismatched pair does not compile.
template <class F>
void keep_default(F* member, F fallback) {
    if (*member == nullptr) *member = fallback;
}

}  // namespace

void register_dal_library_services(const DalLibraryServices& registered) {
    // Nothing of an earlier registration survives. If one table sets format and a later one sets
    // only strm_init, format is no_format again.
    services = registered;
    const DalLibraryServices& d = kDefaults;
    keep_default(&services.find_system_method, d.find_system_method);
    keep_default(&services.find_system_function, d.find_system_function);
    keep_default(&services.strm_init, d.strm_init);
    keep_default(&services.strm_exit, d.strm_exit);
    keep_default(&services.declare_system_symbols, d.declare_system_symbols);
    keep_default(&services.setup_system_pointers, d.setup_system_pointers);
    keep_default(&services.set_null_system_pointers, d.set_null_system_pointers);
    keep_default(&services.init_native_plugins, d.init_native_plugins);
    keep_default(&services.exit_native_plugins, d.exit_native_plugins);
    keep_default(&services.open_plugin_sessions, d.open_plugin_sessions);
    keep_default(&services.close_plugin_sessions, d.close_plugin_sessions);
    keep_default(&services.reach_plugin_objects, d.reach_plugin_objects);
    keep_default(&services.plugin_program, d.plugin_program);
    keep_default(&services.format, d.format);
}

void unregister_dal_library_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

NativeFunction find_system_method(const char* name) {
    return services.find_system_method(name);
}

SystemHook find_system_function(const char* name) {
    return services.find_system_function(name);
}

int16_t strm_init() {
    return services.strm_init();
}

void strm_exit() {
    services.strm_exit();
}

int16_t declare_system_symbols() {
    return services.declare_system_symbols();
}

void setup_system_pointers() {
    services.setup_system_pointers();
}

void set_null_system_pointers() {
    services.set_null_system_pointers();
}

int16_t init_native_plugins() {
    return services.init_native_plugins();
}

void exit_native_plugins() {
    services.exit_native_plugins();
}

int16_t open_plugin_sessions(DalProcess* process) {
    return services.open_plugin_sessions(process);
}

void close_plugin_sessions(DalProcess* process) {
    services.close_plugin_sessions(process);
}

void reach_plugin_objects(DalProcess* process) {
    services.reach_plugin_objects(process);
}

Program* plugin_program() {
    return services.plugin_program();
}

Literal* format(LiteralListNode* values) {
    // The list is gone after this call whether or not a literal comes back, so callers must not
    // free it.
    return services.format(values);
}

}  // namespace qx::vm
