// The record table of the "mem" module.
#include <cstring>
#include <limits>

#include "comms/mem/mem_protocol.h"
#include "comms/mem/mem_state.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"

namespace qx {

MemModuleState mem_state{};

namespace {

// Adds kMemTableGrowth records (the array may move); 0 or -12590.
int32_t grow_table() {
    if (mem_state.size > std::numeric_limits<int32_t>::max() - kMemTableGrowth) {
        return kCommsNoMemory;
    }
    void* table = mem_state.table;
    if (system_grow(&table, sizeof(MemConnection) * static_cast<size_t>(mem_state.size),
                    sizeof(MemConnection) * kMemTableGrowth) == 0) {
        return kCommsNoMemory;
    }
    // Pointer and size change only once the memory is there, so a failed growth leaves both as
    // they were. Sizes run 0, 5, 10.
    mem_state.table = static_cast<MemConnection*>(table);
    mem_state.size += kMemTableGrowth;
    return kOk;
}

// Called when the last record goes. next_serial is kept, so a serial noted before the table was
// freed does not match a record of a new table.
void quit() {
    system_free(mem_state.table);
    mem_state.table = nullptr;
    mem_state.size = 0;
    mem_state.usage_count = 0;
}

// The lowest free index, 0 when none.
int32_t local_find_connection() {
    for (int32_t index = 1; index <= mem_state.size; ++index) {
        if (mem_state.table[index - 1].state == kMemFree) return index;
    }
    return 0;
}

// The listener has been taken by a client: a fresh one listens at once, then the
// accept callback learns of the server side.
void listen_complete(uint32_t channel, CallerValue, int32_t, int32_t status) {
    // Zero first: if mem_listen fails, the next mem_publish sees no listener and tries again. The
    // accept callback comes after the new listener so that it can already call mem_access.
    mem_state.the_listener = 0;
    mem_listen();
    if (status == 0 && mem_state.accept != nullptr) {
        mem_state.accept(channel, mem_state.accept_user, nullptr, 0);
    }
}

}  // namespace

MemConnection* mem_record(int32_t index) {
    if (index < 1 || index > mem_state.size) return nullptr;
    return &mem_state.table[index - 1];
}

int32_t mem_alloc_connection() {
    if (mem_state.table == nullptr) mem_state.usage_count = 0;
    int32_t index = local_find_connection();
    if (index == 0) {
        int32_t status = grow_table();
        if (status != kOk) return status;
        index = local_find_connection();
    }
    MemConnection* record = mem_record(index);
    if (record == nullptr) return kCommsNoMemory;
    std::memset(record, 0, sizeof *record);
    record->state = kMemAllocated;
    // Counting before storing makes the first serial 1, while a cleared record holds 0.
    record->serial = ++mem_state.next_serial;
    ++mem_state.usage_count;
    return index;
}

void mem_free_connection(int32_t index) {
    MemConnection* record = mem_record(index);
    if (record == nullptr || record->state == kMemFree) return;
    // Zeroing also sets kMemFree and drops posted operations without completing them; the peer is
    // not told, which is mem_drop's part.
    std::memset(record, 0, sizeof *record);
    // Freeing the last record releases the whole table, so record pointers held by callers are
    // dead after this.
    if (--mem_state.usage_count == 0) quit();
}

int32_t mem_listen() {
    int32_t index = mem_alloc_connection();
    if (index < 0) return index;
    MemConnection* record = mem_record(index);
    record->state = kMemListening;
    record->receive.completion = listen_complete;
    mem_state.the_listener = index;
    return kOk;
}

}  // namespace qx
