// Call environments of native plug-ins: one record per plug-in call or library event
// (loading, a session opening or closing, unloading), named to the plug-in by a handle.
//
// Rules:
// 1. A handle is (check number << 16) | (index + 1); it is valid while the record at
//    that index holds that check number. Check numbers come from one counter that
//    starts at 1 and runs to 0xFFFF and back to 1: 0 marks a free record and is never
//    handed out, so a record reused gets a new number and old handles fail.
// 2. A new record takes the first free one, else the table grows by one record.
//    Records are allocated one by one and never move while in use.
// 3. Every access happens with the product lock held: plug-in threads reach the
//    records only through the callbacks, which take it first.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/literals/literal_lists.h"
#include "dal/process/dal_process.h"

namespace qx {

struct Instruction;
struct Program;

struct PluginEnvironment {
    uint16_t check;                // rule 1; 0: free
    int32_t index;                 // in the table
    int32_t slot;                  // of the process the event or call belongs to
    LiteralListNode* arguments;    // the DAL call's (owned by the call)
    LiteralListNode* results;      // built for the declared results
    // Arguments handed over as type 8, their halves exchanged: one byte per argument
    // (null until the first).
    uint8_t* exchanged;
    int32_t exchanged_size;
    int32_t raised;                // the code RaiseError gave; 0 until then
    char library[kObjectNameSize];   // for error reports
    char function[kObjectNameSize];
    // A call: ExecString places its programs before this continuation of the calling
    // program. Not a call (no calling program): its programs are queued for the
    // process instead (plugin_program).
    bool call;
    Instruction* continuation;
    // The interpreter context current when control passed to the plug-in, and the one
    // current when the plug-in last called back (process null: none yet).
    InterpreterContext caller;
    InterpreterContext last_callback;
};

}  // namespace qx

namespace qx::syslib {

// A zeroed record with a new check number, or null when memory runs out.
PluginEnvironment* new_env();
// Frees the record's result list and makes it free (its handle invalid).
void free_env(PluginEnvironment* env);
uint32_t env_handle(const PluginEnvironment* env);
// The record of a valid handle, else null.
PluginEnvironment* find_env(uint32_t handle);
// Each record in use, for the collector and the checks of tests.
template <typename F>
void for_each_env(F&& f);
int32_t env_table_size();
PluginEnvironment* env_at(int32_t index);
// Frees every record and the table (the libraries are gone).
void free_env_table();
// The next check number to be handed out (tests).
uint16_t next_env_check();
void set_next_env_check(uint16_t check);

template <typename F>
void for_each_env(F&& f) {
    for (int32_t i = 0; i < env_table_size(); ++i) {
        PluginEnvironment* env = env_at(i);
        if (env != nullptr && env->check != 0) f(env);
    }
}

}  // namespace qx::syslib
