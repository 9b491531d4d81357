/*
 * Drives real kuv processes and a forked echo child for the tests, and supplies a raw loopback
 * client for the frame protocol. Children report through pipes: the parent closes its copies of
 * the write ends, then reads results up to the end of the pipe or a fixed size. Started processes
 * are remembered in started_ or echo_, so that teardown can end them before it stops the ticker
 * and removes the shared space. Waits use absolute deadlines on the monotonic clock, so retries do
 * not extend a limit.
 */
#include "tests/kuv/kuv_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/settings/install_home.h"
#include "comms/setup/com_object_launch.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_key.h"
#include "comms/space/space_layout.h"
#include "comms/space/sysv_calls.h"
#include "tests/kuv/echo_service.h"
#include "tests/support/child_process.h"

namespace qx::test {

namespace {

// The header word keeps its flags in the top two bits and the body length in the lower 30.
constexpr uint32_t kOutOfBandBit = 0x40000000;
constexpr uint32_t kSkippedBit = 0x80000000;
constexpr uint32_t kKeepAlive = 0xA0A0A0A0;
// Equal to both flag bits with length zero, so read_frame must test for it before it looks at the
// flags.
constexpr uint32_t kTerminate = 0xC0000000;
constexpr const char* kBrand = "Quarlinde";


// Returns only at end of file or on an error, so the caller must first close its own copy of the
// pipe's write end.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}


// The deadline is a monotonic_ms() value, not a duration, so several calls can share one limit. On
// false, bytes already received are gone from the stream.
bool read_exact(int socket, uint8_t* out, size_t n, int64_t deadline) {
    size_t got = 0;
    while (got < n) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) return false;
        struct pollfd wait = {socket, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t r = ::recv(socket, out + got, n - got, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// Where a child that did not end is: its state and, when gdb is there, its stacks.
void report_stuck(pid_t pid) {
    std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    std::string wchan_path = "/proc/" + std::to_string(pid) + "/wchan";
    for (const std::string& path : {stat_path, wchan_path}) {
        char text[512] = {};
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        // One byte less than the array keeps the terminating zero that fprintf relies on.
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n > 0) std::fprintf(stderr, "%s: %s\n", path.c_str(), text);
    }
    std::string command = "gdb -p " + std::to_string(pid) +
                          " -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(#|Thread)'";
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out) != nullptr) std::fputs(line, stderr);
        ::pclose(out);
    }
}

}  // namespace

// Ends the installation's ticker (it clears its pid as it leaves).
void stop_ticker() {
    // The application type is global to the process, so it is saved here and put back after
    // detaching.
    uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppSharedMemoryManager;  // attaching starts no ticker
    if (init_shared_resources(nullptr, nullptr, 0) == 0) {
        int32_t* counter = nullptr;
        int32_t* ticker = nullptr;
        get_ticker_info(&counter, &ticker);
        // The pid is copied before the signal, because the ticker clears the shared word as it
        // leaves and the wait still needs the number.
        pid_t pid = ticker != nullptr ? *ticker : 0;
        if (pid > 0) ::kill(pid, SIGTERM);
        wait_until([&] { return pid <= 0 || process_ended(pid); }, 2000);
    }
    deinit_shared_resources();
    sql_what_am_i = kind;
}

// Finds the segment through the key file's device and inode, so it must run while that file still
// exists. Without the file or the segment there is nothing to remove.
void remove_space(const std::string& home) {
    struct stat st;
    std::string key_file = home + "/procs/QUARLINDE_SHARED_MEM.46.key";
    if (::lstat(key_file.c_str(), &st) != 0) return;
    key_t key = key_from_file_identity(st.st_dev, st.st_ino);
    // Size 0 without IPC_CREAT only looks up an existing segment and never makes one.
    int shm_id = ::shmget(key, 0, 0);
    if (shm_id < 0) return;
    void* base = ::shmat(shm_id, nullptr, SHM_RDONLY);
    if (base != reinterpret_cast<void*>(-1)) {
        int sem_id = -1;
        // The semaphore id is stored in the segment itself, so it has to be read before the
        // segment is detached and removed.
        if (ascii_to_lock_id(&sem_id, static_cast<uint8_t*>(base))) ::semctl(sem_id, 0, IPC_RMID);
        ::shmdt(base);
    }
    ::shmctl(shm_id, IPC_RMID, nullptr);
}

int64_t monotonic_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250000000 ns give 5250.
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool wait_until(const std::function<bool()>& condition, int limit_ms) {
    const int64_t deadline = monotonic_ms() + limit_ms;
    while (monotonic_ms() < deadline) {
        if (condition()) return true;
        struct timespec step = {0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and lets a limit of 0 test once.
    return condition();
}

// The caller owns the returned descriptor; -1 means that the connection failed.
int raw_connect(int port) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

bool send_frame(int socket, const std::vector<uint8_t>& body, bool out_of_band) {
    std::vector<uint8_t> bytes(4 + body.size());
    // A 5-byte out-of-band body gets the header 0x40000005, sent as 40 00 00 05, and makes 9 bytes
    // in all.
    store_be32(bytes.data(), static_cast<uint32_t>(body.size()) | (out_of_band ? kOutOfBandBit : 0));
    if (!body.empty()) std::memcpy(bytes.data() + 4, body.data(), body.size());
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false result instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool read_frame(int socket, Frame* frame, int limit_ms) {
    const int64_t deadline = monotonic_ms() + limit_ms;
    for (;;) {
        uint8_t header[4];
        // The first byte is read alone because keep-alives are consumed byte by byte. A header
        // starting with 0xA0 would mean a length of at least 0x20000000, so smaller frames cannot
        // be mistaken for one.
        if (!read_exact(socket, header, 1, deadline)) return false;
        if (header[0] == 0xA0) continue;  // keep-alive bytes
        if (!read_exact(socket, header + 1, 3, deadline)) return false;
        uint32_t word = load_be32(header);
        if (word == kKeepAlive) continue;
        if (word == kTerminate) return false;
        uint32_t length = word & 0x3FFFFFFF;
        frame->body.assign(length, 0);
        if (length > 0 && !read_exact(socket, frame->body.data(), length, deadline)) return false;
        // The skip comes after the body has been read, since otherwise the next header would be
        // taken from the middle of this frame. The caller's body is overwritten even so.
        if ((word & kSkippedBit) != 0) continue;
        frame->out_of_band = (word & kOutOfBandBit) != 0;
        return true;
    }
}

bool sees_end(int socket, int limit_ms) {
    Frame frame;
    const int64_t deadline = monotonic_ms() + limit_ms;
    while (monotonic_ms() < deadline) {
        if (!read_frame(socket, &frame, static_cast<int>(deadline - monotonic_ms()))) {
            // read_frame returns false both for an end and for a time-out; time left on the clock
            // means it was an end. Frames that arrive earlier are discarded.
            return monotonic_ms() < deadline;
        }
    }
    return false;
}

// The same seed gives the same bytes, and a longer pattern begins with the shorter one, so a test
// can rebuild what it expects. Seed 0 starts with x = 1, which becomes 0x41C67EA6 and yields 0xC6
// as the first byte.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bit 16 upwards.
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

namespace {

// Filled by SetUp. A signal mask survives both fork and exec, so without restoring it the children
// would run with SIGCHLD blocked.
sigset_t mask_before_test;

// Children forked here start with the signal mask the test process had.
void restore_child_mask() {
    ::sigprocmask(SIG_SETMASK, &mask_before_test, nullptr);
}

}  // namespace

void KuvTest::SetUp() {
    // The GEN library's SIGCHLD handling reaps every ended child of this process,
    // the kuv processes started here included, before wait_exit can read their
    // exit codes: SIGCHLD stays blocked while a test runs.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, &mask_before_test);
    set_executable_path(QX_KUV_FOLDER);
    // Every program of the family but the ticker starts one from the installation.
    std::string bin = install_.home() + "/bin";
    ::mkdir(bin.c_str(), 0700);
    ASSERT_EQ(::symlink(QX_TIKM_PROGRAM, (bin + "/tikm").c_str()), 0);
    port_ = free_port();
    port_name_ = std::to_string(port_);
}

// The order matters: processes that may use the space end first, then the ticker, which is found
// by attaching to the space, and only then is the space removed.
void KuvTest::TearDown() {
    stop_all();
    stop_ticker();
    remove_space(install_.home());
    set_executable_path("");
    ::sigprocmask(SIG_SETMASK, &mask_before_test, nullptr);
}

void KuvTest::stop_all() {
    // The echo child goes first and is asked to leave, so it can withdraw its service; the others
    // are killed outright.
    if (echo_ > 0) stop_echo();
    for (pid_t pid : started_) {
        // An ended child that nobody has reaped still answers signal 0, while a pid that wait_exit
        // already reaped normally does not. The waitpid below then returns at once with an error.
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    started_.clear();
}

KuvRun KuvTest::run_kuv(const std::vector<std::string>& argv) {
    KuvRun run;
    int status_pipe[2], out_pipe[2], err_pipe[2];
    // A failed pipe returns the default result, whose exit code is -1.
    if (::pipe(status_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return run;
    std::vector<std::string> args = argv;
    for (std::string& arg : args) {
        // The replacement is made before the fork, and the child inherits the descriptor under the
        // same number.
        if (arg == "{fd}") arg = std::to_string(status_pipe[1]);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        restore_child_mask();
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        // execv needs a null pointer after the last argument.
        pointers.push_back(nullptr);
        ::execv(QX_KUV_PROGRAM, pointers.data());
        ::_exit(127);
    }
    ::close(status_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    run.out = read_all(out_pipe[0]);
    run.err = read_all(err_pipe[0]);
    run.status_bytes = read_all(status_pipe[0]);
    ::close(status_pipe[0]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The limit starts only now, after all three pipes have reached their end.
    run.exit_code = wait_exit(pid, 20000);
    return run;
}

pid_t KuvTest::spawn_kuv(const std::string& service, long publish, int16_t* status, int leak_fd) {
    int status_pipe[2];
    if (::pipe(status_pipe) != 0) return -1;
    // The first entry becomes argument 0, so kuv receives the service name where a program name
    // usually stands.
    std::vector<std::string> args = {service, "tcp", std::to_string(publish),
                                     std::to_string(status_pipe[1]), kBrand};
    pid_t pid = ::fork();
    if (pid == 0) {
        restore_child_mask();
        ::close(status_pipe[0]);
        std::vector<char*> pointers;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        if (leak_fd >= 0) {
            // The flag is cleared in the child alone, so the descriptor survives this exec while
            // the parent's copy keeps its setting.
            int flags = ::fcntl(leak_fd, F_GETFD);
            ::fcntl(leak_fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        ::execv(QX_KUV_PROGRAM, pointers.data());
        ::_exit(127);
    }
    // Recorded before the blocking read, so teardown can reap the process whatever status it
    // reports.
    started_.push_back(pid);
    ::close(status_pipe[1]);
    // Stays 1, a failure for the caller, unless exactly two bytes arrive.
    int16_t word = 1;
    std::string bytes = read_all(status_pipe[0]);
    ::close(status_pipe[0]);
    if (bytes.size() == sizeof word) std::memcpy(&word, bytes.data(), sizeof word);
    *status = word;
    return pid;
}

pid_t KuvTest::launch_publisher(const std::string& service) {
    pid_t pid = 0;
    int32_t status = start_com_object("tcp", service.c_str(), kBrand, &pid, 1);
    EXPECT_EQ(status, 0);
    // Recorded even when the status check above failed, because that check does not stop the test.
    if (pid > 0) started_.push_back(pid);
    return pid;
}

pid_t KuvTest::start_echo(const std::string& service, EchoOn on) {
    int control[2], ready[2];
    if (::pipe(control) != 0 || ::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        restore_child_mask();
        ::close(control[1]);
        ::close(ready[0]);
        run_echo(service, service, on, control[0], ready[1]);
    }
    ::close(control[0]);
    ::close(ready[1]);
    // If the child ends before it reports, the status stays -1 and the start counts as failed.
    int32_t words[2] = {-1, 0};
    size_t got = 0;
    while (got < sizeof words) {
        // A pipe read may return fewer bytes than asked for, so the two words are gathered until
        // all 8 bytes are there.
        ssize_t n = ::read(ready[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Kept even when publishing failed, so that stop_echo still closes the pipes and reaps the
    // child.
    echo_ = pid;
    echo_control_ = control[1];
    echo_ready_ = ready[0];
    relay_ = words[1];
    EXPECT_EQ(words[0], 0) << "the echo service published";
    return words[0] == 0 ? pid : -1;
}

pid_t KuvTest::next_relay(int limit_ms) {
    ::fcntl(echo_ready_, F_SETFL, O_NONBLOCK);
    int32_t word = 0;
    const int64_t deadline = monotonic_ms() + limit_ms;
    while (monotonic_ms() < deadline) {
        // A pid equal to the known one is passed over. No data and a closed pipe look alike here:
        // both are polled until the limit.
        if (::read(echo_ready_, &word, sizeof word) == static_cast<ssize_t>(sizeof word) &&
            word != 0 && word != relay_) {
            relay_ = word;
            return word;
        }
        struct timespec step = {0, 20 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    return 0;
}

int KuvTest::stop_echo() {
    if (echo_ <= 0) return -1;
    (void)!::write(echo_control_, "q", 1);
    ::close(echo_control_);
    ::close(echo_ready_);
    int code = wait_exit(echo_, 20000);
    // Only a time-out leaves the child running, so only then is it killed and reaped here; the
    // caller still gets -2.
    if (code == -2) {
        ::kill(echo_, SIGKILL);
        ::waitpid(echo_, nullptr, 0);
    }
    // Makes a second call return -1 at once, as when a test stops the echo itself and teardown
    // follows.
    echo_ = -1;
    return code;
}

int KuvTest::wait_exit(pid_t pid, int limit_ms) {
    int status = 0;
    const int64_t deadline = monotonic_ms() + limit_ms;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // waitpid fails when the pid is not a child or was already reaped; -3 keeps that apart
        // from a signal or a time-out.
        if (r < 0) return -3;
        // Checked after waitpid, so a child that has already ended is reaped even with a limit of
        // 0.
        if (monotonic_ms() >= deadline) {
            report_stuck(pid);
            return -2;
        }
        struct timespec step = {0, 5 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string KuvTest::log_text(const std::string& relative) const {
    return install_.read_file(relative);
}

}  // namespace qx::test
