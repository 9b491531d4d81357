// The shared tick count, the ticker program tikm and its start.
//
// A ticker fixture execs tikm itself and polls offset 36; only the grouped start
// tests below pay the launcher's 3-second check.
#include "comms/ticks/shared_ticks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::monotonic_ms;
using test::SpaceTest;
using test::wait_until;

// Follows a millisecond count that a separate ticker process keeps in shared memory, from starting
// the ticker to replacing a killed one and removing the space. The fixture reads two 32-bit words
// straight from the mapping, the count at offset 32 and the recorded ticker's pid at offset 36,
// and the tests compare them with what get_ticks and the start functions report. A test must
// attach before it reads either word. Tickers come from start_ticker, from run_tikm, or from
// init_shared_resources called as a data server, and their pids go to track_ticker.
class TickerTest : public SpaceTest {
  protected:
    // Another process writes this word, so it is loaded atomically; a plain read inside a polling
    // loop could be kept in a register and never seen to change.
    int32_t counter() const {
        return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base() + 32)).load();
    }
    // 0 means that no ticker is recorded. A pid found here may belong to a process that has
    // already been killed.
    int32_t ticker() const {
        return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base() + 36)).load();
    }
    // Compares for inequality only, so a step in either direction counts; false means the counter
    // stood still for 2 seconds.
    bool counter_moves() const {
        int32_t first = counter();
        return wait_until([&] { return counter() != first; }, 2000);
    }
    // Execs tikm and waits for its exit status (or -1 after 10 s).
    int run_tikm() {
        pid_t pid = ::fork();
        // 127 marks a failed exec, apart from the 0 and 1 that tikm itself returns. _exit keeps
        // the forked copy from running the test program's exit handlers.
        if (pid == 0) {
            ::execl(QX_TIKM_PROGRAM, "tikm", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Handed over before the wait, because the timeout path below returns while tikm may still
        // be running.
        track_ticker(pid);
        int status = -1;
        // With WNOHANG waitpid gives 0 while tikm runs, so the condition holds only on the call
        // that collects it and fills status.
        if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string fd_target(pid_t pid, int fd) {
        char path[64];
        char target[256] = {};
        std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
        // readlink writes no terminator, so the string is built from the returned length; a failed
        // call gives an empty string.
        ssize_t length = ::readlink(path, target, sizeof target - 1);
        return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
    }
};

// ---- Ticks ----

TEST_F(TickerTest, not_attached_the_ticks_are_the_local_count) {
    get_tick_count();  // the first call only fixes the base
    uint32_t local = get_tick_count();
    // Read after local, so the unsigned difference cannot be negative in a correct count: 99
    // against 100 would wrap to 4294967295 and fail the bound.
    uint32_t ticks = get_ticks();
    EXPECT_LE(ticks - local, 4u);  // one step of the coarse clock at most
}

TEST_F(TickerTest, with_a_live_ticker_every_process_reads_the_shared_counter) {
    attach();
    start_ticker();
    ASSERT_TRUE(counter_moves());
    EXPECT_EQ(is_ticker_alive(), 1);
    // The counter itself; a ticker starved by a loaded host may lag the clock this
    // process read before the ticker ran, and the count never steps back to it.
    uint32_t shared = static_cast<uint32_t>(counter());
    uint32_t mine = get_ticks();
    EXPECT_LE(mine - shared, 50u);
    // The counter can move between the two reads, so equality is polled for instead of being asked
    // once.
    ASSERT_TRUE(wait_until([&] { return get_ticks() == static_cast<uint32_t>(counter()); }));

    // Another process reads the same count: between two readings of this one.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Taken before the fork, which gives the child's reading a lower limit.
    uint32_t before = get_ticks();
    pid_t child = ::fork();
    if (child == 0) {
        uint32_t value = get_ticks();
        (void)!::write(report[1], &value, sizeof value);
        ::_exit(0);
    }
    uint32_t theirs = 0;
    // Blocks until the child has written its value, so the reading taken next is later than the
    // child's.
    ASSERT_EQ(::read(report[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    uint32_t after = get_ticks();
    ::waitpid(child, nullptr, 0);
    // The signed cast of an unsigned difference keeps the order across a wrap: from 0xFFFFFFFE to
    // 1 gives 3, while one step back gives -1.
    EXPECT_GE(static_cast<int32_t>(theirs - before), 0);
    EXPECT_GE(static_cast<int32_t>(after - theirs), 0);

    uint32_t start = get_ticks();
    ::usleep(1000 * 1000);
    uint32_t elapsed = get_ticks() - start;
    EXPECT_GE(elapsed, 990u);
    EXPECT_LT(elapsed, 5000u) << "milliseconds, not a finer unit (a loaded host oversleeps)";
    ::close(report[0]);
    ::close(report[1]);
}

TEST_F(TickerTest, inc_ticks_changes_nothing_outside_the_recorded_ticker) {
    attach();
    EXPECT_EQ(counter(), 0);
    inc_ticks(1000);
    EXPECT_EQ(counter(), 0);
    // Records this process as the ticker; before this, inc_ticks(1000) left the counter at 0.
    init_ticker_proc();
    EXPECT_EQ(ticker(), ::getpid());
    ::usleep(20 * 1000);
    // The argument is 2 but at least 20 ms have passed, so a result of 20 or more shows that the
    // counter follows elapsed time and is not a sum of arguments.
    uint32_t now = inc_ticks(2);
    EXPECT_EQ(static_cast<uint32_t>(counter()), now);
    EXPECT_GE(now, 20u) << "the space's clock since it was made";
    EXPECT_LE(space_clock_ticks() - now, 2u);
    deinit_ticker_proc();
    EXPECT_EQ(ticker(), 0);
    // Cleared only while it names this process.
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base() + 36)).store(1);
    deinit_ticker_proc();
    EXPECT_EQ(ticker(), 1);
}

// ---- tikm ----

TEST_F(TickerTest, tikm_with_no_space_exits_1) {
    EXPECT_EQ(run_tikm(), 1);
    EXPECT_EQ(segment_of(key_of()), -1) << "it never creates one";
}

TEST_F(TickerTest, tikm_leaves_the_terminal_keeps_the_counter_and_on_sigterm_clears_its_pid) {
    attach();
    pid_t pid = start_ticker();
    // A process whose session id is its own pid leads a session of its own, apart from the one the
    // test runs in.
    EXPECT_EQ(::getsid(pid), pid);
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(fd_target(pid, fd), "/dev/null") << "fd " << fd;
    // The two are this process and the ticker.
    EXPECT_EQ(num_connected_to_shared_resources(), 2);
    // About every 2 ms: many distinct values (a loaded host may take longer to show them).
    int changes = 0;
    int32_t last = counter();
    int64_t end = monotonic_ms() + 10000;
    // At one change in about 2 ms, 30 changes take some 60 ms; the 10-second limit matters only on
    // a loaded host.
    while (changes < 30 && monotonic_ms() < end) {
        int32_t now = counter();
        if (now != last) ++changes;
        last = now;
        ::usleep(500);
    }
    EXPECT_GE(changes, 30);
    int32_t behind = static_cast<int32_t>(space_clock_ticks() - static_cast<uint32_t>(counter()));
    EXPECT_GE(behind, 0);
    EXPECT_LE(behind, 1000) << "the counter is the space's clock";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ticker(), 0);
    EXPECT_EQ(num_connected_to_shared_resources(), 1);
}

TEST_F(TickerTest, tikm_beside_a_live_ticker_exits_at_once_with_0) {
    attach();
    pid_t first = start_ticker();
    int64_t start = monotonic_ms();
    EXPECT_EQ(run_tikm(), 0);
    EXPECT_LT(monotonic_ms() - start, 5000);
    // The second tikm neither recorded itself nor cleared the word on its way out.
    EXPECT_EQ(ticker(), first);
}

TEST_F(TickerTest, tikm_leaves_when_another_process_is_recorded_without_clearing_it) {
    attach();
    pid_t pid = start_ticker();
    // Names this live process as the ticker, so the running tikm finds a pid that is not its own.
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base() + 36)).store(::getpid());
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_EQ(ticker(), ::getpid());
}

TEST_F(TickerTest, tikm_alone_for_5_seconds_exits_and_removes_the_space) {
    attach();
    pid_t pid = start_ticker();
    // Taken while attached, so that the segment can still be looked up after this process has let
    // go.
    key_t key = shared_space_key();
    int64_t start = monotonic_ms();
    deinit_shared_resources();
    EXPECT_GE(segment_of(key), 0) << "the ticker is still attached";
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000));
    // start was read before detaching, so the span covers the ticker's whole time alone, with 100
    // ms of slack under 5 seconds.
    EXPECT_GE(monotonic_ms() - start, 4900);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(segment_of(key), -1);
}

TEST_F(TickerTest,
       a_killed_ticker_never_freezes_or_steps_the_ticks_back_and_the_next_is_carried_on) {
    attach();
    pid_t first = start_ticker();
    ASSERT_TRUE(counter_moves());
    uint32_t before = get_ticks();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Collects the killed ticker, since a zombie would still count as an existing process to a
    // kill(pid, 0) probe. SIGKILL gave it no chance to clear offset 36.
    ASSERT_EQ(::waitpid(first, nullptr, 0), first);
    EXPECT_EQ(is_ticker_alive(), 0);

    uint32_t previous = get_ticks();
    int64_t end = monotonic_ms() + 1600;
    while (monotonic_ms() < end) {
        uint32_t now = get_ticks();
        ASSERT_GE(static_cast<int32_t>(now - previous), 0) << "stepped back";
        previous = now;
        ::usleep(1000);
    }
    // The loop ran for 1600 ms, so 1400 leaves 200 ms for coarse steps and late wake-ups.
    EXPECT_GE(previous - before, 1400u) << "the ticks went on without a ticker";

    // The next data server to attach starts a ticker that carries the count on.
    set_executable_path(QX_TIKM_FOLDER);
    // Runs in a forked process, so the data server role stays out of this one; the ticker it
    // starts outlives it and is read from the space still attached here.
    EXPECT_EQ(in_child([] {
                  sql_what_am_i = kAppDataServer;
                  return init_shared_resources(nullptr, nullptr, 0);
              }),
              0);
    pid_t second = ticker();
    EXPECT_NE(second, first);
    track_ticker(second);
    ASSERT_TRUE(counter_moves());
    uint32_t shared = static_cast<uint32_t>(counter());
    uint32_t mine = get_ticks();
    // previous was computed with no ticker running, so this checks the hand-over from the local
    // count to the new counter.
    EXPECT_GE(static_cast<int32_t>(mine - previous), 0);
    // The same count: the new ticker's counter is the clock this process computed
    // (a starved ticker may lag it a little; the count waits for it, never steps back).
    EXPECT_LE(static_cast<int32_t>(mine - shared), 50);
    EXPECT_GE(static_cast<int32_t>(mine - shared), -10);
    EXPECT_TRUE(wait_until([&] { return get_ticks() == static_cast<uint32_t>(counter()); }));
}

// ---- Starting the ticker (each start pays the launcher's 3-second check) ----

TEST_F(TickerTest, a_data_server_attach_starts_one_ticker_from_the_programs_folder) {
    // The role has to be set before the attach, because it is what makes init_shared_resources
    // start a ticker.
    sql_what_am_i = kAppDataServer;
    set_executable_path(QX_TIKM_FOLDER);
    set_memory_key("OWNKEY");  // reaches the ticker through its environment
    int64_t start = monotonic_ms();
    ASSERT_EQ(init_shared_resources(nullptr, nullptr, 1), 0);
    EXPECT_GE(monotonic_ms() - start, 2900);
    pid_t pid = ticker();
    track_ticker(pid);
    // Equality with a one-element list checks both that a single ticker runs and that it is the
    // recorded one.
    EXPECT_EQ(tickers_of_this_home(), std::vector<pid_t>{pid});
    EXPECT_EQ(is_ticker_alive(), 1);
    ASSERT_TRUE(counter_moves()) << "the ticker attached to the same space";
    EXPECT_EQ(std::getenv("QUARLINDE_MEMORY_KEY"), nullptr) << "set around the launch only";

    // init_timer finds the live ticker: no second start.
    start = monotonic_ms();
    EXPECT_EQ(init_timer(), 1);
    EXPECT_LT(monotonic_ms() - start, 1000);
    EXPECT_EQ(tickers_of_this_home(), std::vector<pid_t>{pid});
}

TEST_F(TickerTest, two_data_servers_attaching_at_once_start_exactly_one_ticker) {
    // Set before the forks, so both children inherit the folder.
    set_executable_path(QX_TIKM_FOLDER);
    ::mkdir(pipe_folder().c_str(), 0700);
    // go holds the children back and later lets them leave; done carries one result byte from
    // each.
    int go[2];
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        if (child == 0) {
            sql_what_am_i = kAppDataServer;
            char byte;
            (void)!::read(go[0], &byte, 1);
            int status = init_shared_resources(nullptr, nullptr, 1);
            if (status != 0) std::fprintf(stderr, "attach: %d\n", status);
            (void)!::write(done[1], status == 0 ? "a" : "f", 1);
            (void)!::read(go[0], &byte, 1);  // stay attached until the count is taken
            ::_exit(0);
        }
    }
    // Each child takes one byte, so a single write of two releases both at nearly the same moment.
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    for (int i = 0; i < 2; ++i) {
        char byte = 0;
        ASSERT_EQ(::read(done[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'a');
    }
    std::vector<pid_t> tickers = tickers_of_this_home();
    // Every ticker found is tracked before the count is checked, so a surplus one is not lost when
    // the check fails.
    for (pid_t pid : tickers) track_ticker(pid);
    EXPECT_EQ(tickers.size(), 1u);
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

TEST_F(TickerTest, without_a_ticker_to_start_the_attach_fails_and_leaves_no_space) {
    sql_what_am_i = kAppDataServer;
    capture_log(1);
    // A tikm only in the working folder is never started.
    install_.write_file("tikm", "#!/bin/sh\ntouch \"$QUARLINDEHOME/started\"\nsleep 10\n");
    // The planted script is made executable, so only the choice of folder can keep it from being
    // started; had it run, it would have left home/started.
    ASSERT_EQ(::chmod(install_.path("tikm").c_str(), 0700), 0);
    int64_t start = monotonic_ms();
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), -1);
    EXPECT_LT(monotonic_ms() - start, 2500) << "nothing to start: no start check";
    EXPECT_EQ(shared_space_base(), nullptr);
    // The failed attach also has to take back the segment, or a later process would find a space
    // without a ticker.
    EXPECT_EQ(segment_of(key_of()), -1);
    EXPECT_FALSE(install_.exists("home/started"));
    EXPECT_NE(
        captured_log().find(" Failed to start the shared memory monitorng  process: \"tikm\"\n"),
        std::string::npos)
        << captured_log();
}

}  // namespace
}  // namespace qx
