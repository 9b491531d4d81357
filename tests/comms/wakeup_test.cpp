// Wake-up FIFOs and connections between real processes.
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "comms/space/process_identity.h"
#include "comms/space/resource_space.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::monotonic_ms;
using test::SpaceTest;
using test::wait_until;

// A forked process of the test, with a pipe each way for telling the other a byte.
struct Peer {
    pid_t pid = -1;
    // In both pipes [0] is the reading end: the test writes to_peer[1] and reads from_peer[0], and
    // the peer uses the other two ends.
    int to_peer[2] = {-1, -1};
    int from_peer[2] = {-1, -1};

    void tell(char byte) { (void)!::write(to_peer[1], &byte, 1); }
    char hear() {
        char byte = 0;
        // The wake-up handlers are set without SA_RESTART, so a signal can interrupt this read
        // before a byte has come. Any other failure, or the end of the pipe, gives 0.
        while (::read(from_peer[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return byte;
    }
};

// In the peer: read a byte from the test (retrying signals).
char peer_hear(const Peer& peer) {
    char byte = 0;
    while (::read(peer.to_peer[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
}
void peer_tell(const Peer& peer, char byte) {
    (void)!::write(peer.from_peer[1], &byte, 1);
}

// Runs real forked processes that publish wake-up FIFOs and wake each other through them. Each
// peer is forked by start_peer and kept in step with the test by single bytes over its two pipes,
// so a test decides whether a wake-up comes before, during or after a sleep. Connections and
// publications are counted, and the tests check those counts together with the FIFO files, which
// are named by pid. TearDown kills peers still running and undoes this process's publications
// before the space is torn down.
class WakeupTest : public SpaceTest {
  protected:
    void TearDown() override {
        for (Peer& peer : peers_) {
            // 0 means the peer still runs. One already collected through exit_code gives -1 and is
            // not signalled, since its pid may be in use again.
            if (::waitpid(peer.pid, nullptr, WNOHANG) == 0) {
                ::kill(peer.pid, SIGKILL);
                ::waitpid(peer.pid, nullptr, 0);
            }
            for (int fd :
                 {peer.to_peer[0], peer.to_peer[1], peer.from_peer[0], peer.from_peer[1]}) {
                ::close(fd);
            }
        }
        while (get_publish_process_cnt() > 0) unpublish_process();
        SpaceTest::TearDown();
    }

    // Forks a peer that runs body and ends with its result.
    Peer& start_peer(const std::function<int(const Peer&)>& body) {
        // Added before the fork, so the child finds its own Peer at the same address in its copy
        // of memory.
        peers_.emplace_back();
        Peer& peer = peers_.back();
        EXPECT_EQ(::pipe(peer.to_peer), 0);
        EXPECT_EQ(::pipe(peer.from_peer), 0);
        peer.pid = ::fork();
        // The body's result becomes the exit code, and _exit keeps the child from returning into
        // the test runner.
        if (peer.pid == 0) ::_exit(body(peer));
        return peer;
    }
    // A peer that publishes itself, says 'p', and waits for 'q'.
    Peer& start_publisher() {
        Peer& peer = start_peer([](const Peer& self) {
            if (publish_process() != 0) return 1;
            peer_tell(self, 'p');
            peer_hear(self);
            return 0;
        });
        EXPECT_EQ(peer.hear(), 'p');
        return peer;
    }
    // Blocks until the peer ends, so a peer that waits for a last byte must be told first. A peer
    // killed by a signal gives -1.
    int exit_code(Peer& peer) {
        int status = -1;
        // The wake-up handlers interrupt waitpid (no SA_RESTART).
        while (::waitpid(peer.pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string fifo_of(pid_t pid) const { return pipe_folder() + "/" + std::to_string(pid); }
    // Fills the peer's FIFO up to the last byte it takes.
    bool fill_fifo(pid_t pid) const {
        // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading, so
        // false can also mean that the peer is not listening.
        int filler = ::open(fifo_of(pid).c_str(), O_WRONLY | O_NONBLOCK);
        if (filler < 0) return false;
        char block[4096] = {};
        // Small non-blocking pipe writes go in whole or not at all, so the block loop can stop
        // with up to 4095 bytes free; the single-byte loop then takes the rest.
        while (::write(filler, block, sizeof block) > 0) {
        }
        while (::write(filler, block, 1) > 0) {
        }
        // Read before close, which may change errno. EAGAIN is what tells a full FIFO from a
        // broken one.
        bool full = errno == EAGAIN;
        ::close(filler);
        return full;
    }
    // lstat looks at the name itself, so a symbolic link counts even when its target is missing.
    bool exists(const std::string& path) const {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    // A deque, because adding at the end leaves references to earlier elements valid; tests hold
    // several Peer& at once.
    std::deque<Peer> peers_;
};

TEST_F(WakeupTest, publishing_makes_a_private_fifo_watched_by_the_wait_until_the_last_unpublish) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    struct stat st;
    ASSERT_EQ(::lstat(fifo_of(::getpid()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_GE(get_my_signal_pipe(), 0);

    // A byte in the FIFO ends the wait at once.
    int writer = ::open(fifo_of(::getpid()).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The byte is there before the wait begins, so the 30-second sleep has to notice input that is
    // already pending.
    ASSERT_EQ(::write(writer, "x", 1), 1);
    int64_t start = monotonic_ms();
    go_to_sleep(30000);
    EXPECT_LT(monotonic_ms() - start, 5000);
    ::close(writer);

    int pipe_fd = get_my_signal_pipe();
    EXPECT_EQ(publish_process(), 0);
    EXPECT_EQ(get_my_signal_pipe(), pipe_fd) << "a second publication only counts";
    // Takes the count from 2 to 1, so the FIFO must remain; the next call reaches 0 and removes
    // it.
    unpublish_process();
    EXPECT_TRUE(exists(fifo_of(::getpid())));
    unpublish_process();
    EXPECT_FALSE(exists(fifo_of(::getpid())));
    EXPECT_EQ(get_my_signal_pipe(), -1);
}

// Does nothing; its address is what the test looks for after publishing.
void own_usr1(int) {}

TEST_F(WakeupTest, publishing_keeps_handlers_already_chosen_and_always_takes_sigcont) {
    attach();
    ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
    ASSERT_NE(::signal(SIGUSR1, own_usr1), SIG_ERR);
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    ASSERT_NE(::signal(SIGCONT, SIG_IGN), SIG_ERR);
    ASSERT_EQ(publish_process(), 0);
    // The expected handlers: SIGHUP and SIGUSR1 keep the choices made above, SIGPIPE was at its
    // default and is taken over, and SIGCONT is taken over although it was ignored.
    struct Case {
        int signal_number;
        void (*handler)(int);
    } cases[] = {{SIGHUP, SIG_IGN},        {SIGUSR1, own_usr1},    {SIGPIPE, wakeup_call},
                 {SIGVTALRM, wakeup_call}, {SIGCONT, wakeup_call}, {SIGCHLD, child_terminated}};
    for (const Case& c : cases) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(c.signal_number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.handler) << "signal " << c.signal_number;
        if (c.handler == wakeup_call || c.handler == child_terminated) {
            // Without SA_RESTART a blocking call returns EINTR when a wake-up arrives; with it,
            // calls such as read would simply go on waiting.
            EXPECT_EQ(now.sa_flags & SA_RESTART, 0) << "signal " << c.signal_number;
        }
    }
}

TEST_F(WakeupTest, an_ended_child_is_collected_by_the_next_wait) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    char stat_path[64];
    std::snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", static_cast<int>(child));
    // Watches /proc for state Z instead of calling waitpid, which would collect the child itself
    // and leave nothing for go_to_sleep to prove.
    ASSERT_TRUE(wait_until([&] {
        FILE* f = std::fopen(stat_path, "r");
        if (f == nullptr) return false;
        int pid = 0;
        char name[64];
        char state = 0;
        bool zombie = std::fscanf(f, "%d %63s %c", &pid, name, &state) == 3 && state == 'Z';
        std::fclose(f);
        return zombie;
    }));
    go_to_sleep(10);
    errno = 0;
    // -1 with ECHILD means there is no such child any more: the sleep has collected it. A zombie
    // still waiting would return its pid here.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(WakeupTest, a_forked_child_republishes_its_own_fifo_and_leaves_the_parents) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    Peer& child = start_peer([&](const Peer& self) {
        // The fork copied the parent's publication, count included, while the FIFO behind it
        // carries the parent's pid.
        republish_process();
        bool own = exists(fifo_of(::getpid())) && get_my_signal_pipe() >= 0;
        unpublish_process();
        // 'y' needs both halves: the child's FIFO existed while published and was gone after one
        // unpublish.
        peer_tell(self, own && !exists(fifo_of(::getpid())) ? 'y' : 'n');
        return 0;
    });
    EXPECT_EQ(child.hear(), 'y');
    EXPECT_EQ(exit_code(child), 0);
    EXPECT_TRUE(exists(fifo_of(::getpid())));
}

// A child that only publishes (as a benchmark's forked peer does) must not read the
// parent's FIFO: its waits would drain the bytes meant for the parent, which then
// sleeps its full time with a message in its queue.
TEST_F(WakeupTest, a_forked_child_that_publishes_is_woken_through_its_own_fifo) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    // Fixed before the fork, because getpid in the child gives the child's own pid.
    const pid_t parent = ::getpid();
    Peer& child = start_peer([&](const Peer& self) {
        if (publish_process() != 0) return 1;
        bool own = exists(fifo_of(::getpid()));
        int connection = 0;
        // Leaves one byte in the parent's FIFO. If the child still shared that FIFO, its sleep
        // below would take the byte away.
        if (connect_process(parent, &connection) != 1 || wakeup_connection(connection) != 1) {
            return 2;
        }
        go_to_sleep(1);  // drains only the child's own FIFO
        peer_tell(self, own ? 'y' : 'n');
        peer_hear(self);
        return 0;
    });
    EXPECT_EQ(child.hear(), 'y') << "the child made a FIFO of its own";
    // poll with a timeout of 0 reports waiting input without reading it, so the check does not
    // consume the byte.
    struct pollfd fifo = {get_my_signal_pipe(), POLLIN, 0};
    EXPECT_EQ(::poll(&fifo, 1, 0), 1) << "the child's wake-up is still in the parent's FIFO";
    child.tell('q');
    EXPECT_EQ(exit_code(child), 0);
    EXPECT_TRUE(exists(fifo_of(parent)));
}

TEST_F(WakeupTest, connections_are_shared_per_peer_and_the_table_grows_by_20) {
    attach();
    Peer& publisher = start_publisher();
    int first = 0;
    int again = 0;
    ASSERT_EQ(connect_process(publisher.pid, &first), 1);
    ASSERT_EQ(connect_process(publisher.pid, &again), 1);
    // Both calls give one number, so each needs its own disconnect; the number stays usable until
    // the second.
    EXPECT_EQ(again, first);
    EXPECT_EQ(get_procs_connected(), 1);
    disconnect_process(first);
    EXPECT_EQ(ping_connection(first), 1) << "one holder left";
    disconnect_process(first);
    EXPECT_EQ(get_procs_connected(), 0);
    EXPECT_EQ(ping_connection(first), 0);
    EXPECT_EQ(get_procs_size(), 0) << "freed with its last connection";

    // This child has ended and been collected, so its pid names no process and the connect must
    // return 0.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    int none = 0;
    EXPECT_EQ(connect_process(gone, &none), 0);

    // 21 distinct live peers (they need not publish: the signal alone then wakes).
    std::vector<int> numbers;
    for (int i = 0; i < 21; ++i) {
        Peer& peer = start_peer([](const Peer& self) {
            peer_hear(self);
            return 0;
        });
        int number = 0;
        ASSERT_EQ(connect_process(peer.pid, &number), 1);
        numbers.push_back(number);
        // The first connection makes room for 20, and the peers with i from 0 to 19 fill it; the
        // one with i = 20 does not fit, so the size becomes 40.
        EXPECT_EQ(get_procs_size(), i < 20 ? 20 : 40);
    }
    // Numbers start at 1 and run on without gaps, so the 21st peer has number 21.
    EXPECT_EQ(numbers.back(), 21);
    deinit_ipc();
    EXPECT_EQ(get_procs_connected(), 0);
    EXPECT_EQ(get_procs_size(), 0);
}

TEST_F(WakeupTest, a_wakeup_ends_the_others_sleep_at_once_even_when_sent_before_it) {
    attach();
    // The false case wakes a process already asleep; the true case sends the wake-up first, and it
    // must not be lost when the sleep starts afterwards.
    for (bool before_the_sleep : {false, true}) {
        Peer& sleeper = start_peer([before_the_sleep](const Peer& self) {
            if (publish_process() != 0) return 1;
            peer_tell(self, 'p');
            if (before_the_sleep) peer_hear(self);  // the wake-up has been sent
            int64_t start = monotonic_ms();
            go_to_sleep(30000);
            int64_t slept = monotonic_ms() - start;
            return slept < 5000 ? 0 : 2;
        });
        ASSERT_EQ(sleeper.hear(), 'p');
        int connection = 0;
        ASSERT_EQ(connect_process(sleeper.pid, &connection), 1);
        // Gives the sleeper time to enter its wait. If it is slower than that, the wake-up comes
        // early and the sleep still has to end at once.
        if (!before_the_sleep) ::usleep(100 * 1000);
        EXPECT_EQ(wakeup_connection(connection), 1);
        if (before_the_sleep) sleeper.tell('w');
        EXPECT_EQ(exit_code(sleeper), 0) << (before_the_sleep ? "sent before" : "sent during");
        disconnect_process(connection);
    }
}

TEST_F(WakeupTest, a_dead_peer_is_not_woken_and_its_fifo_goes_with_the_last_holder) {
    attach();
    Peer& peer = start_publisher();
    int connection = 0;
    ASSERT_EQ(connect_process(peer.pid, &connection), 1);
    ASSERT_EQ(::kill(peer.pid, SIGKILL), 0);
    // Collecting the peer makes its pid vanish, so the wake-up below finds no process and returns
    // 0.
    ASSERT_EQ(::waitpid(peer.pid, nullptr, 0), peer.pid);
    EXPECT_TRUE(exists(fifo_of(peer.pid))) << "a killed process leaves its FIFO";
    EXPECT_EQ(wakeup_connection(connection), 0);
    disconnect_process(connection);
    // The killed peer could not remove its FIFO, so the last holder's disconnect does it.
    EXPECT_FALSE(exists(fifo_of(peer.pid)));
}

// A stop signal pending on a process (a debugger's, a sanitizer's at exit) is lost to
// SIGCONT, so a process that has left its wake-ups is not signalled.
TEST_F(WakeupTest, a_peer_that_removed_its_fifo_gets_no_signal_until_it_makes_one_again) {
    attach();
    // Static because a signal handler can reach no captured state. The fork gives the peer its own
    // copy starting at 0, so the test's copy never changes.
    static volatile sig_atomic_t signals_heard = 0;  // in the peer
    Peer& peer = start_peer([](const Peer& self) {
        if (publish_process() != 0) return 1;
        peer_tell(self, 'p');
        peer_hear(self);
        unpublish_process();
        // Installed after unpublishing, so that any SIGCONT from here on is counted by this
        // handler.
        struct sigaction count {};
        count.sa_handler = +[](int) { signals_heard = signals_heard + 1; };
        sigemptyset(&count.sa_mask);
        ::sigaction(SIGCONT, &count, nullptr);
        peer_tell(self, 'u');
        peer_hear(self);
        // Sends the count as one digit, which is enough for the few signals expected.
        peer_tell(self, static_cast<char>('0' + signals_heard));
        // Makes a FIFO under the same pid, and so the same path; the test's connection from before
        // must find it without connecting again.
        if (publish_process() != 0) return 1;
        peer_tell(self, 'p');
        peer_hear(self);
        struct pollfd fifo = {get_my_signal_pipe(), POLLIN, 0};
        // Ends with 0 only if the wake-up's byte is waiting in the new FIFO.
        return ::poll(&fifo, 1, 0) == 1 ? 0 : 2;
    });
    ASSERT_EQ(peer.hear(), 'p');
    int connection = 0;
    ASSERT_EQ(connect_process(peer.pid, &connection), 1);
    peer.tell('u');
    ASSERT_EQ(peer.hear(), 'u');
    ASSERT_FALSE(exists(fifo_of(peer.pid)));
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(wakeup_connection(connection), 0) << "call " << call;
    }
    peer.tell('c');
    EXPECT_EQ(peer.hear(), '0') << "no SIGCONT reached the living peer";
    ASSERT_EQ(peer.hear(), 'p');
    EXPECT_EQ(wakeup_connection(connection), 1) << "its new FIFO";
    peer.tell('q');
    EXPECT_EQ(exit_code(peer), 0) << "the byte is in its new FIFO";
    disconnect_process(connection);
}

TEST_F(WakeupTest, a_fifo_full_of_unread_wakeups_counts_as_woken) {
    attach();
    Peer& peer = start_publisher();
    int connection = 0;
    ASSERT_EQ(connect_process(peer.pid, &connection), 1);
    ASSERT_TRUE(fill_fifo(peer.pid));
    // A full FIFO already holds enough to end the reader's next wait, so having no room for one
    // more byte is not a failure.
    EXPECT_EQ(wakeup_connection(connection), 1);
}

// The byte alone wakes a reader that drains its FIFO; SIGCONT (whose delivery costs
// the woken process a handler and more system calls) goes only to a full FIFO.
TEST_F(WakeupTest, a_wakeup_is_the_fifo_byte_and_the_signal_goes_only_with_a_full_fifo) {
    attach();
    static volatile sig_atomic_t signals_heard = 0;  // in the peer
    Peer& peer = start_peer([](const Peer& self) {
        if (publish_process() != 0) return 1;
        struct sigaction count {};
        // Set after publish_process, which would otherwise replace it with its own SIGCONT
        // handler.
        count.sa_handler = +[](int) { signals_heard = signals_heard + 1; };
        sigemptyset(&count.sa_mask);
        ::sigaction(SIGCONT, &count, nullptr);
        peer_tell(self, 'p');
        // Each 'c' is answered by two bytes, the signals heard so far and the number of bytes
        // drained; any other byte ends the loop.
        while (peer_hear(self) == 'c') {
            char bytes[32];
            ssize_t got = ::read(get_my_signal_pipe(), bytes, sizeof bytes);
            peer_tell(self, static_cast<char>('0' + signals_heard));
            peer_tell(self, static_cast<char>('0' + (got > 0 ? got : 0)));
        }
        return 0;
    });
    ASSERT_EQ(peer.hear(), 'p');
    int connection = 0;
    ASSERT_EQ(connect_process(peer.pid, &connection), 1);
    for (int call = 1; call <= 3; ++call) EXPECT_EQ(wakeup_connection(connection), 1);
    peer.tell('c');
    EXPECT_EQ(peer.hear(), '0') << "no signal beside a byte placed";
    // Three wake-ups leave three bytes, and one read of up to 32 takes them all: '0' + 3 is '3'.
    EXPECT_EQ(peer.hear(), '3') << "one byte a wake-up";

    ASSERT_TRUE(fill_fifo(peer.pid));
    EXPECT_EQ(wakeup_connection(connection), 1);
    // Sent after the wake-up has returned, so the signal is already on its way when the peer is
    // asked for its count.
    peer.tell('c');
    EXPECT_EQ(peer.hear(), '1') << "the signal for a reader that let its FIFO fill";
    // Takes the second answer out of the pipe unchecked: the full FIFO yields 32 bytes, and '0' +
    // 32 is 'P', not a digit.
    peer.hear();
    peer.tell('q');
    EXPECT_EQ(exit_code(peer), 0);
    disconnect_process(connection);
}

TEST_F(WakeupTest, a_fifo_of_another_user_or_a_planted_file_is_never_opened) {
    attach();
    ASSERT_EQ(init_ipc(pipe_folder().c_str()), 0);
    // First an ordinary file stands at the peer's path, then a real FIFO that belongs to user
    // 65534.
    for (bool fifo : {false, true}) {
        // The peer does not publish, so its path is free for the planted entry.
        Peer& peer = start_peer([](const Peer& self) {
            peer_hear(self);
            return 0;
        });
        std::string path = fifo_of(peer.pid);
        int reader = -1;
        if (fifo) {
            if (::geteuid() != 0) continue;  // a FIFO of another user needs root to make
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            // With a reader present, a writer's non-blocking open would succeed; without one it
            // would fail anyway and the check would prove nothing.
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        } else {
            // write_file takes a path below the install root, so the root and the slash after it
            // are cut off.
            install_.write_file(path.substr(install_.root().size() + 1), "");
        }
        int connection = 0;
        ASSERT_EQ(connect_process(peer.pid, &connection), 1);
        EXPECT_EQ(wakeup_connection(connection), 1) << "the signal alone";
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        // This shows a write only for the ordinary file; a FIFO's size does not tell on Linux, so
        // the read below covers that case.
        EXPECT_EQ(st.st_size, 0) << "nothing written into it";
        if (reader >= 0) {
            char byte;
            // 0 means no writer has the FIFO open and -1 that it is empty; a 1 would mean that a
            // byte got through.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "no byte arrived";
            ::close(reader);
        }
        disconnect_process(connection);
    }
}

// When the last writer closes a FIFO, poll can report a hang-up at once and on every later call. A
// sleep that took this for a wake-up would return immediately and spin.
TEST_F(WakeupTest, a_sleeper_whose_last_peer_has_gone_still_sleeps_its_full_time) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    pid_t me = ::getpid();
    Peer& peer = start_peer([me](const Peer&) {
        int connection = 0;
        if (connect_process(me, &connection) != 1) return 1;
        int woken = wakeup_connection(connection);
        disconnect_process(connection);
        return woken == 1 ? 0 : 2;
    });
    // Waiting for the peer's end makes sure that its side of the FIFO is closed before the sleeps
    // are timed.
    EXPECT_EQ(exit_code(peer), 0);
    go_to_sleep(100);  // takes the wake-up
    for (int i = 0; i < 3; ++i) {
        int64_t start = monotonic_ms();
        go_to_sleep(300);
        // Repeated three times, as the closed state would last beyond one wait; 295 leaves 5 ms
        // for clock rounding.
        EXPECT_GE(monotonic_ms() - start, 295) << "wait " << i;
    }
    EXPECT_EQ(get_bad_read_set_cnt(), 0);
}

TEST_F(WakeupTest, deinit_ipc_releases_connections_and_the_publication) {
    attach();
    Peer& a = start_publisher();
    Peer& b = start_publisher();
    ASSERT_EQ(publish_process(), 0);
    int connection = 0;
    // One peer is held twice and the other once, and the number is overwritten each time:
    // deinit_ipc must release them all from its own table.
    ASSERT_EQ(connect_process(a.pid, &connection), 1);
    ASSERT_EQ(connect_process(a.pid, &connection), 1);
    ASSERT_EQ(connect_process(b.pid, &connection), 1);
    deinit_ipc();
    EXPECT_EQ(get_procs_connected(), 0);
    EXPECT_EQ(get_procs_size(), 0);
    EXPECT_EQ(get_publish_process_cnt(), 0);
    EXPECT_EQ(get_my_signal_pipe(), -1);
    EXPECT_FALSE(exists(fifo_of(::getpid())));
    EXPECT_TRUE(exists(fifo_of(a.pid))) << "a live peer keeps its FIFO";
}

}  // namespace
}  // namespace qx
