// Fixture of the GEN protocol tests: the shared space of the block-pool tests (forked
// peers share it), completions recorded per process, a manual tick source that can step
// on each read (so that waits of 300000 ticks pass in a few polls), and the end check:
// after each test no channel, queue, block, ServiceRecord or wake-up pipe of the test
// process is left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comms/gen/gen_protocol.h"
#include "tests/comms/shm_peers.h"

namespace qx::test {

struct GenCall {
    uint32_t channel;
    CallerValue user;
    int32_t length;
    int32_t status;
};

// What the completions and accept callbacks of this process saw (a forked peer starts
// with empty lists).
struct GenRecord {
    std::vector<GenCall> calls;
    std::vector<uint32_t> accepted;
    std::vector<CallerValue> accept_users;
};
GenRecord& gen_record();
void gen_completed(uint32_t channel, CallerValue user, int32_t length, int32_t status);
void gen_accepted(uint32_t channel, CallerValue user, void* unused, int32_t status);
// The calls with that user value.
std::vector<GenCall> calls_of(CallerValue user);

// The manual tick source: each read returns the current value and then adds `step`.
void use_stepping_ticks(uint32_t start, uint32_t step);
void set_ticks(uint32_t ticks);
uint32_t current_ticks();

// Polls GEN (no sleep beyond 10 ms a pass) until the condition holds or time runs out.
bool gen_poll_until(const std::function<bool()>& done, int limit_ms = 20000);

// In a peer: the test's next word without waiting, or kNothingHeard.
int32_t peer_word(const Peer& peer);

// A server peer: publishes `name` under `index`, posts a receive of `capacity` bytes on
// every accepted channel and sends each message back; tells the test 1 once published
// (else the failure). The test's word -1 ends it (service withdrawn); its result is the
// number of messages it echoed.
int echo_server(const Peer& peer, int32_t index, const char* name, int32_t capacity);

inline constexpr int32_t kEchoCapacity = 1024 * 1024 + 64;

class GenTest : public ShmTest {
  public:
    // A pattern of n bytes starting at seed.
    static std::vector<uint8_t> pattern(size_t n, uint32_t seed);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts an echo server peer and waits until it has published.
    Peer& start_echo(int32_t index = kGenIndexIpc, const char* name = "srv",
                     int32_t capacity = kEchoCapacity);
    // Tells a peer to stop (-1) and returns its result.
    int stop(Peer& peer);
    // Opens a channel to "srv" under index 4; asserts success.
    uint32_t connect(const char* name = "srv", const char* options = "");
    // The path of this process's wake-up pipe.
    std::string own_fifo() const;

    int free_blocks_at_start_ = 0;
    bool check_at_end_ = true;
};

// Withdraws every service and ends every channel this process still has.
void force_clean_gen();

}  // namespace qx::test
