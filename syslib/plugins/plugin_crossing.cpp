/*
 * Switches the interpreter context, the side flag and the product lock whenever control passes
 * between program and plug-in, with both contexts kept in the environment record.
 */
#include "syslib/plugins/plugin_crossing.h"

#include "common/base/product_mutex.h"
#include "dal/process/product_lock.h"
#include "syslib/plugins/plugin_environments.h"

namespace qx::syslib {

void make_context_current(const InterpreterContext& context) {
    current = context;
    if (current.process != nullptr) cc = current.process->formats;
}

void enter_plugin(PluginEnvironment* env) {
    env->caller = current;
    // A null process means no callback yet, so the current context stays.
    if (env->last_callback.process != nullptr && env->last_callback.process != current.process)
        make_context_current(env->last_callback);
    // Set before the unlock, after which another thread may change it.
    lib_is_in_use = 0;
    unlock_qxmutex();  // invariant 1
}

int take_program_side() {
    lock_qxmutex();  // invariant 1
    const int before = lib_is_in_use;
    lib_is_in_use = 1;
    return before;
}

void give_program_side(int in_use_before) {
    lib_is_in_use = in_use_before;
    unlock_qxmutex();
}

void exit_plugin(PluginEnvironment* env) {
    take_program_side();
    // Saved before the caller's context overwrites it.
    env->last_callback = current;
    make_context_current(env->caller);  // invariant 2
}

}  // namespace qx::syslib
