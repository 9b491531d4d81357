/*
 * Supplies what the GEN tests share: recorded completions, a manual tick source, an echo server
 * and the set-up and end checks. The echo server runs in a forked peer as a chain of callbacks:
 * accepting posts a receive, its completion sends the same bytes back, and the completion of that
 * send posts the next receive. All of them work on file-level state, which is separate in each
 * process. SetUp notes the number of free blocks, and TearDown compares against it before it
 * forces everything clean.
 */
#include "tests/comms/gen_fixture.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queue_layout.h"
#include "comms/queues/message_queues.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx::test {

namespace {

GenRecord the_record;
uint32_t manual_ticks = 0;
uint32_t manual_step = 0;

// With start 1000 and step 300 successive reads give 1000, 1300 and 1600, so code that waits on
// ticks moves ahead just by looking.
uint32_t read_manual_ticks() {
    uint32_t now = manual_ticks;
    manual_ticks += manual_step;
    return now;
}

// The echo server's channels and buffers (in the peer).
struct EchoChannel {
    std::vector<uint8_t> buffer;
};
// Points at a map local to echo_server(), so the callbacks below may run only while that function
// does.
std::map<uint32_t, EchoChannel>* echo_channels = nullptr;
int32_t echo_capacity = 0;
int echoed = 0;

// Declared ahead because the callbacks form a ring: echo_post, echo_received, echo_sent and back
// to echo_post.
void echo_received(uint32_t channel, CallerValue, int32_t length, int32_t status);

void echo_post(uint32_t channel) {
    // Elements of a std::map stay in place when others are added or erased, so the buffer address
    // given to GEN stays valid while other channels come and go.
    EchoChannel& c = (*echo_channels)[channel];
    if (GEN_ReceiveData(channel, 0, c.buffer.data(), echo_capacity, echo_received, 0) != 0) {
        GEN_TerminateChannel(channel);
        echo_channels->erase(channel);
    }
}

void echo_sent(uint32_t channel, CallerValue, int32_t, int32_t status) {
    if (status != 0) {
        GEN_TerminateChannel(channel);
        echo_channels->erase(channel);
        return;
    }
    // The one buffer serves both directions, so the next receive is posted only once the send no
    // longer needs the bytes.
    echo_post(channel);
}

void echo_received(uint32_t channel, CallerValue, int32_t length, int32_t status) {
    if (status != 0) {
        GEN_TerminateChannel(channel);
        echo_channels->erase(channel);
        return;
    }
    // Counted on receipt, so a message whose echo then fails is included in the server's result.
    ++echoed;
    EchoChannel& c = (*echo_channels)[channel];
    if (GEN_SendData(channel, 0, c.buffer.data(), length, echo_sent, 0) != 0) {
        GEN_TerminateChannel(channel);
        echo_channels->erase(channel);
    }
}

// The buffer gets its full size before the first receive is posted and is not resized later, which
// would move it.
void echo_accepted(uint32_t channel, CallerValue, void*, int32_t status) {
    if (status != 0) return;
    (*echo_channels)[channel].buffer.resize(static_cast<size_t>(echo_capacity));
    echo_post(channel);
}

}  // namespace

GenRecord& gen_record() {
    return the_record;
}

void gen_completed(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    the_record.calls.push_back({channel, user, length, status});
}

void gen_accepted(uint32_t channel, CallerValue user, void*, int32_t status) {
    if (status != 0) return;
    the_record.accepted.push_back(channel);
    the_record.accept_users.push_back(user);
}

// Returns a copy, so a result taken before a poll does not show later completions.
std::vector<GenCall> calls_of(CallerValue user) {
    std::vector<GenCall> found;
    for (const GenCall& call : the_record.calls) {
        if (call.user == user) found.push_back(call);
    }
    return found;
}

void use_stepping_ticks(uint32_t start, uint32_t step) {
    manual_ticks = start;
    manual_step = step;
    register_tick_source({read_manual_ticks});
}

void set_ticks(uint32_t ticks) {
    manual_ticks = ticks;
}

uint32_t current_ticks() {
    return manual_ticks;
}

bool gen_poll_until(const std::function<bool()>& done, int limit_ms) {
    int64_t deadline = monotonic_ms() + limit_ms;
    // The condition is tested before the deadline and before any poll, so one that already holds
    // succeeds without touching GEN.
    while (!done()) {
        if (monotonic_ms() > deadline) return false;
        // Sleeps only when the poll found nothing to do, so a long run of pieces is not slowed
        // down.
        if (GEN_PollService(0) == 0) go_to_sleep(10);
    }
    return true;
}

int32_t peer_word(const Peer& peer) {
    struct pollfd in = {peer.to_peer[0], POLLIN, 0};
    // A zero timeout makes this a pure check. Only when a word is there is the blocking read
    // reached.
    if (::poll(&in, 1, 0) <= 0) return kNothingHeard;
    return peer.peer_hear();
}

int echo_server(const Peer& peer, int32_t index, const char* name, int32_t capacity) {
    std::map<uint32_t, EchoChannel> channels;
    echo_channels = &channels;
    echo_capacity = capacity;
    echoed = 0;
    int32_t status = GEN_PublishService(index, 0, name, "Quarlinde", echo_accepted);
    peer.peer_tell(status == 0 ? 1 : status);
    if (status != 0) return -1;
    set_wakeup(peer.to_peer[0], 1, 0);
    for (;;) {
        if (peer_word(peer) == -1) break;
        if (GEN_PollService(0) == 0) go_to_sleep(50);
    }
    clear_wakeup(peer.to_peer[0], 1, 0);
    GEN_TerminateService(index);
    // The map ends with this function, so the pointer is cleared once the service is withdrawn.
    echo_channels = nullptr;
    return echoed;
}

void force_clean_gen() {
    for (int32_t index = 0; index < kGenIndexes; ++index) GEN_TerminateService(index);
    // The list head is read again on each pass, because ending a channel can change the list.
    while (gen::gen_process.records != nullptr) {
        GEN_TerminateChannel(gen::gen_process.records->own_ref);
        if (gen::gen_process.records != nullptr) {
            gen::drop_record(gen::gen_process.records, false);
        }
    }
    while (gen::gen_process.init_env_cnt > 0) gen::de_init_environment();
    GEN_Lookup(0, 0, nullptr, nullptr, nullptr, 0, nullptr);
    // Comes last, since the calls above still need the old state to find what they must release.
    gen::gen_process = gen::GenProcessState{};
}

void GenTest::SetUp() {
    ShmTest::SetUp();
    the_record = GenRecord{};
    // Lays the pool out, so that its free blocks can be counted.
    ASSERT_EQ(attach_shmemman(), 0);
    detach_shmemman();
    free_blocks_at_start_ = free_blocks();
}

void GenTest::TearDown() {
    // A test that leaves things behind on purpose can clear the flag. The forced cleaning below
    // runs either way.
    if (check_at_end_) {
        const gen::GenProcessState& g = gen::gen_process;
        EXPECT_EQ(g.records, nullptr) << "a channel is left";
        EXPECT_EQ(g.init_env_cnt, 0) << "the environment is left";
        EXPECT_EQ(g.my_msg_q, -1) << "the queue is left";
        EXPECT_EQ(g.rec_queue, nullptr) << "a queued send is left";
        struct stat st;
        EXPECT_NE(::stat(own_fifo().c_str(), &st), 0) << "the wake-up pipe is left";
        // Blocks and queues of peers that ended without freeing them go back first
        // (allocating a queue frees the queues of dead owners).
        clean_mem();
        int32_t sweep = -1;
        // The queue allocated for the sweep is freed again, so the check itself leaves nothing
        // behind.
        if (allocate_msg_q(&sweep) == 0) free_msg_q(sweep);
        EXPECT_EQ(free_blocks(), free_blocks_at_start_) << "a block is left";
        ServiceName name = {};
        ServiceName brand = {};
        for (int32_t type : {kGenIndexKuv, kGenIndexIpc, kGenIndexAdm}) {
            // Slots count from 1 and the walk ends when enum_service stops returning 1. A slot
            // with an empty name holds no service.
            for (int32_t slot = 1; enum_service(0, slot, &name, &brand, type) == 1; ++slot) {
                EXPECT_STREQ(name, "") << "a service of type " << type << " is left";
            }
        }
    }
    // Must follow the checks, which would otherwise find everything already cleaned.
    force_clean_gen();
    unregister_tick_source();
    ShmTest::TearDown();
}

Peer& GenTest::start_echo(int32_t index, const char* name, int32_t capacity) {
    // The peer's function captures this string by value, so it does not depend on the caller's
    // pointer.
    std::string copy = name;
    Peer& peer = start_peer([index, copy, capacity](const Peer& self) {
        return echo_server(self, index, copy.c_str(), capacity);
    });
    EXPECT_EQ(peer.hear(), 1) << "the echo server did not publish";
    return peer;
}

int GenTest::stop(Peer& peer) {
    peer.tell(-1);
    return result_of(peer);
}

uint32_t GenTest::connect(const char* name, const char* options) {
    uint32_t channel = 0;
    EXPECT_EQ(GEN_AccessService(kGenIndexIpc, &channel, name, options), 0);
    return channel;
}

std::vector<uint8_t> GenTest::pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    // Since 31 * 256 is a multiple of 256, the first two terms repeat every 256 bytes. Adding i >>
    // 8 shifts each stretch: with seed 7, byte 0 is 7 and byte 256 is 8, so misplaced pieces show
    // up.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

std::string GenTest::own_fifo() const {
    return pipe_folder() + "/" + std::to_string(::getpid());
}

}  // namespace qx::test
