/*
 * Keeps a per-process chain of blocks to free later, linked through their own first bytes, so
 * queuing one needs no allocation.
 */
#include "dal/process/deferred_frees.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"

namespace qx::vm {

void free_later(DalProcess* p, void* block) {
    if (block == nullptr) return;
    std::memcpy(block, &p->deferred_frees, sizeof(void*));
    p->deferred_frees = block;
}

void service_free_later(DalProcess* p) {
    while (void* block = p->deferred_frees) {
        // The link is read out first, because it goes away with the block.
        std::memcpy(&p->deferred_frees, block, sizeof(void*));
        free_memory(block);
    }
}

uint16_t get_session_nr() {
    const DalProcess* p = current.process;
    return p != nullptr ? static_cast<uint16_t>(p->slot + 1) : 0;
}

}  // namespace qx::vm
