// Fixture of the tests of the block pool, message queues, engines, services and
// console channels: a space of its own (the resource-space fixture, attached as the
// ticker kind), and forked peers that share it. A peer inherits the attachment, runs a
// lambda and reports its result over a pipe (the parent's wait may collect it before
// waitpid would); the test and the peer exchange numbers over two pipes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/comms/space_fixture.h"

namespace qx::test {

// A number that no peer sends: hear() gives it when nothing came in time.
inline constexpr int32_t kNothingHeard = INT32_MIN;

struct Peer {
    pid_t pid = -1;
    int to_peer[2] = {-1, -1};
    int from_peer[2] = {-1, -1};
    bool reported = false;

    // The test's side.
    void tell(int32_t value) const;
    int32_t hear(int limit_ms = 20000) const;
    // In the peer.
    int32_t peer_hear() const;
    void peer_tell(int32_t value) const;
};

class ShmTest : public SpaceTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Settings items of "global.env" written before the space is made (602 the minimum
    // response time, 604 services, 605 consoles).
    virtual std::vector<std::pair<int16_t, std::string>> global_settings() const { return {}; }

    // Forks a peer that runs body and reports its result (then exits).
    Peer& start_peer(const std::function<int(const Peer&)>& body);
    // The peer's reported result, -1 when it ended without one (or not in time).
    int result_of(Peer& peer, int limit_ms = 60000);
    // SIGKILL, then waits until the pid counts as dead for the space.
    void kill_peer(Peer& peer);

    // The holder entry of a block, the owner of a queue slot, a field of the space.
    int32_t holder_of(int block) const;
    // Free blocks of the pool, and the records on the free list of the queue area.
    int free_blocks() const;
    int free_message_records() const;

    std::deque<Peer> peers_;
};

}  // namespace qx::test
