/*
 * Drives the transport from inside a single test process, with plain sockets acting as its peers.
 * Settings come from in-memory maps, callbacks are collected in one recorder, and socket calls can
 * be routed through a script that injects errors, shortens writes and logs what was asked. These
 * objects are process-wide, so SetUp resets them before each test. The waiting helpers run
 * TCP_PollService themselves, which lets one thread play both ends. A test publishes first, since
 * accepted_client needs the port, and must end its service and channels before TearDown checks for
 * leftovers.
 */
#include "tcp_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/strings.h"
#include "comms/setup/protocol_setup.h"
#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_state.h"

namespace qx::test {

namespace {

std::map<int16_t, int32_t> numbers;
std::map<int16_t, std::string> texts;
Recorder the_recorder;

int32_t read_number(int16_t id, int32_t default_value) {
    auto found = numbers.find(id);
    return found != numbers.end() ? found->second : default_value;
}

// A missing text returns kEnvNotFound and leaves the buffer untouched.
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    auto found = texts.find(id);
    if (found == texts.end()) return kEnvNotFound;
    max_strcpy(size, buffer, found->second.c_str());
    return 0;
}

int32_t write_number(int16_t id, int32_t value) {
    numbers[id] = value;
    return 0;
}

std::vector<int> open_sockets() {
    std::vector<int> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return sockets;
    int own = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        // atoi turns "." and ".." into 0, which would pass for descriptor 0, and the directory's
        // own descriptor exists only during this scan.
        if (entry->d_name[0] == '.' || fd == own) continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.push_back(fd);
    }
    ::closedir(dir);
    // readdir promises no order, and TearDown compares this list with the one from SetUp element
    // by element.
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

// Ends whatever a failed test left in the transport.
void force_clean_transport() {
    if (tcp_state.server) TCP_TerminateService();
    // Goes through all kTcpSlots rather than stopping at max_channels, so the cleanup does not
    // depend on that count being right.
    for (int32_t slot = 0; slot < kTcpSlots; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel != nullptr) TCP_TerminateChannel(channel->handle);
    }
    if (tcp_state.listen_fd >= 0) {
        // The wake-ups go before the close, because the kernel may give the same descriptor number
        // to the next socket opened.
        clear_wakeup(tcp_state.listen_fd, 1, 1);
        set_exception_wakeup(tcp_state.listen_fd, 0);
        ::close(tcp_state.listen_fd);
        tcp_state.listen_fd = -1;
    }
    tcp_state.server = 0;
    tcp_state.access_cnt = 0;
    // TCP_TerminateService leaves the closed listener's descriptor as the highest.
    tcp_state.max_port = -1;
    // Puts back the defaults so that a limit or fork callback set by one test, such as
    // TCP_Initialize(2, test_fork), does not reach the next.
    tcp_state.max_channels_per_process = kTcpDefaultChannelsPerProcess;
    tcp_state.fork_callback = nullptr;
    tcp_state.can_fork = 0;
    tcp_state.engine = 0;
    tcp_state.max_message = kTcpDefaultMaxMessage;
    tcp_state.per_peer = kTcpDefaultPerPeer;
}

HostCallScript the_script;

// A negative only_socket applies the script to every socket.
bool scripted(int socket) {
    return the_script.only_socket < 0 || the_script.only_socket == socket;
}

// A scripted error for the next write, or 0 (a 0 in the script lets one write through).
int next_write_error(int socket) {
    // Writes on other sockets leave the list alone. With write_errors {0, EAGAIN}, the first
    // matching write goes through, the second fails with EAGAIN, and later ones pass because the
    // list is empty.
    if (!scripted(socket) || the_script.write_errors.empty()) return 0;
    int error = the_script.write_errors.front();
    the_script.write_errors.erase(the_script.write_errors.begin());
    return error;
}

// A write_cap of 0 means no cap; with a cap of 100, a write of 250 bytes is offered to the kernel
// as 100.
size_t capped(int socket, size_t length) {
    if (!scripted(socket) || the_script.write_cap == 0) return length;
    return std::min(length, the_script.write_cap);
}

ssize_t script_send(int socket, const void* data, size_t length, int flags) {
    ssize_t result;
    if (int error = next_write_error(socket)) {
        errno = error;
        result = -1;
    } else {
        result = ::send(socket, data, capped(socket, length), flags);
    }
    // Logging may allocate and so change errno, which the caller reads after a failure. The log
    // keeps the length asked for, not the capped one; the result shows what was really written.
    int saved = errno;
    the_script.calls.push_back({'s', socket, length, 1, result});
    errno = saved;
    return result;
}

ssize_t script_sendmsg(int socket, const struct msghdr* message, int flags) {
    size_t total = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) total += message->msg_iov[i].iov_len;
    ssize_t result;
    if (int error = next_write_error(socket)) {
        errno = error;
        // The cap counts across the pieces: with a cap of 6 and pieces of 4 and 10 bytes, the
        // total is 14, and the send carries the whole first piece and 2 bytes of the second.
        result = -1;
    } else if (capped(socket, total) < total) {
        // A capped gathering write: the first bytes of the pieces, as one send.
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < message->msg_iovlen; ++i) {
            auto* base = static_cast<const uint8_t*>(message->msg_iov[i].iov_base);
            joined.insert(joined.end(), base, base + message->msg_iov[i].iov_len);
        }
        result = ::send(socket, joined.data(), capped(socket, total), flags);
    } else {
        result = ::sendmsg(socket, message, flags);
    }
    int saved = errno;
    the_script.calls.push_back({'m', socket, total, static_cast<int>(message->msg_iovlen), result});
    errno = saved;
    return result;
}

// Reads are only logged; scripted errors and the cap apply to writes alone.
ssize_t script_recv(int socket, void* buffer, size_t length, int flags) {
    ssize_t result = ::recv(socket, buffer, length, flags);
    int saved = errno;
    the_script.calls.push_back({'r', socket, length, 1, result});
    errno = saved;
    return result;
}

}  // namespace

// The installed functions work on the_script, not on the object this is called on, so a test
// should fill in the one from host_call_script().
void HostCallScript::install() {
    SocketCallServices calls{};
    calls.send = script_send;
    calls.sendmsg = script_sendmsg;
    calls.recv = script_recv;
    register_socket_calls(calls);
}

std::vector<HostCallScript::Call> HostCallScript::writes() const {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.kind != 'r') found.push_back(call);
    }
    return found;
}

std::vector<HostCallScript::Call> HostCallScript::reads(int socket) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.kind == 'r' && call.socket == socket) found.push_back(call);
    }
    return found;
}

// SetUp assigns a fresh value to this same object, so the reference stays valid while errors, cap
// and log are reset.
HostCallScript& host_call_script() {
    return the_script;
}

void set_number_setting(int16_t id, int32_t value) {
    numbers[id] = value;
}

void set_text_setting(int16_t id, const std::string& value) {
    texts[id] = value;
}

void clear_settings() {
    numbers.clear();
    texts.clear();
}

// The transport calls this as a plain function without an object, hence the shared recorder.
void Recorder::complete(uint32_t channel, CallerValue user, int32_t length, int32_t status) {
    the_recorder.calls.push_back({channel, user, length, status});
}

// Failed accepts are not recorded, so the size of accepted counts successes only.
void Recorder::accept(uint32_t channel, CallerValue, void*, int32_t status) {
    if (status == 0) the_recorder.accepted.push_back(channel);
}

Recorder& recorder() {
    return the_recorder;
}

// Returns once the kernel has completed the connection, which can be before the transport accepts
// it. The caller owns the socket; on failure it is closed here and -1 comes back.
int raw_connect(int port, const char* address) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket, reinterpret_cast<struct sockaddr*>(&where), sizeof where) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Blocks when the socket buffers are full and does not run the transport meanwhile, so a large
// body needs a non-blocking send between passes instead. An error ends it silently, and
// MSG_NOSIGNAL turns a closed peer into such an error rather than a SIGPIPE.
void raw_send(int socket, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// The header word is independent of the body's size, so a test can send a header that does not
// match. A word of 100 with 100 body bytes gives 104 bytes, the word first in big-endian order.
std::vector<uint8_t> frame(uint32_t word, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(4 + body.size());
    store_be32(bytes.data(), word);
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

namespace {

// Reads what arrives until `done` or the deadline, polling the transport meanwhile.
std::vector<uint8_t> read_until(int socket, size_t n, int milliseconds, bool* closed) {
    std::vector<uint8_t> bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (closed != nullptr) *closed = false;
    while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
        TCP_PollService();
        struct pollfd wait = {socket, POLLIN, 0};
        if (::poll(&wait, 1, 2) <= 0) continue;
        uint8_t buffer[65536];
        // Never asks for more than is still missing, so bytes after the first n stay in the socket
        // for the next read.
        size_t want = std::min(sizeof buffer, n - bytes.size());
        ssize_t got = ::recv(socket, buffer, want, MSG_DONTWAIT);
        // A reset or other hard error counts as closed, just like an orderly end of stream.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            if (closed != nullptr) *closed = true;
            break;
        }
        if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

}  // namespace

// Gives up after 5 seconds or when the connection closes, so the result may be shorter than n.
std::vector<uint8_t> read_exact(int socket, size_t n) {
    return read_until(socket, n, 5000, nullptr);
}

// SIZE_MAX is never reached, so this collects for the whole time unless the connection closes
// first.
std::vector<uint8_t> read_for(int socket, int milliseconds) {
    return read_until(socket, SIZE_MAX, milliseconds, nullptr);
}

// Data arriving before the end is read and dropped; false means the connection was still open
// after 2 seconds.
bool reads_end_of_file(int socket) {
    bool closed = false;
    read_until(socket, SIZE_MAX, 2000, &closed);
    return closed;
}

void TcpTest::SetUp() {
    NetTest::SetUp();
    sockets_before_ = open_sockets();
    max_fh_before_ = get_max_fh();
    the_recorder = Recorder{};
    the_script = HostCallScript{};
    clear_settings();
    register_settings_access(SettingsAccessServices{read_number, read_text, write_number});
    force_clean_transport();
}

void TcpTest::TearDown() {
    for (int socket : raw_) ::close(socket);
    raw_.clear();
    // These checks come before force_clean_transport(), which would wipe out the very state they
    // look at.
    EXPECT_FALSE(tcp_state.server) << "the service is left published";
    EXPECT_EQ(tcp_state.num_channels, 0) << "a channel is left";
    EXPECT_EQ(tcp_state.listen_fd, -1) << "a listener is left";
    EXPECT_EQ(tcp_state.access_cnt, 0);
    force_clean_transport();
    NetTest::TearDown();
    EXPECT_EQ(open_sockets(), sockets_before_) << "a socket is left open";
    EXPECT_EQ(get_max_fh(), max_fh_before_) << "a wake-up registration is left";
    unregister_settings_access();
    clear_settings();
}

int TcpTest::publish(int32_t channels_per_process) {
    TCP_Initialize(channels_per_process, nullptr);
    // Another process can take the port between free_port() and the publish, so a failure is
    // retried with a new port, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        port_text_ = std::to_string(port_);
        if (TCP_PublishService(0, port_text_.c_str(), "Quarlinde", Recorder::accept) == 0) {
            return port_;
        }
    }
    ADD_FAILURE() << "could not publish on a free port";
    return -1;
}

bool TcpTest::poll_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Only an idle pass sleeps; while passes report work, the next follows at once. The
        // condition is tested before the first pass, so one that already holds runs none.
        if (TCP_PollService() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int TcpTest::accepted_client(uint32_t* channel) {
    size_t before = the_recorder.accepted.size();
    int socket = raw_connect(port_);
    if (socket < 0) return -1;
    // Stored before the wait, so that TearDown closes the socket even when no accept comes.
    raw_.push_back(socket);
    // Any new accept ends the wait and the newest handle is taken, so no other connection should
    // be pending. On failure *channel is not written.
    if (!poll_until([&] { return the_recorder.accepted.size() > before; })) return -1;
    *channel = the_recorder.accepted.back();
    return socket;
}

pid_t fork_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        // The child leaves through _exit, so it does not run the parent's exit handlers or go on
        // with the remaining tests. Only the low 8 bits of the status reach the parent.
        int status = body();
        ::_exit(status);
    }
    return child;
}

// Polls every 5 ms for up to 60 seconds, then kills and reaps a child that hangs. A result of -1
// covers the timeout, a failed wait and a child ended by a signal.
int wait_child(pid_t child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qx::test
