// Holds on logs (invariants in log_holds.h).
#include "trans/log/log_holds.h"

#include "common/base/result_code.h"
#include "trans/log/log_slots.h"

namespace qx {

namespace {

// One rolled-back owner per transaction slot at most, and room for backup and restore.
constexpr int kMaxHolds = 272;
constexpr int kMaxMarking = 256;

// A hold names its log by restart id and log number besides the slot, because slots are reused. An
// entry that outlives its log then matches nothing instead of holding the slot's next log.
struct Hold {
    bool in_use;
    int slot;
    int32_t restart_id;
    int32_t log_number;
    // Position of the first record the holder needs; -1 when it names none, and
    // for_each_held_first then passes it over.
    int32_t first;
    TransactionHandle owner;  // a live transaction holding its own log (0: none)
    // Per log slot: the log there when the hold was taken and its end then (-1 none).
    int32_t floor_log[kLogSlots];
    int32_t floor_restart[kLogSlots];
    int32_t floor[kLogSlots];
};

// The index of an entry is what log_hold returns, so entries stay in place until they are
// released. The marking list is packed instead and its order means nothing.
Hold holds[kMaxHolds];
TransactionHandle marking[kMaxMarking];
int marking_count = 0;

// A hold on log (1, 4) in slot 0 stops matching once slot 0 contains (1, 6).
bool names_log_in(const Hold& h, int slot) {
    return h.in_use && h.slot == slot && slot_in_use(slot) && log_file[slot].restart_id == h.restart_id &&
           log_file[slot].log_number == h.log_number;
}

}  // namespace

// Takes the first free entry and returns its index, or kNoHold with the reason in code. The hold
// starts without an owner; log_hold_transaction adds one.
int log_hold(int slot, int32_t first, ResultCode* code) {
    *code = kOk;
    if (!slot_in_use(slot)) {
        *code = kTmDown;
        return kNoHold;
    }
    for (int i = 0; i < kMaxHolds; ++i) {
        Hold& h = holds[i];
        if (h.in_use) continue;
        h = Hold{};
        h.in_use = true;
        h.slot = slot;
        h.restart_id = log_file[slot].restart_id;
        h.log_number = log_file[slot].log_number;
        h.first = first;
        // The ends of all open logs are noted, not just that of the held one, so a single hold
        // bounds log_hold_floor for both slots.
        for (int s = 0; s < kLogSlots; ++s) {
            h.floor[s] = -1;
            if (!slot_in_use(s)) continue;
            h.floor_restart[s] = log_file[s].restart_id;
            h.floor_log[s] = log_file[s].log_number;
            // An end not yet known (a continued log before its end was found) bounds
            // nothing better than its start.
            h.floor[s] = log_file[s].buffer_start < 0 ? 0 : slot_end(log_file[s]);
        }
        return i;
    }
    *code = kTransNoMemory;
    return kNoHold;
}

// Replaces the floors noted by log_hold: with slot 1 and first 500, only slot 1 is bounded, at
// 500, and the other slot not at all. The log's identity noted by log_hold stays in use.
int log_hold_start(int slot, int32_t first, ResultCode* code) {
    const int hold = log_hold(slot, -1, code);
    if (hold == kNoHold) return hold;
    Hold& h = holds[hold];
    for (int s = 0; s < kLogSlots; ++s) h.floor[s] = -1;
    h.floor[slot] = first;
    return hold;
}

// Release a hold once only: the next log_hold may reuse the index, and a second release would drop
// that holder's entry. Indexes outside the table are ignored.
void log_release(int hold) {
    if (hold >= 0 && hold < kMaxHolds) holds[hold] = Hold{};
}

ResultCode log_hold_transaction(TransactionHandle handle) {
    ResultCode code = kOk;
    const TransactionSlot* t = tm_live_slot(handle, &code);
    if (t == nullptr) return code;
    if (t->log_slot == kNoLogSlot || t->first_position < 0) return kTmDown;
    // Asking again for the same transaction adds no entry.
    for (const Hold& h : holds) {
        if (h.in_use && h.owner == handle) return kOk;
    }
    const int hold = log_hold(t->log_slot, t->first_position, &code);
    if (hold == kNoHold) return code;
    holds[hold].owner = handle;
    return kOk;
}

void log_release_transaction(TransactionHandle handle) {
    for (Hold& h : holds) {
        if (h.in_use && h.owner == handle) h = Hold{};
    }
}

// Frees only holds that have an owner; those with owner 0 stay and keep the slot held. Returns how
// many were freed.
int release_transaction_holds(int slot) {
    int released = 0;
    for (Hold& h : holds) {
        if (names_log_in(h, slot) && h.owner != 0) {
            h = Hold{};
            ++released;
        }
    }
    return released;
}

int log_slot_held(int slot) {
    for (const Hold& h : holds) {
        if (names_log_in(h, slot)) return 1;
    }
    return 0;
}

// Stops and returns 0 as soon as fn returns 0; 1 means that it accepted each position, or that
// there was none.
int for_each_held_first(int slot, int (*fn)(void* data, int32_t first), void* data) {
    for (const Hold& h : holds) {
        if (names_log_in(h, slot) && h.first >= 0 && !fn(data, h.first)) return 0;
    }
    return 1;
}

ResultCode log_hold_marking(TransactionHandle handle) {
    for (int i = 0; i < marking_count; ++i) {
        if (marking[i] == handle) return kOk;
    }
    if (marking_count == kMaxMarking) return kTransNoMemory;
    marking[marking_count++] = handle;
    return kOk;
}

void log_release_marking(TransactionHandle handle) {
    for (int i = 0; i < marking_count; ++i) {
        if (marking[i] != handle) continue;
        // The last entry fills the gap. One match is enough, since log_hold_marking does not enter
        // a handle twice.
        marking[i] = marking[--marking_count];
        return;
    }
}

// The lowest position that a hold or a marking transaction still bounds in this slot's log, or -1
// if nothing does. Hold floors of 900 and 400 and a marking transaction that began at 650 give
// 400.
int32_t log_hold_floor(int slot) {
    if (!slot_in_use(slot)) return -1;
    int32_t lowest = -1;
    auto lower = [&lowest](int32_t value) {
        if (value >= 0 && (lowest < 0 || value < lowest)) lowest = value;
    };
    for (const Hold& h : holds) {
        // Floors noted for an earlier log of this slot are skipped, as their positions mean
        // nothing in the present file.
        if (h.in_use && h.floor[slot] >= 0 && h.floor_restart[slot] == log_file[slot].restart_id &&
            h.floor_log[slot] == log_file[slot].log_number) {
            lower(h.floor[slot]);
        }
    }
    for (int i = 0; i < marking_count; ++i) {
        // A handle that tm_check rejects is passed over, so an ended transaction left in the list
        // does not keep the floor down.
        const TransactionSlot* t = tm_check(marking[i]) == 0 ? &tran->slots[handle_slot(marking[i])] : nullptr;
        if (t != nullptr && t->log_slot == slot && t->first_position >= 0) lower(t->first_position);
    }
    return lowest;
}

void drop_log_holds() {
    for (Hold& h : holds) h = Hold{};
    marking_count = 0;
}

int log_hold_count() {
    int n = 0;
    for (const Hold& h : holds) n += h.in_use ? 1 : 0;
    return n;
}

}  // namespace qx
