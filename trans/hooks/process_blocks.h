// The block of a background process of the data server, as its creator in the
// transaction system reads and fills it, and the functions a process runs.
#pragma once

#include <cstdint>

namespace qx {

// Called at a process's first turn (task word 0) and at its end (task word 0xFFFF);
// a non-zero result of the first call names the first task.
using ProcessStartFn = int (*)(void* block, int32_t* task_word);
// One step of a task: 0 keeps the task, a task number selects it, anything else
// ends the process at its next turn.
using ProcessTaskFn = int (*)(void* block, void* data);
using ResourceDestructor = void (*)(void* data);

// A process block: i32 id at 0, u16 kind at 4, i16 result at 6 (the code the process
// ends with, handed to a waiter; a waiter of a process that failed is ended with it),
// then the creator's data.
inline constexpr int kProcessBlockHeader = 8;
inline int32_t process_block_id(const void* block) {
    int32_t id = 0;
    __builtin_memcpy(&id, block, sizeof(id));
    return id;
}
inline uint16_t process_block_kind(const void* block) {
    uint16_t kind = 0;
    __builtin_memcpy(&kind, static_cast<const char*>(block) + 4, sizeof(kind));
    return kind;
}
inline int16_t& process_block_result(void* block) {
    return *reinterpret_cast<int16_t*>(static_cast<char*>(block) + 6);
}
template <typename T>
T* process_block_data(void* block) {
    return reinterpret_cast<T*>(static_cast<char*>(block) + kProcessBlockHeader);
}

}  // namespace qx
