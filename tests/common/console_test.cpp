// The terminal console on real descriptors: each case runs in a forked child whose
// standard input (and output) is a pty or a pipe; the child reports what it found.
#include "common/process/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/hooks/control_hooks.h"
#include "common/process/line_editor.h"
#include "common/process/ticks_and_wait.h"

namespace qx {
namespace {

// The monotonic clock keeps the measured waits free of changes to the wall clock.
int64_t now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Collects the failed checks of a child.
std::string problems;
// A failed gtest check in a forked child would never reach the parent's result, so failures are
// gathered as text and sent over the report pipe. The do-while makes the macro a single statement.
#define CHILD_CHECK(condition)                                                                   \
    do {                                                                                         \
        if (!(condition)) problems += "line " + std::to_string(__LINE__) + ": " #condition "\n"; \
    } while (0)

// The parent's hold on a running child. report is the read end of its pipe; finish_child closes it
// and reaps the process, so it has to be called once for each child.
struct Child {
    pid_t pid;
    int report;
};

// Forks a child with the given standard input and output (-1 keeps them) that runs
// body and reports its problems.
Child start_child(int in, int out, const std::function<void()>& body) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        // fork copies the parent's memory, so text left there would otherwise be reported as the
        // child's own.
        problems.clear();
        body();
        (void)!write(report[1], problems.data(), problems.size());
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise run in both processes.
        _exit(0);
    }
    // The parent has to drop its copy of the write end, or finish_child would never see the end of
    // the pipe.
    close(report[1]);
    return {pid, report[0]};
}

// The child's problems, empty when it found none.
std::string finish_child(Child child) {
    // The report is read to its end before waitpid: a child blocked on a full pipe could not exit,
    // and both sides would wait for each other.
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(child.report, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(child.report);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child ended abnormally\n";
    return text;
}

// Compares the four flag words and the control characters; other fields, such as the line speeds,
// do not count.
bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalConsole, raw_mode_on_a_pty_reads_keys_without_echo_and_restores_the_terminal) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios settings;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    // Fixed erase and kill characters let the child check that the console takes them from the
    // terminal.
    settings.c_cc[VERASE] = 127;
    settings.c_cc[VKILL] = 21;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
    // The child writes one byte here once raw mode is on. Keys sent earlier would be echoed and
    // edited by the terminal itself.
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);

    Child child = start_child(slave, slave, [&] {
        close(master);
        struct termios before, during, after;
        tcgetattr(STDIN_FILENO, &before);
        int flags_before = fcntl(STDIN_FILENO, F_GETFL);
        CHILD_CHECK(init_console() == 1);
        tcgetattr(STDIN_FILENO, &during);
        CHILD_CHECK((during.c_lflag & (ICANON | ECHO | ECHOE)) == 0);
        // With VMIN at 0 a read does not have to wait for a first byte.
        CHILD_CHECK(during.c_cc[VMIN] == 0);
        CHILD_CHECK((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != 0);
        CHILD_CHECK(GetBackspaceChar() == 127);
        CHILD_CHECK(GetKillChar() == 21);
        (void)!write(sync[1], "R", 1);
        // The terminal's erase character 127 means backspace, not forward delete.
        char storage[16];
        // The length 15 leaves one of the 16 bytes for the NUL that the string below relies on.
        ConsoleLine line{storage, 15, 0, 0, 0, 0};
        int result = 0;
        // The bounded loop turns a missing key into a failed check instead of a hang.
        for (int i = 0; i < 200 && result != 1; ++i) {
            result = ReadLine(&line);
            if (result == 0) quib_poll_console(5);  // ends early when a key arrives
        }
        CHILD_CHECK(result == 1);
        // The brackets show the finished line apart from the echo, and the closing one tells the
        // parent that it can stop reading.
        quib_put_string(("[" + std::string(storage) + "]").c_str());
        exit_console();
        tcgetattr(STDIN_FILENO, &after);
        CHILD_CHECK(same_settings(before, after));
        CHILD_CHECK(fcntl(STDIN_FILENO, F_GETFL) == flags_before);
    });
    close(slave);
    // Without this the read below would block for ever if the child died before reporting ready;
    // now it returns 0 and the assertion fails.
    close(sync[1]);
    char ready = 0;
    ASSERT_EQ(read(sync[0], &ready, 1), 1);
    close(sync[0]);
    // Five bytes: a, b, erase, c and return. The literal is split because the c would otherwise be
    // read as a further hex digit of the escape.
    ASSERT_EQ(write(master,
                    "ab\x7f"
                    "c\r",
                    5),
              5);
    std::string seen;
    struct pollfd watch = {master, POLLIN, 0};
    while (seen.find(']') == std::string::npos && poll(&watch, 1, 5000) > 0) {
        char buffer[64];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, got);
    }
    // After "ab" the erase key sends backspace, blank, backspace to wipe the b, then c follows and
    // the line is "ac". Echo by the terminal would make the keys appear twice.
    EXPECT_EQ(seen, "ab\b \bc[ac]") << "only the editor echoes";
    EXPECT_EQ(finish_child(child), "");
    close(master);
}

TEST(TerminalConsole, pipe_input_is_watched_and_leaves_the_wait_at_its_end) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    Child child = start_child(input[0], -1, [&] {
        close(input[0]);
        int flags_before = fcntl(STDIN_FILENO, F_GETFL);
        CHILD_CHECK(init_console() == 1);
        CHILD_CHECK((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != 0);
        // A pipe has no terminal settings, so the defaults 8 and 21 apply.
        CHILD_CHECK(GetBackspaceChar() == 8);
        CHILD_CHECK(GetKillChar() == 21);
        (void)!write(input[1], "ab", 2);
        int64_t start = now_ms();
        go_to_sleep(5000);
        CHILD_CHECK(now_ms() - start < 2500);  // pending input ends the wait
        CHILD_CHECK(quib_get_char() == 'a');
        CHILD_CHECK(quib_get_char() == 'b');
        // An empty pipe and an ended one both give -1, so the caller cannot tell them apart by
        // this value.
        CHILD_CHECK(quib_get_char() == -1);
        close(input[1]);
        // The parent closes its copy of the write end after the fork: wait until the
        // pipe has really ended before reading its end.
        struct pollfd hangup = {STDIN_FILENO, POLLIN, 0};
        CHILD_CHECK(poll(&hangup, 1, 10000) == 1 && (hangup.revents & POLLHUP) != 0);
        CHILD_CHECK(quib_get_char() == -1);  // end of input
        CHILD_CHECK(quib_get_char() == -1);
        // A pipe at its end stays ready for ever. If it were still watched, this wait would return
        // at once instead of after 200 ms; 10 ms are allowed for coarse timing.
        start = now_ms();
        go_to_sleep(200);
        CHILD_CHECK(now_ms() - start >= 190);  // input left the wait set
        exit_console();
        CHILD_CHECK(fcntl(STDIN_FILENO, F_GETFL) == flags_before);
    });
    close(input[0]);
    // The child waits for the hangup, which comes after this copy of the write end is closed too.
    close(input[1]);
    EXPECT_EQ(finish_child(child), "");
}

int commands = 0;
// Starting values that the expected call does not pass, so an argument that was not recorded shows
// up.
int command_type = -1, command_session = -1;
const char* command_text = "unset";
void record_command(int type, int session, const char* text) {
    ++commands;
    command_type = type;
    command_session = session;
    command_text = text;
}

int hangups = 0;
void* hangup_reference = nullptr;
void record_hangup(int type, void* reference) {
    // Counts type 2 alone, but keeps the reference of whichever type arrives.
    if (type == 2) ++hangups;
    hangup_reference = reference;
}

int interrupts = 0;
void record_interrupt(int, void*) {
    ++interrupts;
}

TEST(TerminalConsole, signals_act_at_the_next_console_entry) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    Child child = start_child(input[0], -1, [&] {
        ScopedControlCommand command({record_command});
        CHILD_CHECK(init_console() == 1);
        raise(SIGINT);
        // raise returns after the handler has run, so a count of 0 shows that the handler merely
        // notes the signal.
        CHILD_CHECK(commands == 0);  // nothing runs in the handler
        int64_t start = now_ms();
        go_to_sleep(5000);
        // The signal came before the wait began and must not be lost; a forgotten one would cost
        // the full 5 s.
        CHILD_CHECK(now_ms() - start < 2500);  // the signal woke the wait
        CHILD_CHECK(quib_get_char() == -1);
        CHILD_CHECK(commands == 1);
        CHILD_CHECK(command_type == 2 && command_session == 0 && command_text == nullptr);
        quib_poll_console(0);
        // The pending signal was used up, so a further entry must not run the command again.
        CHILD_CHECK(commands == 1);

        int reference = 0;
        quib_install_handler(2, record_hangup, &reference);
        raise(SIGHUP);
        quib_sleep(0);
        CHILD_CHECK(hangups == 1 && hangup_reference == &reference);
        quib_install_handler(1, record_interrupt, nullptr);
        raise(SIGINT);
        quib_dispatch_signals();
        // An installed handler for type 1 takes the place of the control command, whose count
        // stays at 1.
        CHILD_CHECK(interrupts == 1 && commands == 1);

        exit_console();
        struct sigaction action;
        sigaction(SIGINT, nullptr, &action);
        CHILD_CHECK(action.sa_handler == SIG_DFL);
        sigaction(SIGHUP, nullptr, &action);
        CHILD_CHECK(action.sa_handler == SIG_DFL);
    });
    close(input[0]);
    close(input[1]);
    EXPECT_EQ(finish_child(child), "");
}

TEST(TerminalConsole, output_survives_a_full_non_blocking_pipe_and_reports_failures) {
    int input[2], output[2], errors[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(errors), 0);
    // One MiB is far beyond the usual capacity of a pipe, so the writer is bound to find it full.
    const size_t size = 1 << 20;
    Child child = start_child(input[0], output[1], [&] {
        close(output[0]);
        // Standard output is now the child's one write end, so closing it later makes every
        // further write fail.
        close(output[1]);
        dup2(errors[1], STDERR_FILENO);
        CHILD_CHECK(init_console() == 1);
        // A full pipe now fails with EAGAIN instead of blocking, and the output function has to
        // carry on until all is written.
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
        CHILD_CHECK(quib_put_buffer(data.data(), static_cast<int32_t>(size)) > 0);
        close(STDOUT_FILENO);
        // The two functions report failure differently: 0 here, -1 from quib_put_string.
        CHILD_CHECK(quib_put_buffer("abc", 3) == 0);
        CHILD_CHECK(quib_put_string("abc") == -1);
        exit_console();
    });
    // Both read loops below wait for the end of their pipe, which cannot come while the parent
    // holds a write end.
    close(output[1]);
    close(errors[1]);
    poll(nullptr, 0, 50);  // let the pipe fill up first
    std::string received;
    char buffer[4096];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
    EXPECT_EQ(finish_child(child), "");
    ASSERT_EQ(received.size(), size);
    // Steps of 4099 move 17 letters on in the alphabet each time, so the samples compare changing
    // letters and a lost or repeated stretch shifts the pattern.
    for (size_t i = 0; i < size; i += 4099) ASSERT_EQ(received[i], 'a' + i % 26) << i;
    std::string error_text;
    while ((got = read(errors[0], buffer, sizeof buffer)) > 0) error_text.append(buffer, got);
    EXPECT_NE(error_text.find("quib_put_string() write failed"), std::string::npos) << error_text;
    close(output[0]);
    close(errors[0]);
    close(input[0]);
    close(input[1]);
}

}  // namespace
}  // namespace qx
