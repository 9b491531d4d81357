/*
 * Plays the server side of a mail dialogue from a fixed list of steps, so a test decides which
 * bytes come back and in what pieces. The constructor opens the listener and starts a thread,
 * where run() takes one connection and works through the steps. That thread and the test share
 * reads_, guarded by mutex_, and the atomic done_. A test that wants the complete record calls
 * finished() before reads().
 */
#include "tests/syslib/mail/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace qx::syslib::test {

PeerStep send_chunks(std::vector<std::string> chunks) {
    return {PeerStep::Send, std::move(chunks)};
}
PeerStep send_text(const std::string& text) {
    return {PeerStep::Send, {text}};
}
PeerStep read_line() {
    return {PeerStep::ReadLine, {}};
}
PeerStep read_message() {
    return {PeerStep::ReadMessage, {}};
}
PeerStep close_peer() {
    return {PeerStep::Close, {}};
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> steps) : steps_(std::move(steps)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // The address was bound with port 0, so the kernel chose a free port, and getsockname() tells
    // which.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the port are set. The thread is also the last member
    // declared, so everything run() uses is already constructed.
    thread_ = std::thread([this] { run(); });
}

// The shutdown wakes a run() that still waits for a connection, so the join need not last the full
// 10 s. The descriptor is closed after the join, when the thread can no longer use it.
ScriptedPeer::~ScriptedPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::string ScriptedPeer::server() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ScriptedPeer::reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

bool ScriptedPeer::finished() {
    for (int i = 0; i < 1000 && !done_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done_;
}

namespace {

// Reads one byte through a buffer of what came, waiting at most 10 s for more;
// false at the end or on a timeout.
struct ByteReader {
    int socket;
    char buffer[65536];
    ssize_t have = 0;
    ssize_t at = 0;
    bool read(char* c) {
        // The buffer is used up, so wait for more. On an end or error `have` goes back to 0, which
        // keeps it equal to `at` and the buffer empty.
        if (at == have) {
            struct pollfd wait = {socket, POLLIN, 0};
            if (::poll(&wait, 1, 10000) <= 0) return false;
            have = ::recv(socket, buffer, sizeof buffer, 0);
            at = 0;
            if (have <= 0) {
                have = 0;
                return false;
            }
        }
        *c = buffer[at++];
        return true;
    }
};

}  // namespace

void ScriptedPeer::run() {
    struct pollfd wait = {listener_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) <= 0) {
        done_ = true;
        return;
    }
    const int socket = ::accept(listener_, nullptr, nullptr);
    if (socket < 0) {
        done_ = true;
        return;
    }
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One reader serves the whole script, because a single recv may bring bytes that belong to a
    // later read step. It lives on the heap to keep its 64 KB buffer off the thread's stack.
    auto reader = std::make_unique<ByteReader>();
    reader->socket = socket;
    for (size_t s = 0; s < steps_.size(); ++s) {
        const PeerStep& step = steps_[s];
        if (step.kind == PeerStep::Close) break;
        if (step.kind == PeerStep::Send) {
            // The pause keeps a chunk from meeting the next one in a read; before a read
            // of this peer nothing follows until the other side answers.
            const bool read_next = s + 1 < steps_.size() && (steps_[s + 1].kind == PeerStep::ReadLine ||
                                                             steps_[s + 1].kind == PeerStep::ReadMessage);
            for (size_t c = 0; c < step.chunks.size(); ++c) {
                const std::string& chunk = step.chunks[c];
                (void)!::send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                // Two chunks followed by a read step give one pause, after the first chunk;
                // followed by another send or by the end, they give two.
                if (c + 1 < step.chunks.size() || !read_next) std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            continue;
        }
        std::string text;
        char c;
        bool ok = true;
        while ((ok = reader->read(&c))) {
            text.push_back(c);
            if (step.kind == PeerStep::ReadLine && c == '\n') break;
            if (step.kind == PeerStep::ReadMessage && text.size() >= 5 &&
                text.compare(text.size() - 5, 5, "\r\n.\r\n") == 0) {
                break;
            }
        }
        {
            // Text cut short by a timeout or a closed connection is recorded too, even when empty,
            // and then the script ends.
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(text);
        }
        if (!ok) break;
    }
    ::close(socket);
    // Set after the close, so once finished() returns true the record is complete and the
    // connection is closed.
    done_ = true;
}

}  // namespace qx::syslib::test
