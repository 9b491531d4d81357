// The six semaphores of the space and the System V wrappers behind them.
#include "comms/space/sysv_calls.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;

// child_holding is the one helper here: it returns only once the child has said over a pipe that
// it holds the semaphore, so a test may rely on the value being 0 from then on.
class SemaphoresTest : public SpaceTest {
  protected:
    // Forks a child that attaches and locks semaphore n, tells the test, then runs
    // `then` (or waits to be killed).
    pid_t child_holding(int n, void (*then)()) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            // The child has its own copy of the test's state, so a failed expectation there would
            // go unseen. It sends 'f' instead, and the parent's check for 'a' reports it.
            bool ok = lock_resource(n) == 0;
            (void)!::write(ready[1], ok ? "a" : "f", 1);
            if (then != nullptr) then();
            // The child must not return into the test body, or a second copy of the test program
            // would run on. The loop is needed because pause returns after any handled signal.
            for (;;) ::pause();
        }
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'a');
        ::close(ready[0]);
        ::close(ready[1]);
        return child;
    }
};

TEST_F(SemaphoresTest, a_new_space_has_six_semaphores_each_1) {
    attach();
    unsigned short values[8];
    // Filled with ones first, a value that GETALL leaves unwritten reads 65535 and cannot pass for
    // the expected 1.
    std::memset(values, 0xff, sizeof values);
    ASSERT_EQ(::semctl(shared_space_semaphores(), 0, GETALL, values), 0);
    for (int n = 0; n < 6; ++n) EXPECT_EQ(values[n], 1) << "semaphore " << n;
    for (int n = 0; n < 6; ++n) {
        ASSERT_EQ(lock_resource(n), 0);
        EXPECT_EQ(::semctl(shared_space_semaphores(), n, GETVAL), 0);
        ASSERT_EQ(unlock_resource(n), 0);
        EXPECT_EQ(::semctl(shared_space_semaphores(), n, GETVAL), 1);
    }
}

TEST_F(SemaphoresTest, numbers_outside_0_to_5_are_refused_without_a_call) {
    // Number 3 is in range and fails for want of a space, while -1, 6 and 100 give EINVAL even
    // now. The range check therefore comes before the check for an attached space.
    EXPECT_EQ(lock_resource(3), kInternalError) << "not attached";
    for (int n : {-1, 6, 100}) {
        EXPECT_EQ(lock_resource(n), EINVAL) << n;
        EXPECT_EQ(unlock_resource(n), EINVAL) << n;
    }
    attach();
    EXPECT_EQ(lock_resource(6), EINVAL);
}

TEST_F(SemaphoresTest, a_holder_killed_with_9_leaves_the_semaphore_free) {
    attach();
    pid_t child = child_holding(4, nullptr);
    EXPECT_EQ(::semctl(shared_space_semaphores(), 4, GETVAL), 0);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // SIGKILL leaves the child no chance to unlock, so the value can come back to 1 only through
    // the kernel's undo at process exit. Waiting for the child first makes sure that has happened
    // before the value is read.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(::semctl(shared_space_semaphores(), 4, GETVAL), 1);
    EXPECT_EQ(lock_resource(4), 0);
    EXPECT_EQ(unlock_resource(4), 0);
}

// Runs in the child once it holds semaphore 3. The parent gets SIGCONT after about 150 and 300 ms,
// while it is blocked, and the semaphore itself only after about 500 ms.
void wake_parent_then_release() {
    ::usleep(150 * 1000);
    ::kill(::getppid(), SIGCONT);
    ::usleep(150 * 1000);
    ::kill(::getppid(), SIGCONT);
    ::usleep(200 * 1000);
    unlock_resource(3);
    ::_exit(0);
}

TEST_F(SemaphoresTest, a_sigcont_during_a_blocked_lock_does_not_fail_it) {
    attach();
    // The wake-up handler, as publish_process installs it: no SA_RESTART.
    struct sigaction action {};
    // A handler has to be installed: by default SIGCONT does not interrupt a process that is
    // already running, and the test would prove nothing. With one, semop returns EINTR and
    // lock_resource has to go back to waiting.
    action.sa_handler = wakeup_call;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGCONT, &action, nullptr), 0);
    pid_t child = child_holding(3, wake_parent_then_release);
    int64_t start = test::monotonic_ms();
    EXPECT_EQ(lock_resource(3), 0);
    // The second signal comes at about 300 ms and the unlock at about 500 ms, so 400 tells a lock
    // that gave up on a signal from one that waited. The margin allows for the clock starting
    // after the child's report.
    EXPECT_GE(test::monotonic_ms() - start, 400) << "it waited for the holder";
    EXPECT_EQ(unlock_resource(3), 0);
    ::waitpid(child, nullptr, 0);
}

TEST(SysV, alloc_semaphore_refuses_more_than_six) {
    // The odd start value shows that a refused call leaves the caller's id alone.
    int id = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_semaphore(&id, 7), -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, -7);
    EXPECT_EQ(printed.rfind("alloc_semaphore: size > MAX_LOCKS", 0), 0u) << printed;
}

TEST(SysV, the_id_text_is_read_only_as_plain_decimal) {
    // The edge is the largest int32_t: 2147483647 is read, 2147483648 is refused and not wrapped.
    // Leading zeros are accepted, but a sign, a space on either side, a letter or an empty text is
    // not.
    struct Case {
        const char text[12];
        int found;
        int id;
    } cases[] = {{"0", 1, 0},          {"123", 1, 123},       {"2147483647", 1, 2147483647},
                 {"2147483648", 0, 0}, {"0000000042", 1, 42}, {"", 0, 0},
                 {"-1", 0, 0},         {"12x", 0, 0},         {" 12", 0, 0},
                 {"12 ", 0, 0}};
    for (const Case& c : cases) {
        uint8_t header[32] = {};
        std::memcpy(header, c.text, sizeof c.text);
        int id = -5;
        EXPECT_EQ(ascii_to_lock_id(&id, header), c.found) << "\"" << c.text << "\"";
        // On refusal only the return value is checked; what id then holds is left open.
        if (c.found) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    uint8_t eleven[32] = {};
    std::memcpy(eleven, "12345678901", 11);
    int id = 0;
    EXPECT_EQ(ascii_to_lock_id(&id, eleven), 0);
    uint8_t written[32];
    std::memset(written, 'z', sizeof written);
    lock_id_to_ascii(2147483647, written);
    EXPECT_STREQ(reinterpret_cast<char*>(written), "2147483647");
    // Ten digits and the terminator fill bytes 0 to 10, so byte 11 must still hold its 'z'.
    EXPECT_EQ(written[11], 'z') << "the text stays in its 12 bytes";
}

}  // namespace
}  // namespace qx
