// Inside the message queues: this process's queue area and the record operations of
// the clean-up, for message_queues.cpp and queue_cleanup.cpp. Every function here
// runs with semaphore 0 held, except queue_area.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/base/byte_order.h"
#include "comms/queues/message_queue_layout.h"

namespace qx::queue {

// The area this process attached, null when none (or the space was detached since).
uint8_t* queue_area();
// Item 602 as read when the area was attached, clamped to 0..32767.
int32_t max_q_time();

inline uint8_t* slot_at(uint8_t* area, int32_t slot) {
    return area + slot_offset(slot);
}
inline int32_t slot_id(const uint8_t* s) {
    return static_cast<int32_t>(load_le32(s + kSlotId));
}
inline int32_t slot_owner(const uint8_t* s) {
    return static_cast<int32_t>(load_le32(s + kSlotOwner));
}
inline std::atomic_ref<uint16_t> slot_head(uint8_t* s) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(s + kSlotHead));
}
inline std::atomic_ref<uint16_t> slot_stamp(uint8_t* s) {
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(s + kSlotStamp));
}

inline uint16_t message_next(const uint8_t* area, uint16_t message) {
    return load_le16(area + message + kMessageNext);
}

// The slot of an id when the id is current (slot below 1024 and equal to its slot's
// id), else -1.
int32_t slot_of(uint8_t* area, int32_t queue_id);

// Takes a record from the head of the free list, 0 when none is left.
uint16_t malloc_msg(uint8_t* area);
// Pushes a record back at the head of the free list, its block reset to 255.
void free_msg(uint8_t* area, uint16_t message);
// Whether any message of the chain names blocks.
bool holding_resources(const uint8_t* area, uint16_t head);
// Frees the blocks of every message of the chain and returns its records.
void purge_q(uint8_t* area, uint16_t head);
// The clean-up of rules 2-4 of message_queues.h; 1 when it changed anything.
int clean_up(uint8_t* area, int mode);

}  // namespace qx::queue
