/*
 * Keeps a packed list of idle functions and serves them round robin, stopping a pass at the first
 * one that reports work, so the next pass starts with its successor. Separate helpers pick or run
 * a zero-length sleep for connections whose protocol number passes waits_outside.
 */
#include "server/core/idle_functions.h"

#include "common/process/ticks_and_wait.h"
#include "comms/generic/gen_api.h"
#include "comms/protocol/protocol_names.h"

namespace qx {
namespace {

IdleFunction slots[kIdleSlots] = {};
int in_use = 0;
int served_last = -1;

int slot_of(IdleFunction function) {
    for (int i = 0; i < in_use; ++i) {
        if (slots[i] == function) return i;
    }
    return -1;
}

bool waits_outside(int32_t number) {
    return number == kProtocolTcp || number == kProtocolPpc || number == kProtocolIpc ||
           number == kProtocolAdm;
}

}  // namespace

int add_idle_function(IdleFunction function) {
    const int found = slot_of(function);
    if (found >= 0) return found;
    if (in_use == kIdleSlots) return kNoIdleSlot;
    slots[in_use] = function;
    return in_use++;
}

void remove_idle_function(IdleFunction function) {
    const int found = slot_of(function);
    if (found < 0) return;
    for (int i = found; i + 1 < in_use; ++i) slots[i] = slots[i + 1];
    slots[--in_use] = nullptr;
    // The function that moved into the gap is the next one due.
    if (served_last >= found) --served_last;
}

int32_t ServiceDoIdle() {
    const int count = in_use;
    // The count is fixed at entry to bound the pass; in_use is read again because a called
    // function may remove itself, and at 0 the modulo would divide by zero.
    for (int k = 0; k < count && in_use > 0; ++k) {
        // With three functions and served_last 2, (2 + 1) % 3 wraps to slot 0; the initial -1
        // gives slot 0 too.
        const int slot = (served_last + 1) % in_use;
        // Stored before the call, so that a function removing itself gets served_last stepped back
        // correctly.
        served_last = slot;
        const int result = slots[slot]();
        if (result != 0) return result;
    }
    return 0;
}

void drop_idle_functions() {
    for (IdleFunction& slot : slots) slot = nullptr;
    in_use = 0;
    served_last = -1;
}

int idle_time() {
    go_to_sleep(0);
    return 0;
}

IdleFunction prepare_idle_func(int32_t connection) {
    return waits_outside(protocol_number(GenProtocol(connection))) ? idle_time : nullptr;
}

void yield_processor(int32_t protocol_number) {
    if (waits_outside(protocol_number)) idle_time();
}

}  // namespace qx
