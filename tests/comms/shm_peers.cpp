/*
 * Runs test code in other processes on the same shared space and exchanges 32-bit numbers with
 * them. start_peer makes two pipes and forks; the child runs the given body, then sends a tag and
 * the body's result, and result_of skips whatever was said before that tag. Numbers go through
 * write_all and read_number, which cope with interruptions and short transfers. TearDown kills and
 * collects every peer before the base fixture finishes. The last three helpers read the block pool
 * and the message queues straight from shared memory.
 */
#include "tests/comms/shm_peers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/queues/message_queue_layout.h"
#include "comms/space/resource_space.h"
#include "comms/space/service_table.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx::test {
namespace {

// The result report, after everything a peer says.
constexpr int32_t kResultTag = INT32_MIN + 1;

bool write_all(int fd, int32_t value) {
    const char* p = reinterpret_cast<const char*>(&value);
    size_t left = sizeof value;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A wake-up signal may interrupt the call before anything is written; that is no failure,
        // so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A number from the pipe; kNothingHeard at the end or after limit_ms (-1: no limit).
int32_t read_number(int fd, int limit_ms) {
    int32_t value = 0;
    char* p = reinterpret_cast<char*>(&value);
    size_t left = sizeof value;
    // Fixed once, so interruptions and partial reads do not stretch the limit. With a limit of -1
    // it is never looked at and read simply blocks.
    int64_t deadline = monotonic_ms() + limit_ms;
    while (left > 0) {
        if (limit_ms >= 0) {
            int64_t remaining = deadline - monotonic_ms();
            if (remaining <= 0) return kNothingHeard;
            struct pollfd in = {fd, POLLIN, 0};
            int ready = ::poll(&in, 1, static_cast<int>(remaining));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return kNothingHeard;
        }
        ssize_t n = ::read(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // End of pipe and errors both give kNothingHeard, and the bytes of an unfinished number
        // are dropped.
        if (n <= 0) return kNothingHeard;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return value;
}

}  // namespace

void Peer::tell(int32_t value) const {
    write_all(to_peer[1], value);
}

int32_t Peer::hear(int limit_ms) const {
    return read_number(from_peer[0], limit_ms);
}

int32_t Peer::peer_hear() const {
    // No limit: a peer waits here until the test speaks or kills it, which makes this call a way
    // to hold a peer in place.
    return read_number(to_peer[0], -1);
}

void Peer::peer_tell(int32_t value) const {
    write_all(from_peer[1], value);
}

void ShmTest::SetUp() {
    SpaceTest::SetUp();
    auto items = global_settings();
    // The settings must be on disk before attach, so that the space is laid out with them.
    if (!items.empty()) write_global(items);
    attach();
}

void ShmTest::TearDown() {
    for (Peer& peer : peers_) {
        ::kill(peer.pid, SIGKILL);
        // Neither result_of nor kill_peer collects a peer, so its pid cannot have been reused
        // before this point, and killing one that has already ended does no harm.
        while (::waitpid(peer.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        for (int fd : {peer.to_peer[0], peer.to_peer[1], peer.from_peer[0], peer.from_peer[1]}) {
            ::close(fd);
        }
    }
    while (get_publish_process_cnt() > 0) unpublish_process();
    set_my_info_engine_no(0);
    // A peer's last wake-up may still be pending: taken here, it neither cuts the next
    // test's first wait short nor passes on to the children that test forks.
    go_to_sleep(1);
    SpaceTest::TearDown();
}

Peer& ShmTest::start_peer(const std::function<int(const Peer&)>& body) {
    peers_.emplace_back();
    Peer& peer = peers_.back();
    // The pipes are made before the fork so that both processes have them. Both keep all four ends
    // open, so a peer that dies shows as a time limit reached, not as end of pipe.
    EXPECT_EQ(::pipe(peer.to_peer), 0);
    EXPECT_EQ(::pipe(peer.from_peer), 0);
    peer.pid = ::fork();
    if (peer.pid == 0) {
        // The parent's wake-up FIFO is not the child's.
        if (get_publish_process_cnt() > 0) republish_process();
        int result = body(peer);
        // The tag goes first because the body may have sent any count of numbers; result_of takes
        // the number after the tag as the result.
        write_all(peer.from_peer[1], kResultTag);
        write_all(peer.from_peer[1], result);
        ::_exit(0);
    }
    return peer;
}

int ShmTest::result_of(Peer& peer, int limit_ms) {
    int64_t deadline = monotonic_ms() + limit_ms;
    for (;;) {
        auto remaining = static_cast<int>(deadline - monotonic_ms());
        // A negative limit would mean waiting for ever, so time that has run out is passed as 0,
        // which returns kNothingHeard at once.
        int32_t value = peer.hear(remaining > 0 ? remaining : 0);
        if (value == kNothingHeard) return -1;
        if (value == kResultTag) return peer.hear(remaining > 0 ? remaining : 0);
    }
}

void ShmTest::kill_peer(Peer& peer) {
    ::kill(peer.pid, SIGKILL);
    // Killed but not collected, it is a zombie, which the identity check counts as dead.
    wait_until([&] { return ping_process(peer.pid) == 0; });
}

int32_t ShmTest::holder_of(int block) const {
    return static_cast<int32_t>(load_le32(base() + space::kBlockPool + pool::kHolders +
                                          static_cast<size_t>(block) * pool::kHolderSize));
}

int ShmTest::free_blocks() const {
    int count = 0;
    // A holder of -1 marks a free block, and each such comparison adds 1.
    for (int block = 0; block < pool::kBlockCount; ++block) count += holder_of(block) == -1;
    return count;
}

int ShmTest::free_message_records() const {
    const uint8_t* area = base() + space::kQueueArea;
    int count = 0;
    // The free list is linked by 16-bit offsets from the start of the area, and 0 ends it. The
    // bound on count stops a list that runs in a circle; the result is then kMessageCount + 1,
    // which no sound list can give.
    for (uint16_t m = load_le16(area + queue::kFreeHead); m != 0 && count <= queue::kMessageCount;
         m = load_le16(area + m + queue::kMessageNext)) {
        ++count;
    }
    return count;
}

}  // namespace qx::test
