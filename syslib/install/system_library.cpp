/*
 * Fills a table of service functions with the library's own and registers it, so that the runtime
 * reaches the library through that table. The small adapters fit the library's functions to the
 * table: they supply the current process or its slot, turn a success flag into a result code, and
 * try the XML part first when a name is looked up. They keep no state of their own; where no
 * process is passed in, they read current.process at the time of the call.
 */
#include "syslib/install/system_library.h"

#include "common/base/result_code.h"
#include "dal/process/dal_process.h"
#include "dal/services/library_services.h"
#include "syslib/cursors/cursor_natives.h"
#include "syslib/format/format_function.h"
#include "syslib/plugins/native_plugins.h"
#include "syslib/plugins/plugin_queue.h"
#include "syslib/sockets/socket_class.h"
#include "syslib/streams/stream_layer.h"
#include "syslib/symbols/format_variables.h"
#include "syslib/symbols/system_pointers.h"
#include "syslib/symbols/system_symbols.h"
#include "syslib/xml/xml_classes.h"

namespace qx::syslib {

namespace {

// The runtime asks for a code: the one the failing declaration raised.
int16_t declare_symbols() {
    if (declare_system_symbols()) return kOk;
    const int16_t code = current.process != nullptr ? current.process->result.error : 0;
    // Only a negative code is passed on. With no process, or with an error of 0, the failure
    // becomes kOutOfMemory, so it cannot be taken for success.
    return code < 0 ? code : static_cast<int16_t>(kOutOfMemory);
}

// A session's cache, and its formats from its copies of the format variables; the
// clone's formats were made as its variables were declared.
void session_pointers() {
    setup_system_pointers();
    // Needs a current process. A slot of 0 or more marks a session; a negative one leaves the
    // formats alone.
    if (current.process->slot >= 0) apply_format_variables();
}

Literal* format_values(LiteralListNode* values) {
    return format(nullptr, values);
}

int32_t running_slot() {
    return current.process != nullptr ? current.process->slot : -1;
}

// The runtime goes on whatever the libraries did: failures are logged.
int16_t load_native_plugins() {
    init_native_plugins(running_slot());
    return kOk;
}

void unload_plugins() {
    exit_native_plugins(-1);
}

int16_t open_sessions(DalProcess* process) {
    open_native_plugin_session(process->slot);
    return kOk;
}

void close_sessions(DalProcess* process) {
    close_native_plugin_session(process->slot);
    drop_plugin_programs(process);
}

int16_t start_streams() {
    return STRM_Init();
}

void stop_streams() {
    STRM_DeInit();
}

// The library's classes in declaration order (the XML classes join before Socket).
const char* library_class(int index) {
    switch (index) {
        case 0: return create_system_xml_class();
        case 1: return create_system_socket_class();
        // A new class needs its own case above, and its methods must be found through
        // library_method.
        default: return nullptr;
    }
}

NativeFunction library_method(const char* name) {
    // A name known to both parts resolves to the XML method, because the socket table is asked
    // only after a null answer.
    NativeFunction f = xml_method(name);
    return f != nullptr ? f : socket_method(name);
}

SystemHook library_hook(const char* name) {
    SystemHook h = xml_hook(name);
    return h != nullptr ? h : system_hook(name);
}

Program* queued_plugin_program() {
    return take_plugin_program(current.process);
}

}  // namespace

void install_system_library() {
    DalLibraryServices services;
    services.declare_system_symbols = declare_symbols;
    services.setup_system_pointers = session_pointers;
    services.set_null_system_pointers = set_null_system_pointers;
    services.format = format_values;
    services.init_native_plugins = load_native_plugins;
    services.exit_native_plugins = unload_plugins;
    services.open_plugin_sessions = open_sessions;
    services.close_plugin_sessions = close_sessions;
    services.reach_plugin_objects = syslib::reach_plugin_objects;
    services.plugin_program = queued_plugin_program;
    services.call_native_func = syslib::call_native_func;
    services.strm_init = start_streams;
    services.strm_exit = stop_streams;
    services.library_class_text = library_class;
    services.find_system_method = library_method;
    services.find_system_function = library_hook;
    register_dal_library_services(services);
}

}  // namespace qx::syslib
