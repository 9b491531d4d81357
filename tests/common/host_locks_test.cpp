/*
 * Checks how stdfs_lock and stdfs_is_locked behave when several descriptors and processes meet on
 * one file. Every test works on the small file f that SetUp writes. A process does not see its own
 * lock through stdfs_is_locked, so the tests put the question in a child process. The last two
 * tests reverse the roles: a forked child holds the lock and the parent looks, with pipes fixing
 * the order of the steps.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/files/host_driver.h"
#include "tests/common/child_process.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class HostLocks : public test::TempInstallTest {
  protected:
    void SetUp() override { install_.write_file("f", "data"); }
    // A failed open is recorded by EXPECT but does not stop the test.
    static int32_t open(const char* name, bool rw = true) {
        int32_t fd = -1;
        EXPECT_EQ((rw ? stdfs_open_rw : stdfs_open_ro)(nullptr, &fd, name), 0);
        return fd;
    }
    // Asks another process whether f is locked: its answer, or -1.
    static int locked_for_another_process() {
        return test::run_in_child([] {
            int32_t fd = -1;
            // 9 lies outside the answers 0 and 1, so a failed open cannot pass for either.
            if (stdfs_open_ro(nullptr, &fd, "f") != 0) return 9;
            return stdfs_is_locked(fd);
        });
    }
    // Asks another process whether f is locked against readers too (an exclusive lock).
    static int exclusive_for_another_process() {
        return test::run_in_child([] {
            int fd = ::open("f", O_RDONLY);
            // Zeroing matters: F_OFD_GETLK requires l_pid to be 0, and l_len 0 extends the range
            // to the end of the file.
            struct flock fl = {};
            // A read lock conflicts only with an exclusive one, so a shared lock leaves F_UNLCK
            // here and gives 0.
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &fl) != 0) return 9;
            return fl.l_type != F_UNLCK ? 1 : 0;
        });
    }
};

TEST_F(HostLocks, another_process_sees_the_lock_and_this_one_does_not) {
    int32_t fd = open("f");
    EXPECT_EQ(stdfs_is_locked(fd), 0);
    EXPECT_EQ(locked_for_another_process(), 0);
    ASSERT_EQ(stdfs_lock(fd, 0), 0);
    // Still 0 although fd now holds the lock; only the child's answer changes.
    EXPECT_EQ(stdfs_is_locked(fd), 0);
    EXPECT_EQ(locked_for_another_process(), 1);
    EXPECT_EQ(stdfs_lock(fd, 1), 0);
    EXPECT_EQ(locked_for_another_process(), 0);
    // Mode 0 locks and mode 1 unlocks; 2 is refused.
    EXPECT_EQ(stdfs_lock(fd, 2), -1);
    EXPECT_EQ(stdfs_close(fd), 0);
}

TEST_F(HostLocks, a_read_only_descriptor_can_lock) {
    int32_t fd = open("f", false);
    ASSERT_EQ(stdfs_lock(fd, 0), 0);
    EXPECT_EQ(locked_for_another_process(), 1);
    EXPECT_EQ(stdfs_close(fd), 0);
    EXPECT_EQ(locked_for_another_process(), 0);
}

// Classic fcntl record locks vanish when the process closes any descriptor of the file. This test
// pins that closing other leaves holder's lock in place.
TEST_F(HostLocks, closing_another_descriptor_of_the_file_keeps_the_lock) {
    int32_t holder = open("f");
    int32_t other = open("f", false);
    ASSERT_EQ(stdfs_lock(holder, 0), 0);
    EXPECT_EQ(stdfs_close(other), 0);
    EXPECT_EQ(locked_for_another_process(), 1);
    EXPECT_EQ(stdfs_close(holder), 0);
    EXPECT_EQ(locked_for_another_process(), 0);
}

TEST_F(HostLocks, two_handles_of_this_process_share_the_lock_until_the_last_lets_go) {
    int32_t reader = open("f", false);
    int32_t writer = open("f");
    ASSERT_EQ(stdfs_lock(reader, 0), 0);
    EXPECT_EQ(exclusive_for_another_process(), 0);  // a read-only descriptor locks shared
    ASSERT_EQ(stdfs_lock(writer, 0), 0);            // shared to exclusive: must not wait for itself
    EXPECT_EQ(exclusive_for_another_process(), 1);
    ASSERT_EQ(stdfs_lock(writer, 0), 0);  // a second lock of the same handle is no new holder
    // One unlock undoes both locks of writer, so locks are not counted per handle.
    EXPECT_EQ(stdfs_lock(writer, 1), 0);
    EXPECT_EQ(locked_for_another_process(), 1);  // the reader still holds it
    EXPECT_EQ(stdfs_close(reader), 0);
    EXPECT_EQ(locked_for_another_process(), 0);
    EXPECT_EQ(stdfs_close(writer), 0);
}

TEST_F(HostLocks, mode_0_waits_for_another_process_to_release) {
    // The child writes to ready once it holds the lock; the parent writes to seen once it has
    // observed it.
    int ready[2];
    int seen[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(seen), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int32_t fd = -1;
        // The child leaves through _exit with a code per failed step, so it never runs the
        // parent's test teardown.
        if (stdfs_open_rw(nullptr, &fd, "f") != 0 || stdfs_lock(fd, 0) != 0) ::_exit(1);
        (void)::write(ready[1], "x", 1);
        char go;
        if (::read(seen[0], &go, 1) != 1) ::_exit(3);  // held until the parent has looked
        ::usleep(100 * 1000);  // lets the parent reach its wait; correctness does not rely on it
        if (stdfs_write(fd, "done", 4) != 0) ::_exit(2);
        ::_exit(0);  // exiting releases the lock
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    int32_t fd = open("f");
    EXPECT_EQ(stdfs_is_locked(fd), 1);
    ASSERT_EQ(::write(seen[1], "x", 1), 1);
    // Had this returned before the child let go, the file could still read "data" instead of
    // "done".
    ASSERT_EQ(stdfs_lock(fd, 0), 0);
    EXPECT_EQ(install_.read_file("f"), "done");  // written before the child let go
    EXPECT_EQ(stdfs_close(fd), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(seen[0]);
    ::close(seen[1]);
}

TEST_F(HostLocks, a_lockf_lock_of_another_process_is_seen) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open("f", O_RDWR);
        // lockf takes a classic record lock, which needs a writable descriptor; length 0 covers
        // everything from the current offset on.
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) ::_exit(1);
        (void)::write(ready[1], "x", 1);
        char b;
        (void)::read(release[0], &b, 1);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    int32_t fd = open("f");
    EXPECT_EQ(stdfs_is_locked(fd), 1);
    (void)::write(release[1], "x", 1);
    // Waiting for the child to end comes before the second look, since its exit is what drops the
    // lock.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(stdfs_is_locked(fd), 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    for (int p : {ready[0], ready[1], release[0], release[1]}) ::close(p);
}

}  // namespace
}  // namespace qx
