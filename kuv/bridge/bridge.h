// The relay of kuv: one BridgeRecord per relayed connection ties a TCP channel to a
// GEN channel (protocol index 2); what arrives on one end is sent on unchanged to the
// other, message for message, and out-of-band records likewise.
//
// Invariants:
// 1. Records are released only in empty_drop_queue, between polls: every callback
//    runs inside GEN_PollService or TCP_PollService (or a call they start) and finds
//    its record alive, whether or not it was queued for dropping.
// 2. Each direction has its own messages in transit, in order: the head is being
//    sent, the next one goes at the head's completion. At most kTransitMax per
//    direction; one more drops the connection.
// 3. A transit record owns its buffer until the send that carries it completes:
//    a shared-block run sent to GEN belongs to the peer from then on; a private
//    buffer, and any buffer sent to TCP, is released here.
// 4. A failing callback or send queues the record for dropping; dropping ends both
//    channels before the buffers they may still point at are released.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx::kuv {

inline constexpr int32_t kTransitMax = 4;
inline constexpr int32_t kOobSize = 256;  // records of up to 255 bytes
inline constexpr int32_t kChannelsPerProcess = 50;

struct BridgeRecord;

// One message in transit: its buffer is a run of shared blocks (block below 255), a
// private heap buffer (block 255), or none for an empty message.
struct Transit {
    BridgeRecord* record;
    void* buffer;
    int32_t size;
    int32_t block;
    Transit* next;
};

struct TransitQueue {
    Transit* head = nullptr;
    Transit* tail = nullptr;
    int32_t count = 0;
};

struct BridgeRecord {
    uint32_t tcp_channel;
    uint32_t gen_channel;
    Transit* from_tcp;   // the TCP message being received (prot_malloc)
    Transit* from_gen;   // the GEN message being taken (gen_malloc)
    TransitQueue to_gen;
    TransitQueue to_tcp;
    uint8_t oob_from_gen[kOobSize];
    uint8_t oob_to_tcp[kOobSize];
    int32_t tcp_send_busy;
    uint8_t oob_from_tcp[kOobSize];
    uint8_t oob_to_gen[kOobSize];
    int32_t gen_send_busy;
    int32_t dropping;    // on drop_list
    BridgeRecord* next;
    BridgeRecord* previous;
};

// The transport table (filled by init_protocol with the TCP routines).
struct Transport {
    int32_t (*publish)(CallerValue, const char*, const char*, AcceptCallback);
    int32_t (*terminate)();
    int32_t (*connect)(uint32_t*, const char*, const char*);
    int32_t (*drop)(uint32_t);
    int32_t (*poll)();
    int32_t (*send)(uint32_t, CallerValue, void*, int32_t, ProtocolCompletion, int32_t);
    int32_t (*receive)(uint32_t, CallerValue, void*, int32_t, ProtocolCompletion, int32_t);
    int32_t (*transfer)(uint32_t, CallerValue, void* (*)(CallerValue, void*, int32_t, int32_t),
                        ProtocolCompletion);
};

extern Transport transport;
extern BridgeRecord* records;
extern BridgeRecord* drop_list;
extern int i_am_published;

// Counts of the relay (traces and tests; never message bytes).
struct RelayCounts {
    int64_t shared_runs = 0;      // TCP messages received into shared blocks
    int64_t private_buffers = 0;  // TCP messages received into private buffers
    int64_t relayed = 0;          // messages relayed, both directions
};
extern RelayCounts relay_counts;

// Records.
BridgeRecord* add_trec(uint32_t tcp_channel, uint32_t gen_channel);
void queue_drop(BridgeRecord* record);
// Releases the queued records; ends the process when nothing is left to serve
// (access mode; a publish-mode process without the listener).
void empty_drop_queue();
// Frees a record's buffers and the record without ending its channels (a fork's
// child, whose channels are the parent's).
void forget_record(BridgeRecord* record);

// Ties the two channels together and arms the four operations.
void bridge(uint32_t tcp_channel, uint32_t gen_channel);

// Callbacks.
void prot_access_cb(uint32_t channel, CallerValue user, void* unused, int32_t status);
void gen_access_cb(uint32_t channel, CallerValue user, void* unused, int32_t status);
void* prot_malloc(CallerValue user, void* offered, int32_t size, int32_t flags);
void* gen_malloc(CallerValue user, void* offered, int32_t length, int32_t unused);
void protocol2gen_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void gen_send_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void gen2protocol_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void prot_send_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void prot_r_oobd_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void gen_r_oobd_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void gen_s_oobd_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void prot_s_oobd_cb(uint32_t channel, CallerValue user, int32_t length, int32_t status);

// The fork routine of the TCP layer: 1 in the parent, 0 in the child, a negative
// result when fork fails, -12961 when the GEN reset fails.
int32_t fork_me();

// Set-up: 0 or the first failure.
int32_t init_protocol(int32_t protocol);
// The poll loop; never returns.
[[noreturn]] void process_transactions();
// The orderly end; never returns.
[[noreturn]] void quit();

}  // namespace qx::kuv
