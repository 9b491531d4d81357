// Calls of plug-in functions from the virtual machine.
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/garbage_collector.h"
#include "dal/process/dal_process.h"
#include "syslib/plugins/native_plugins.h"
#include "syslib/plugins/plugin_crossing.h"
#include "syslib/plugins/plugin_environments.h"
#include "syslib/plugins/plugin_libraries.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kUnsizedResultType = 0x3007;  // VARCHAR

// A NULL literal of each declared result; false with the partial list freed when one
// cannot be made (-10112 raised).
bool build_results(const OutputListNode* outputs, LiteralListNode** list) {
    // last follows the tail so that results stay in declared order, while *list is set once, to
    // the first node.
    LiteralListNode* last = nullptr;
    for (const OutputListNode* output = outputs; output != nullptr; output = output->next) {
        DeclaredType type = output->type;
        // A basic type without a length or a scale takes any text.
        if (type.kind == kDeclaredBasic && type.array == 0 &&
            (type_length(type.type) == 0 || type_scale(type.type) == kScaleUnset))
            type.type = kUnsizedResultType;
        Literal* value = new_literal(&type);  // NULL; -10112 raised when it fails
        last = value != nullptr ? append_literal_list(last, value) : nullptr;
        if (last == nullptr) {
            free_literal_list(*list);
            *list = nullptr;
            // new_literal raises its own error, so only a failed append, known by a value that
            // does exist, is raised here.
            if (value != nullptr) vm::i_error(kOutOfMemory);
            return false;
        }
        if (*list == nullptr) *list = last;
    }
    return true;
}

// A plug-in hands timestamps over with their 32-bit halves exchanged.
void exchange_timestamp_halves(LiteralListNode* list) {
    // Swaps the two halves of each datetime value in place: bytes 01 02 03 04 05 06 07 08 become
    // 05 06 07 08 01 02 03 04. Empty nodes, references and other types are passed over.
    for (; list != nullptr; list = list->next) {
        Literal* value = list->literal;
        if (value == nullptr || literal_holds_reference(value) || type_code(value->type) != kTypeDatetime)
            continue;
        uint8_t* bytes = literal_value(value);
        uint8_t first[4];
        std::memcpy(first, bytes, 4);
        std::memmove(bytes, bytes + 4, 4);
        std::memcpy(bytes + 4, first, 4);
    }
}

}  // namespace

// Resolves the name on the first call and keeps the number in *id, so later calls skip the search.
// The argument list is consumed here, also when the call fails early, and the result list passes
// to the caller. Null is returned after an error, but also by a successful call that declares no
// results.
LiteralListNode* call_native_func(int32_t slot, const char* name, uint32_t* id,
                                  LiteralListNode* arguments, const OutputListNode* results,
                                  Instruction** continuation) {
    if (*id == 0) *id = lookup_func(name);
    if (*id == 0) {
        free_literal_list(arguments);
        vm::i_error_with_item(kNativeFunctionNotFound, name);
        return nullptr;
    }
    PluginLibrary* library = nullptr;
    PluginFunction* function = get_func_rec(*id, &library);
    if (function == nullptr) {
        free_literal_list(arguments);
        vm::i_error(kInternalError);
        return nullptr;
    }
    PluginEnvironment* env = new_env();
    if (env == nullptr) {
        free_literal_list(arguments);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    env->slot = slot;
    env->arguments = arguments;
    env->call = true;
    // Kept in the record so that callbacks can change it; the value found there after the return
    // goes back to the caller.
    env->continuation = *continuation;
    objname_cpy(env->library, library->name);
    objname_cpy(env->function, function->name);
    if (!build_results(results, &env->results)) {
        // free_env does not free arguments, so the list is detached and released separately.
        env->arguments = nullptr;
        free_env(env);
        free_literal_list(arguments);
        return nullptr;
    }
    // Context, handle and address are copied to locals because the record may not be touched after
    // the return until its handle is found again, and because a look-up by another thread may move
    // the function array while the lock is free.
    const InterpreterContext caller = current;
    const uint32_t handle = env_handle(env);
    const QXNFunction address = function->address;
    enter_plugin(env);
    address(handle, slot);
    // The environment may be gone if the plug-in wrote where it should not.
    take_program_side();
    env = find_env(handle);
    if (env == nullptr) {
        make_context_current(caller);
        LogFormat(kLogError, "%s: Call to plugin function %s has corrupted memory.\n", GetNow(),
                  name);
        return nullptr;
    }
    // These two steps finish what exit_plugin would do; calling it instead would use env before
    // the handle had been checked.
    env->last_callback = current;
    make_context_current(env->caller);
    *continuation = env->continuation;
    LiteralListNode* list = env->results;
    // Detached first, since free_env would otherwise free the list being returned.
    env->results = nullptr;
    exchange_timestamp_halves(list);
    free_literal_list(env->arguments);
    env->arguments = nullptr;
    free_env(env);
    return list;
}

// Marks the literals of the process's pending calls, which are held only in the environment
// records while the plug-in runs. The return inside the lambda skips one record, not the rest.
void reach_plugin_objects(DalProcess* process) {
    for_each_env([process](PluginEnvironment* env) {
        if (env->caller.process != process) return;
        for (const LiteralListNode* n = env->arguments; n != nullptr; n = n->next)
            if (n->literal != nullptr) vm::reach_literal(n->literal);
        for (const LiteralListNode* n = env->results; n != nullptr; n = n->next)
            if (n->literal != nullptr) vm::reach_literal(n->literal);
    });
}

}  // namespace qx::syslib
