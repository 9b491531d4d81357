// Cuts between the previous and the active log (invariants in log_cuts.h).
#include "trans/log/log_cuts.h"

#include "common/base/result_code.h"
#include "trans/log/log_slots.h"
#include "trans/recovery/checkpoints.h"

namespace qx {

namespace {

constexpr int32_t kCutBudget = 0;  // invariant 4: no page of the active log is written

}  // namespace

bool log_cut_due(const TransactionSlot* t) {
    if (t == nullptr || t->log_slot == kNoLogSlot || t->log_slot == active_log || !slot_in_use(active_log) ||
        !slot_in_use(t->log_slot)) {
        return false;
    }
    const LogSlot& active = log_file[active_log];
    return active.last_change > active.cut;
}

int log_cut_before(TransactionSlot* t) {
    if (!log_cut_due(t)) return 1;
    uint8_t backoff[kLogSlots];
    for (int slot = 0; slot < kLogSlots; ++slot) backoff[slot] = log_file[slot].backoff;
    const ResultCode code = checkpoint_slot(active_log, kCutBudget);
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (slot_in_use(slot)) log_file[slot].backoff = backoff[slot];
    }
    if (code != 0) {
        tm_global_error = code;
        return 0;
    }
    return 1;
}

}  // namespace qx
