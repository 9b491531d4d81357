// The callbacks of the relay: accepting and bridging connections, the messages of
// both directions (invariants 2 and 3 of bridge.h) and the out-of-band records.
#include <cstdlib>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "comms/gen/gen_protocol.h"
#include "comms/pool/block_pool.h"
#include "kuv/bridge/bridge.h"
#include "kuv/bridge/relay_end.h"
#include "kuv/startup/program_state.h"

namespace qx::kuv {

namespace {

// What an empty message is sent from: the layers want a buffer, never read it.
uint8_t empty_message[1];

BridgeRecord* record_of(CallerValue user) {
    return reinterpret_cast<BridgeRecord*>(user);
}

// Only message sends pass a transit as their user value. Transfers, receives and out-of-band sends
// pass the record, so each callback must use the cast that matches the call that posted it.
Transit* transit_of(CallerValue user) {
    return reinterpret_cast<Transit*>(user);
}

Transit* new_transit(BridgeRecord* record) {
    auto* transit = static_cast<Transit*>(std::calloc(1, sizeof(Transit)));
    if (transit == nullptr) return nullptr;
    transit->record = record;
    // A zero left by calloc would read as a shared run in release_transit, which picks shm_free or
    // sql_free by this field.
    transit->block = kNoSharedRun;
    return transit;
}

void push(TransitQueue* queue, Transit* transit) {
    transit->next = nullptr;
    if (queue->tail != nullptr) {
        queue->tail->next = transit;
    } else {
        queue->head = transit;
    }
    queue->tail = transit;
    ++queue->count;
}

// Needs a non-empty queue. The transit is only unlinked, and releasing it is left to the caller.
void pop(TransitQueue* queue) {
    Transit* head = queue->head;
    queue->head = head->next;
    if (queue->head == nullptr) queue->tail = nullptr;
    --queue->count;
    head->next = nullptr;
}

void* send_buffer(const Transit* transit) {
    return transit->buffer != nullptr ? transit->buffer : empty_message;
}

void send_to_gen(BridgeRecord* record) {
    Transit* head = record->to_gen.head;
    if (GEN_SendData(record->gen_channel, reinterpret_cast<CallerValue>(head), send_buffer(head),
                     head->size, gen_send_cb, 0) != 0) {
        // The head stays in the queue after a failed start, and release_buffers frees it together
        // with the record.
        queue_drop(record);
    }
}

void send_to_tcp(BridgeRecord* record) {
    Transit* head = record->to_tcp.head;
    if (transport.send(record->tcp_channel, reinterpret_cast<CallerValue>(head), send_buffer(head),
                       head->size, prot_send_cb, 0) != 0) {
        queue_drop(record);
    }
}

// A new message of one direction: the one half-received before it is given up (its
// channel failed meanwhile), and a fifth in transit drops the connection (invariant 2).
Transit* begin_message(BridgeRecord* record, Transit** receiving, const TransitQueue& queue) {
    if (*receiving != nullptr) {
        release_transit(*receiving, true);
        *receiving = nullptr;
    }
    // The count includes the head being sent but not the message about to be received, which joins
    // only in message_arrived.
    if (queue.count >= kTransitMax) {
        queue_drop(record);
        return nullptr;
    }
    return new_transit(record);
}

// The message just received joins the direction's queue; its send starts when nothing
// else of that direction is under way.
void message_arrived(BridgeRecord* record, Transit** receiving, TransitQueue* queue,
                     int32_t length, int32_t status, void (*start_send)(BridgeRecord*)) {
    Transit* transit = *receiving;
    *receiving = nullptr;
    // An empty message asks for no buffer.
    if (status == 0 && transit == nullptr && length == 0) transit = new_transit(record);
    // With status 0, a missing transit means that none was set up for a message with bytes, or
    // that the allocation for an empty one failed. The message is lost either way, so the
    // connection goes.
    if (status != 0 || transit == nullptr) {
        if (transit != nullptr) release_transit(transit, true);
        queue_drop(record);
        return;
    }
    transit->size = length;
    push(queue, transit);
    ++relay_counts.relayed;
    // A count of 1 means this message is alone and nobody else will start it. At 2 or more the
    // head is still under way, and message_sent starts the next one when the head completes.
    if (queue->count == 1 && !record->dropping) start_send(record);
}

// The head of a direction's queue has gone; the next one follows.
void message_sent(Transit* transit, TransitQueue BridgeRecord::*queue, int32_t status,
                  void (*start_send)(BridgeRecord*)) {
    // The record must be read first, since release_transit frees the transit. The pop also comes
    // before the release because it reads the node's next pointer.
    BridgeRecord* record = transit->record;
    pop(&(record->*queue));
    release_transit(transit, true);
    if (status != 0) {
        queue_drop(record);
        return;
    }
    // Another callback may have queued the record for dropping since this send began. Whatever is
    // still queued then waits for release_buffers instead of being sent.
    if ((record->*queue).head != nullptr && !record->dropping) start_send(record);
}

}  // namespace

void bridge(uint32_t tcp_channel, uint32_t gen_channel) {
    BridgeRecord* record = add_trec(tcp_channel, gen_channel);
    // Without a record the drop queue has nothing to work from, so both channels are ended here
    // directly.
    if (record == nullptr) {
        transport.drop(tcp_channel);
        GEN_TerminateChannel(gen_channel);
        return;
    }
    const auto user = reinterpret_cast<CallerValue>(record);
    // The first failure leaves the later operations unposted. Those already posted keep pointing
    // at a live record, because queue_drop only moves it to drop_list and empty_drop_queue ends
    // the channels before freeing it.
    if (transport.transfer(tcp_channel, user, prot_malloc, protocol2gen_cb) != 0 ||
        GEN_TransferData(gen_channel, user, gen_malloc, gen2protocol_cb) != 0 ||
        transport.receive(tcp_channel, user, record->oob_from_tcp, kOobSize - 1, prot_r_oobd_cb,
                          kFlagOutOfBand) != 0 ||
        GEN_ReceiveData(gen_channel, user, record->oob_from_gen, kOobSize - 1, gen_r_oobd_cb,
                        kFlagOutOfBand) != 0) {
        queue_drop(record);
    }
}

// A TCP connection came in: its GEN side is opened to the configured service_name. Until bridge
// takes both channels no record owns the TCP one, so a failure must drop it here.
void prot_access_cb(uint32_t channel, CallerValue, void*, int32_t status) {
    if (status != 0) return;
    uint32_t gen_channel = 0;
    if (GEN_AccessService(kGenIndexKuv, &gen_channel, service_name, conopts) != 0) {
        transport.drop(channel);
        return;
    }
    bridge(channel, gen_channel);
}

// The opposite direction: the GEN request itself carries the name and options for the TCP
// connection to open.
void gen_access_cb(uint32_t channel, CallerValue, void*, int32_t status) {
    if (status != 0) return;
    char name[kGenNameMax + 1] = {};
    char options[kGenOptionsMax + 1] = {};
    uint32_t tcp_channel = 0;
    if (GEN_ChannelRequest(channel, name, options) != 0 ||
        transport.connect(&tcp_channel, name, options) != 0) {
        GEN_TerminateChannel(channel);
        // No record was made, and empty_drop_queue returns at once on an empty drop_list, so its
        // own check for the end would not be reached. A record still active or waiting to be
        // dropped keeps the process going.
        if (records == nullptr && drop_list == nullptr) request_end();
        return;
    }
    bridge(tcp_channel, channel);
}

// Sets up the transit for an incoming TCP message, preferring a shared run and falling back to a
// private heap buffer. The transit is parked in from_tcp until protocol2gen_cb queues it.
void* prot_malloc(CallerValue user, void*, int32_t size, int32_t) {
    BridgeRecord* record = record_of(user);
    Transit* transit = begin_message(record, &record->from_tcp, record->to_gen);
    if (transit == nullptr) return nullptr;
    if (size > 0) {
        int32_t block = shm_malloc(size);
        if (block != kNoSharedRun) {
            transit->block = block;
            transit->buffer = block2pointer(block);
            ++relay_counts.shared_runs;
        } else {
            transit->buffer = sql_malloc(static_cast<size_t>(size));
            ++relay_counts.private_buffers;
        }
        // The transit is not in from_tcp yet and holds no buffer, so a plain free is enough.
        if (transit->buffer == nullptr) {
            std::free(transit);
            return nullptr;
        }
    }
    transit->size = size;
    record->from_tcp = transit;
    // Null is kept for refusal and lack of memory; a message of size 0 gets empty_message instead.
    return send_buffer(transit);
}

void protocol2gen_cb(uint32_t, CallerValue user, int32_t length, int32_t status) {
    BridgeRecord* record = record_of(user);
    message_arrived(record, &record->from_tcp, &record->to_gen, length, status, send_to_gen);
}

void gen_send_cb(uint32_t, CallerValue user, int32_t, int32_t status) {
    Transit* transit = transit_of(user);
    // Invariant 3: a run that went with the message is the peer's to free.
    if (status == 0 && transit->block != kNoSharedRun) transit->buffer = nullptr;
    // After a good send of a shared run the buffer is now null, so release_transit frees the
    // transit alone. A private buffer, or a run whose send failed, is still set and is freed with
    // it.
    message_sent(transit, &BridgeRecord::to_gen, status, send_to_gen);
}

void* gen_malloc(CallerValue user, void* offered, int32_t length, int32_t) {
    BridgeRecord* record = record_of(user);
    Transit* transit = begin_message(record, &record->from_gen, record->to_tcp);
    if (transit == nullptr) return nullptr;
    // The offered run (or GEN's gathered heap buffer) becomes ours as it is.
    transit->buffer = offered;
    transit->size = length;
    // The block number decides how the buffer is released later; a null offer keeps kNoSharedRun
    // from new_transit.
    if (offered != nullptr) transit->block = pointer2block(offered);
    record->from_gen = transit;
    return offered != nullptr ? offered : empty_message;
}

void gen2protocol_cb(uint32_t, CallerValue user, int32_t length, int32_t status) {
    BridgeRecord* record = record_of(user);
    message_arrived(record, &record->from_gen, &record->to_tcp, length, status, send_to_tcp);
}

// No buffer is cleared here, unlike in gen_send_cb, so a shared run is freed after a good send
// too.
void prot_send_cb(uint32_t, CallerValue user, int32_t, int32_t status) {
    message_sent(transit_of(user), &BridgeRecord::to_tcp, status, send_to_tcp);
}

void prot_r_oobd_cb(uint32_t, CallerValue user, int32_t length, int32_t status) {
    BridgeRecord* record = record_of(user);
    // Lengths 0 to 255 pass. The check must precede the copy, where -1 cast to size_t would become
    // a huge count.
    if (status != 0 || length < 0 || length >= kOobSize) {
        queue_drop(record);
        return;
    }
    // A record arriving while the previous one still goes out is not relayed.
    if (record->gen_send_busy || record->dropping) return;
    std::memcpy(record->oob_to_gen, record->oob_from_tcp, static_cast<size_t>(length));
    // Set before the send, so that a completion running inside the call can clear it. Set
    // afterwards, it would stay at 1 and block every later record. Until it is cleared, oob_to_gen
    // must not be overwritten.
    record->gen_send_busy = 1;
    if (GEN_SendData(record->gen_channel, user, record->oob_to_gen, length, gen_s_oobd_cb,
                     kFlagOutOfBand) != 0) {
        queue_drop(record);
    }
}

void gen_r_oobd_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    BridgeRecord* record = record_of(user);
    if (status != 0 || length < 0 || length >= kOobSize) {
        queue_drop(record);
        return;
    }
    // A busy TCP side skips only the copy and send, not the rest of the function: returning early
    // would leave no receive posted and end this direction's out-of-band relay.
    if (!record->tcp_send_busy && !record->dropping) {
        std::memcpy(record->oob_to_tcp, record->oob_from_gen, static_cast<size_t>(length));
        record->tcp_send_busy = 1;
        if (transport.send(record->tcp_channel, user, record->oob_to_tcp, length, prot_s_oobd_cb,
                           kFlagOutOfBand) != 0) {
            queue_drop(record);
            return;
        }
    }
    // GEN reports one record per posted receive: post the next one.
    if (!record->dropping &&
        GEN_ReceiveData(channel, user, record->oob_from_gen, kOobSize - 1, gen_r_oobd_cb,
                        kFlagOutOfBand) != 0) {
        queue_drop(record);
    }
}

void gen_s_oobd_cb(uint32_t, CallerValue user, int32_t, int32_t status) {
    BridgeRecord* record = record_of(user);
    // Cleared whatever the status, which releases oob_to_gen for the next record from TCP.
    record->gen_send_busy = 0;
    if (status != 0) queue_drop(record);
}

void prot_s_oobd_cb(uint32_t, CallerValue user, int32_t, int32_t status) {
    BridgeRecord* record = record_of(user);
    // Lets gen_r_oobd_cb fill oob_to_tcp again; records that arrived while it was set are not sent
    // later.
    record->tcp_send_busy = 0;
    if (status != 0) queue_drop(record);
}

}  // namespace qx::kuv
