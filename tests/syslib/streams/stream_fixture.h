// Loopback pairs for the stream layer tests: a plain blocking socket on one side, a
// stream channel on the other, and recorders of completions.
#pragma once

#include <cstdint>
#include <vector>

#include "syslib/streams/stream_layer.h"

namespace qx::syslib::test {

struct Completion {
    StreamChannel* channel;
    void* user;
    int32_t length;
    int32_t status;
};

// Completions recorded by record_completion, with the user data pointing at one.
struct Recorder {
    std::vector<Completion> calls;
};
void record_completion(StreamChannel* channel, void* user, int32_t length, int32_t status);

// A blocking listener on 127.0.0.1 at a fresh port.
struct PlainListener {
    int socket = -1;
    int port = 0;
    PlainListener();
    ~PlainListener();
    int accept_one() const;  // blocking
};

// A stream channel connected to a plain socket.
struct LoopbackPair {
    StreamChannel* channel = nullptr;
    int peer = -1;
    LoopbackPair();
    ~LoopbackPair();
};

// The port of a listening stream channel.
int local_port_of(const StreamChannel* channel);
// A blocking client socket connected to 127.0.0.1:port.
int plain_connect(int port);
// Polls until `done` holds or the limit (ms) passes; the number of passes.
template <typename Done>
int poll_until(Done done, int limit_ms = 5000);
void sleep_ms(int ms);
// Every channel still in the table terminated (the fixtures' clean-up).
void terminate_all_channels();

template <typename Done>
int poll_until(Done done, int limit_ms) {
    int passes = 0;
    for (int spent = 0; !done() && spent < limit_ms * 10; ++spent) {
        STRM_PollService();
        ++passes;
        if (!done()) sleep_ms(0);
    }
    return passes;
}

}  // namespace qx::syslib::test
