/*
 * Creates, counts and frees executables, each of which owns its instruction list.
 */
#include "dal/procedures/executable.h"

#include "common/memory/small_objects.h"
#include "dal/compiler/instruction.h"

namespace qx::vm {

Executable* new_executable(const char* name, Instruction* instructions) {
    auto* executable = static_cast<Executable*>(alloc_memory(sizeof(Executable)));
    if (executable == nullptr) {
        // The instructions are taken over even on failure, so the caller must not free them again.
        free_commands(instructions);
        return nullptr;
    }
    executable->count = 0;
    executable->optimized = 0;
    objname_cpy(executable->name, name != nullptr ? name : "");
    executable->first = instructions;
    return executable;
}

void reference_executable(Executable* executable) {
    if (executable != nullptr) ++executable->count;
}

void dereference_executable(Executable* executable) {
    if (executable == nullptr) return;
    // A new executable starts at count 0, so dereferencing it without a prior reference frees it
    // too. The count is set back to 0 because free_executable refuses a positive one.
    if (--executable->count <= 0) {
        executable->count = 0;
        free_executable(executable);
    }
}

void free_executable(Executable* executable) {
    if (executable == nullptr || executable->count > 0) return;
    free_commands(executable->first);
    free_memory(executable);
}

}  // namespace qx::vm
