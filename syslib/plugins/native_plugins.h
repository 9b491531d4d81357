// Native plug-ins, the program's side: loading the libraries of the setup folder
// "plugins" with the template process, a session of each library per DAL process,
// the calls of plug-in functions, and unloading.
//
// Rules:
// 1. A file is loaded only when the folder and the file are owned by the server's
//    user or root and writable by nobody else, the file is a regular file reached
//    without a symbolic link, its name ends in ".so" and is not "qxosrv.so"; the
//    library loaded is the file checked (opened without following links, checked
//    with fstat, loaded through its descriptor). A refused file is logged at level 2.
// 2. Libraries are bound at once (immediate binding): a library with an unresolved
//    symbol fails to load instead of ending the server at its first call.
// 3. A library that fails any step is logged, closed and skipped; the server goes on.
// 4. Log lines go to the protocol log only, the current time first.
// 5. Plug-in code runs unchecked once loaded, inside the server with its rights.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "dal/procedures/shared_procedure.h"

namespace qx {
struct DalProcess;
struct Instruction;
struct Program;
}  // namespace qx

namespace qx::syslib {

inline constexpr char kPluginSkippedName[] = "qxosrv.so";

// Loads every library of the folder (in the template process, slot -1): 1 when the
// folder was scanned, whatever the libraries did; 0 when it could not be found or
// scanned or no environment could be made (logged).
int init_native_plugins(int32_t slot);
// Calls every library's QXNExit where present, closes the libraries and empties the
// library and environment tables.
void exit_native_plugins(int32_t slot);
// QXNOpenSession of every library in load order: 1, or 0 (logged) when no environment
// could be made. Non-zero results are logged with the environment's raised error.
int open_native_plugin_session(int32_t slot);
// QXNCloseSession of every library, results ignored.
void close_native_plugin_session(int32_t slot);

// The call of a plug-in function (DalLibraryServices' call_native_func).
LiteralListNode* call_native_func(int32_t slot, const char* name, uint32_t* id,
                                  LiteralListNode* arguments, const OutputListNode* results,
                                  Instruction** continuation);
// Marks the values of the process's calls in progress for the object collector.
void reach_plugin_objects(DalProcess* process);

}  // namespace qx::syslib
