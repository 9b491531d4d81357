// The payload of an Executable: a named instruction list run as a program of its own
// (API programs, EXECUTE, the bridge's "-" program). Memory only. Counted by the
// frames that run it (and, with the object model, by the object that wraps it); the
// last reference frees it with its instructions.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"

namespace qx {

struct Instruction;

struct Executable {
    int32_t count;
    int32_t optimized;
    char name[kObjectNameSize];
    Instruction* first;
};

}  // namespace qx

namespace qx::vm {

// A new executable (count 0) taking over the instructions; null without memory, the
// instructions then freed.
Executable* new_executable(const char* name, Instruction* instructions);
void reference_executable(Executable* executable);
// The last reference frees it.
void dereference_executable(Executable* executable);
// Frees one that nobody counts.
void free_executable(Executable* executable);

}  // namespace qx::vm
