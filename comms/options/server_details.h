// Server details: the protocol and connection options under which a server name is
// reached, from the caller's options and the server's line in "connect.def".
//
// connect.def holds one server per line: "name:protocol:options", the name and the
// protocol read as tokens of at most 41 characters, the rest of the line being that
// server's connection options.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ServerDetailsRequest {
    char name[32];            // the name under which the server is wanted
    char server_name[32];     // a second name that also matches (the server's own)
    char protocol[32];        // out: the protocol found
    int32_t error;            // out: 0 or kOutOfMemory
    int32_t prefer_internal;  // no protocol found: "mem" when set, else "tcp"
    int32_t order_first;      // both set: the file's options come before the caller's
    int32_t order_second;
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
    void (*release)(void* block);
};

// An option buffer from the request's allocate callback (the caller releases it), or
// null with the error:
// 1. The buffer gets the caller's options (add_options).
// 2. When this process serves under the request's server name (the data server's
//    registration, case-blind), the protocol is "ipc" for the data server
//    administrator (ApplicationType 5) and "mem" otherwise; the file is not read.
// 3. Otherwise the protocol is option p of the caller's options, normalised, or none.
//    The first line of connect.def whose name equals the request's name or server name
//    (case-blind), has a protocol, and whose protocol matches the known one, gives the
//    protocol and its options: appended to the caller's, or before them with both
//    order flags set.
// 4. No protocol known: "mem" with prefer internal, else "tcp". A failed allocation is
//    error kOutOfMemory; a buffer taken is given back to the release callback.
char* get_server_details(const char* options, ServerDetailsRequest* request);

}  // namespace qx
