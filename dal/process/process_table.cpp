/*
 * Holds the array of process pointers, hands out free slots and checks slot numbers. A null entry
 * marks a free slot. alloc_slot only finds one: the caller must store the process and raise
 * processes_in_use, which free_slot lowers again.
 */
#include "dal/process/process_table.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/memory/small_objects.h"

namespace qx {

DalProcess** process = nullptr;
uint16_t maximum_processes = 0;
uint16_t processes_in_use = 0;
uint16_t high_max_procs = 0;
CloneTemplate proc_clone{};

int16_t cl_valid_process(int32_t slot) {
    // The bound is the largest size reached, so after a 20-slot table is freed, slot 5 is a bad
    // session while slot 20 is out of range.
    if (slot < 0 || slot >= high_max_procs) return kSessionOutOfRange;
    if (slot >= maximum_processes || process == nullptr || process[slot] == nullptr)
        return kBadSessionId;
    return kOk;
}

DalProcess* process_at(int32_t slot) {
    return cl_valid_process(slot) == kOk ? process[slot] : nullptr;
}

}  // namespace qx

namespace qx::vm {

namespace {

bool grow_table() {
    int32_t growth = kTableGrowth;
    if (maximum_processes == 0) {
        growth = setting_value(kItemMaxProcesses, kFirstTableSize);
        if (growth < 1) growth = kFirstTableSize;
    }
    const int32_t size = static_cast<int32_t>(maximum_processes) + growth;
    // Tested in 32 bits, before the size is narrowed to 16.
    if (size > kMaxProcessSlots) return false;
    auto* grown = static_cast<DalProcess**>(
        realloc_memory(process, static_cast<size_t>(size) * sizeof(DalProcess*)));
    if (grown == nullptr) return false;
    // Only the added entries are cleared; they must be null to count as free.
    std::memset(static_cast<void*>(grown + maximum_processes), 0,
                static_cast<size_t>(growth) * sizeof(DalProcess*));
    process = grown;
    maximum_processes = static_cast<uint16_t>(size);
    if (maximum_processes > high_max_procs) high_max_procs = maximum_processes;
    return true;
}

}  // namespace

int32_t alloc_slot(bool system) {
    if (processes_in_use >= maximum_processes && !grow_table()) return kOutOfMemory;
    if (system) {
        // When a full table of 20 grows to 24, the system user gets slot 23 and any other user
        // slot 20.
        for (int32_t slot = maximum_processes - 1; slot >= 0; --slot)
            if (process[slot] == nullptr) return slot;
    } else {
        for (int32_t slot = 0; slot < maximum_processes; ++slot)
            if (process[slot] == nullptr) return slot;
    }
    return kOutOfMemory;
}

void free_slot(int16_t slot) {
    if (slot < 0 || slot >= maximum_processes || process == nullptr) return;
    // Emptying a free slot again leaves the count alone.
    if (process[slot] != nullptr) {
        process[slot] = nullptr;
        --processes_in_use;
    }
    if (processes_in_use == 0) {
        free_memory(process);
        process = nullptr;
        maximum_processes = 0;
    }
}

}  // namespace qx::vm
