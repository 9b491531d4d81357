// Activity of live transactions: a live-and-touch check only marks its slot; the
// service stamps the marked slots with its tick, so no check reads the clock.
#pragma once

#include <cstdint>

namespace qx {

struct TransactionSlot;

// Stamps `now` as the activity tick of every slot touched since the last stamp. Every
// tm_service does so first; another reader of activity_tick calls it with its own tick.
void tm_stamp_activity(uint32_t now);
// Stamps the slot's activity at `now` at once, dropping its mark.
void tm_note_activity(TransactionSlot* slot, uint32_t now);

}  // namespace qx
