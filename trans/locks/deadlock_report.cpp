// The deadlock report in the protocol log (level 2): the transactions involved, the
// victim's lines ending " - ABORTED", and the chain of requests and holdings.
#include <cstdarg>
#include <cstdio>

#include "common/log/protocol_log.h"
#include "common/time/clock.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_internal.h"

namespace qx {

namespace {

constexpr size_t kChainSize = 256;        // a cycle of two
constexpr size_t kCycleChainSize = 1024;  // longer cycles
constexpr const char* kAborted = " - ABORTED";

// Appends formatted text; a text cut at the buffer's end still ends its line.
void append(ChainText* chain, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(ChainText* chain, const char* format, ...) {
    // Only the terminator still fits, so later lines are dropped whole.
    if (chain->length + 1 >= chain->size) return;
    va_list args;
    va_start(args, format);
    // The room includes the terminator, which is why a text fits only when its length is smaller
    // than the room.
    const size_t room = chain->size - chain->length;
    const int written = std::vsnprintf(chain->text + chain->length, room, format, args);
    va_end(args);
    if (written < 0) return;
    if (static_cast<size_t>(written) < room) {
        chain->length += static_cast<size_t>(written);
        return;
    }
    // With size 256 and length 250, a text of 20 characters leaves 5 of them at 250 to 254 and the
    // terminator at 255. The length becomes 255 and the character at 254 is replaced by the line
    // end.
    chain->length = chain->size - 1;
    if (chain->size >= 2) chain->text[chain->size - 2] = '\n';
}

const char* text_or(const char* text, const char* otherwise) {
    return text != nullptr ? text : otherwise;
}

void line_start(ChainText* chain, uint8_t slot, const char* verb) {
    // Slot 5 with number 1234 gives "*  5:1234 REQUESTS ", the common start of request and holding
    // lines.
    append(chain, "* %2d:%ld %s", static_cast<int>(slot), static_cast<long>(slot_at(slot)->number), verb);
}

// The request only supplies the lock concerned; slot and mode are passed apart, so the same call
// can describe a holder of that lock.
void request_line(ChainText* chain, const PendingRequest& request, const char* verb, uint8_t slot,
                  int mode) {
    if (request.node != nullptr) {
        obj_lock_string(verb, chain, slot, mode, request.set->fdb.name, request.node);
    } else {
        set_lock_string(verb, chain, slot, mode, request.set);
    }
}

// The request by which a slot of the cycle waits: the requester's new one, or the one
// recorded for a waiter; false for a principal that waits only for its deputy.
bool request_of(uint8_t slot, const PendingRequest& request, PendingRequest* out) {
    // The requester may not be recorded as waiting yet, in which case pending_of would answer
    // false for it.
    if (slot == request.slot) {
        *out = request;
        return true;
    }
    return pending_of(slot_at(slot), out);
}

void write_report_head() {
    ProtocolNow(kLogWarning);
    ProtocolString(kLogWarning, " *** DEADLOCK ***\n");
}

}  // namespace

void set_lock_string(const char* verb, ChainText* chain, uint8_t slot, int mode, const DataSet* set) {
    line_start(chain, slot, verb);
    append(chain, "%s ON File: %s\n", text_or(SetLockType(mode), "?"), set->fdb.name);
}

void obj_lock_string(const char* verb, ChainText* chain, uint8_t slot, int mode,
                     const char* file_name, const ObjectLockNode* node) {
    line_start(chain, slot, verb);
    append(chain, "%s ON Row: %s:%ld\n", text_or(ObjLockType(mode), "?"), file_name,
           static_cast<long>(node->object_id));
}

// Writes the start time and the process behind a transaction. The suffix goes on the start line,
// so it has to carry the victim's mark.
void log_transaction(const TransactionSlot* slot, const char* suffix) {
    ProtocolFormat(kLogWarning, "* %2d:%ld Start: ", static_cast<int>(slot->slot_index),
                   static_cast<long>(slot->number));
    const DateTime start = ticks_to_datetime(slot->start_tick);
    ProtocolFormat(kLogWarning, "%02d/%02d/%04d %02d:%02d:%02d.%02d%s\n", start.date.month,
                   start.date.day, start.date.year, start.time.hour, start.time.minute,
                   start.time.second, start.time.hundredths, suffix);
    // The signal's user data names a server process by its cursor handle, or the
    // command program that runs for one.
    const auto data = reinterpret_cast<uintptr_t>(slot->signal.data);
    // The same value is tried first as a cursor handle and then as a program id; when neither
    // leads to a process, a placeholder line ends the entry without connection details.
    ServerProcess* process = cursor_to_process(static_cast<uint32_t>(data));
    if (process == nullptr) process = pp_program_to_process(static_cast<int32_t>(data));
    if (process == nullptr) {
        ProtocolString(kLogWarning, "Process:    (0) Statement?\n");
        return;
    }
    const int64_t number = server_process_field(process, kSpNumber);
    const char* name = statement_name(static_cast<int>(server_process_field(process, kSpStatement)));
    ProtocolFormat(kLogWarning, "Process:    (%ld) %s\n", static_cast<long>(number),
                   text_or(name, "Statement?"));
    LogConnection(process);
}

// Runs the two-level check a second time, now with a chain, to get the text that the deciding run
// did not build. The locks must therefore be unchanged since that run, with the victim not yet
// aborted.
void log_deadlock(uint8_t requesting, DataSet* set, ObjectLockNode* node, int mode, uint8_t other,
                  bool requester_is_victim, uint8_t victim) {
    char text[kChainSize];
    text[0] = '\0';
    ChainText chain{text, sizeof(text), 0};
    const uint8_t found =
        node != nullptr
            ? detect_deadlock_obj(requesting, mode, set->fdb.name, node, requesting, check_waiting, &chain)
            : detect_deadlock_set(requesting, mode, set, requesting, check_waiting, &chain);
    write_report_head();
    log_transaction(slot_at(requesting), requester_is_victim ? kAborted : "");
    log_transaction(slot_at(other), victim == other ? kAborted : "");
    // The text is printed only if the second run names the same other party, so that the chain
    // matches the transactions listed above it.
    ProtocolString(kLogWarning, found == other ? text : "* No deadlock detected on second look?\n");
}

// Reports a cycle of any length: first its transactions, then a pair of lines for each wait,
// worked out again from the current locks and queues.
void log_cycle(const PendingRequest& request, const WaitCycle& cycle, uint8_t victim) {
    write_report_head();
    for (int i = 0; i < cycle.length; ++i) {
        log_transaction(slot_at(cycle.slots[i]), cycle.slots[i] == victim ? kAborted : "");
    }
    char text[kCycleChainSize];
    text[0] = '\0';
    ChainText chain{text, sizeof(text), 0};
    for (int i = 0; i < cycle.length; ++i) {
        // The modulo closes the ring: slots 3, 7, 5 give the pairs 3 to 7, 7 to 5 and 5 to 3.
        const uint8_t to = cycle.slots[(i + 1) % cycle.length];
        PendingRequest waiting;
        uint8_t shown = 0;
        // A principal that waits only for its deputy has no lock request to show, so that step is
        // left out of the chain.
        if (!request_of(cycle.slots[i], request, &waiting) || !waits_for_slot(waiting, to, &shown)) continue;
        request_line(&chain, waiting, "REQUESTS ", waiting.slot, waiting.mode);
        // The mode shown is the one the next slot has on the awaited lock, as waits_for_slot found
        // it.
        request_line(&chain, waiting, "HAS ", to, shown);
    }
    ProtocolString(kLogWarning, text);
}

}  // namespace qx
