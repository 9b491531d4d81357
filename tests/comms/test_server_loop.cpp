/*
 * Answers each request with bytes derived from it, so that a client can check an answer knowing
 * only its own request. The work runs as a chain of completions: an accept posts a receive, a
 * request is answered, and a finished reply posts the next receive. The slot travels through the
 * chain as the user pointer, so slots must stay in place until stop(). The tests steer single
 * slots through their hold and wait flags, release() and drop().
 */
#include "test_server_loop.h"

#include "comms/connections/net_api.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"

namespace qx::test {

namespace {

// The client asks for an answer size in request bytes 8 to 11. A size below 8 or above the limit
// falls back to 8, an answer without a body. The hook runs first, so a change it makes to the area
// still counts.
void answer(ServerSlot& slot, uint32_t length) {
    if (slot.loop->before_answer) slot.loop->before_answer(slot);
    uint32_t wanted = load_be32(slot.area.data() + 8);
    if (wanted < 8 || wanted > slot.loop->answer_limit) wanted = 8;
    // The buffer belongs to the slot and only grows, so it outlives this call while the reply is
    // under way.
    if (slot.answer.size() < wanted) slot.answer.resize(wanted);
    derive_answer(slot.area.data(), length, slot.answer.data(), wanted);
    NetReply(slot.index, slot.answer.data(), wanted, TestServerLoop::replied, &slot, 1);
}

}  // namespace

// The request must have at least 12 bytes, as the answer size is stored whatever the length. Bytes
// 0 to 7 are left alone. With seed 1, byte 12 is 1 + 84 = 85.
void build_request(uint8_t* request, uint32_t length, uint32_t answer_length, uint32_t seed) {
    store_be32(request + 8, answer_length);
    for (uint32_t i = 12; i < length; ++i) request[i] = static_cast<uint8_t>(seed + i * 7);
}

// The request body is repeated as often as the answer needs: a 20-byte request has 12 body bytes,
// so answer byte 20 comes from request byte 8 again. A body length of at least 1 keeps the modulo
// from dividing by zero. The first 8 answer bytes are not written.
void derive_answer(const uint8_t* request, uint32_t request_length, uint8_t* answer,
                   uint32_t answer_length) {
    uint32_t body = request_length > 8 ? request_length - 8 : 1;
    for (uint32_t k = 0; k + 8 < answer_length; ++k) {
        answer[8 + k] = static_cast<uint8_t>(request[8 + k % body] ^ 0xA5);
    }
}

// Repeats the rule of derive_answer, and the two must change together. The request must be longer
// than 8 bytes, because its body length is the divisor.
bool answer_matches(const uint8_t* request, uint32_t request_length, const uint8_t* answer,
                    uint32_t answer_length) {
    uint32_t body = request_length - 8;
    for (uint32_t k = 0; k + 8 < answer_length; ++k) {
        if (answer[8 + k] != static_cast<uint8_t>(request[8 + k % body] ^ 0xA5)) return false;
    }
    return true;
}

// Internal accepts are posted before external ones. After a failure the accepts already posted
// remain, and stop() ends them.
Result32 TestServerLoop::start(int internal, int external, const char* name) {
    Result32 status = NetInit(name, "Quarlinde");
    if (status != 0) return status;
    for (int i = 0; i < internal + external; ++i) {
        ServerSlot& slot = slots_.emplace_back();
        slot.loop = this;
        status = NetAccept(i < internal ? 0 : 1, accepted, &slot);
        if (status != 0) return status;
    }
    return kOk;
}

void TestServerLoop::stop() {
    // The network goes first, because its completions hold pointers to the slots.
    NetExit();
    slots_.clear();
}

ServerSlot* TestServerLoop::by_index(int32_t index) {
    for (ServerSlot& slot : slots_) {
        if (slot.index == index) return &slot;
    }
    return nullptr;
}

// Answers a request that was kept back by `hold`; the request is still in the slot's area, as no
// receive is posted until the reply is done.
void TestServerLoop::release(ServerSlot& slot) {
    if (!slot.held) return;
    slot.held = false;
    answer(slot, slot.held_length);
}

// Passing `accepted` again lets the slot serve another connection after the drop.
void TestServerLoop::drop(ServerSlot& slot, Result32 code) {
    slot.held = false;
    NetDrop(slot.index, code, accepted, &slot);
}

int TestServerLoop::accepted(int32_t index, void* user, Result32 status, void*, uint32_t) {
    auto& slot = *static_cast<ServerSlot*>(user);
    slot.index = index;
    if (status != 0) {
        ++slot.failures;
        slot.last_failure = status;
        return 0;
    }
    ++slot.accepted;
    // `wait` works once: this connection is accepted but no receive is posted for it.
    if (slot.wait) {
        slot.wait = false;
        return 0;
    }
    NetReceive(index, slot.area.data(), kStatementArea, requested, &slot, 1);
    return 0;
}

int TestServerLoop::requested(int32_t, void* user, Result32 status, void*, uint32_t length) {
    auto& slot = *static_cast<ServerSlot*>(user);
    // The status can carry more than its primary code, so only that part is compared. A cancel is
    // counted apart from failures.
    if (result_primary(status) == kCancelledByUser) {
        ++slot.cancels;
        return 0;
    }
    if (status != 0) {
        ++slot.failures;
        slot.last_failure = status;
        return 0;
    }
    ++slot.requests;
    // `hold` also works once; the length is kept because release() needs it to derive the answer.
    if (slot.hold) {
        slot.hold = false;
        slot.held = true;
        slot.held_length = length;
        return 0;
    }
    answer(slot, length);
    return 0;
}

int TestServerLoop::replied(int32_t index, void* user, Result32 status, void*, uint32_t) {
    auto& slot = *static_cast<ServerSlot*>(user);
    if (status != 0) {
        ++slot.failures;
        slot.last_failure = status;
        return 0;
    }
    // The next receive reuses the area, so it is posted only now that the answer derived from it
    // has gone out.
    NetReceive(index, slot.area.data(), kStatementArea, requested, &slot, 1);
    return 0;
}

}  // namespace qx::test
