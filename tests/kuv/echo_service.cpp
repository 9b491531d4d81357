/*
 * Publishes an echo on one or two transports and serves it from a single polling loop that ends by
 * exiting the process. The address of an Echo travels as the service's user value, so the shared
 * callbacks recover the transport's operations and queues from it. An accepted channel starts its
 * data transfer and posts an out-of-band receive. The allocate callback notes where a message
 * lands, the message callback queues that buffer, and the completion of its send releases it and
 * starts the next one.
 */
#include "tests/kuv/echo_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/pool/block_pool.h"
#include "comms/setup/protocol_setup.h"
#include "comms/tcp/tcp_api.h"

namespace qx::test {

namespace {

constexpr const char* kBrand = "Quarlinde";
// Longer than any test waits: only an event ends the wait of an idle server.
constexpr uint32_t kIdleServerWaitMs = 600000;

struct Pending {
    void* buffer;
    int32_t length;
};

// One transport's side of the echo: its operations and its channels' state.
struct Echo {
    int32_t (*send)(uint32_t, CallerValue, void*, int32_t, ProtocolCompletion, int32_t);
    int32_t (*receive)(uint32_t, CallerValue, void*, int32_t, ProtocolCompletion, int32_t);
    int32_t (*end)(uint32_t);
    bool tcp;
    // One slot serves the whole transport, so it is right only while no other allocation comes
    // between an allocate callback and its message callback.
    void* last_source = nullptr;
    // The front entry is the message being sent and the others wait behind it, which keeps the
    // echo in order.
    std::map<uint32_t, std::deque<Pending>> pending;
    std::map<uint32_t, std::vector<uint8_t>> oob_in;
    // Out-of-band records are copied here, so the receive buffer can be posted again while the
    // echo is on its way.
    std::map<uint32_t, std::vector<uint8_t>> oob_out;
};

Echo gen_echo{GEN_SendData, GEN_ReceiveData, GEN_TerminateChannel, false, nullptr, {}, {}, {}};
Echo tcp_echo{TCP_SendData, TCP_ReceiveData, TCP_TerminateChannel, true, nullptr, {}, {}, {}};
// Stands in for the buffer of an empty message; release knows the address and must not free it.
uint8_t empty_body[1];

Echo& echo_of(CallerValue user) {
    return *reinterpret_cast<Echo*>(user);
}

// Gives a buffer back the way it was obtained. The value of sent matters only for GEN pool blocks,
// whose ownership passes on with a successful send.
void release(Echo& echo, void* buffer, int32_t length, bool sent) {
    if (buffer == nullptr || buffer == empty_body) return;
    if (echo.tcp) {
        std::free(buffer);
        return;
    }
    int32_t block = pointer2block(buffer);
    if (block == 255) {
        sql_free(buffer);  // a message GEN gathered on its heap
    } else if (!sent) {
        shm_free(static_cast<int16_t>(block), length);  // a sent run is the peer's
    }
}

void echo_sent(uint32_t channel, CallerValue user, int32_t, int32_t status);

// The channel's queue must not be empty. The entry stays at the front until echo_sent pops it,
// because the send still uses its buffer.
void send_next(Echo& echo, uint32_t channel) {
    Pending& head = echo.pending[channel].front();
    if (echo.send(channel, reinterpret_cast<CallerValue>(&echo),
                  head.buffer != nullptr ? head.buffer : empty_body, head.length, echo_sent,
                  0) != 0) {
        echo.end(channel);
    }
}

void echo_sent(uint32_t channel, CallerValue user, int32_t, int32_t status) {
    Echo& echo = echo_of(user);
    auto& queue = echo.pending[channel];
    // A failed receive may have erased the queue already; the lookup above then made an empty one.
    if (queue.empty()) return;
    release(echo, queue.front().buffer, queue.front().length, status == 0);
    queue.pop_front();
    if (status != 0) {
        echo.end(channel);
        return;
    }
    // With A, B and C queued, the completion of A pops it and sends B, whose completion sends C.
    if (!queue.empty()) send_next(echo, channel);
}

void* gen_allocate(CallerValue user, void* source, int32_t, int32_t) {
    echo_of(user).last_source = source;
    return source != nullptr ? source : empty_body;
}

void* tcp_allocate(CallerValue user, void*, int32_t length, int32_t) {
    // malloc(0) may return null, so an empty message still asks for one byte.
    void* buffer = std::malloc(length > 0 ? static_cast<size_t>(length) : 1);
    echo_of(user).last_source = buffer;
    return buffer;
}

void echo_message(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    Echo& echo = echo_of(user);
    if (status != 0) {
        echo.end(channel);
        echo.pending.erase(channel);
        return;
    }
    auto& queue = echo.pending[channel];
    queue.push_back({echo.last_source, length});
    // A size of 1 means that no send was under way; with 2 or more, echo_sent will reach this
    // message.
    if (queue.size() == 1) send_next(echo, channel);
}

void echo_oob(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    Echo& echo = echo_of(user);
    if (status != 0) return;
    auto& in = echo.oob_in[channel];
    echo.oob_out[channel].assign(in.begin(), in.begin() + length);
    echo.send(channel, user, echo.oob_out[channel].data(), length, nullptr, kFlagOutOfBand);
    // GEN reports one record per posted receive; TCP's stays posted.
    if (!echo.tcp) echo.receive(channel, user, in.data(), 255, echo_oob, kFlagOutOfBand);
}

void echo_accept(uint32_t channel, CallerValue user, void*, int32_t status) {
    if (status != 0) return;
    Echo& echo = echo_of(user);
    echo.oob_in[channel].assign(256, 0);
    if (echo.tcp) {
        TCP_TransferData(channel, user, tcp_allocate, echo_message);
    } else {
        GEN_TransferData(channel, user, gen_allocate, echo_message);
    }
    echo.receive(channel, user, echo.oob_in[channel].data(), 255, echo_oob, kFlagOutOfBand);
}

int32_t item_233_on(int16_t id, int32_t default_value) {
    return id == 233 ? 1 : default_value;
}

}  // namespace

void run_echo(const std::string& gen_name, const std::string& tcp_name, EchoOn on, int control,
              int ready) {
    const auto gen_user = reinterpret_cast<CallerValue>(&gen_echo);
    const auto tcp_user = reinterpret_cast<CallerValue>(&tcp_echo);
    // Also true with item 233, so that mode polls GEN in the loop as well.
    const bool gen = on != EchoOn::tcp;
    const bool tcp = on == EchoOn::tcp || on == EchoOn::gen_and_tcp;
    int32_t status = 0;
    if (tcp) {
        TCP_Initialize(0, nullptr);
        status = TCP_PublishService(tcp_user, tcp_name.c_str(), kBrand, echo_accept);
    }
    if (status == 0 && on == EchoOn::tcp_through_item_233) {
        SettingsAccessServices settings{};
        // The reader has to be registered before the publish call below for item 233 to be on by
        // then.
        settings.read_number = item_233_on;
        register_settings_access(settings);
        status = tcp_PublishService(gen_user, gen_name.c_str(), kBrand, echo_accept);
    } else if (status == 0 && gen) {
        status = GEN_PublishService(kGenIndexKuv, gen_user, gen_name.c_str(), kBrand, echo_accept);
    }
    int32_t relay = tcp_relay_pid();
    (void)!::write(ready, &status, sizeof status);
    (void)!::write(ready, &relay, sizeof relay);
    if (status != 0) ::_exit(1);
    ::fcntl(control, F_SETFL, O_NONBLOCK);
    // Publishing "tcp" the echo waits like an idle data server: until a message, the
    // control pipe or its relay's end wakes it.
    const bool idle_server = on == EchoOn::tcp_through_item_233;
    if (idle_server) set_wakeup(control, 1, 0);
    for (;;) {
        char byte;
        ssize_t n = ::read(control, &byte, 1);
        // The descriptor is non-blocking: -1 means no byte yet and the loop goes on, while 0 means
        // that the writing end is closed.
        if (n == 0 || (n == 1 && byte == 'q')) break;
        if (tcp) TCP_PollService();
        if (on == EchoOn::tcp_through_item_233) {
            tcp_PollService();
            int32_t now = tcp_relay_pid();
            // Only a new, nonzero pid is reported: the sequence 700, 0, 812 writes just 812.
            if (now != relay && now != 0) (void)!::write(ready, &now, sizeof now);
            relay = now;
        }
        if (gen) GEN_PollService(0);
        go_to_sleep(idle_server ? kIdleServerWaitMs : 5);
    }
    if (tcp) TCP_TerminateService();
    if (on == EchoOn::tcp_through_item_233) {
        tcp_TerminateService();
    } else if (gen) {
        GEN_TerminateService(kGenIndexKuv);
    }
    ::_exit(0);
}

}  // namespace qx::test
