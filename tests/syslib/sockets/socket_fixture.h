// Socket class tests: sessions of the call-level API with the library installed, run
// side by side (each turn one _CLGetItem without waiting), so that one session can
// listen while another connects; and a plain loopback peer of the test for the cases
// where the other side must send chosen bytes or read what came.
#pragma once

#include <string>
#include <vector>

#include "tests/syslib/library_fixture.h"

namespace qx::test {

// One session's run: its items so far, and how it ended.
struct SessionRun {
    int32_t handle = 0;
    std::vector<std::string> items;
    bool ended = false;
    int32_t final = 0;
    ApiError error;
};

class SocketTest : public LibraryTest {
  protected:
    // A session running the text (not yet stepped).
    SessionRun start(const std::string& text);
    // One turn of the session; true once it has ended.
    bool turn(SessionRun& run);
    // Turns of the session for a while (so that it takes what came and waits again).
    void settle(SessionRun& run, int ms);
    // Turns of every session until all have ended or the limit passed; true when all
    // ended.
    bool run_all(std::vector<SessionRun*> runs, int limit_ms = 20000);
    // A text run alone to its end: its items, then "!code" when it failed.
    std::vector<std::string> run_alone(const std::string& text);
    static std::vector<std::string> outcome(const SessionRun& run);
};

// A loopback peer of the test: a listener on a free port, or a client connection.
class PlainPeer {
  public:
    PlainPeer() = default;
    ~PlainPeer();
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    // Listens on a free loopback port; the port.
    int listen();
    // Accepts the one connection, waiting at most the limit; true when one came.
    bool accept(int limit_ms = 10000);
    // Connects to the loopback port; true when connected.
    bool connect(int port);
    bool send(const std::string& bytes);
    // Reads until n bytes came, the peer closed, or the limit passed.
    std::string receive(size_t n, int limit_ms = 10000);
    void close_connection();

  private:
    int listener_ = -1;
    int connection_ = -1;
};

}  // namespace qx::test
