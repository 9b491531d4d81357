/*
 * Exercises the millisecond tick count, the checks for live processes and a live ticker, the
 * console channels and, above all, the wait behind go_to_sleep. A typical wait test sets up a
 * descriptor, a pending wake-up or a limit, times one wait and then looks at what that wait left
 * behind. Watched and bad descriptors, the signal pipe and the pending wake-up belong to the whole
 * process, so tests remove what they register and compare get_max_fh with a base taken beforehand.
 * Replaceable functions are registered through scoped objects and are gone when the scope ends.
 */
#include "common/process/ticks_and_wait.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/log/protocol_log.h"
#include "common/process/ticker_start.h"
#include "common/process/wait_look.h"
#include "tests/common/child_process.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// Monotonic, so setting the system clock cannot distort a duration. Both ends of an interval are
// cut to whole milliseconds, so a difference can come out 1 ms short; hence a wait of 100 ms is
// accepted from 99.
int64_t now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

int64_t timed_sleep(uint32_t ms) {
    int64_t start = now_ms();
    go_to_sleep(ms);
    return now_ms() - start;
}

// Once waited for, the child is not even a zombie, so its pid names no process as long as the
// system does not give the number out again.
pid_t reaped_child() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A pipe whose read end is watched for the test's duration.
struct WatchedPipe {
    int fds[2];
    WatchedPipe() {
        EXPECT_EQ(pipe(fds), 0);
        // The two flags choose the read set and the write set: 1, 0 watches for input only.
        set_wakeup(fds[0], 1, 0);
    }
    ~WatchedPipe() {
        // Taken out before the close: a closed number left in the set would count as broken in a
        // later wait, or stand for whatever file gets that number next.
        clear_wakeup(fds[0], 1, 0);
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(Ticks, count_starts_at_zero_and_never_decreases) {
    // A fresh process: the first call of this program fixes the base.
    std::string probe = std::string(QX_TEST_BINARY_DIR) + "/console_probes/ticks_probe";
    FILE* out = popen(probe.c_str(), "r");
    ASSERT_NE(out, nullptr);
    unsigned first = 99, previous = 0, value = 0;
    int count = 0;
    // The first value is read apart from the others because it alone must be 0. The later ones may
    // repeat but not fall.
    ASSERT_EQ(fscanf(out, "%u", &first), 1);
    while (fscanf(out, "%u", &value) == 1) {
        EXPECT_GE(value, previous);
        EXPECT_LT(value, 5000u) << "ms since the start of the first call's second";
        previous = value;
        ++count;
    }
    EXPECT_EQ(pclose(out), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_GT(count, 10);
}

TEST(Ticks, the_local_count_keeps_pace_with_the_monotonic_clock_within_one_step) {
    // The count may move in steps of up to 4 ms (the coarse clock): an interval it
    // measures falls short of the real one by at most a step and the millisecond cut.
    struct timespec step;
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &step), 0);
    // With a coarse clock of 4 ms or finer, one step of 4 ms may be missing; otherwise just 1 ms
    // is allowed. A real pause of 30 ms must thus show as at least 25 in the first case.
    const int64_t step_ms = step.tv_sec == 0 && step.tv_nsec <= 4000000 ? 4 : 1;
    for (const int64_t pause_ms : {5, 30, 120}) {
        // This may be the program's first call, the one that fixes the base, so its result is
        // dropped and the interval starts from a second call.
        get_tick_count();
        const uint32_t before = get_tick_count();
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        clock_gettime(CLOCK_MONOTONIC, &end);
        const uint32_t after = get_tick_count();
        const int64_t real_ms =
            (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
        EXPECT_GE(static_cast<int64_t>(after - before), real_ms - step_ms - 1)
            << "pause " << pause_ms;
        // In unsigned arithmetic a count that fell by 1 gives 4294967295, which would pass the
        // check above as a very long interval.
        EXPECT_LT(after - before, 0x80000000u) << "the count went back";
    }
}

uint32_t fixed_ticks() {
    return 123456;
}
uint32_t test_ticks() {
    return 654321;
}

TEST(Ticks, the_tick_source_replaces_the_local_count_and_the_clock_seam_both) {
    {
        ScopedTickSource shared({fixed_ticks});
        EXPECT_EQ(get_ticks(), 123456u) << "the tick source";
        {
            // The innermost source answers, and the end of its scope uncovers the tick source
            // again rather than the local count.
            ScopedClockSource clock({.ticks = test_ticks});
            EXPECT_EQ(get_ticks(), 654321u) << "the seam over the tick source";
        }
        EXPECT_EQ(get_ticks(), 123456u) << "the tick source again";
    }
    EXPECT_NE(get_ticks(), 123456u);
    EXPECT_NE(get_ticks(), 654321u);
}

// ticker_pid reads this at each call, so a test can publish another pid without registering again.
pid_t published_ticker = 0;
int32_t ticker_pid() {
    return published_ticker;
}

TEST(Ticks, ticker_is_alive_only_when_a_published_pid_exists) {
    // init_ticker returns the caller's own pid, but that alone does not make a ticker count as
    // alive: the pid must come from a registered ScopedTickerInfo.
    EXPECT_EQ(init_ticker(), getpid());
    EXPECT_EQ(is_ticker_alive(), 0);  // nothing registered
    ScopedTickerInfo info({ticker_pid});
    // Pid 0 means that no ticker is published. The reaped child shows that a published number is
    // not enough: its process must exist.
    struct Case {
        pid_t pid;
        int alive;
    } cases[] = {{0, 0}, {getpid(), 1}, {reaped_child(), 0}};
    for (const Case& c : cases) {
        published_ticker = c.pid;
        EXPECT_EQ(is_ticker_alive(), c.alive) << "ticker pid " << c.pid;
    }
}

TEST(Processes, ping_answers_for_existing_processes_only) {
    // For kill(), 0 and negative numbers address groups of processes, and -getpgrp() names one
    // that exists, so a plain kill(pid, 0) would succeed there. Pid 1 counts as alive whether or
    // not this user may signal it.
    struct Case {
        pid_t pid;
        int alive;
    } cases[] = {{0, 0}, {-1, 0}, {-getpgrp(), 0}, {getpid(), 1}, {1, 1}, {reaped_child(), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ping_process(c.pid), c.alive) << "pid " << c.pid;
    }
    EXPECT_EQ(get_my_pid(), getpid());
}

TEST(Wait, zero_waits_at_least_one_millisecond) {
    EXPECT_GE(timed_sleep(0), 1);
}

TEST(Wait, a_limit_asked_ends_the_next_wait_only_and_the_shortest_holds) {
    // UINT32_MAX means that no limit has been asked for.
    EXPECT_EQ(next_wait_limit(), UINT32_MAX);
    // The 0 in the middle is raised to 1, and the 2000 after it must not loosen that again, so the
    // lowest of the three remains.
    limit_next_wait(3000);
    limit_next_wait(0);  // at least 1
    limit_next_wait(2000);
    EXPECT_EQ(next_wait_limit(), 1u);
    EXPECT_LT(timed_sleep(5000), 2500);
    EXPECT_EQ(next_wait_limit(), UINT32_MAX);
    EXPECT_GE(timed_sleep(100), 99) << "the limit held for one wait";
    limit_next_wait(1);
    wakeup_call(0);
    go_to_sleep(1);  // ends at once on the wake-up, and still uses the limit up
    EXPECT_EQ(next_wait_limit(), UINT32_MAX);
}

TEST(Wait, a_readable_watched_descriptor_ends_the_wait_and_a_removed_one_does_not) {
    WatchedPipe watched;
    ASSERT_EQ(write(watched.fds[1], "x", 1), 1);
    EXPECT_LT(timed_sleep(5000), 2500);
    // The byte is still unread and the pipe still readable, so only its removal from the set lets
    // the next wait run its full time.
    clear_wakeup(watched.fds[0], 1, 0);
    EXPECT_GE(timed_sleep(200), 199);
}

TEST(Wait, a_wakeup_before_the_wait_returns_at_once_and_only_once) {
    // Nobody is waiting yet, so the call has to leave a mark that the next wait finds; otherwise a
    // wake-up arriving just before the wait would be lost.
    wakeup_call(0);
    EXPECT_LT(timed_sleep(5000), 2500);
    EXPECT_GE(timed_sleep(100), 99) << "the wake-up was used up";
}

// An fd_set in glibc ends at descriptor 1023, so a wait built on a plain one could not hold 1500.
// The soft limit is raised to 1600 where it is lower and put back at the end.
TEST(Wait, descriptors_above_1023_are_watched) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1600) GTEST_SKIP() << "descriptor limit too low";
    struct rlimit raised = limit;
    raised.rlim_cur = 1600;
    if (limit.rlim_cur < 1600) {
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 1500), 1500);
    set_wakeup(1500, 1, 0);
    EXPECT_EQ(get_max_fh(), 1500);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_LT(timed_sleep(5000), 2500);
    clear_wakeup(1500, 1, 0);
    close(1500);
    close(fds[0]);
    close(fds[1]);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(Wait, removing_the_highest_descriptor_lowers_the_highest_to_the_next_in_either_set) {
    // The numbers are relative to the highest one already watched, so earlier registrations do not
    // matter. They need not be open, since no wait runs in this test.
    int base = get_max_fh();
    set_wakeup(base + 5, 1, 0);
    set_wakeup(base + 9, 0, 1);
    set_wakeup(base + 7, 0, 1);
    EXPECT_EQ(get_max_fh(), base + 9);
    clear_wakeup(base + 9, 0, 1);
    EXPECT_EQ(get_max_fh(), base + 7);
    clear_wakeup(base + 7, 1, 0);  // the wrong set: stays watched
    EXPECT_EQ(get_max_fh(), base + 7);
    clear_wakeup(base + 7, 0, 1);
    clear_wakeup(base + 5, 1, 0);
    EXPECT_EQ(get_max_fh(), base);
}

// ---- Readiness handed out by the wait, urgent data ----

TEST(Wait, the_readiness_a_wait_found_is_handed_out_until_the_next_wait) {
    WatchedPipe ready;
    WatchedPipe quiet;
    ASSERT_EQ(write(ready.fds[1], "x", 1), 1);
    go_to_sleep(5000);
    // The serial names the wait whose results are asked for; 0 would mean that the last wait did
    // not poll.
    uint32_t serial = wait_readiness_serial();
    ASSERT_NE(serial, 0u);
    WaitReadiness found{};
    // A result of 1 says that the serial is current, not that the descriptor is ready. asked holds
    // the events it was polled for and found those that the poll reported.
    ASSERT_EQ(wait_readiness(serial, ready.fds[0], &found), 1);
    EXPECT_EQ(found.asked, POLLIN);
    EXPECT_EQ(found.found, POLLIN);
    ASSERT_EQ(wait_readiness(serial, quiet.fds[0], &found), 1);
    EXPECT_EQ(found.asked, POLLIN);
    EXPECT_EQ(found.found, 0);
    ASSERT_EQ(wait_readiness(serial, ready.fds[1], &found), 1);
    EXPECT_EQ(found.asked, 0) << "not watched: not polled";

    bad_wakeup(ready.fds[0], 1, 0);
    go_to_sleep(1);
    uint32_t next = wait_readiness_serial();
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, serial);
    EXPECT_EQ(wait_readiness(serial, ready.fds[0], &found), 0) << "an older wait tells nothing";
    ASSERT_EQ(wait_readiness(next, ready.fds[0], &found), 1);
    EXPECT_EQ(found.asked, 0) << "a bad descriptor left out of the wait was not polled";

    wakeup_call(0);
    go_to_sleep(1000);  // returns on the pending wake-up without a poll
    EXPECT_EQ(wait_readiness_serial(), 0u);
    // No newer poll has replaced the results of next, but after a wait without a poll even the
    // latest ones are no longer handed out.
    EXPECT_EQ(wait_readiness(next, quiet.fds[0], &found), 0);
}

// A connected loopback pair: [0] the accepted end, [1] the connecting end.
struct LoopbackPair {
    int ends[2] = {-1, -1};
    LoopbackPair() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        EXPECT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        // The address was bound with port 0, so the system chose a free port; this reads it back
        // for the connect below.
        EXPECT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr*>(&where), &length), 0);
        ends[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The connection completes in the listener's queue before accept4 is called, so one thread
        // can make both ends.
        EXPECT_EQ(connect(ends[1], reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0);
        ends[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~LoopbackPair() {
        close(ends[0]);
        close(ends[1]);
    }
};

TEST(Wait, urgent_data_on_an_exception_descriptor_ends_the_wait) {
    LoopbackPair pair;
    ASSERT_GE(pair.ends[0], 0);
    int base = get_max_fh();
    set_exception_wakeup(pair.ends[0], 1);
    // Exception descriptors count towards the highest as well. The accepted end may have a lower
    // number than something already watched, hence the maximum.
    EXPECT_EQ(get_max_fh(), std::max(base, pair.ends[0]));
    // MSG_OOB sends the byte as TCP urgent data, which poll reports as POLLPRI.
    ASSERT_EQ(send(pair.ends[1], "u", 1, MSG_OOB), 1);
    EXPECT_LT(timed_sleep(5000), 2500);
    WaitReadiness found{};
    ASSERT_EQ(wait_readiness(wait_readiness_serial(), pair.ends[0], &found), 1);
    EXPECT_EQ(found.asked, POLLPRI);
    EXPECT_NE(found.found & POLLPRI, 0);
    char urgent = 0;
    ASSERT_EQ(recv(pair.ends[0], &urgent, 1, MSG_OOB), 1);
    EXPECT_GE(timed_sleep(200), 199) << "read away: the wait lasts its limit";

    set_exception_wakeup(pair.ends[0], 0);
    EXPECT_EQ(get_max_fh(), base);
    ASSERT_EQ(send(pair.ends[1], "v", 1, MSG_OOB), 1);
    EXPECT_GE(timed_sleep(200), 199) << "removed: urgent data no longer ends the wait";
}

TEST(Wait, a_closed_exception_descriptor_is_removed_like_the_others) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int base = get_max_fh();
    // F_DUPFD gives the lowest free number from the given one up. Being above all watched numbers,
    // the copy becomes the highest, and its removal must bring get_max_fh back to base.
    int closed = fcntl(fds[0], F_DUPFD, std::max(base, fds[1]) + 1);
    ASSERT_GE(closed, 0);
    set_exception_wakeup(closed, 1);
    // Closed while still registered, as happens when some code forgets to call
    // set_exception_wakeup with 0.
    close(closed);
    cleanup_file_handles();
    EXPECT_EQ(get_max_fh(), base);
    EXPECT_GE(timed_sleep(100), 99) << "nothing broken is left";
    close(fds[0]);
    close(fds[1]);
}

// ---- Permanently ready descriptors, broken descriptors and the signal pipe ----

// Lines of the protocol log at level 1 (errors), in a file of a temporary installation.
struct CapturedLog {
    test::TempInstall install;
    CapturedLog() { reset_logging(install.path("log").c_str(), kLogError); }
    // The body of the destructor runs before install is destroyed, so logging is off while the
    // installation with its log file still exists.
    ~CapturedLog() { set_logging_stat("", kLogNone); }
    std::string lines() const { return install.read_file("log"); }
    void clear() const { install.write_file("log", ""); }
};

TEST(Wait, a_ready_descriptor_marked_bad_is_left_out_until_drained) {
    WatchedPipe watched;
    ASSERT_EQ(write(watched.fds[1], "xy", 2), 2);
    bad_wakeup(watched.fds[0], 1, 0);
    bad_wakeup(watched.fds[0], 1, 0);  // once only
    EXPECT_EQ(get_bad_read_set_cnt(), 1);
    // Two limits meet here: the caller's 5000 ms and the shorter one that a recorded bad
    // descriptor brings, which makes the wait come back and test that descriptor again.
    int64_t slept = timed_sleep(5000);
    EXPECT_GE(slept, 950) << "the ready descriptor does not end the wait";
    EXPECT_LT(slept, 2500) << "capped at 1000 ms while a bad descriptor is recorded";
    EXPECT_EQ(get_bad_read_set_cnt(), 1) << "still ready: still bad";

    char bytes[2];
    ASSERT_EQ(read(watched.fds[0], bytes, 2), 2);
    // The drain alone changes nothing in the sets. It takes a wait to find the descriptor no
    // longer ready and to return it to normal watching.
    timed_sleep(1);
    EXPECT_EQ(get_bad_read_set_cnt(), 0) << "no longer ready: no longer bad";
    ASSERT_EQ(write(watched.fds[1], "x", 1), 1);
    EXPECT_LT(timed_sleep(5000), 500) << "watched as before";
}

TEST(Wait, clear_wakeup_takes_a_descriptor_out_of_the_bad_sets_too) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int base = get_max_fh();
    // Watched and then marked bad in both sets, so that each clear_wakeup below can be seen to
    // touch just the set it names.
    set_wakeup(fds[1], 1, 1);
    bad_wakeup(fds[1], 1, 1);
    bad_wakeup(fds[0], 1, 1);  // not watched: not bad
    EXPECT_EQ(get_bad_read_set_cnt(), 1);
    EXPECT_EQ(get_bad_write_set_cnt(), 1);
    clear_wakeup(fds[1], 1, 0);
    EXPECT_EQ(get_bad_read_set_cnt(), 0);
    EXPECT_EQ(get_bad_write_set_cnt(), 1);
    // Still in the write set, so it still counts towards the highest descriptor.
    EXPECT_EQ(get_max_fh(), std::max(base, fds[1]));
    clear_wakeup(fds[1], 0, 1);
    EXPECT_EQ(get_bad_write_set_cnt(), 0);
    EXPECT_EQ(get_max_fh(), base);
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, a_closed_descriptor_is_removed_from_the_sets_and_the_wait_returns) {
    CapturedLog log;
    go_to_sleep(1);  // makes the private wake-up pipe, which would reuse the closed number
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int base = get_max_fh();
    int closed = fcntl(fds[0], F_DUPFD, std::max(base, fds[1]) + 1);
    ASSERT_GE(closed, 0);
    set_wakeup(closed, 1, 0);
    close(closed);
    // The wait must notice the dead number and return early instead of sleeping on with it.
    EXPECT_LT(timed_sleep(5000), 2500);
    EXPECT_EQ(get_max_fh(), base);
    // errno 9 is EBADF, the error for a number that is not open.
    std::string removed =
        " File handle " + std::to_string(closed) + " removed from sleep list! errno = 9\n";
    EXPECT_NE(log.lines().find(removed), std::string::npos) << log.lines();
    EXPECT_EQ(timed_sleep(100) >= 99, true) << "nothing broken is left";

    // cleanup_file_handles alone does the same.
    int again = fcntl(fds[0], F_DUPFD, std::max(base, fds[1]) + 1);
    // This time in the write set, which has to be searched too.
    set_wakeup(again, 0, 1);
    close(again);
    // Emptied, so that the exact comparison below also shows that one removal writes one line and
    // nothing else.
    log.clear();
    cleanup_file_handles();
    EXPECT_EQ(get_max_fh(), base);
    EXPECT_EQ(log.lines(),
              " File handle " + std::to_string(again) + " removed from sleep list! errno = 9\n");
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, the_signal_pipe_is_drained_after_every_wait) {
    int fds[2];
    // Non-blocking, because the read of the emptied pipe below would otherwise hang: the write end
    // is still open.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    set_my_signal_pipe(fds[0]);
    set_wakeup(fds[0], 1, 0);
    char bytes[100] = {};
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes), 100);
    // The bytes end this wait and are read away by it. Left in the pipe, they would end the 100 ms
    // wait below at once.
    EXPECT_LT(timed_sleep(5000), 2500);
    EXPECT_EQ(read(fds[0], bytes, 1), -1) << "empty";
    EXPECT_GE(timed_sleep(100), 99);
    clear_wakeup(fds[0], 1, 0);
    set_my_signal_pipe(-1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, a_signal_pipe_without_writers_is_left_out_after_1000_reads_and_2_seconds) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    close(fds[1]);  // end of file on every read
    set_my_signal_pipe(fds[0]);
    set_wakeup(fds[0], 1, 0);
    int64_t start = now_ms();
    int waits = 0;
    // A pipe at end of file is ready at once each time, so these waits return immediately and the
    // loop spins until the pipe is marked bad. The 10 seconds only keep a failing test from
    // running on.
    while (get_bad_read_set_cnt() == 0 && now_ms() - start < 10000) {
        go_to_sleep(1000);
        ++waits;
    }
    EXPECT_EQ(get_bad_read_set_cnt(), 1);
    EXPECT_GT(waits, 1000);
    EXPECT_GT(now_ms() - start, 2000);
    // The pipe is now left out and cannot end the wait, which runs until the 1000 ms cap for
    // recorded bad descriptors.
    int64_t slept = timed_sleep(5000);
    EXPECT_GE(slept, 950);
    EXPECT_LT(slept, 2500);
    clear_wakeup(fds[0], 1, 0);
    EXPECT_EQ(get_bad_read_set_cnt(), 0);
    // Reset before the close, so that no later wait reads from a reused number.
    set_my_signal_pipe(-1);
    close(fds[0]);
}

// The hooks take no arguments, so they count in globals, which a test sets to 0 before it
// registers them.
int hooks_before = 0;
int hooks_after = 0;
void count_before() {
    ++hooks_before;
}
void count_after() {
    ++hooks_after;
}

TEST(Wait, the_sleep_hooks_run_around_the_poll_only) {
    hooks_before = hooks_after = 0;
    {
        ScopedSleepHooks hooks({count_before, count_after});
        go_to_sleep(1);
        EXPECT_EQ(hooks_before, 1);
        EXPECT_EQ(hooks_after, 1);
        wakeup_call(0);
        go_to_sleep(1000);  // a pending wake-up: no wait, no hooks
        EXPECT_EQ(hooks_before, 1);
    }
    // The scope has ended, so this wait polls without hooks and both counts stay at 1.
    go_to_sleep(1);
    EXPECT_EQ(hooks_before, 1);
    EXPECT_EQ(hooks_after, 1);
}

bool look_finds = false;
int looks = 0;
// Counts its calls and gives the answer that the test has put into look_finds.
bool count_look() {
    ++looks;
    return look_finds;
}

// FIONREAD tells how many bytes are unread without taking any, so checking does not disturb the
// pipe. -1 means that the question failed.
int bytes_waiting(int fd) {
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// A look that finds input ends the wait as a pending wake-up does (no poll, no hooks,
// no readiness); the signal pipe's bytes stay until a wait polls or the 64th look in a
// row, so a peer's wake-ups never fill it. A look that finds nothing leaves the wait
// as it was.
TEST(Wait, a_look_that_finds_input_skips_the_poll_and_leaves_the_signal_pipe_to_every_64th_look) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    set_my_signal_pipe(fds[0]);
    set_wakeup(fds[0], 1, 0);
    hooks_before = hooks_after = 0;
    looks = 0;
    {
        ScopedSleepHooks hooks({count_before, count_after});
        ScopedWaitLook look({count_look});
        look_finds = false;
        EXPECT_GE(timed_sleep(20), 19) << "nothing found: the wait runs its time";
        EXPECT_EQ(looks, 1);
        EXPECT_EQ(hooks_before, 1);
        EXPECT_NE(wait_readiness_serial(), 0u);

        look_finds = true;
        // Each round adds one byte and none is read at first, so after round i there are i bytes
        // waiting, 63 at most. The 64th look in a row drains them, which leaves 0.
        for (int i = 1; i <= 64; ++i) {
            ASSERT_EQ(write(fds[1], "x", 1), 1);
            EXPECT_LT(timed_sleep(10000), 2500) << i;
            EXPECT_EQ(wait_readiness_serial(), 0u) << i;
            EXPECT_EQ(bytes_waiting(fds[0]), i < 64 ? i : 0) << i;
        }
        EXPECT_EQ(hooks_before, 1);
        EXPECT_EQ(hooks_after, 1);
        // One look that found nothing and the 64 that found input.
        EXPECT_EQ(looks, 65);

        // The drain started a new row of looks, so these two bytes stay in the pipe through the
        // next wait.
        ASSERT_EQ(write(fds[1], "xy", 2), 2);
        EXPECT_LT(timed_sleep(10000), 2500);
        look_finds = false;
        EXPECT_LT(timed_sleep(10000), 2500) << "the bytes a look left end the next wait that polls";
        EXPECT_EQ(bytes_waiting(fds[0]), 0);
        EXPECT_EQ(hooks_before, 2);
        wakeup_call(0);
        EXPECT_LT(timed_sleep(10000), 2500);
        // 65 looks before, then one that found input and one that did not. The pending wake-up is
        // tested first and ends the wait before a look is made.
        EXPECT_EQ(looks, 67) << "a pending wake-up: no look";
    }
    looks = 0;
    EXPECT_GE(timed_sleep(5), 4);
    EXPECT_EQ(looks, 0) << "unregistered";
    clear_wakeup(fds[0], 1, 0);
    set_my_signal_pipe(-1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, ended_children_are_collected_by_the_next_wait) {
    struct sigaction action {};
    struct sigaction previous {};
    // Installed before the forks, so that no child can end without the handler being called.
    action.sa_handler = child_terminated;
    ASSERT_EQ(sigaction(SIGCHLD, &action, &previous), 0);
    pid_t children[3];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) _exit(0);
    }
    // Signals of children ending together may merge into one.
    for (pid_t child : children) {
        // The state in /proc shows when a child has ended without collecting it, which a waitpid
        // here would do. The wait below must find all three as zombies, 'Z'; the deadline of 5
        // seconds keeps the test from hanging.
        std::string stat = "/proc/" + std::to_string(child) + "/stat";
        int64_t deadline = now_ms() + 5000;
        for (;;) {
            FILE* f = fopen(stat.c_str(), "r");
            char state = 0;
            int pid = 0;
            char name[64];
            bool zombie =
                f != nullptr && fscanf(f, "%d %63s %c", &pid, name, &state) == 3 && state == 'Z';
            if (f != nullptr) fclose(f);
            if (zombie || now_ms() > deadline) break;
            usleep(1000);
        }
    }
    go_to_sleep(1);
    for (pid_t child : children) {
        errno = 0;
        // ECHILD means that the child has already been collected. A zombie left behind would give
        // its pid instead.
        EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << child;
        EXPECT_EQ(errno, ECHILD);
    }
    sigaction(SIGCHLD, &previous, nullptr);
}

TEST(Wait, wait_in_use_returns_once_the_word_reads_0_twice) {
    int32_t word = 0;
    EXPECT_EQ(WaitInUse(&word), 0);
    word = 1;
    // Timed from before the releaser starts, so that its sleep lies within the wait.
    int64_t start = now_ms();
    std::thread releaser([&] {
        usleep(50 * 1000);
        // word is a plain integer that another thread is reading, so the store goes through
        // atomic_ref to avoid a data race.
        std::atomic_ref<int32_t>(word).store(0);
    });
    EXPECT_EQ(WaitInUse(&word), 0);
    // usleep lasts at least its 50 ms; the 5 ms less leave room for rounding.
    EXPECT_GE(now_ms() - start, 45);
    releaser.join();
    EXPECT_EQ(spin_check(100), 0);
}

// ---- Identity check and ticker start ----

int same_process_answer = 1;
int fake_identity(pid_t) {
    return same_process_answer;
}

TEST(Processes, a_registered_identity_check_decides_for_live_processes) {
    {
        ScopedProcessIdentity identity({fake_identity});
        same_process_answer = 0;
        EXPECT_EQ(ping_process(getpid()), 0);
        same_process_answer = 1;
        EXPECT_EQ(ping_process(getpid()), 1);
        // same_process_answer is still 1, so this 0 comes from the missing process and not from
        // the check.
        EXPECT_EQ(ping_process(reaped_child()), 0) << "gone before any check";
        // A process that may not be signalled is not one of ours once a check is
        // registered.
        if (getpid() != 1 && geteuid() == 0) {
            EXPECT_EQ(test::run_in_child([] { return ping_process(1); }, true), 0);
            // Removed while the scope is still open, so that the same question about pid 1 now
            // gets the plain answer: it exists.
            unregister_process_identity();
            EXPECT_EQ(test::run_in_child([] { return ping_process(1); }, true), 1);
        }
    }
    // Set to 0 so that a 1 below cannot come from fake_identity.
    same_process_answer = 0;
    EXPECT_EQ(ping_process(getpid()), 1) << "the plain test again";
}

int ticker_starts = 0;
int16_t start_result = 0;
int16_t fake_start() {
    ++ticker_starts;
    return start_result;
}

TEST(Ticks, init_timer_starts_the_ticker_through_the_registered_start_unless_one_is_alive) {
    ScopedTickerStart start({fake_start});
    ticker_starts = 0;
    // A start that returns 0 has succeeded and init_timer answers 1; any other result, such as the
    // 2 below, makes it answer 0.
    start_result = 0;
    EXPECT_EQ(init_timer(), 1);
    start_result = 2;
    EXPECT_EQ(init_timer(), 0);
    EXPECT_EQ(ticker_starts, 2);
    ScopedTickerInfo info({ticker_pid});
    // The test's own pid serves as a live ticker. start_result is still 2, so an attempted start
    // would turn the answer below into 0.
    published_ticker = getpid();
    EXPECT_EQ(init_timer(), 1);
    EXPECT_EQ(ticker_starts, 2) << "a live ticker: no start";
}

// Serves one channel number only, which shows that write_console passes the channel on to the
// provider.
int32_t echo_write(int32_t channel, const void*, int32_t length) {
    return channel == 0x10001 ? length : -1;
}
int32_t empty_read(int32_t, void*, int32_t) {
    return 0;
}

TEST(ConsoleChannels, fail_without_a_provider_and_go_through_a_registered_one) {
    char buffer[4];
    EXPECT_EQ(write_console(0x10001, "abc", 3), -1);
    EXPECT_EQ(read_console(0x10001, buffer, 4), -1);
    {
        ScopedConsoleChannels channels({echo_write, empty_read});
        EXPECT_EQ(write_console(0x10001, "abc", 3), 3);
        EXPECT_EQ(write_console(0x10000, "abc", 3), -1);
        // 0 is the provider's own answer for nothing read, distinct from the -1 given without a
        // provider.
        EXPECT_EQ(read_console(0x10001, buffer, 4), 0);
    }
    EXPECT_EQ(write_console(0x10001, "abc", 3), -1) << "the provider is gone with its scope";
}

}  // namespace
}  // namespace qx
