// BridgeRecords: the active list, the drop queue and the release of a record.
#include <cstdlib>
#include <cstring>

#include "common/memory/server_memory.h"
#include "comms/gen/gen_protocol.h"
#include "comms/pool/block_pool.h"
#include "kuv/bridge/bridge.h"
#include "kuv/bridge/relay_end.h"
#include "kuv/startup/program_state.h"

namespace qx::kuv {

Transport transport = {};
BridgeRecord* records = nullptr;
BridgeRecord* drop_list = nullptr;
int i_am_published = 0;
RelayCounts relay_counts;

namespace {

void unlink_active(BridgeRecord* record) {
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        records = record->next;
    }
    if (record->next != nullptr) record->next->previous = record->previous;
    record->next = nullptr;
    record->previous = nullptr;
}

bool is_active(const BridgeRecord* record) {
    for (const BridgeRecord* r = records; r != nullptr; r = r->next) {
        if (r == record) return true;
    }
    return false;
}

void release_queue(TransitQueue* queue, bool free_shared) {
    Transit* t = queue->head;
    while (t != nullptr) {
        Transit* next = t->next;
        release_transit(t, free_shared);
        t = next;
    }
    *queue = TransitQueue{};
}

// Buffers first freed, then the record (invariant 3); with free_shared false the
// shared runs are left alone (a fork's child: they are the parent's).
void release_buffers(BridgeRecord* record, bool free_shared) {
    if (record->from_tcp != nullptr) release_transit(record->from_tcp, free_shared);
    if (record->from_gen != nullptr) release_transit(record->from_gen, free_shared);
    record->from_tcp = nullptr;
    record->from_gen = nullptr;
    release_queue(&record->to_gen, free_shared);
    release_queue(&record->to_tcp, free_shared);
}

}  // namespace

void release_transit(Transit* transit, bool free_shared) {
    if (transit->buffer != nullptr) {
        if (transit->block != kNoSharedRun) {
            if (free_shared) shm_free(static_cast<int16_t>(transit->block), transit->size);
        } else {
            // A private buffer of prot_malloc, or a message GEN gathered; both from the
            // server memory routines, which in kuv are the system allocator.
            sql_free(transit->buffer);
        }
    }
    std::free(transit);
}

BridgeRecord* add_trec(uint32_t tcp_channel, uint32_t gen_channel) {
    auto* record = static_cast<BridgeRecord*>(std::calloc(1, sizeof(BridgeRecord)));
    if (record == nullptr) return nullptr;
    record->tcp_channel = tcp_channel;
    record->gen_channel = gen_channel;
    record->next = records;
    if (records != nullptr) records->previous = record;
    records = record;
    return record;
}

void queue_drop(BridgeRecord* record) {
    if (record == nullptr || record->dropping || !is_active(record)) return;
    unlink_active(record);
    record->dropping = 1;
    record->next = drop_list;
    drop_list = record;
}

void empty_drop_queue() {
    if (drop_list == nullptr) return;
    while (drop_list != nullptr) {
        BridgeRecord* record = drop_list;
        drop_list = record->next;
        // Invariant 4: no channel points at a buffer once it is freed.
        transport.drop(record->tcp_channel);
        GEN_TerminateChannel(record->gen_channel);
        release_buffers(record, true);
        std::free(record);
    }
    if (records != nullptr) return;
    if (publish_service == 0 || i_am_published == 0) end_in_order();
}

void forget_record(BridgeRecord* record) {
    release_buffers(record, false);
    std::memset(static_cast<void*>(record), 0xFF, sizeof *record);
    std::free(record);
}

}  // namespace qx::kuv
