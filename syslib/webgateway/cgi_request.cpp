/*
 * Carries a request from opening its connection to its final answer, driven by callbacks and
 * repeated service passes. SendCGIReq allocates the answer buffer, waits for the connection and
 * sends the record or its announcement; after that, answered picks the next step from the phase
 * and the answer type. Resizes wait in a queue shared by the requests and are served by
 * IdleCGIReq, one per cgi_service pass, so a caller keeps calling cgi_service until done is set.
 * DoneCGIReq comes last and releases what the request holds.
 */
#include "syslib/webgateway/cgi_request.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/case_compare.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"

namespace qx::syslib {

namespace {

// Requests waiting for their answer buffer to be resized, oldest first.
CgiRequest* resize_first = nullptr;
CgiRequest* resize_last = nullptr;

// Appends at the tail. The request must not be queued already, as clearing its link would cut off
// those behind it.
void queue_resize(CgiRequest* request) {
    request->next_resize = nullptr;
    if (resize_last != nullptr)
        resize_last->next_resize = request;
    else
        resize_first = request;
    resize_last = request;
    request->phase = CgiPhase::kResizing;
}

// Does nothing when the request is not queued, which lets end_request and DoneCGIReq call it in
// any phase.
void unqueue_resize(CgiRequest* request) {
    CgiRequest* previous = nullptr;
    for (CgiRequest* r = resize_first; r != nullptr; previous = r, r = r->next_resize) {
        if (r != request) continue;
        if (previous != nullptr)
            previous->next_resize = r->next_resize;
        else
            resize_first = r->next_resize;
        // Removing the tail moves it back to its predecessor, or to null when the queue is now
        // empty; queue_resize relies on that null to start a new list.
        if (resize_last == r) resize_last = previous;
        r->next_resize = nullptr;
        return;
    }
}

void restore_record(CgiRequest* request) {
    // A second swap would put the record back in the peer's order, so the flag limits the
    // restoring to one.
    if (!request->record_swapped) return;
    swap_request_fields(request->record, request->record_length);
    request->record_swapped = 0;
}

// The request ends: its record back in our order (rule 2), the completion told.
void end_request(CgiRequest* request, Result32 result) {
    // The first ending wins: a later one neither changes the result nor runs the completion again.
    if (request->phase == CgiPhase::kEnded) return;
    unqueue_resize(request);
    restore_record(request);
    request->result = result;
    request->phase = CgiPhase::kEnded;
    request->done = 1;
    if (request->completion != nullptr) request->completion(request);
}

int answered(int32_t index, void* user, Result32 status, void* buffer, uint32_t length);

Result32 send(CgiRequest* request, uint8_t* record, uint32_t length) {
    return NetSend(request->connection, record, length, request->answer, request->answer_size,
                   answered, request, 0);
}

// A 44-byte record of the request's own: an announcement or a resize record.
uint8_t* message(CgiRequest* request, uint8_t type, uint32_t value) {
    uint8_t* m = request->message;
    std::memset(m, 0, kMessageLength);
    store_le32(m + kRequestLength, kMessageLength);
    store_le32(m + kRequestAnswerSize, request->answer_size);
    m[kRequestType] = type;
    store_le32(m + kRequestValue, value);
    if (request->swap) swap_request_fields(m, kMessageLength);
    return m;
}

void send_or_end(CgiRequest* request, uint8_t* record, uint32_t length, CgiPhase phase) {
    // Set before the send because answered reads the phase to interpret the answer.
    request->phase = phase;
    const Result32 code = send(request, record, length);
    if (code != 0) end_request(request, code);
}

// The answer of a sent record (rule 1); type 23 queues the request for its resize.
int answered(int32_t, void* user, Result32 status, void*, uint32_t length) {
    auto* request = static_cast<CgiRequest*>(user);
    if (request->phase == CgiPhase::kEnded) return 0;
    if (status != 0) {
        end_request(request, status);
        return 0;
    }
    const uint32_t got = length < request->answer_size ? length : request->answer_size;
    request->answer_length = got;
    uint8_t* answer = request->answer;
    if (request->swap) swap_answer_fields(answer, got);
    // An answer of 15 bytes or fewer has no type byte and counts as type 0, which ends the request
    // as not implemented.
    const uint8_t type = got > kAnswerType ? answer[kAnswerType] : 0;
    const bool announcing = request->phase == CgiPhase::kAnnouncing;
    switch (type) {
        case kAnswerError:
            if (got >= kAnswerCode + 4) {
                end_request(request, static_cast<Result32>(load_le32(answer + kAnswerCode)));
                return 0;
            }
            break;
        case kAnswerShortError:
            if (got >= kAnswerShortCode + 2) {
                const uint32_t code = load_le16(answer + kAnswerShortCode);
                // The 16-bit code fills both halves of the result: 5 becomes 0x00050005.
                end_request(request, static_cast<Result32>((code << 16) | code));
                return 0;
            }
            break;
        case kAnswerDone:
            // Done in reply to an announcement only clears the way for the record itself; in the
            // sending phase it ends the request.
            if (announcing) {
                send_or_end(request, request->record, request->record_length, CgiPhase::kSending);
            } else {
                end_request(request, kOk);
            }
            return 0;
        case kAnswerResize:
            if (got < kAnswerCode + 4) break;
            request->new_size = load_le32(answer + kAnswerCode);
            // Rule 3, and a long request announced must fit the buffer it has.
            if (announcing || request->new_size > kLargestAnswerBuffer) {
                end_request(request, make_result(kReceiveBufferTooSmall));
                return 0;
            }
            // The buffer is not replaced in this callback but later, by IdleCGIReq.
            queue_resize(request);
            return 0;
        default:
            break;
    }
    end_request(request, make_result(kFunctionNotImplemented));
    return 0;
}

int opened(int32_t, void* user, Result32 status, void*, uint32_t) {
    auto* request = static_cast<CgiRequest*>(user);
    request->open_status = status;
    request->open_done = 1;
    return 0;
}

}  // namespace

void ConnectionOptionString(char* out, size_t size, const char* protocol, const char* address,
                            int32_t port, int32_t engine, const char* brand) {
    // Port 80 with tcp yields a backslash, "n" and 80; when neither case applies the text stays
    // empty. The protocol must not be null when a port or engine is given.
    char extra[32] = "";
    if (port > 0 && strcicmp(protocol, "tcp") == 0)
        std::snprintf(extra, sizeof extra, "\\n%d", static_cast<int>(port));
    else if (engine > 0 && strcicmp(protocol, "ipc") == 0)
        std::snprintf(extra, sizeof extra, "\\eg%d", static_cast<int>(engine));
    std::snprintf(out, size, "\\w*\\z%s%s\\b%s", address != nullptr ? address : "", extra,
                  brand != nullptr ? brand : "");
}

void cgi_service(void (*refresh)()) {
    go_to_sleep(0);
    if (refresh != nullptr) refresh();
    NetService();
    IdleCGIReq();
}

// Returns once the record or announcement is sent, or with the request already ended, so callers
// look at done and result. The fields record_swapped and next_resize are not reset here; a request
// should start zeroed.
void SendCGIReq(CgiRequest* request, const char* protocol, const char* server,
                const char* brand) {
    request->result = 0;
    request->done = 0;
    request->phase = CgiPhase::kOpening;
    request->open_done = 0;
    request->connection = 0;
    request->answer = static_cast<uint8_t*>(system_malloc(kAnswerBufferSize));
    if (request->answer == nullptr) {
        end_request(request, make_result(kOutOfMemory));
        return;
    }
    request->answer_size = kAnswerBufferSize;
    // No cluster manager names engine addresses: "tcp" is reached as "ipc" at "*".
    const char* address = "";
    if (protocol != nullptr && strcicmp(protocol, "tcp") == 0) {
        protocol = "ipc";
        address = "*";
    }
    char options[256];
    ConnectionOptionString(options, sizeof options, protocol != nullptr ? protocol : "", address,
                           0, 0, brand);
    int32_t index = 0;
    Result32 code = NetOpen(&index, protocol, server, options, opened, request);
    if (code != 0) {
        end_request(request, code);
        return;
    }
    request->connection = index;
    const uint32_t start = get_ticks();
    const uint32_t limit = connect_limit_ms(options);
    while (!request->open_done) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        if (get_ticks() - start >= limit) {
            end_request(request, static_cast<Result32>(ETIMEDOUT));
            return;
        }
        cgi_service(nullptr);
    }
    if (request->open_status != 0) {
        request->connection = 0;  // a failed open frees its connection
        end_request(request, request->open_status);
        return;
    }
    // Replaces whatever size the caller stored, and must come before the swap so that the peer
    // reads it in its own order.
    store_le32(request->record + kRequestAnswerSize, request->answer_size);
    if (request->swap) {
        swap_request_fields(request->record, request->record_length);
        request->record_swapped = 1;
    }
    // A record of 49152 bytes still goes out directly; one of 49153 is announced first and waits
    // for the done answer.
    if (request->record_length <= kLongestPlainRequest) {
        send_or_end(request, request->record, request->record_length, CgiPhase::kSending);
    } else {
        send_or_end(request, message(request, kRequestAnnounce, request->record_length),
                    kMessageLength, CgiPhase::kAnnouncing);
    }
}

void IdleCGIReq() {
    CgiRequest* request = resize_first;
    if (request == nullptr) return;
    unqueue_resize(request);
    uint32_t result = 0;
    auto* grown = static_cast<uint8_t*>(system_malloc(request->new_size));
    if (grown != nullptr) {
        // The old buffer is freed only once the new one is had, and its contents are not carried
        // over. On failure the old buffer and size stay in use and the peer is told through the
        // result.
        system_free(request->answer);
        request->answer = grown;
        request->answer_size = request->new_size;
    } else {
        result = kResizeFailed;
    }
    send_or_end(request, message(request, kRequestResized, result), kMessageLength,
                CgiPhase::kSending);
}

void DoneCGIReq(CgiRequest* request) {
    const bool kept = request->keep && request->phase == CgiPhase::kEnded && request->result == 0;
    unqueue_resize(request);
    restore_record(request);
    // The connection is closed before the answer buffer is freed, as its sends were given that
    // buffer for their answers.
    if (request->connection != 0 && !kept) {
        NetClose(request->connection);
        request->connection = 0;
    }
    system_free(request->answer);
    request->answer = nullptr;
    request->answer_size = 0;
    // A request abandoned midway is marked ended without running its completion, and its result is
    // left as it was. From then on answered ignores late reports.
    if (request->phase != CgiPhase::kEnded) {
        request->phase = CgiPhase::kEnded;
        request->done = 1;
    }
}

}  // namespace qx::syslib
