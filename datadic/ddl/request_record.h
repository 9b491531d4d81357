// What a dictionary statement takes from the data server's process that runs it: the
// received image, the answer being built, the process's dictionary connection and the
// connection's session block. The data server fills one record around each handler
// and hands it out through the point dictionary_request (dictionary_request.point);
// tests fill their own.
//
// 1. The answer is from the server heap (sql_malloc): a handler may replace it, and
//    the data server takes back whatever the record holds when the handler returns.
// 2. `statement_length` is the number of bytes received; nothing past it is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct DictionaryConnection;
struct ConnectionSessionBlock;

struct DictionaryRequest {
    uint8_t* statement = nullptr;         // 48-byte header, then the body
    uint32_t statement_length = 0;        // bytes received
    uint8_t* answer = nullptr;            // the answer (server heap), null before one
    size_t answer_size = 0;
    uint32_t answer_length = 0;
    DictionaryConnection* dictionary = nullptr;  // the process's dictionary connection
    ConnectionSessionBlock* session = nullptr;   // the connection's session block
    int32_t connection = 0;               // the data server's number of the connection
    bool local = false;                   // the client runs in this process ("mem")
    bool memory_patched = false;          // the memory dictionary was given the statement
};

}  // namespace qx
