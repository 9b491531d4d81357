// The test server loop over TCP in a forked child, for tests whose clients run in
// the test process (a process that has published on TCP cannot open client channels).
// The child is forked before the test process sets up any communications.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "test_server_loop.h"

namespace qx::test {

// What the child's slots did, reported when it stops.
struct ServerChildReport {
    int32_t slots = 0;
    int32_t requests[8] = {};
    int32_t cancels[8] = {};
    int32_t failures[8] = {};
};

class ServerChild {
  public:
    ~ServerChild();
    // Forks the child, which publishes the port's number as its name and posts the
    // external accepts; true once it is ready. `configure` runs in the child first.
    bool start(int port, int external,
               const std::function<void(TestServerLoop&)>& configure = nullptr);
    // Stops the child, once it has served what its clients sent, and collects its
    // report; false when it failed.
    bool stop(ServerChildReport* report);

  private:
    pid_t pid_ = -1;
    int control_ = -1;  // closing it tells the child to stop
    int report_ = -1;
};

}  // namespace qx::test
