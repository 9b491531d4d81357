// Callback queues: small numbered rings of deferred calls. A stream completion may run
// inside the call that starts the operation; the mail clients give the stream layer
// callbacks that only queue the real handler, and run the queue from their service
// call.
//
// Invariants:
// 1. A queue id is slot << 16 | check number; an id whose slot is out of range, empty
//    or holds a queue of another check number is invalid and changes nothing.
// 2. process_callbacks is not re-entrant for one queue: a nested call runs nothing.
// 3. A queue freed inside one of its own callbacks is released by the running
//    process_callbacks when that callback returns; no later entry runs.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

inline constexpr int kCallbackQueueSlots = 20;
// Entries a new queue takes before it is full, and the growth of a busy one.
inline constexpr int32_t kCallbackQueueEntries = 100;
inline constexpr uint16_t kFirstCheckNumber = 13;

// The id as a record: check number first, then slot; both -1 when creation failed.
struct CallbackQueueId {
    int16_t check;
    int16_t slot;
};

// The id as its 32-bit value.
inline uint32_t callback_queue_value(CallbackQueueId id) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(id.slot)) << 16) |
           static_cast<uint16_t>(id.check);
}

ResultCode new_callback_q(CallbackQueueId* id);
void free_callback_q(CallbackQueueId id);
// Called later as callback(channel, user, length, value).
void queue_callback(CallbackQueueId id, StreamCompletion callback, StreamChannel* channel,
                    void* user, int32_t length, int16_t value);
int32_t process_callbacks(CallbackQueueId id);
// Cancels every pending call whose first argument is `channel`.
void delete_queued_callbacks(CallbackQueueId id, StreamChannel* channel);

// Inspection for tests: the capacity of the queue (entries + 1), 0 for an invalid id.
int32_t callback_queue_capacity(CallbackQueueId id);
// Forgets which invalid-id messages were written (tests of the once-per-run lines).
void reset_callback_queue_messages();

}  // namespace qx::syslib
