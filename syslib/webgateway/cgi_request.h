// Requests to the web gateway over the Net API: one request record sent on a
// connection of its own, its answer read into an answer buffer the request owns, the
// answer-buffer resizes the peer asks for, and the end of the request.
//
// States of a request (`phase`):
//   opening -(open done)-> sending -(answer 9)-> ended
//   opening -(record over 49152 bytes)-> announcing -(answer 9)-> sending
//   sending -(answer 23)-> resizing (queued) -(IdleCGIReq sends the type-23 record)->
//   sending ...; any failure or other answer -> ended
// The completion runs once, when the request ends.
//
// Rules:
// 1. An answer is read only within the bytes received; a field beyond them counts as
//    an answer of no known type (-10114).
// 2. The request record goes out in the peer's byte order and comes back to ours
//    before the completion runs.
// 3. A peer may ask for an answer buffer of at most 16 MiB; a larger one ends the
//    request with -12993.
// 4. DoneCGIReq closes the connection (unless it is kept and the request succeeded)
//    and frees the answer buffer, whatever state the request is in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "syslib/webgateway/gateway_records.h"

namespace qx::syslib {

struct CgiRequest;
using CgiCompletion = void (*)(CgiRequest* request);

enum class CgiPhase : uint8_t { kIdle, kOpening, kAnnouncing, kSending, kResizing, kEnded };

struct CgiRequest {
    Result32 result;        // 0, or the code the request ended with
    uint8_t* answer;        // the answer buffer (owned)
    uint32_t answer_size;   // its size
    uint32_t answer_length; // bytes of the last answer
    int32_t connection;     // Net API index; 0: none
    int32_t keep;           // the connection is kept after a successful request
    int32_t swap;           // the peer's byte order differs from ours
    uint8_t* record;        // the request record (the caller's)
    uint32_t record_length;
    CgiCompletion completion;
    void* user_data;
    uint8_t message[kMessageLength];  // announcements and resize records
    uint32_t new_size;                // the answer-buffer size the peer asked for
    int32_t done;                     // set when the request ended
    // Where the request goes: filled by SendCGIReq.
    CgiPhase phase;
    int32_t record_swapped;  // the record is in the peer's order (rule 2)
    Result32 open_status;
    int32_t open_done;
    CgiRequest* next_resize;  // in the resize queue
};

// Sends the request (the caller fills record, record_length, completion, swap,
// keep); the target is the protocol ("tcp" becomes "ipc" with the address "*"), the
// server and the brand. Waits for the connection to open, running the service pass;
// everything after completes from later service passes.
void SendCGIReq(CgiRequest* request, const char* protocol, const char* server,
                const char* brand);
// Rule 4.
void DoneCGIReq(CgiRequest* request);
// One queued resize (IdleCGIReq): the new answer buffer, the type-23 record sent.
void IdleCGIReq();
// One pass of the service the requests progress in: the wait without time-out, the
// network completions, one resize. The refresh, when given, runs first (the ping
// renews the gateway's name with it).
void cgi_service(void (*refresh)());

// The option text of a request's connection: "\w*", "\z" and the address, "\n" and a
// port (tcp) or "\eg" and an engine id (ipc) when known, "\b" and the brand.
void ConnectionOptionString(char* out, size_t size, const char* protocol, const char* address,
                            int32_t port, int32_t engine, const char* brand);

}  // namespace qx::syslib
