// The record operations and the clean-up of the queue area (semaphore 0 held).
#include <time.h>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/queues/queue_area.h"
#include "comms/queues/queue_deadlines.h"

namespace qx::queue {

// Records are named by their byte offset in the area, so 0 can both end a chain and report that
// none is left. The link is cleared before hand-over, which lets the record serve as the tail of a
// chain at once.
uint16_t malloc_msg(uint8_t* area) {
    uint16_t message = load_le16(area + kFreeHead);
    if (message == 0) return 0;
    store_le16(area + kFreeHead, message_next(area, message));
    store_le16(area + message + kMessageNext, 0);
    return message;
}

void free_msg(uint8_t* area, uint16_t message) {
    area[message + kMessageBlock] = static_cast<uint8_t>(pool::kNoBlock);
    store_le16(area + message + kMessageNext, load_le16(area + kFreeHead));
    store_le16(area + kFreeHead, message);
}

bool holding_resources(const uint8_t* area, uint16_t head) {
    for (uint16_t message = head; message != 0; message = message_next(area, message)) {
        if (area[message + kMessageBlock] != pool::kNoBlock) return true;
    }
    return false;
}

void purge_q(uint8_t* area, uint16_t head) {
    uint16_t message = head;
    while (message != 0) {
        // The link must be read first, because free_msg overwrites it with the head of the free
        // list.
        uint16_t next = message_next(area, message);
        uint8_t block = area[message + kMessageBlock];
        if (block != pool::kNoBlock) {
            shm_free(block, static_cast<int32_t>(load_le32(area + message + kMessageBytes)));
        }
        free_msg(area, message);
        message = next;
    }
}

int clean_up(uint8_t* area, int mode) {
    int32_t wait = max_q_time();
    uint16_t now = queue_clock(::time(nullptr));
    uint16_t deadline = queue_deadline(now, wait);
    int changed = 0;
    for (int32_t slot = 0; slot < kQueueCount; ++slot) {
        uint8_t* s = slot_at(area, slot);
        int32_t owner = slot_owner(s);
        if (owner == 0) continue;
        uint16_t head = slot_head(s).load(std::memory_order_relaxed);
        // This test comes before the ones on wait and head, so a dead owner's slot is freed in
        // every mode, even when it is empty or no response time is set.
        if (ping_process(owner) == 0) {
            purge_q(area, head);
            // The purged records now belong to the free list, so the head must let go of them.
            // Receivers read it without the semaphore, hence the atomic store.
            slot_head(s).store(0, std::memory_order_release);
            slot_stamp(s).store(kStampNone, std::memory_order_relaxed);
            store_le32(s + kSlotOwner, 0);
            uint16_t in_use = load_le16(area + kQueuesInUse);
            if (in_use > 0) store_le16(area + kQueuesInUse, static_cast<uint16_t>(in_use - 1));
            changed = 1;
            continue;
        }
        if (wait <= 0 || head == 0) continue;
        uint16_t stamp = slot_stamp(s).load(std::memory_order_relaxed);
        // The first clean-up that finds the queue waiting only starts its time and does not count
        // as a change. With now 65530 and wait 10 the stamp is 4: at 65530 the distance is 65526,
        // not overdue, and at clock 5 it is 1, overdue.
        if (stamp == kStampNone) {
            slot_stamp(s).store(deadline, std::memory_order_relaxed);
            continue;
        }
        // A purged queue keeps its mark until its owner has been told (rcv_msg).
        if (stamp == kStampPurged || !queue_stamp_overdue(now, stamp)) continue;
        // In mode 1 an overdue queue without blocks keeps its messages and its stamp, so a later
        // mode 2 run can still purge it.
        if (mode == 2 || (mode == 1 && holding_resources(area, head))) {
            purge_q(area, head);
            slot_head(s).store(0, std::memory_order_release);
            slot_stamp(s).store(kStampPurged, std::memory_order_relaxed);
            changed = 1;
        }
    }
    return changed;
}

}  // namespace qx::queue
