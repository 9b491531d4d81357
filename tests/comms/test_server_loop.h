// A small data-server stand-in for the protocol tests: it posts accepts, receives
// each request into a statement area of 66436 bytes (reserve included) and answers
// with bytes derived from the request. Hooks let a test hold a request, drop or
// cancel a slot, and send records to its client.
//
// Requests (after the 8-byte reserve): u32 BE the answer length wanted (reserve
// included, at most answer_limit; else 8), then any bytes. The answer's byte 8 + k is
// the request's byte 8 + (k mod (request length - 8)) xor 0xA5.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "common/base/result_code.h"

namespace qx::test {

inline constexpr uint32_t kStatementArea = 66436;

class TestServerLoop;

struct ServerSlot {
    TestServerLoop* loop = nullptr;
    int32_t index = 0;  // known from the first callback on
    int accepted = 0;
    int requests = 0;
    int cancels = 0;
    int failures = 0;
    Result32 last_failure = 0;
    bool wait = false;  // leave the next accepted connection before its first message
    bool hold = false;  // keep the next request unanswered
    bool held = false;
    uint32_t held_length = 0;
    std::vector<uint8_t> area = std::vector<uint8_t>(kStatementArea);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kStatementArea);
};

class TestServerLoop {
  public:
    // Publishes the name and posts the accepts: internal ones first, then external.
    Result32 start(int internal, int external, const char* name = "qxserver");
    // NetExit: every server connection goes.
    void stop();

    ServerSlot& slot(size_t i) { return slots_[i]; }
    size_t slot_count() const { return slots_.size(); }
    ServerSlot* by_index(int32_t index);

    // Answers a held request.
    void release(ServerSlot& slot);
    // NetDrop with the code; the slot listens again.
    void drop(ServerSlot& slot, Result32 code);

    // The longest answer a request may ask for (reserve included).
    uint32_t answer_limit = kStatementArea;
    // Called with each request before it is answered (a held request: when released).
    std::function<void(ServerSlot&)> before_answer;

    static int accepted(int32_t index, void* user, Result32 status, void* buffer,
                        uint32_t length);
    static int requested(int32_t index, void* user, Result32 status, void* buffer,
                         uint32_t length);
    static int replied(int32_t index, void* user, Result32 status, void* buffer,
                       uint32_t length);

  private:
    std::deque<ServerSlot> slots_;
};

// Client helpers: a request wanting an answer of answer_length bytes.
void build_request(uint8_t* request, uint32_t length, uint32_t answer_length, uint32_t seed);
// The answer the server derives from the request.
void derive_answer(const uint8_t* request, uint32_t request_length, uint8_t* answer,
                   uint32_t answer_length);
bool answer_matches(const uint8_t* request, uint32_t request_length, const uint8_t* answer,
                    uint32_t answer_length);

}  // namespace qx::test
