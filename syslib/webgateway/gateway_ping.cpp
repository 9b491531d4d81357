/*
 * Checks that the gateway answers: it looks the name up, lets the service run a little longer once
 * it is found, sends one ping record and waits for the reply. The lookup callback, the name
 * refresh and WaitForPublish reach the current ping through one static pointer, which ping_gateway
 * sets before the lookup and clears at the end. The waits are made of cgi_service passes, which
 * also keep the gateway's own name current.
 */
#include "syslib/webgateway/gateway_ping.h"

#include <cerrno>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/start_waits.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/strings.h"
#include "comms/adm/adm_protocol.h"
#include "comms/brands/brand_table.h"
#include "comms/generic/gen_api.h"
#include "syslib/webgateway/cgi_request.h"

namespace qx::syslib {

namespace {

constexpr uint32_t kSliceMs = 1000;
constexpr uint32_t kAfterFoundMs = 2000;
constexpr uint32_t kAnswerGraceMs = 10000;
constexpr size_t kPublishNameSize = 64;

// The running ping: the gateway's name and what its lookup saw. One ping at a time:
// the lookup's report carries no user data.
struct PingState {
    char name[kAdminNameSize];
    bool own_name;  // null server name: the name is the gateway's published one
    bool found;
    bool lookup_ended;
};

// Points at a local variable of ping_gateway and is null between pings, when refresh_name and
// looked_up do nothing.
PingState* running = nullptr;

void refresh_name() {
    if (running != nullptr && running->own_name) admin_other(running->name);
}

// Four null or empty arguments mark the end of the lookup; any other report counts as a find.
void looked_up(const char* protocol, const char* name, const char* brand, const char* zone) {
    if (running == nullptr) return;
    const bool last = (protocol == nullptr || protocol[0] == '\0') &&
                      (name == nullptr || name[0] == '\0') &&
                      (brand == nullptr || brand[0] == '\0') && (zone == nullptr || zone[0] == '\0');
    if (last)
        running->lookup_ended = true;
    else
        running->found = true;
}

// Stops early once the flag is set; a null flag means the full time.
void run_for(uint32_t milliseconds, const bool* until) {
    const uint32_t start = get_ticks();
    while (get_ticks() - start < milliseconds && !(until != nullptr && *until))
        cgi_service(refresh_name);
}

void pinged(CgiRequest*) {}

}  // namespace

// Needs a ping under way, because the name and the lookup flags live in its state; without one it
// returns false.
bool WaitForPublish(int seconds, const char* protocol, const char* brand) {
    if (running == nullptr || seconds <= 0) return false;
    const uint32_t deadline_ms = static_cast<uint32_t>(seconds > 0 ? seconds : 0) * 1000u;
    const uint32_t start = get_ticks();
    char publish[kPublishNameSize];
    brand_publish_name(publish, sizeof publish, brand);
    for (;;) {
        running->lookup_ended = false;
        if (GenLookup(protocol, running->name, publish, "\\z*\\w*", seconds * 100, looked_up) != 0)
            break;
        while (!running->lookup_ended) run_for(kSliceMs, &running->lookup_ended);
        // The deadline is tested only between lookups; a lookup that ended without a find is
        // repeated until then.
        if (running->found || get_ticks() - start >= deadline_ms) break;
    }
    if (running->found) run_for(start_wait_ms(kAfterFoundMs), nullptr);
    return running->found;
}

int ping_gateway(int seconds, const char* protocol, const char* server_name, const char* brand) {
    if (running != nullptr) return make_result(kBadProtocolState);  // one ping at a time
    PingState state{};
    state.own_name = server_name == nullptr;
    if (state.own_name)
        admin_other(state.name);
    else
        max_strcpy(sizeof state.name, state.name, server_name);
    running = &state;

    uint8_t record[kPingLength] = {};
    store_le32(record + kRequestLength, kPingLength);
    store_le32(record + kRequestAnswerSize, kPingAnswerSize);
    store_le32(record + kRequestProcessId, static_cast<uint32_t>(get_my_pid()));
    record[kRequestType] = kRequestPing;

    // The outcome is not used: the ping is sent even when nothing was found, and the request alone
    // decides the result.
    WaitForPublish(seconds, protocol, brand);
    // PingCGI: the record sent, its answer waited for.
    CgiRequest request{};
    request.record = record;
    request.record_length = kPingLength;
    request.completion = pinged;
    SendCGIReq(&request, protocol, state.name, brand);
    const uint32_t start = get_ticks();
    // For 5 seconds the limit is 15000 ms; zero or negative seconds leave just the 10000 ms of
    // grace.
    const uint32_t limit = static_cast<uint32_t>(seconds > 0 ? seconds : 0) * 1000u + kAnswerGraceMs;
    while (!request.done) {
        if (get_ticks() - start >= limit) {
            // DoneCGIReq leaves the result alone, so this code is what the ping returns.
            request.result = static_cast<Result32>(ETIMEDOUT);
            break;
        }
        cgi_service(refresh_name);
    }
    DoneCGIReq(&request);
    running = nullptr;
    return request.result;
}

}  // namespace qx::syslib
