// What the DAL runtime asks of the built-in library (a higher layer), reached through
// registration in the house shape.
//
// Defaults until registered: find_system_method and find_system_function know no
// built-in function (null), so a NATIVE procedure body gets none and a class hook
// stays unbound; plug-in sessions hold no objects; the stream layer
// starts (0) and stops without work; system symbols are declared as none (0) and the
// system pointers stay null; no plug-in is loaded, none opens or closes a session and
// none queues a program; `format` is missing (-10114 raised, the values released).
#pragma once

#include <cstdint>

#include "dal/classes/class_record.h"
#include "dal/literals/literal_lists.h"
#include "dal/procedures/shared_procedure.h"

namespace qx {

struct DalProcess;
struct Program;

struct DalLibraryServices {
    // The built-in function that implements a NATIVE body of that name, or null.
    NativeFunction (*find_system_method)(const char* name) = nullptr;
    // The class hook of that name ("$..."), cast to SystemHook, or null.
    SystemHook (*find_system_function)(const char* name) = nullptr;
    // The stream-socket layer, started with the runtime and stopped with it.
    int16_t (*strm_init)() = nullptr;
    void (*strm_exit)() = nullptr;
    // Declares the system symbols in the running process (the clone); 0 or the code.
    int16_t (*declare_system_symbols)() = nullptr;
    // Points the running process's cache at its system variables, or clears it.
    void (*setup_system_pointers)() = nullptr;
    void (*set_null_system_pointers)() = nullptr;
    // Native plug-ins: loaded with the clone, unloaded with it; a session of each is
    // opened and closed with every process. 0 or the code.
    int16_t (*init_native_plugins)() = nullptr;
    void (*exit_native_plugins)() = nullptr;
    int16_t (*open_plugin_sessions)(DalProcess* process) = nullptr;
    void (*close_plugin_sessions)(DalProcess* process) = nullptr;
    // Marks the objects the process's plug-in sessions hold (call_reach).
    void (*reach_plugin_objects)(DalProcess* process) = nullptr;
    // A program the plug-ins queued for the running process (taken over), or null.
    Program* (*plugin_program)() = nullptr;
    // PRINTF: the values (consumed) formatted into one text literal (the caller's), or
    // null after raising the error.
    Literal* (*format)(LiteralListNode* values) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_library_services(const DalLibraryServices& services);
void unregister_dal_library_services();

}  // namespace qx

namespace qx::vm {

NativeFunction find_system_method(const char* name);
SystemHook find_system_function(const char* name);
int16_t strm_init();
void strm_exit();
int16_t declare_system_symbols();
void setup_system_pointers();
void set_null_system_pointers();
int16_t init_native_plugins();
void exit_native_plugins();
int16_t open_plugin_sessions(DalProcess* process);
void close_plugin_sessions(DalProcess* process);
void reach_plugin_objects(DalProcess* process);
Program* plugin_program();
Literal* format(LiteralListNode* values);

}  // namespace qx::vm
