// Crossing between the program and plug-in code.
//
// Invariants:
// 1. The product lock is free exactly while plug-in code runs: enter_plugin gives it
//    up as the last step before plug-in code is called (an export, or the return of a
//    callback), exit_plugin takes it back as the first step after (the export's
//    return, or the start of a callback).
// 2. Program code runs with the interpreter context and the formats (cc) of the
//    process that called the plug-in; plug-in code gets back the context that was
//    current when it last called back (another thread of the plug-in may have run a
//    session of its own meanwhile).
// 3. lib_is_in_use tells which side runs: 1 program, 0 plug-in.
#pragma once

#include "dal/process/dal_process.h"

namespace qx {
struct PluginEnvironment;
}

namespace qx::syslib {

void enter_plugin(PluginEnvironment* env);
void exit_plugin(PluginEnvironment* env);

// The first step of exit_plugin alone, for a callback or a return whose environment
// may be gone: the lock taken, the in-program flag set; the flag as it was.
int take_program_side();
// Undoes take_program_side: the flag as it was, the lock given back.
void give_program_side(int in_use_before);
// Makes the context current with its process's formats.
void make_context_current(const InterpreterContext& context);

}  // namespace qx::syslib
