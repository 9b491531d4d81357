#include "common/process/ticks_and_wait.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qx {
namespace {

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
        set_wakeup(fds[0], 1, 0);
    }
    ~WatchedPipe() {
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

uint32_t fixed_ticks() {
    return 123456;
}

TEST(Ticks, a_registered_source_replaces_the_local_count) {
    register_tick_source(fixed_ticks);
    EXPECT_EQ(get_ticks(), 123456u);
    register_tick_source(nullptr);
    EXPECT_NE(get_ticks(), 123456u);
}

pid_t published_ticker = 0;
int32_t ticker_pid() {
    return published_ticker;
}

TEST(Ticks, ticker_is_alive_only_when_a_published_pid_exists) {
    EXPECT_EQ(init_ticker(), getpid());
    EXPECT_EQ(is_ticker_alive(), 0);  // nothing registered
    register_ticker_info(ticker_pid);
    struct Case {
        pid_t pid;
        int alive;
    } cases[] = {{0, 0}, {getpid(), 1}, {reaped_child(), 0}};
    for (const Case& c : cases) {
        published_ticker = c.pid;
        EXPECT_EQ(is_ticker_alive(), c.alive) << "ticker pid " << c.pid;
    }
    register_ticker_info(nullptr);
}

TEST(Processes, ping_answers_for_existing_processes_only) {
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

TEST(Wait, a_readable_watched_descriptor_ends_the_wait_and_a_removed_one_does_not) {
    WatchedPipe watched;
    ASSERT_EQ(write(watched.fds[1], "x", 1), 1);
    EXPECT_LT(timed_sleep(5000), 2500);
    clear_wakeup(watched.fds[0], 1, 0);
    EXPECT_GE(timed_sleep(200), 199);
}

TEST(Wait, a_wakeup_before_the_wait_returns_at_once_and_only_once) {
    wakeup_call(0);
    EXPECT_LT(timed_sleep(5000), 2500);
    EXPECT_GE(timed_sleep(100), 99) << "the wake-up was used up";
}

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
    register_console_channels({echo_write, empty_read});
    EXPECT_EQ(write_console(0x10001, "abc", 3), 3);
    EXPECT_EQ(write_console(0x10000, "abc", 3), -1);
    EXPECT_EQ(read_console(0x10001, buffer, 4), 0);
    register_console_channels({nullptr, nullptr});
}

}  // namespace
}  // namespace qx
