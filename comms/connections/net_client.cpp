// The client side of the Net* API: opening, requests and answers, resets, closing.
#include <algorithm>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/net_internal.h"
#include "comms/generic/gen_api.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/generic/wait_clock.h"

namespace qx {

namespace {

// Relies on the client states forming one range from kNetOpening to kNetKilled; a server state
// falls outside it.
bool is_client(const ConnectionControl* c) {
    return c->state >= kNetOpening && c->state <= kNetKilled;
}

// Sends, interrupts and resets on such a connection return its stored status, so the caller learns
// why it was lost.
bool ended(const ConnectionControl* c) {
    return c->state == kNetBroken || c->state == kNetKilled;
}

// Ends a connection that never opened: its channel and its record go.
Result32 abandon(int32_t index, Result32 status) {
    // Freeing the record also takes the index off the work list, so an open failure queued there
    // is not reported on top of the returned status.
    GenKill(index);
    net_free_connection(index);
    return status;
}

}  // namespace

// With a callback, returns once the connection is made and both reads are started; the callback
// hears the outcome later. Without one, runs the service loop until generic_complete has moved the
// state out of kNetOpening, then hands out the index or cleans up.
Result32 NetOpen(int32_t* index_out, const char* protocol, const char* server_name,
                 const char* options, NetCallback callback, void* user_data) {
    // Cleared first, so every failure leaves the caller with index 0, which names no connection.
    if (index_out != nullptr) *index_out = 0;
    Result32 status = kOk;
    int32_t index = net_alloc_connection(&status);
    if (index == 0) return status;
    ConnectionControl* c = net_connection(index);
    c->state = kNetOpening;
    c->callback = callback;
    c->user_data = user_data;
    c->wait_limit = connect_limit_ms(options);
    c->sync_open = callback == nullptr ? 1 : 0;

    status = GenConnect(protocol, index, server_name, options);
    if (status != 0) return abandon(index, status);
    c = net_connection(index);
    // Out-of-band records go to interrupt_complete, which ignores them until the state reaches
    // kNetIdle; the outcome of the open is decided by the in-band read below.
    status = GenRead(index, kFlagOutOfBand | kFlagReserve, c->receive_area, kOobRecordSize,
                     interrupt_complete);
    if (status != 0) return abandon(index, status);
    status = GenRead(index, kFlagReserve, c->receive_area, kOobRecordSize, generic_complete);
    if (status != 0) return abandon(index, status);
    if (callback != nullptr) {
        if (index_out != nullptr) *index_out = index;
        return kOk;
    }

    uint32_t start = wait_clock_ms();
    // The record is looked up on every pass because a callback run by NetService may free it.
    while ((c = net_connection(index)) != nullptr && c->state == kNetOpening) {
        if (elapsed_since(start) >= c->wait_limit) {
            status = wait_timed_out(index);
            return abandon(index, status);
        }
        NetService();
    }
    if (c == nullptr) return make_result(kBadConnectionId);
    if (c->state == kNetIdle) {
        c->sync_open = 0;
        if (index_out != nullptr) *index_out = index;
        return kOk;
    }
    // A connection that ended without a code of its own is reported as lost, so a failed open does
    // not return 0.
    status = c->status != 0 ? c->status : make_result(kConnectionLost);
    return abandon(index, status);
}

Result32 NetOpenSync(int32_t* index, const char* protocol, const char* server_name,
                     const char* options) {
    return NetOpen(index, protocol, server_name, options, nullptr, nullptr);
}

Result32 NetSend(int32_t index, void* request, uint32_t length, void* answer,
                 uint32_t answer_size, NetCallback callback, void* user_data, int32_t reserve) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (ended(c)) return c->status;
    if (c->state != kNetIdle) return make_result(kBadProtocolState);
    // The generic layer takes signed 32-bit lengths; 0x80000000 would arrive there as a negative
    // number.
    if (length > static_cast<uint32_t>(INT32_MAX) || answer_size > static_cast<uint32_t>(INT32_MAX)) {
        return make_result(kBadMessageBuffer);
    }
    // The state and the answer buffer are set before the write starts, because generic_complete
    // uses them to start reading the answer.
    c->state = kNetSending;
    c->buffer = answer;
    c->buffer_size = answer_size;
    c->length = length;
    c->reserve = reserve ? 1 : 0;
    c->callback = callback;
    c->user_data = user_data;
    Result32 status = GenWrite(index, c->reserve ? kFlagReserve : 0, request,
                               static_cast<int32_t>(length), generic_complete);
    if (status != 0) {
        c = net_connection(index);
        // A send that could not start leaves the connection ready for another, and the caller gets
        // the code from the return value. Any other state was set meanwhile and is kept.
        if (c != nullptr && c->state == kNetSending) c->state = kNetIdle;
    }
    return status;
}

// Only stores the callback; interrupt_complete calls it for each signal record. A null callback
// makes signals be ignored.
Result32 NetInterrupt(int32_t index, NetCallback callback, void* user_data) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_client(c)) return make_result(kBadProtocolState);
    if (ended(c)) return c->status;
    c->interrupt_callback = callback;
    c->interrupt_user_data = user_data;
    return kOk;
}

Result32 NetReset(int32_t index, IdleFunction idle) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_client(c)) return make_result(kBadProtocolState);
    if (ended(c)) return c->status;
    std::fill(c->send_area, c->send_area + kOobHeaderSize, uint8_t{0});
    store_be32(c->send_area + kOobKindOffset, static_cast<uint32_t>(kOobReset));
    // 1 marks the record as under way; record_sent replaces it with the send's status, which ends
    // the wait below. It must be set before the write, or it could overwrite a completion that
    // came early.
    c->oob_status = 1;
    Result32 status = GenWrite(index, kFlagOutOfBand | kFlagReserve, c->send_area,
                               kOobHeaderSize, record_sent);
    if (status != 0) {
        c = net_connection(index);
        if (c != nullptr) c->oob_status = 0;
        return status;
    }
    uint32_t start = wait_clock_ms();
    // Copied out because the record may be gone by a later pass.
    uint32_t limit = c->wait_limit;
    while ((c = net_connection(index)) != nullptr && c->oob_status == 1) {
        if (elapsed_since(start) >= limit) {
            Result32 code = wait_timed_out(index);
            c = net_connection(index);
            // Replaces the pending mark, so the record no longer looks as if a send were under
            // way.
            if (c != nullptr) c->oob_status = code;
            return code;
        }
        if (idle != nullptr) idle();
        NetService();
    }
    return c != nullptr ? c->oob_status : make_result(kBadConnectionId);
}

Result32 NetClose(int32_t index) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_client(c)) return make_result(kBadProtocolState);
    // The channel goes before the record that contains it. The connection's callback is not called
    // from here.
    GenKill(index);
    net_free_connection(index);
    return kOk;
}

}  // namespace qx
