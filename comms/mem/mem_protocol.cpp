// The operations of the "mem" module (rules in mem_protocol.h).
#include "comms/mem/mem_protocol.h"

#include <cstring>

#include "comms/mem/mem_state.h"
#include "common/base/result_code.h"
#include "common/text/case_compare.h"
#include "common/text/strings.h"

namespace qx {

namespace {

// Calls the slot's completion, clearing the slot first when asked; true when a
// completion was called.
bool call_completion(MemSlot* slot, int32_t index, bool remove, int32_t length,
                     int32_t status) {
    if (slot->completion == nullptr) return false;
    // The completion runs on a copy, because it may post, drop or allocate records and so move or
    // free the table that slot points into. Clearing the slot before the call lets the completion
    // post its next operation there; clearing it afterwards would wipe that new operation.
    MemSlot copy = *slot;
    if (remove) *slot = MemSlot{};
    copy.completion(static_cast<uint32_t>(index), copy.user, length, status);
    return true;
}

// Checks shared by send and receive; 0 when the record is connected.
int32_t check_transfer(uint32_t index, ProtocolCompletion completion) {
    MemConnection* record = mem_record(static_cast<int32_t>(index));
    if (record == nullptr || record->state == kMemFree) return kBadConnectionId;
    if (record->state == kMemAllocated) return kConnectionLost;
    if (record->state != kMemConnected) return kBadConnectionId;
    if (completion == nullptr) return kBadCompletionFunction;
    return kOk;
}

// Applies the transport reserve; false when the buffer is shorter than it.
bool skip_reserve(void*& buffer, int32_t& length, int32_t flags) {
    if ((flags & kFlagReserve) == 0) return true;
    // A length equal to kTransportReserve passes and leaves 0. Without the flag a negative length
    // gets through here, which is why both callers test for it afterwards.
    if (length < kTransportReserve || buffer == nullptr) return false;
    buffer = static_cast<uint8_t*>(buffer) + kTransportReserve;
    length -= kTransportReserve;
    return true;
}

// One delivery of the sender's pending send to its peer (rules 1 and 2).
void send_data(int32_t sender) {
    MemConnection* from = mem_record(sender);
    MemConnection* to = mem_record(from->peer);
    // Until the peer is connected and has a receive of the matching kind posted, the send stays in
    // its slot and a later poll tries it again.
    if (to == nullptr || to->state != kMemConnected) return;
    int32_t peer = from->peer;
    bool out_of_band = from->send_oob != 0;
    MemSlot* target = out_of_band ? &to->oob_receive : &to->receive;
    if (target->completion == nullptr) return;
    MemSlot send = from->send;
    from->send = MemSlot{};
    uint32_t serial = from->serial;
    // A send of 120 bytes against a receive of 100 ends here: only the sender's completion runs,
    // with length 0, and the target slot is untouched. A send of exactly 100 fits.
    if (target->size < send.size) {
        send.completion(static_cast<uint32_t>(sender), send.user, 0, kReceiveBufferTooSmall);
        return;
    }
    if (send.size > 0) std::memcpy(target->buffer, send.buffer, static_cast<size_t>(send.size));
    // The send slot is already clear: a receiver's completion may post the sender's
    // next send at once.
    call_completion(target, peer, !out_of_band, send.size, 0);
    // A sender whose peer dropped during the receiver's completion is in kMemAllocated and still
    // gets its success, because the bytes were delivered; a freed or reused record gets nothing.
    from = mem_record(sender);
    if (from != nullptr && from->state != kMemFree && from->serial == serial) {
        send.completion(static_cast<uint32_t>(sender), send.user, send.size, 0);
    }
}

}  // namespace

void add_mem_protocol(ProtocolModule* module) {
    max_strcpy(sizeof module->name, module->name, "mem");
    module->number = protocol_number("mem");
    module->PublishService = mem_publish;
    module->TerminateService = mem_terminate;
    module->PollService = mem_poll;
    module->AccessService = mem_access;
    module->TerminateChannel = mem_drop;
    module->SendData = mem_send;
    module->ReceiveData = mem_receive;
    module->IdentifyService = nullptr;
    module->reserved = nullptr;
    module->Lookup = mem_lookup;
}

int32_t mem_publish(CallerValue user, const char* name, const char* brand, AcceptCallback accept) {
    if ((name != nullptr && std::strlen(name) > kPublishedNameMax) ||
        (brand != nullptr && std::strlen(brand) > kBrandMax)) {
        return kPublishedNameTooLong;
    }
    if (mem_state.the_listener == 0) {
        int32_t status = mem_listen();
        if (status != kOk) return status;
    }
    if (accept != nullptr) {
        mem_state.accept = accept;
        mem_state.accept_user = user;
    }
    // A null name is stored as empty, which mem_access takes as not published.
    max_strcpy(sizeof mem_state.published_name, mem_state.published_name, name ? name : "");
    max_strcpy(sizeof mem_state.published_brand, mem_state.published_brand, brand ? brand : "");
    return kOk;
}

int32_t mem_terminate() {
    // Names, callback and listener go first, so that a completion run by the loop below finds
    // nothing published if it calls mem_access.
    mem_state.published_name[0] = '\0';
    mem_state.published_brand[0] = '\0';
    mem_state.accept = nullptr;
    mem_state.accept_user = 0;
    int32_t listener = mem_state.the_listener;
    mem_state.the_listener = 0;
    mem_free_connection(listener);
    for (int32_t index = 1; index <= mem_state.size; ++index) {
        MemConnection* record = mem_record(index);
        if (record->state == kMemFree) continue;
        uint32_t serial = record->serial;
        if (record->state == kMemConnected) {
            call_completion(&record->receive, index, true, 0, kCommsServiceEnded);
            record = mem_record(index);
            // A freed record has serial 0, so the comparison also fails for one that the receive
            // completion dropped and nobody took again.
            if (record != nullptr && record->serial == serial) {
                call_completion(&record->send, index, true, 0, kCommsServiceEnded);
            }
        }
        record = mem_record(index);
        if (record != nullptr && record->state != kMemFree && record->serial == serial) {
            mem_free_connection(index);
        }
    }
    return kOk;
}

int32_t mem_poll() {
    int32_t sends = 0;
    int32_t visited = 0;
    // usage_count lets the scan stop early: with records 1 and 2 in use in a table of 5, it ends
    // after index 2.
    for (int32_t index = 1; index <= mem_state.size && visited < mem_state.usage_count; ++index) {
        MemConnection* record = mem_record(index);
        if (record->state == kMemFree) continue;
        ++visited;
        if (record->state == kMemAllocated) {
            // The peer has gone: one posted receive hears of it per pass.
            if (!call_completion(&record->receive, index, true, 0, kConnectionLost)) {
                call_completion(&record->oob_receive, index, true, 0, kConnectionLost);
            }
            continue;
        }
        if (record->state == kMemConnected && record->send.completion != nullptr) {
            // Counts the pending sends found, including those send_data has to leave for a later
            // poll.
            ++sends;
            send_data(index);
        }
    }
    if (mem_state.lookup_state != 0 && mem_state.lookup_report != nullptr) {
        LookupReport report = mem_state.lookup_report;
        CallerValue caller = mem_state.lookup_caller;
        if (mem_state.lookup_state == 1) {
            // The state moves on before the report runs, so a mem_lookup called from inside it is
            // not overwritten. A match takes two polls, the service first and then the empty end
            // report; no match takes one.
            mem_state.lookup_state = 2;
            // Copies, because the report may publish or terminate and so change the stored texts
            // while it still reads them.
            char name[kPublishedNameMax + 1];
            char brand[kBrandMax + 1];
            max_strcpy(sizeof name, name, mem_state.published_name);
            max_strcpy(sizeof brand, brand, mem_state.published_brand);
            report(caller, name, brand, "");
        } else {
            mem_state.lookup_state = 0;
            report(caller, "", "", "");
        }
    }
    return sends;
}

int32_t mem_access(uint32_t* index, const char* /*server_name*/, const char* /*options*/) {
    if (index != nullptr) *index = 0;
    if (mem_state.published_name[0] == '\0') return kNotPublishedOnProtocol;
    int32_t listener = 0;
    for (int32_t at = 1; at <= mem_state.size; ++at) {
        if (mem_state.table[at - 1].state == kMemListening) {
            listener = at;
            break;
        }
    }
    if (listener == 0) return kNoConnectionAvailable;
    int32_t client = mem_alloc_connection();
    if (client < 0) return client;
    // Records are looked up only after mem_alloc_connection, since growing the table may move it;
    // the listener is carried across as an index.
    MemConnection* client_record = mem_record(client);
    client_record->state = kMemConnected;
    client_record->peer = listener;
    MemConnection* server_record = mem_record(listener);
    server_record->state = kMemConnected;
    server_record->peer = client;
    // The former listener is the server side; it is announced before we return.
    call_completion(&server_record->receive, listener, true, 0, 0);
    // The completion just run is listen_complete, which allocates the next listener, so neither
    // record pointer may be used from here on. With listener 1, client 2 and no other records,
    // record 3 becomes the new listener.
    if (index != nullptr) *index = static_cast<uint32_t>(client);
    return kOk;
}

int32_t mem_drop(uint32_t index) {
    MemConnection* record = mem_record(static_cast<int32_t>(index));
    if (record == nullptr || (record->state != kMemConnected && record->state != kMemAllocated)) {
        return kBadConnectionId;
    }
    if (record->state == kMemConnected) {
        MemConnection* peer = mem_record(record->peer);
        // Indexes are reused, so the peer is marked only if it still names this record back. Its
        // later transfers get kConnectionLost, and polls report the loss to its posted receives.
        if (peer != nullptr && peer->state == kMemConnected &&
            peer->peer == static_cast<int32_t>(index)) {
            peer->state = kMemAllocated;
        }
    }
    // Operations still posted on the dropped record vanish without a completion call.
    mem_free_connection(static_cast<int32_t>(index));
    return kOk;
}

int32_t mem_send(uint32_t index, CallerValue user, void* buffer, int32_t length,
                 ProtocolCompletion completion, int32_t flags) {
    int32_t status = check_transfer(index, completion);
    if (status != kOk) return status;
    if (!skip_reserve(buffer, length, flags) || length < 0) return kBadMessageBuffer;
    MemConnection* record = mem_record(static_cast<int32_t>(index));
    // In-band and out-of-band sends share the one slot, so either kind blocks the other until a
    // poll takes it.
    if (record->send.completion != nullptr) return kOperationInProgress;
    record->send_oob = (flags & kFlagOutOfBand) ? 1 : 0;
    // Only the pointer is kept, so the buffer must stay valid and unchanged until the completion
    // runs.
    record->send = MemSlot{user, completion, length, static_cast<uint8_t*>(buffer)};
    return kOk;
}

int32_t mem_receive(uint32_t index, CallerValue user, void* buffer, int32_t capacity,
                    ProtocolCompletion completion, int32_t flags) {
    int32_t status = check_transfer(index, completion);
    if (status != kOk) return status;
    if (!skip_reserve(buffer, capacity, flags) || capacity < 0) return kBadMessageBuffer;
    MemConnection* record = mem_record(static_cast<int32_t>(index));
    MemSlot slot{user, completion, capacity, static_cast<uint8_t*>(buffer)};
    if (flags & kFlagOutOfBand) {
        // Replaces an earlier out-of-band receive at once and without completing it, whereas a
        // second in-band receive is refused below.
        record->oob_receive = slot;
        return kOk;
    }
    if (record->receive.completion != nullptr) return kOperationInProgress;
    record->receive = slot;
    return kOk;
}

int32_t mem_lookup(CallerValue caller, const char* name, const char* brand, const char*,
                   int32_t duration, LookupReport report) {
    if (duration == 0) {
        mem_state.lookup_state = 0;
        return kOk;
    }
    mem_state.lookup_report = report;
    mem_state.lookup_caller = caller;
    // A null or empty filter matches; the name is compared case-blind, the brand exactly.
    bool nothing = mem_state.published_name[0] == '\0' ||
                   (name != nullptr && name[0] != '\0' &&
                    strcicmp(name, mem_state.published_name) != 0) ||
                   (brand != nullptr && brand[0] != '\0' &&
                    std::strcmp(brand, mem_state.published_brand) != 0);
    mem_state.lookup_state = nothing ? 2 : 1;
    return kOk;
}

}  // namespace qx
