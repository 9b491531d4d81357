// The server side of the Net* API: accepting, receiving requests, answering,
// out-of-band records to clients, rejecting, dropping and cancelling.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/text/strings.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/net_internal.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/protocol_family.h"
#include "comms/generic/wait_clock.h"
#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"

namespace qx {

namespace {

// Read on each pass of the reject and inform waits, so a change also affects a wait already
// running.
uint32_t server_limit = kServerWaitLimitMs;

// The ready record: kind 0, value 0. Its record bytes are never written, so it can
// leave while a record of the send area is under way ("tcp" writes only the reserve,
// the same header for every channel).
uint8_t ready_record[kOobHeaderSize] = {};

// Ends the reject wait whether or not the send succeeded. The state check keeps a late completion
// from overwriting the failed state that a time-out has set.
void reject_sent(int32_t index, Result32, int32_t) {
    ConnectionControl* c = net_connection(index);
    if (c != nullptr && c->state == kNetRejecting) c->state = kNetFinished;
}

// Lengths go to the generic layer as int32_t, so 0x80000000 and above would turn negative.
bool fits_int32(uint32_t value) {
    return value <= static_cast<uint32_t>(INT32_MAX);
}

// Writes a record into the send area; its length with the reserve.
int32_t build_record(ConnectionControl* c, int32_t kind, int32_t value, const char* text) {
    std::memset(c->send_area, 0, kOobHeaderSize);
    store_be32(c->send_area + kOobKindOffset, static_cast<uint32_t>(kind));
    store_be32(c->send_area + kOobValueOffset, static_cast<uint32_t>(value));
    uint8_t* out = c->send_area + kOobTextOffset;
    if (kind == kOobSignal) {
        // Length-prefixed: the length byte and that many bytes.
        size_t count = text != nullptr ? static_cast<uint8_t>(text[0]) : 0;
        out[0] = static_cast<uint8_t>(count);
        if (count > 0) std::memcpy(out + 1, text + 1, count);
        return static_cast<int32_t>(kOobTextOffset + 1 + count);
    }
    if (kind == kOobMessage) {
        // Longer text is cut at kOobTextMax and the NUL is added after it. The text "abc" gives a
        // length of kOobTextOffset + 4.
        size_t count = text != nullptr ? strnlen(text, kOobTextMax) : 0;
        if (count > 0) std::memcpy(out, text, count);
        out[count] = 0;
        return static_cast<int32_t>(kOobTextOffset + 1 + count);
    }
    return static_cast<int32_t>(kOobHeaderSize);
}

bool rejectable(int32_t state) {
    // Depends on the order of the state numbers: from kNetConnected to kNetAnswered there is a
    // client that can be told.
    return state >= kNetConnected && state <= kNetAnswered;
}

}  // namespace

uint32_t server_wait_limit_ms() {
    return server_limit;
}

void set_server_wait_limit_ms(uint32_t milliseconds) {
    server_limit = milliseconds;
}

Result32 NetInit(const char* name, const char* brand) {
    return GenPublish(name, brand);
}

Result32 set_published_name(const char* name) {
    return GenPublish(name, net_my_brand());
}

Result32 NetAccept(int32_t external, NetCallback callback, void* user_data) {
    Result32 status = kOk;
    int32_t index = net_alloc_connection(&status);
    if (index == 0) return status;
    ConnectionControl* c = net_connection(index);
    // Set before listening starts, because generic_complete tells a new client by this state.
    c->state = kNetListening;
    c->callback = callback;
    c->user_data = user_data;
    c->listen_external = external ? 1 : 0;
    status = GenListen(index, c->listen_external, generic_complete);
    // The callback is not called for a listen that could not start; the returned status is the
    // whole report. On success the caller learns the index from the callback.
    if (status != 0) net_free_connection(index);
    return status;
}

// Takes the arguments for the next request and starts the transfer that the state calls for. After
// a connect that is the ready record, whose completion starts the read; after an answer it is the
// read itself. In the other two accepted states no transfer is started.
Result32 NetReceive(int32_t index, void* buffer, uint32_t size, NetCallback callback,
                    void* user_data, int32_t reserve) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    int32_t state = c->state;
    if (state != kNetConnected && state != kNetReading && state != kNetReceived &&
        state != kNetAnswered) {
        return refuse_in_state(index, callback, user_data, buffer);
    }
    if (!fits_int32(size)) return make_result(kBadMessageBuffer);
    c->buffer = buffer;
    c->buffer_size = size;
    c->reserve = reserve ? 1 : 0;
    c->callback = callback;
    c->user_data = user_data;
    Result32 code = kOk;
    if (state == kNetConnected) {
        c->state = kNetSendingReady;
        code = GenWrite(index, kFlagReserve, ready_record, kOobHeaderSize, generic_complete);
    } else if (state == kNetAnswered) {
        c->state = kNetReading;
        code = GenRead(index, c->reserve ? kFlagReserve : 0, buffer, static_cast<int32_t>(size),
                       generic_complete);
    }
    // Still returns kOk: the failure comes through the callback from the work list, so the caller
    // handles it in one place.
    if (code != 0) fail_server(index, code);
    return kOk;
}

Result32 NetReply(int32_t index, void* answer, uint32_t length, NetCallback callback,
                  void* user_data, int32_t reserve) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    // An answer is accepted only after a request has been received, which allows one answer for
    // each request.
    if (c->state != kNetReceived) return refuse_in_state(index, callback, user_data, answer);
    if (!fits_int32(length)) return make_result(kBadMessageBuffer);
    c->state = kNetAnswering;
    c->buffer = answer;
    c->length = length;
    c->reserve = reserve ? 1 : 0;
    c->callback = callback;
    c->user_data = user_data;
    Result32 code = GenWrite(index, c->reserve ? kFlagReserve : 0, answer,
                             static_cast<int32_t>(length), generic_complete);
    if (code != 0) fail_server(index, code);
    return kOk;
}

// Sends the code to the client and waits for the send to end, so that the caller can then cut the
// channel without losing the record. The wait ends when reject_sent sets kNetFinished, when the
// record is freed, or at the limit.
Result32 reject_connection(int32_t index, Result32 code) {
    ConnectionControl* c = net_connection(index);
    if (code == 0 || c == nullptr) return kOk;
    int32_t state = c->state;
    // A reject under way already says it; connections not connected hear nothing.
    if (state == kNetRejecting || !rejectable(state)) return kOk;
    // The client still waits for its first message in state 4.
    int32_t flags = state == kNetConnected ? kFlagReserve : (kFlagReserve | kFlagOutOfBand);
    int32_t length = build_record(c, kOobReject, code, nullptr);
    c->state = kNetRejecting;
    Result32 status = GenWrite(index, flags, c->send_area, length, reject_sent);
    if (status != 0) {
        // Skipped (a send is under way): the caller cancels the channel all the same.
        c = net_connection(index);
        // The state from before is put back, unless something else has changed it.
        if (c != nullptr && c->state == kNetRejecting) c->state = state;
        return status;
    }
    int32_t number = connection_protocol_number(index);
    uint32_t start = wait_clock_ms();
    while ((c = net_connection(index)) != nullptr && c->state == kNetRejecting) {
        if (elapsed_since(start) >= server_limit) return wait_timed_out(index);
        net_yield_processor(number);
        // GenService moves the transfers; the work list is left to NetService, so deferred
        // callbacks wait until the reject is done.
        GenService();
    }
    return kOk;
}

// Ends the client's connection but keeps the record and its index, which go back to listening with
// the new callback. This is also how a failed connection is put back to use.
Result32 NetDrop(int32_t index, Result32 code, NetCallback callback, void* user_data) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_server_state(c->state)) return make_result(kBadProtocolState);
    // Already back to listening or waiting to be; nothing is cancelled and the new callback is not
    // stored.
    if (c->state == kNetRelisten || c->state == kNetListening) return kOk;
    if (rejectable(c->state)) reject_connection(index, code);
    // The reject ran the service loop, so the pointer from before it may be stale.
    c = net_connection(index);
    if (c == nullptr) return kOk;
    // A reject that timed out, or an earlier failure, may have queued this index. Left there, the
    // old client's failure would be reported against the new listen.
    net_no_work(index);
    GenCancel(index);
    c->callback = callback;
    c->user_data = user_data;
    c->buffer = nullptr;
    c->buffer_size = 0;
    c->length = 0;
    c->reserve = 0;
    // Cleared so that refuse_in_state does not give the last client's code for the next one.
    c->status = 0;
    c->oob_status = 0;
    c->state = kNetListening;
    Result32 status = GenListen(index, c->listen_external, generic_complete);
    if (status != 0) {
        c = net_connection(index);
        // The listen is left to the work list to be tried again, so the caller still gets kOk.
        c->state = kNetRelisten;
        net_do_work_later(index);
    }
    return kOk;
}

// Unlike NetDrop, gives up the record, so the index may go to the next connection allocated. The
// callback is not called from here.
Result32 NetCancel(int32_t index, Result32 code) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_server_state(c->state)) return make_result(kBadProtocolState);
    if (rejectable(c->state)) reject_connection(index, code);
    // Callbacks may have freed the connection during the reject wait; then the work is done.
    if (net_connection(index) == nullptr) return kOk;
    GenCancel(index);
    net_free_connection(index);
    return kOk;
}

Result32 NetInform(int32_t index, int32_t kind, int32_t value, const char* text,
                   IdleFunction idle) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (!is_server_state(c->state) || c->state == kNetRelisten || c->state == kNetListening) {
        return make_result(kBadProtocolState);
    }
    int32_t length = build_record(c, kind, value, text);
    // Set before the write, so that record_sent can only replace it, even if the send ends during
    // the call.
    c->oob_status = 1;
    Result32 status = GenWrite(index, kFlagReserve | kFlagOutOfBand, c->send_area, length,
                               record_sent);
    if (status != 0) {
        c = net_connection(index);
        if (c != nullptr) c->oob_status = 0;
        return status;
    }
    // Called once even if the send has already ended, and then once on each pass of the wait.
    if (idle != nullptr) idle();
    uint32_t start = wait_clock_ms();
    // NetService runs callbacks that may free this connection, so it is found again by index each
    // time.
    while ((c = net_connection(index)) != nullptr && c->oob_status == 1) {
        if (elapsed_since(start) >= server_limit) {
            Result32 code = wait_timed_out(index);
            c = net_connection(index);
            // Stored after the time-out has closed the channel, so the pending mark does not stay
            // behind.
            if (c != nullptr) c->oob_status = code;
            return code;
        }
        if (idle != nullptr) idle();
        NetService();
    }
    return c != nullptr ? c->oob_status : make_result(kBadConnectionId);
}

Result32 NetGetInfo(int32_t index, void** info) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (info != nullptr) *info = c->info;
    return kOk;
}

Result32 NetPutInfo(int32_t index, void* info) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    c->info = info;
    return kOk;
}

Result32 NetGetUser(int32_t index, void** user_data) {
    ConnectionControl* c = net_connection(index);
    if (c == nullptr) return make_result(kBadConnectionId);
    if (user_data != nullptr) *user_data = c->user_data;
    return kOk;
}

void NetForEach(NetIterator* iterator) {
    if (iterator != nullptr) iterator->next = 1;
}

int32_t NetConnection(NetIterator* iterator, int32_t* index, void** user_data, void** info) {
    if (iterator == nullptr) return 0;
    int32_t capacity = net_table_capacity();
    while (iterator->next >= 1 && iterator->next <= capacity) {
        // Advanced before the connection is handed out, so the caller may free it and go on. If
        // that frees the table, the capacity is 0 and the next call returns 0.
        int32_t at = iterator->next++;
        ConnectionControl* c = net_connection(at);
        // Client connections share the table and are passed over, as are empty entries.
        if (c == nullptr || !is_server_state(c->state)) continue;
        if (index != nullptr) *index = at;
        if (user_data != nullptr) *user_data = c->user_data;
        if (info != nullptr) *info = c->info;
        return 1;
    }
    return 0;
}

void NetExit() {
    int32_t capacity = net_table_capacity();
    // Freeing the last record resets the capacity to 0, so the current value is checked too. With
    // 8 entries and a single connection at 3, the loop stops at 4.
    for (int32_t index = 1; index <= capacity && index <= net_table_capacity(); ++index) {
        ConnectionControl* c = net_connection(index);
        if (c == nullptr || !is_server_state(c->state)) continue;
        GenCancel(index);
        net_free_connection(index);
    }
    // Comes last, since each GenCancel above still needs the generic layer.
    GenExit();
}

}  // namespace qx
