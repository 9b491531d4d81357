// A "mem" client of the data server in the benchmark's process: the connection, the
// LOGIN, OPEN DATABASE and requests, each waited for by serving the server.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/base/result_code.h"

namespace qx::bench {

struct MemClient {
    int32_t index = 0;
    int done = 0;
    Result32 status = 0;
    uint32_t length = 0;  // of the last answer
    std::vector<uint8_t> answer;
};

inline constexpr uint32_t kMemAnswerBytes = 1u << 20;

// Connects to the server with an answer buffer of the size; false when refused.
bool connect_mem_client(MemClient* c, const char* server, uint32_t answer_bytes = kMemAnswerBytes);
// LOGIN of the user (a null password: the built-in one of "system"); false on an error.
bool log_in_mem_client(MemClient& c, const char* login, const char* password);
// Connects, logs in and opens the database; false when any step failed.
bool open_mem_client(MemClient* c, const char* server, const char* login, const char* password,
                     const char* database);
// Sends the request as it stands and serves until its answer, calling each_pass after
// every service pass; false on a failed transfer or an answer with an error.
bool mem_exchange(MemClient& c, std::vector<uint8_t>& request,
                  const std::function<void()>& each_pass = nullptr);
// Sends a copy of the statement with a long time limit, as mem_exchange.
bool mem_request(MemClient& c, const std::vector<uint8_t>& statement,
                 const std::function<void()>& each_pass = nullptr);
// The whole 32-bit error of the last answer.
Result32 mem_error(const MemClient& c);
void close_mem_client(MemClient* c);

}  // namespace qx::bench
