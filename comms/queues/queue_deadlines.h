// Deadline stamps of unread queues on the 16-bit clock of the queue area: the low 16
// bits of time(), which wraps every 18 hours.
//
// A stamp is (now + T) mod 65536, moved off the two values that have a meaning of
// their own (0 none, 65535 purged) to 1. A stamp s is overdue when (now - s) mod 65536
// lies in 1..32767: half the clock's circle lies behind a stamp, half ahead, so a stamp
// set just before the clock wraps falls due T seconds later like any other.
#pragma once

#include <cstdint>

#include "comms/queues/message_queue_layout.h"

namespace qx {

// The longest minimum response time the clock can express (half its circle).
inline constexpr int32_t kMaxQueueWait = 32767;

inline constexpr uint16_t queue_clock(int64_t seconds) {
    return static_cast<uint16_t>(static_cast<uint64_t>(seconds) & 0xFFFFu);
}

// The stamp for a queue found waiting at `now`, with T seconds to be read (T is
// clamped to 0..32767).
inline constexpr uint16_t queue_deadline(uint16_t now, int32_t wait) {
    int32_t t = wait < 0 ? 0 : (wait > kMaxQueueWait ? kMaxQueueWait : wait);
    auto stamp = static_cast<uint16_t>((now + t) & 0xFFFF);
    return stamp == queue::kStampNone || stamp == queue::kStampPurged ? uint16_t{1} : stamp;
}

inline constexpr bool queue_stamp_overdue(uint16_t now, uint16_t stamp) {
    auto behind = static_cast<uint16_t>(now - stamp);
    return behind >= 1 && behind <= kMaxQueueWait;
}

}  // namespace qx
