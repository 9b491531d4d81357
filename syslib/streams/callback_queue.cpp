// The callback queue rings (invariants in callback_queue.h).
#include "syslib/streams/callback_queue.h"

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "comms/protocol/message_log.h"

namespace qx::syslib {

namespace {

// Keeps deferred stream completions in rings found through a table of slots, so that a handler
// runs later from process_callbacks instead of inside the call that queued it. An id names a slot
// and a check number, and both must match before a ring is touched. queue_callback stores at the
// write index, and process_callbacks runs entries from the read index until the two meet. A pass
// over a crowded ring first puts a larger one in the slot, so the slot's pointer can change while
// callbacks run.
struct QueuedCall {
    StreamCompletion callback;
    StreamChannel* channel;
    void* user;
    int32_t length;
    int16_t value;
};

// One allocation: the header, then `capacity` entries (one more than it takes, to
// tell full from empty).
struct CallbackQueue {
    int16_t check;
    int16_t busy;
    int32_t read;
    int32_t write;
    int32_t capacity;
};
// The entries start directly behind the header, so its size must keep them aligned.
static_assert(sizeof(CallbackQueue) % alignof(QueuedCall) == 0);

QueuedCall* entries(CallbackQueue* queue) {
    return reinterpret_cast<QueuedCall*>(queue + 1);
}

CallbackQueue* cbq_slots[kCallbackQueueSlots];
// Numbers run on across all slots, so an old id stays invalid after its slot is reused, until the
// 16-bit counter comes round.
uint16_t check_num = kFirstCheckNumber;
bool told_queue = false;
bool told_process = false;
bool told_delete = false;

// The zeroed memory is what makes a new ring empty (read equals write) and not busy.
CallbackQueue* make_queue(int16_t check, int32_t capacity) {
    const size_t size = sizeof(CallbackQueue) + sizeof(QueuedCall) * static_cast<size_t>(capacity);
    auto* queue = static_cast<CallbackQueue*>(sql_calloc(1, size));
    if (queue == nullptr) return nullptr;
    queue->check = check;
    queue->capacity = capacity;
    return queue;
}

// Resolves an id, or returns null and logs the message once per flag, so a caller repeating a
// stale id does not flood the log.
CallbackQueue* queue_of(CallbackQueueId id, bool* told, const char* message) {
    CallbackQueue* queue = nullptr;
    if (id.slot >= 0 && id.slot < kCallbackQueueSlots) queue = cbq_slots[id.slot];
    if (queue != nullptr && queue->check == id.check) return queue;
    if (!*told) {
        *told = true;
        log_msg(message);
    }
    return nullptr;
}

// With capacity 101, read 99 and write 2 the result is 101 - 97 = 4: entries 99, 100, 0 and 1.
int32_t pending(const CallbackQueue* queue) {
    return queue->write >= queue->read ? queue->write - queue->read
                                       : queue->capacity - (queue->read - queue->write);
}

}  // namespace

ResultCode new_callback_q(CallbackQueueId* id) {
    id->check = -1;
    id->slot = -1;
    int slot = 0;
    while (slot < kCallbackQueueSlots && cbq_slots[slot] != nullptr) ++slot;
    if (slot == kCallbackQueueSlots) return kOperationFailed;
    const auto check = static_cast<int16_t>(check_num++);
    CallbackQueue* queue = make_queue(check, kCallbackQueueEntries + 1);
    if (queue == nullptr) return kCommsNoMemory;
    cbq_slots[slot] = queue;
    id->check = check;
    id->slot = static_cast<int16_t>(slot);
    return kOk;
}

void free_callback_q(CallbackQueueId id) {
    if (id.slot < 0 || id.slot >= kCallbackQueueSlots) return;
    CallbackQueue* queue = cbq_slots[id.slot];
    if (queue == nullptr || queue->check != id.check) return;
    // Emptying the slot is also the signal by which a running pass learns that its queue is gone.
    cbq_slots[id.slot] = nullptr;
    // Invariant 3: a running pass frees it.
    if (queue->busy == 0) sql_free(queue);
}

void queue_callback(CallbackQueueId id, StreamCompletion callback, StreamChannel* channel,
                    void* user, int32_t length, int16_t value) {
    CallbackQueue* queue =
        queue_of(id, &told_queue, "queue_callback called with an invalid callbackqueue id.");
    if (queue == nullptr) return;
    const int32_t w = queue->write;
    const int32_t r = queue->read;
    // Full means that advancing write would make it equal read, which reads as empty. With
    // capacity 101 and read 0, that is at write 100, after 100 calls. The new call is dropped.
    if ((w + 1 == queue->capacity && r == 0) || r == w + 1) {
        LogString(kLogError, "Callback queue overflow!!!\n");
        return;
    }
    entries(queue)[w] = {callback, channel, user, length, value};
    queue->write = w + 1 == queue->capacity ? 0 : w + 1;
}

int32_t process_callbacks(CallbackQueueId id) {
    CallbackQueue* queue = queue_of(id, &told_process,
                                    "process_callbacks called with an invalid callbackqueue id.");
    if (queue == nullptr || queue->busy != 0) return 0;
    queue->busy = 1;
    const int32_t free_entries = queue->capacity - pending(queue);
    // At capacity 101 the limit is 33, so the ring grows to 201 once 69 calls are pending. If the
    // allocation fails, the pass goes on with the old ring.
    if (free_entries < queue->capacity / 3) {
        // Calls queued from now on go to the larger queue and run in the next pass.
        CallbackQueue* larger = make_queue(queue->check, queue->capacity + kCallbackQueueEntries);
        if (larger != nullptr) cbq_slots[id.slot] = larger;
    }
    int32_t count = 0;
    while (queue->read != queue->write) {
        QueuedCall& entry = entries(queue)[queue->read];
        if (entry.callback != nullptr) {
            ++count;
            StreamCompletion callback = entry.callback;
            // The read index still points at this entry during the call, so calls queued meanwhile
            // cannot overwrite it.
            callback(entry.channel, entry.user, entry.length, entry.value);
            // Freed during the call (its slot may already hold another queue).
            CallbackQueue* now = cbq_slots[id.slot];
            if (now == nullptr || now->check != id.check) {
                sql_free(queue);
                return count;
            }
            entry.callback = nullptr;
        }
        queue->read = queue->read + 1 == queue->capacity ? 0 : queue->read + 1;
    }
    queue->busy = 0;
    // After growth the slot holds the larger ring, and the drained one belongs to this pass alone.
    if (cbq_slots[id.slot] != queue) sql_free(queue);
    return count;
}

void delete_queued_callbacks(CallbackQueueId id, StreamChannel* channel) {
    CallbackQueue* queue = queue_of(
        id, &told_delete, "delete_queued_callbacks called with an invalid callbackqueue id.");
    if (queue == nullptr) return;
    int32_t index = queue->read;
    // Cancelled entries keep their place in the ring; the pass skips them without counting them.
    for (int32_t n = pending(queue); n > 0; --n) {
        QueuedCall& entry = entries(queue)[index];
        if (entry.channel == channel) entry.callback = nullptr;
        index = index + 1 == queue->capacity ? 0 : index + 1;
    }
}

int32_t callback_queue_capacity(CallbackQueueId id) {
    if (id.slot < 0 || id.slot >= kCallbackQueueSlots) return 0;
    CallbackQueue* queue = cbq_slots[id.slot];
    return queue != nullptr && queue->check == id.check ? queue->capacity : 0;
}

void reset_callback_queue_messages() {
    told_queue = told_process = told_delete = false;
}

}  // namespace qx::syslib
