/*
 * Carries messages between processes through queues in the shared space, each queue being a linked
 * list of records taken from a common free list. allocate_msg_q attaches the area, and freeing
 * this process's last queue detaches it; the other calls need that attachment. Senders append to a
 * queue owned by some process, and only the owner may receive from it. Blocks travel with a
 * message by changing holder from sender to carried to receiver, which is why those paths take
 * semaphores 0 and 1 together. A short spin on the queue head can save a sleeping wait after a
 * send.
 */
#include "comms/queues/message_queues.h"

#include <chrono>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/process/wait_look.h"
#include "comms/pool/block_pool.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/queues/queue_area.h"
#include "comms/queues/queue_deadlines.h"
#include "comms/space/own_pid.h"
#include "comms/space/resource_lock.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_settings.h"

namespace qx {
namespace queue {
namespace {

// This process's attachment of the area; it belongs to one attachment of the space.
struct AreaState {
    uint8_t* area = nullptr;
    // The space generation at the time of attaching; queue_area compares it to notice that the
    // pointer is out of date.
    int32_t generation = 0;
    int32_t max_q_time = 0;
};

// Local to this process; what processes share lies in the area it points to.
AreaState state;

// Rule 5: the queue looked at before a wait, whether a message went out since the last
// look, the looks in a row that found nothing, and the sends still to pass without a
// look after kLookMisses of them (a peer that answers slowly, or a busy machine, is not
// looked for on every send).
struct AnswerLook {
    int32_t queue = 0;
    bool sent = false;
    uint8_t misses = 0;
    uint8_t resting = 0;
};

// Reset whenever this process allocates or adopts a queue, so the look follows the latest one.
AnswerLook look;

// Tells the processor that this is a spin loop; on other architectures it does nothing.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Needs semaphore 0. Zeroing leaves each slot without owner and with an empty head, so only the
// records need more work.
void init_v2_message_q_space(uint8_t* area) {
    std::memset(area, 0, kAreaSize);
    for (int32_t record = 0; record < kMessageCount; ++record) {
        uint8_t* m = area + message_offset(record);
        // Chains the records in order: the first, at 12292, links to 12304, and the last gets 0 as
        // the end of the list.
        uint16_t next = record + 1 < kMessageCount ? message_offset(record + 1) : 0;
        store_le16(m + kMessageNext, next);
        m[kMessageBlock] = static_cast<uint8_t>(pool::kNoBlock);
    }
    store_le16(area + kFreeHead, message_offset(0));
    // Set once the free list is complete, since allocate_msg_q takes this mark as proof that the
    // area can be used.
    store_le32(area + kLaidOut, 1);
}

// Whether this process owns no queue of the area.
bool owns_none(uint8_t* area, pid_t me) {
    // Scans the whole table, because the process keeps no list of its own queues. Semaphore 0
    // keeps the owners from changing meanwhile.
    for (int32_t slot = 0; slot < kQueueCount; ++slot) {
        if (slot_owner(slot_at(area, slot)) == me) return false;
    }
    return true;
}

}  // namespace

// The public functions fetch the area through here each time, so a pointer from an earlier
// attachment of the space is dropped before use.
uint8_t* queue_area() {
    if (state.area != nullptr &&
        (state.generation != shared_space_generation() || shared_space_base() == nullptr)) {
        state = AreaState{};
    }
    return state.area;
}

int32_t max_q_time() {
    return state.max_q_time;
}

int32_t slot_of(uint8_t* area, int32_t queue_id) {
    // The cast to unsigned keeps a negative id from giving a negative slot; it yields 32768 or
    // more and is refused by the next line.
    auto slot = static_cast<int32_t>(static_cast<uint32_t>(queue_id) >> 16);
    if (slot >= kQueueCount) return -1;
    // Comparing the whole id rejects one from an earlier use of the slot: 196615 is slot 3 with
    // sequence 7, and fails once the slot was given out with another sequence. A freed slot keeps
    // its id until reused, so a match does not prove that it has an owner.
    return slot_id(slot_at(area, slot)) == queue_id ? slot : -1;
}

namespace {

void attach_area(uint8_t* area) {
    int32_t wait = get_min_response_time();
    // The response time is read once per attachment and limited to 0 .. kMaxQueueWait; a later
    // change of the setting takes effect at the next attachment.
    state = AreaState{area, shared_space_generation(),
                      wait < 0 ? 0 : (wait > kMaxQueueWait ? kMaxQueueWait : wait)};
}

// The slot of a current id that has an owner, -1 otherwise.
int32_t owned_slot(uint8_t* area, int32_t queue_id) {
    int32_t slot = slot_of(area, queue_id);
    return slot >= 0 && slot_owner(slot_at(area, slot)) != 0 ? slot : -1;
}

// The slot of a current id owned by this process, -1 otherwise.
int32_t own_slot(uint8_t* area, int32_t queue_id) {
    int32_t slot = slot_of(area, queue_id);
    return slot >= 0 && slot_owner(slot_at(area, slot)) == own_pid() ? slot : -1;
}

// Appends the filled message record to the queue of the slot (semaphore 0 held).
void append_message(uint8_t* area, int32_t slot, uint16_t message) {
    uint8_t* s = slot_at(area, slot);
    uint16_t head = slot_head(s).load(std::memory_order_relaxed);
    if (head == 0) {
        // Release order pairs with the acquire loads of receivers, which watch the head without
        // holding the semaphore.
        slot_head(s).store(message, std::memory_order_release);
    } else {
        uint16_t last = head;
        // There is no tail pointer, so the list is walked to its end to keep messages in sending
        // order. The record's own link must already be 0, or the queue would run on into the free
        // list.
        for (uint16_t next = message_next(area, last); next != 0; next = message_next(area, last)) {
            last = next;
        }
        store_le16(area + last + kMessageNext, message);
    }
}

}  // namespace
}  // namespace queue

using namespace queue;

int16_t allocate_msg_q(int32_t* queue_id) {
    uint8_t* area = queue_area();
    // Only the first queue of an attachment takes a reference to the space; later ones share it.
    if (area == nullptr) {
        void* address = nullptr;
        int16_t status = get_shared_space(0, &address);
        if (status != 0) {
            LogFormat(kLogError,
                      "Internal error: allocate_msg_q() called, get_shared_space() Failed: %d.\n",
                      status);
            return status;
        }
        area = static_cast<uint8_t*>(address);
        attach_area(area);
    }
    pid_t me = own_pid();
    // Listed before the pid is stored as a slot's owner, and before the semaphore is taken.
    list_own_pid();
    ResourceLock lock(kQueueSemaphore);
    if (!lock.held()) {
        LogFormat(kLogError,
                  "Internal error: allocate_msg_q() called, lock_resource() Failed: %d.\n",
                  lock.status());
        return lock.status();
    }
    if (load_le32(area + kLaidOut) != 1) init_v2_message_q_space(area);
    // Runs before the search, so slots given up by the clean-up can be found in the same call.
    clean_up(area, 0);
    for (int32_t slot = 0; slot < kQueueCount; ++slot) {
        uint8_t* s = slot_at(area, slot);
        if (slot_owner(s) != 0) continue;
        // The counter is shared by all slots and wraps from 65535 to 0, so a reused slot normally
        // gets a different id.
        auto sequence = static_cast<uint16_t>(load_le16(area + kSequence) + 1);
        store_le16(area + kSequence, sequence);
        store_le16(area + kQueuesInUse, static_cast<uint16_t>(load_le16(area + kQueuesInUse) + 1));
        // Slot in the upper half, sequence in the lower: slot 2 with sequence 5 gives 131077.
        int32_t id = static_cast<int32_t>((static_cast<uint32_t>(slot) << 16) | sequence);
        store_le32(s + kSlotId, static_cast<uint32_t>(id));
        store_le32(s + kSlotOwner, static_cast<uint32_t>(me));
        slot_head(s).store(0, std::memory_order_release);
        slot_stamp(s).store(kStampNone, std::memory_order_relaxed);
        *queue_id = id;
        // Clears misses and rests left from an earlier queue, so the new one starts with a full
        // look.
        look = AnswerLook{id};
        return 0;
    }
    LogString(kLogWarning, "Internal warning: allocate_msg_q() called, No queues available\n");
    return kQueueFailed;
}

void free_msg_q(int32_t queue_id) {
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: free_msg_q() called, Not initialized.\n");
        return;
    }
    pid_t me = own_pid();
    // Decided under the lock but acted on after it, because the space must stay attached while the
    // lock is in use.
    bool last = false;
    {
        ResourceLock lock(kQueueSemaphore);
        if (!lock.held()) {
            LogString(kLogError, "Internal error: free_msg_q() lock_resource() Failed .\n");
            return;
        }
        int32_t slot = slot_of(area, queue_id);
        if (slot < 0) {
            LogFormat(kLogError, "Internal error: free_msg_q() called, Bad Q ID: %x .\n",
                      static_cast<unsigned>(queue_id));
            return;
        }
        uint8_t* s = slot_at(area, slot);
        int32_t owner = slot_owner(s);
        // A queue that was already freed still matches its id but has owner 0, so freeing it twice
        // ends here and the count is not lowered again.
        if (owner != me) {
            LogFormat(kLogError,
                      "Internal error: free_msg_q() tried to free another processes Q %d %d %x .\n",
                      owner, static_cast<int>(me), static_cast<unsigned>(queue_id));
            return;
        }
        // The chain goes to purge_q before the head is cleared, as the head is the only way to
        // reach its records.
        purge_q(area, slot_head(s).load(std::memory_order_relaxed));
        slot_head(s).store(0, std::memory_order_release);
        slot_stamp(s).store(kStampNone, std::memory_order_relaxed);
        store_le32(s + kSlotOwner, 0);
        uint16_t in_use = load_le16(area + kQueuesInUse);
        if (in_use > 0) store_le16(area + kQueuesInUse, static_cast<uint16_t>(in_use - 1));
        last = owns_none(area, me);
    }
    if (look.queue == queue_id) look = AnswerLook{};
    if (last) {
        // The local pointer is forgotten before the space reference goes back, so nothing here can
        // use the area afterwards.
        state = AreaState{};
        free_shared_space();
    }
}

int16_t send_msg(int32_t queue_id, int32_t value, int32_t kind, int32_t first_block,
                 int32_t bytes) {
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: send_msg() called, Not initialized.\n");
        return kQueueNotInitialised;
    }
    // A quick test without the semaphore that spares the lock for a queue already gone; the
    // binding test follows under the semaphore.
    if (owned_slot(area, queue_id) < 0) {
        LogString(kLogTrace, "send_msg() process not connected.\n");
        return kQueueNotConnected;
    }
    // Any first block outside 0 to 254, including 255, means a message without blocks, and
    // semaphore 1 is then not taken.
    bool with_block = first_block >= 0 && first_block < pool::kBlockCount;
    // A message with blocks moves their holder: semaphores 0 and 1 in one call.
    ResourceLock lock(kQueueSemaphore, with_block ? kPoolSemaphore : -1);
    if (!lock.held()) {
        LogString(kLogError, "send_msg()  lock_resource() Failed.\n");
        return kQueueFailed;
    }
    uint16_t message = malloc_msg(area);
    if (message == 0) {
        // The clean-up frees blocks under semaphore 1 itself.
        bool pair = lock.release_second();
        clean_up(area, 2);
        // No record has been taken yet, so a failure here leaves nothing to undo.
        if (pair && !lock.take_second()) {
            LogString(kLogError, "send_msg()  lock_resource() Failed.\n");
            return kQueueFailed;
        }
        message = malloc_msg(area);
        if (message == 0) {
            LogString(kLogWarning, "send_msg()  Out of message records.\n");
            return kQueueFull;
        }
    }
    // Decided again under the semaphore: the slot may have been freed (and the clean-up
    // may have freed it) since the first look; a message on a free slot would be lost.
    int32_t slot = owned_slot(area, queue_id);
    if (slot < 0) {
        // The record is already off the free list and has to go back, or it would be lost to all
        // queues.
        free_msg(area, message);
        LogString(kLogTrace, "send_msg() process not connected.\n");
        return kQueueNotConnected;
    }
    uint8_t* m = area + message;
    store_le32(m + kMessageValue, static_cast<uint32_t>(value));
    store_le32(m + kMessageBytes, static_cast<uint32_t>(bytes));
    store_le16(m + kMessageNext, 0);
    m[kMessageBlock] = static_cast<uint8_t>(with_block ? first_block : pool::kNoBlock);
    m[kMessageKind] = static_cast<uint8_t>(kind);
    // From here the blocks no longer count as the sender's, so clean_mem will not free them if the
    // sender dies before the message is received.
    if (with_block) set_holder_held(static_cast<int16_t>(first_block), bytes, pool::kCarried);
    append_message(area, slot, message);
    // Arms look_for_answer, which does nothing until a message has gone out.
    look.sent = true;
    return 0;
}

int16_t send_msg_copy(int32_t queue_id, int32_t value, int32_t kind, const void* data,
                      int32_t bytes) {
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: send_msg() called, Not initialized.\n");
        return kQueueNotInitialised;
    }
    // Sizes that cannot be copied give the same result as a lack of room. The caller's data is
    // untouched in each such case, so it can choose another way to send.
    if (bytes <= 0 || bytes > kCopySendLimit) return kQueueNoRoom;
    if (owned_slot(area, queue_id) < 0) {
        LogString(kLogTrace, "send_msg() process not connected.\n");
        return kQueueNotConnected;
    }
    list_own_pid();  // block pool rule 3: the run is ours until the message carries it
    // Held from the allocation to the append, so block, record and queue change together as seen
    // by other processes.
    ResourceLock lock(kQueueSemaphore, kPoolSemaphore);
    if (!lock.held()) {
        LogString(kLogError, "send_msg()  lock_resource() Failed.\n");
        return kQueueFailed;
    }
    const int32_t slot = owned_slot(area, queue_id);
    if (slot < 0) {
        LogString(kLogTrace, "send_msg() process not connected.\n");
        return kQueueNotConnected;
    }
    // Checked before blocks are taken, so that running out of records never leaves a run to be
    // given back. No clean-up is tried here, unlike in send_msg.
    if (load_le16(area + kFreeHead) == 0) return kQueueNoRoom;
    const int32_t block = shm_malloc_held(bytes);
    if (block == pool::kNoBlock) return kQueueNoRoom;
    std::memcpy(block2pointer(block), data, static_cast<size_t>(bytes));
    // Not tested for 0: the free list was seen non-empty above and semaphore 0 has been held
    // since.
    const uint16_t message = malloc_msg(area);
    uint8_t* m = area + message;
    store_le32(m + kMessageValue, static_cast<uint32_t>(value));
    store_le32(m + kMessageBytes, static_cast<uint32_t>(bytes));
    store_le16(m + kMessageNext, 0);
    m[kMessageBlock] = static_cast<uint8_t>(block);
    m[kMessageKind] = static_cast<uint8_t>(kind);
    // Both semaphores are already held, so the variant without locking is required.
    set_holder_held(static_cast<int16_t>(block), bytes, pool::kCarried);
    append_message(area, slot, message);
    look.sent = true;
    return 0;
}

int16_t rcv_msg(int32_t queue_id, int32_t* value, int32_t* kind, int32_t* first_block,
                int32_t* bytes) {
    // Without a copy function the blocks always pass to the caller, who must free them.
    return rcv_msg_copy(queue_id, value, kind, first_block, bytes, nullptr);
}

int16_t rcv_msg_copy(int32_t queue_id, int32_t* value, int32_t* kind, int32_t* first_block,
                     int32_t* bytes, MessageCopy copy) {
    *value = -1;
    *kind = pool::kNoBlock;
    *first_block = -1;
    *bytes = -1;
    // The outputs were set above, so each return without a message leaves -1 in value, first block
    // and size, and 255 in kind.
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: rcv_msg() called, Not initialized.\n");
        return kQueueNotInitialised;
    }
    int32_t slot = own_slot(area, queue_id);
    if (slot < 0) {
        LogString(kLogTrace, "rcv_msg() process not connected.\n");
        return kQueueNotConnected;
    }
    uint8_t* s = slot_at(area, slot);
    // Polling an empty queue costs one atomic read and no semaphore. The head is read again under
    // the lock before it is trusted.
    if (slot_head(s).load(std::memory_order_acquire) == 0) return 0;  // rule 3

    // The message taken may carry blocks that become this process's: semaphores 0 and
    // 1 in one call (a message without blocks costs no more calls so).
    list_own_pid();  // block pool rule 3
    ResourceLock lock(kQueueSemaphore, kPoolSemaphore);
    if (!lock.held()) {
        LogString(kLogError, "rcv_msg()  lock_resource() Failed.\n");
        return kQueueFailed;
    }
    // The queue may have been freed or adopted by another process while this one waited for the
    // semaphores.
    if (own_slot(area, queue_id) != slot) return kQueueNotConnected;
    if (slot_stamp(s).load(std::memory_order_relaxed) == kStampPurged) {
        // Cleared so that the next call carries on with the queue and does not report the same
        // purge again.
        slot_stamp(s).store(kStampNone, std::memory_order_relaxed);
        LogString(kLogError, "Internal error: rcv_msg() called, Message Q purged.\n");
        return kQueuePurged;
    }
    uint16_t message = slot_head(s).load(std::memory_order_relaxed);
    if (message == 0) return 0;
    // Taking a message ends the deadline recorded for the queue.
    slot_stamp(s).store(kStampNone, std::memory_order_relaxed);
    // The successor becomes the head, or 0 when this was the last message. This must come before
    // free_msg, which puts the record back on the free list and so reuses its link.
    slot_head(s).store(message_next(area, message), std::memory_order_release);
    const uint8_t* m = area + message;
    *value = static_cast<int32_t>(load_le32(m + kMessageValue));
    *bytes = static_cast<int32_t>(load_le32(m + kMessageBytes));
    *first_block = m[kMessageBlock];
    *kind = m[kMessageKind];
    // The fields were copied out first; the record may not be read after this.
    free_msg(area, message);
    if (*first_block != pool::kNoBlock) {
        const int32_t block = *first_block;
        const uint8_t* data = block2pointer(block);
        // The size comes from shared memory, so the run is checked before it is read: 3000 bytes
        // at block 254 need 2 blocks, reach 256 and are not offered for copying.
        const bool inside = *bytes > 0 && *bytes <= kCopySendLimit &&
                            block + (*bytes + pool::kBlockSize - 1) / pool::kBlockSize <= pool::kBlockCount;
        // The copy function runs with semaphores 0 and 1 held, so it must be brief and must not
        // send, receive or allocate. When it returns false, the blocks go to the caller as usual.
        if (copy != nullptr && data != nullptr && inside && copy(*value, *kind, data, *bytes)) {
            shm_free_held(static_cast<int16_t>(block), *bytes);
            *first_block = pool::kNoBlock;
            return kMessageCopied;
        }
        // The blocks stop being carried and now belong to this process, which has to free them;
        // should it die first, clean_mem can find them by its pid.
        set_holder_held(static_cast<int16_t>(block), *bytes, own_pid());
    }
    return kMessageTaken;
}

pid_t get_q_pid(int32_t queue_id) {
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: get_q_pid() called, Not initialized.\n");
        return 0;
    }
    int32_t slot = slot_of(area, queue_id);
    if (slot < 0) {
        LogFormat(kLogError, "Internal error: get_q_pid() called, Bad Q ID: %x .\n",
                  static_cast<unsigned>(queue_id));
        return 0;
    }
    // Read without the semaphore, so the owner may change right after. A freed queue whose id is
    // still in its slot gives 0 without an error being logged.
    return slot_owner(slot_at(area, slot));
}

int new_q_pid(int32_t queue_id) {
    uint8_t* area = queue_area();
    if (area == nullptr) {
        LogString(kLogError, "Internal error: new_q_pid() called, Not initialized.\n");
        return 0;
    }
    // Listed before the pid goes into the slot as owner.
    list_own_pid();
    ResourceLock lock(kQueueSemaphore);
    // A failed lock is treated like a bad id, so both end in the same message and a result of 0.
    int32_t slot = lock.held() ? owned_slot(area, queue_id) : -1;
    if (slot < 0) {
        LogFormat(kLogError, "Internal error: new_q_pid() called, Bad Q ID: %x .\n",
                  static_cast<unsigned>(queue_id));
        return 0;
    }
    // Only the owner changes. Id, waiting messages and the count of queues in use stay, so senders
    // go on using the same id.
    store_le32(slot_at(area, slot) + kSlotOwner, static_cast<uint32_t>(own_pid()));
    look = AnswerLook{queue_id};
    return 1;
}

int check_queues() {
    uint8_t* area = queue_area();
    if (area == nullptr) return 0;
    // Callers must not hold semaphore 1, which comes after semaphore 0 in the lock order.
    ResourceLock lock(kQueueSemaphore);
    return lock.held() ? clean_up(area, 1) : 0;
}

bool look_for_answer() {
    if (!look.sent) return false;
    // Used up at once, so each send earns at most one look, whatever its outcome.
    look.sent = false;
    // A resting send is counted off and goes straight to the ordinary wait.
    if (look.resting > 0) {
        --look.resting;
        return false;
    }
    uint8_t* area = queue_area();
    const int32_t slot = area != nullptr ? own_slot(area, look.queue) : -1;
    if (slot < 0) return false;
    const std::atomic_ref<uint16_t> head = slot_head(slot_at(area, slot));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerLookMicroseconds);
    for (;;) {
        // A clock read every 16 pauses.
        for (int i = 0; i < 16; ++i) {
            // Finding a head only reports that a message is there; it stays queued until rcv_msg
            // takes it. A find also starts the count of misses afresh.
            if (head.load(std::memory_order_acquire) != 0) {
                look.misses = 0;
                return true;
            }
            cpu_pause();
        }
        // Tested after a full round of pauses, so the head is read 16 times even if the time is
        // already up.
        if (std::chrono::steady_clock::now() >= until) break;
    }
    // Only misses in a row count. Reaching the limit starts kLookRest sends without a look, after
    // which looking resumes with the count at zero.
    if (++look.misses >= kLookMisses) {
        look.misses = 0;
        look.resting = kLookRest;
    }
    return false;
}

void install_answer_look() {
    WaitLookServices services;
    // The waiting code gets the look as a function pointer and so does not depend on the queues.
    services.look = look_for_answer;
    register_wait_look(services);
}

void uninstall_answer_look() {
    unregister_wait_look();
}

}  // namespace qx
