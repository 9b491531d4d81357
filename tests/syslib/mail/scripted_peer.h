// A scripted peer: a loopback listener in its own thread that accepts one connection
// and follows a script of steps (send chosen bytes in chosen chunks, read a line or a
// message, close), recording everything it read.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::syslib::test {

struct PeerStep {
    enum Kind { Send, ReadLine, ReadMessage, Close } kind;
    std::vector<std::string> chunks;  // Send: each goes out alone, with a pause between
};

PeerStep send_chunks(std::vector<std::string> chunks);
PeerStep send_text(const std::string& text);
PeerStep read_line();
PeerStep read_message();  // up to and including "\r\n.\r\n"
PeerStep close_peer();

class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<PeerStep> steps);
    ~ScriptedPeer();
    int port() const { return port_; }
    // "127.0.0.1:<port>": the server text of the mail clients.
    std::string server() const;
    // What the peer read: one entry per ReadLine (line end included) or ReadMessage.
    std::vector<std::string> reads();
    // Waits for the script to end (at most 10 s); true when it ended.
    bool finished();

private:
    void run();
    std::vector<PeerStep> steps_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> reads_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace qx::syslib::test
