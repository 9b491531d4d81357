// Completions of the Net* API: transfers, out-of-band records and client errors.
//
// Every completion reaches its connection by index and calls at most one callback,
// as its last step: a callback may free any connection.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/net_internal.h"
#include "comms/connections/notices.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/generic/protocol_family.h"
#include "comms/protocol/protocol_names.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/generic/wait_clock.h"

namespace qx {

namespace {

// A reject value of 0 stands for a lost connection.
Result32 reject_value(int32_t value) {
    return value != 0 ? value : make_result(kConnectionLost);
}

// The callback may free the record, so nothing here touches it after the call. A synchronous open
// has no callback and simply gets its result from the state.
void call_back(int32_t index, Result32 status) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr || c->callback == nullptr) return;
    c->callback(index, c->user_data, status, c->buffer, c->length);
}

}  // namespace

// Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t elapsed_since(uint32_t start) {
    return wait_clock_ms() - start;
}

int32_t connection_protocol_number(int32_t index) {
    return protocol_number(GenProtocol(index));
}

// Calls nothing back itself, so it can be used inside a completion or an API call. An index
// already queued is not queued twice, which keeps the report to one.
void fail_server(int32_t index, Result32 code) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return;
    c->status = code;
    c->state = kNetFailed;
    net_do_work_later(index);
}

Result32 wait_timed_out(int32_t index) {
    // Built first, so that the protocol is asked for while the channel is still open.
    Result32 code = protocol_error(connection_protocol_number(index), ETIMEDOUT);
    GenClose(index);
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return code;
    if (is_server_state(c->state)) {
        fail_server(index, code);
    } else if (c->state == kNetOpening) {
        c->status = code;
        c->state = kNetKilled;
        net_do_work_later(index);
    } else if (c->state != kNetKilled) {
        // Not queued: the synchronous caller gets the code from its own return value. A killed
        // connection keeps its earlier status and its place in the queue.
        c->status = code;
        c->state = kNetBroken;
    }
    return code;
}

Result32 refuse_in_state(int32_t index, NetCallback callback, void* user_data, void* buffer) {
    ConnectionControl* c = net_connection(index);
    // Copied before the callback runs, since that may free the record. The callback is the one
    // passed to the refused call; the stored one and the state stay untouched.
    Result32 status = c != nullptr && c->status != 0 ? c->status
                                                     : make_result(kBadProtocolState);
    if (callback != nullptr) callback(index, user_data, status, buffer, 0);
    return status;
}

// Drives the state machine: the state says which transfer has just ended, and each step either
// starts the next transfer or calls back. A server connection goes from listening to connected,
// sends the ready record, reads a request and writes the answer; a client goes from sending to
// waiting to idle.
void generic_complete(int32_t index, Result32 status, int32_t length) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return;
    c->length = static_cast<uint32_t>(length > 0 ? length : 0);
    // The callback's length counts the reserve in front of the data: 100 bytes received become 100
    // + kTransportReserve. An empty transfer stays 0.
    if (c->reserve && c->length != 0) c->length += kTransportReserve;
    if (status != 0) {
        if (is_server_state(c->state)) {
            // A connection already failed or finished reports nothing more.
            if (c->state >= kNetRelisten) fail_server(index, status);
        } else {
            handle_client_error(index, status);
        }
        return;
    }
    switch (c->state) {
        case kNetListening: {
            // The state moves on before the next transfer starts, so a completion that comes early
            // is matched to the right step. The other cases keep the same order.
            c->state = kNetConnected;
            // Started before the callback hears of the client, so that rejects and resets can
            // arrive from then on. If it fails, the callback gets the failure through the work
            // list and no success before it.
            Result32 code = GenRead(index, kFlagOutOfBand | kFlagReserve, c->receive_area,
                                    kOobRecordSize, server_obd_complete);
            if (code != 0) {
                fail_server(index, code);
                return;
            }
            call_back(index, 0);
            return;
        }
        case kNetSendingReady: {
            c->state = kNetReading;
            // The ready record is out; now the read that NetReceive asked for starts, with the
            // buffer and size it saved.
            Result32 code = GenRead(index, c->reserve ? kFlagReserve : 0, c->buffer,
                                    static_cast<int32_t>(c->buffer_size), generic_complete);
            if (code != 0) fail_server(index, code);
            return;
        }
        case kNetReading:
            c->state = kNetReceived;
            call_back(index, 0);
            return;
        case kNetReceived:
            call_back(index, 0);
            return;
        case kNetAnswering:
            c->state = kNetAnswered;
            call_back(index, 0);
            return;
        case kNetOpening: {
            // The first message: the ready record, or a reject.
            if (static_cast<size_t>(length) < kOobWireHeaderSize) {
                c->status = make_result(kConnectionLost);
                c->state = kNetKilled;
                // Deferred to the work list, since failures are not reported from inside a
                // completion.
                net_do_work_later(index);
                return;
            }
            int32_t kind = static_cast<int32_t>(load_be32(c->receive_area + kOobKindOffset));
            if (kind == kOobReject) {
                c->status = reject_value(
                    static_cast<int32_t>(load_be32(c->receive_area + kOobValueOffset)));
                c->state = kNetKilled;
                net_do_work_later(index);
                return;
            }
            c->state = kNetIdle;
            // The ready record is no answer, so its size, stored above, must not reach the
            // callback.
            c->length = 0;
            call_back(index, 0);
            return;
        }
        case kNetSending: {
            c->state = kNetWaiting;
            // The request is out, so the answer is read into the buffer given to NetSend. The
            // callback waits until that read ends.
            Result32 code = GenRead(index, c->reserve ? kFlagReserve : 0, c->buffer,
                                    static_cast<int32_t>(c->buffer_size), generic_complete);
            if (code != 0) handle_client_error(index, code);
            return;
        }
        case kNetWaiting:
            c->state = kNetIdle;
            call_back(index, 0);
            return;
        default:
            return;
    }
}

void handle_client_error(int32_t index, Result32 code) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return;
    switch (c->state) {
        case kNetOpening:
            c->status = code;
            c->state = kNetKilled;
            net_do_work_later(index);
            return;
        // The status stored first is the one that will be reported; a later error does not replace
        // it.
        case kNetKilled:
            // Queued: NetService reports it.
            return;
        case kNetBroken:
            // The earlier reason is kept. When a reject record broke the connection, the pending
            // request's callback hears the reject code and not the transfer error that follows it.
            break;
        default:
            c->status = code;
            // show_error decides whether the error ends the connection; if not, it returns to idle
            // and can send again.
            c->state = show_error(index, code) ? kNetBroken : kNetIdle;
            break;
    }
    call_back(index, net_connection(index)->status);
}

void server_obd_complete(int32_t index, Result32 status, int32_t length) {
    ConnectionControl* c = net_connection(index);
    // Failed and finished connections lie below kNetRelisten; records that still arrive for them
    // are dropped.
    if (c == nullptr || c->state < kNetRelisten || !is_server_state(c->state)) return;
    if (status != 0) {
        fail_server(index, status);
        return;
    }
    // A record shorter than kind and value is ignored.
    if (static_cast<size_t>(length) < kOobWireHeaderSize) return;
    int32_t kind = static_cast<int32_t>(load_be32(c->receive_area + kOobKindOffset));
    int32_t value = static_cast<int32_t>(load_be32(c->receive_area + kOobValueOffset));
    if (kind == kOobReject) {
        fail_server(index, reject_value(value));
    } else if (kind == kOobReset && c->callback != nullptr) {
        // A reset reaches the callback as a cancelled request with no buffer and length 0. The
        // state does not change, so the request in progress still has to be answered or dropped.
        c->callback(index, c->user_data, make_result(kCancelledByUser), nullptr, 0);
    }
}

void interrupt_complete(int32_t index, Result32 status, int32_t length) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr || c->state < kNetIdle || c->state > kNetWaiting) return;
    if (status != 0) {
        c->status = status;
        c->state = show_error(index, status) ? kNetBroken : kNetIdle;
        return;
    }
    if (static_cast<size_t>(length) < kOobWireHeaderSize) return;
    // Offsets into the receive area count the reserve, while length does not, so the reserve is
    // added before the two are compared.
    size_t received = kTransportReserve + static_cast<size_t>(length);
    int32_t kind = static_cast<int32_t>(load_be32(c->receive_area + kOobKindOffset));
    int32_t value = static_cast<int32_t>(load_be32(c->receive_area + kOobValueOffset));
    switch (kind) {
        case kOobReject:
            c->state = kNetBroken;
            c->status = reject_value(value);
            // Called for the display alone; a reject ends the connection whatever it returns.
            show_error(index, c->status);
            return;
        case kOobMessage: {
            // The text ends at the bytes received: without a NUL among them, one is put
            // after them (or over the last byte of a full area).
            uint8_t* text = c->receive_area + kOobTextOffset;
            size_t count = received > kOobTextOffset ? received - kOobTextOffset : 0;
            if (std::memchr(text, 0, count) == nullptr) {
                c->receive_area[std::min(received, kOobRecordSize - 1)] = 0;
            }
            show_message(index, reinterpret_cast<const char*>(c->receive_area + kOobTextOffset));
            return;
        }
        case kOobSignal: {
            if (c->interrupt_callback == nullptr) return;
            // The sender's length byte is cut to what arrived: if it says 200 but 10 bytes follow
            // it, the count becomes 10, is written back, and the callback gets 11 bytes including
            // the length byte.
            size_t available = received > kOobTextOffset + 1 ? received - kOobTextOffset - 1 : 0;
            size_t count = std::min<size_t>(c->receive_area[kOobTextOffset], available);
            c->receive_area[kOobTextOffset] = static_cast<uint8_t>(count);
            c->interrupt_callback(index, c->interrupt_user_data, 0,
                                  c->receive_area + kOobTextOffset,
                                  static_cast<uint32_t>(count + 1));
            return;
        }
        default:
            return;
    }
}

void record_sent(int32_t index, Result32 status, int32_t) {
    ConnectionControl* c = net_connection(index);
    // Overwrites the pending mark 1, which releases the loop in NetInform or NetReset.
    if (c != nullptr) c->oob_status = status;
}

}  // namespace qx
