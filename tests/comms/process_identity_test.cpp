// Process identities: a pid counts as one of ours only while its start stamp matches.
#include "comms/space/process_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "comms/ticks/shared_ticks.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/common/child_process.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;
using test::wait_until;

class ProcessIdentityTest : public SpaceTest {
  protected:
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        SpaceTest::TearDown();
    }
    // A child that sleeps until the test ends.
    pid_t sleeper() {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) ::pause();
        }
        children_.push_back(pid);
        return pid;
    }
    static pid_t past_pid_limit() {
        long limit = 4194304;
        if (FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r")) {
            if (std::fscanf(file, "%ld", &limit) != 1) limit = 4194304;
            std::fclose(file);
        }
        return static_cast<pid_t>(limit + 1);
    }
    std::atomic_ref<int32_t> entry_pid(size_t i) {
        return std::atomic_ref<int32_t>(
            *reinterpret_cast<int32_t*>(base() + space::kIdentityTable + 8 * i));
    }
    std::atomic_ref<uint32_t> entry_stamp(size_t i) {
        return std::atomic_ref<uint32_t>(
            *reinterpret_cast<uint32_t*>(base() + space::kIdentityTable + 8 * i + 4));
    }
    // The entry listing pid, -1 when none.
    int entry_of(pid_t pid) {
        for (size_t i = 0; i < 256; ++i) {
            if (entry_pid(i).load() == pid) return static_cast<int>(i);
        }
        return -1;
    }
    void list(pid_t pid, uint32_t stamp) {
        int free_entry = entry_of(0);
        ASSERT_GE(free_entry, 0);
        entry_pid(free_entry).store(pid);
        entry_stamp(free_entry).store(stamp);
    }
    bool alive(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }
    std::vector<pid_t> children_;
};

TEST_F(ProcessIdentityTest, a_pid_listed_under_another_start_stamp_counts_as_gone) {
    attach();
    pid_t live = sleeper();
    EXPECT_EQ(ping_process(0), 0);
    EXPECT_EQ(ping_process(-1), 0);
    EXPECT_EQ(ping_process(past_pid_limit()), 0);
    EXPECT_EQ(ping_process(live), 1) << "unlisted: the plain test";

    uint32_t stamp = process_start_stamp(live, nullptr);
    ASSERT_NE(stamp, 0u);
    list(live, stamp + 1);
    EXPECT_EQ(ping_process(live), 0);
    EXPECT_EQ(terminate_ipc_process(live), 0);
    EXPECT_EQ(kill_ipc_process(live), 0);
    EXPECT_TRUE(alive(live)) << "nothing was sent to it";
    EXPECT_EQ(entry_stamp(entry_of(live)).load(), stamp + 1) << "the entry stays as it was";

    entry_stamp(entry_of(live)).store(stamp);
    EXPECT_EQ(ping_process(live), 1);
    EXPECT_EQ(kill_ipc_process(live), 1);
    ASSERT_TRUE(wait_until([&] { return !alive(live); }));
    children_.clear();
}

TEST_F(ProcessIdentityTest, processes_list_themselves_when_they_attach_or_record_their_pid) {
    attach();
    int mine = entry_of(::getpid());
    ASSERT_GE(mine, 0);
    EXPECT_EQ(entry_stamp(mine).load(), process_start_stamp(::getpid(), nullptr));
    // A forked child is unlisted until it writes its pid into a shared record.
    EXPECT_EQ(test::run_in_child([&] {
                  if (entry_of(::getpid()) >= 0) return 1;
                  init_ticker_proc();
                  int entry = entry_of(::getpid());
                  return entry >= 0 && entry_stamp(entry).load() ==
                                           process_start_stamp(::getpid(), nullptr)
                             ? 0
                             : 2;
              }),
              0);
    pid_t child_entry_pid = 0;
    for (size_t i = 0; i < 256; ++i) {
        pid_t pid = entry_pid(i).load();
        if (pid != 0 && pid != ::getpid()) child_entry_pid = pid;
    }
    EXPECT_NE(child_entry_pid, 0) << "the ended child's entry stays until a sweep";
    // The last detach gives the own entry up (the test keeps the segment to look).
    auto* kept =
        static_cast<uint8_t*>(::shmat(segment_of(shared_space_key()), nullptr, SHM_RDONLY));
    ASSERT_NE(kept, reinterpret_cast<uint8_t*>(-1));
    deinit_shared_resources();
    EXPECT_EQ(load_le32(kept + space::kIdentityTable + 8 * mine), 0u);
    EXPECT_EQ(load_le32(kept + space::kIdentityTable + 8 * mine + 4), 0u);
    ::shmdt(kept);
}

TEST_F(ProcessIdentityTest, a_full_table_is_swept_of_gone_entries_and_else_left_unlisted) {
    attach();
    capture_log(2);
    // Not a reaped pid: the child may be handed that very pid and take one entry over.
    pid_t gone = past_pid_limit();
    for (size_t i = 0; i < 256; ++i) {
        if (entry_pid(i).load() == 0) {
            entry_pid(i).store(gone);
            entry_stamp(i).store(1);
        }
    }
    EXPECT_EQ(test::run_in_child([&] {
                  init_ticker_proc();
                  return entry_of(::getpid()) >= 0 && entry_of(gone) < 0 ? 0 : 1;
              }),
              0);
    // Full of live, matching entries: the process stays unlisted and says so once.
    pid_t live = sleeper();
    uint32_t stamp = process_start_stamp(live, nullptr);
    for (size_t i = 0; i < 256; ++i) {
        if (entry_pid(i).load() != ::getpid()) {
            entry_pid(i).store(live);
            entry_stamp(i).store(stamp);
        }
    }
    EXPECT_EQ(test::run_in_child([&] {
                  init_ticker_proc();
                  return entry_of(::getpid()) < 0 ? 0 : 1;
              }),
              0);
    std::string log = captured_log();
    EXPECT_NE(log.find("is not listed: the identity table is full"), std::string::npos) << log;
    for (size_t i = 0; i < 256; ++i) {
        if (entry_pid(i).load() == live) entry_pid(i).store(0);
    }
}

// Writes the pid the host hands out next minus one; false where it may not be set.
bool set_last_pid(pid_t pid) {
    int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16];
    int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(pid));
    bool done = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    return done;
}

TEST_F(ProcessIdentityTest, a_reused_pid_of_a_killed_publisher_still_reads_as_gone) {
    attach();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t publisher = ::fork();
    if (publisher == 0) {
        init_ticker_proc();  // lists it, as a process recording its pid does
        bool ok = publish_process() == 0;
        (void)!::write(ready[1], ok ? "a" : "f", 1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'a');
    ::close(ready[0]);
    ::close(ready[1]);
    int listed = entry_of(publisher);
    ASSERT_GE(listed, 0);
    uint32_t listed_stamp = entry_stamp(listed).load();
    ASSERT_NE(listed_stamp, 0u);
    ASSERT_EQ(::kill(publisher, SIGKILL), 0);
    ASSERT_EQ(::waitpid(publisher, nullptr, 0), publisher);

    // Hand the same pid to a fresh process. Another process may take it between the
    // set and the fork; one started in the publisher's clock tick has its very stamp
    // and cannot be told apart, so it is ended and the pid handed again a tick later.
    const timespec one_tick{0, 1'000'000'000L / ::sysconf(_SC_CLK_TCK)};
    pid_t reuse = -1;
    bool handed = false;
    for (int attempt = 0; attempt < 200 && !handed; ++attempt) {
        if (!set_last_pid(publisher - 1))
            GTEST_SKIP() << "the host does not let a test choose pids";
        reuse = ::fork();
        if (reuse == 0) {
            for (;;) ::pause();
        }
        handed = reuse == publisher && process_start_stamp(reuse, nullptr) != listed_stamp;
        if (!handed) {
            ::kill(reuse, SIGKILL);
            ::waitpid(reuse, nullptr, 0);
            if (reuse == publisher) ::nanosleep(&one_tick, nullptr);
        }
    }
    if (!handed) GTEST_SKIP() << "the pid was taken by another process";
    children_.push_back(reuse);
    EXPECT_EQ(::kill(reuse, 0), 0) << "the pid is alive";
    EXPECT_EQ(ping_process(publisher), 0) << "but it is not our publisher";
    int connection = 0;
    EXPECT_EQ(connect_process(publisher, &connection), 0);
    EXPECT_EQ(kill_ipc_process(publisher), 0);
    EXPECT_TRUE(alive(reuse));
}

TEST_F(ProcessIdentityTest, cleanup_pipes_removes_the_fifos_of_gone_processes_only) {
    attach();
    ASSERT_EQ(publish_process(), 0);
    // A reaped pid can be handed to another process at once under load; a number past
    // the kernel's pid limit is one no process can hold.
    pid_t gone = past_pid_limit();
    pid_t other_gone = past_pid_limit() + 1;
    std::string folder = pipe_folder() + "/";
    ASSERT_EQ(::mkfifo((folder + std::to_string(gone)).c_str(), 0600), 0);
    install_.write_file("home/procs/" + std::to_string(other_gone), "");
    ASSERT_EQ(::mkfifo((folder + "abc").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((folder + "1").c_str(), 0700), 0);
    pid_t live = sleeper();
    ASSERT_EQ(::mkfifo((folder + std::to_string(live)).c_str(), 0600), 0);

    EXPECT_EQ(cleanup_pipes(), 0);
    EXPECT_FALSE(install_.exists("home/procs/" + std::to_string(gone)));
    for (std::string kept : {std::to_string(other_gone), std::string("abc"), std::string("1"),
                             std::to_string(live), std::to_string(::getpid())}) {
        EXPECT_TRUE(install_.exists("home/procs/" + kept)) << kept;
    }
    unpublish_process();
}

}  // namespace
}  // namespace qx
