// Fixture of the kuv tests: real kuv processes in a temporary installation, an echo
// service in a forked child (on GEN index 2, or on TCP, or published as the data
// server publishes "tcp" with item 233), and raw TCP clients that speak the frames.
// Teardown stops every process the test started and removes the test's space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/kuv/echo_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_install.h"

namespace qx::test {

// What one direct run of kuv produced.
struct KuvRun {
    int exit_code = -1;        // -1 when it did not exit normally
    std::string status_bytes;  // what it wrote on the status pipe
    std::string out;
    std::string err;
};

// A frame read from a raw client.
struct Frame {
    bool out_of_band = false;
    std::vector<uint8_t> body;
};


class KuvTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs kuv with argv (argument 0 included); "{fd}" in an argument is replaced by
    // the status pipe's write end. Waits for its end.
    KuvRun run_kuv(const std::vector<std::string>& argv);
    // Starts kuv directly with a status pipe (and an extra inherited descriptor when
    // leak_fd >= 0); waits for the status word. The pid; the status in *status.
    pid_t spawn_kuv(const std::string& service, long publish, int16_t* status, int leak_fd = -1);
    // Starts kuv in publish mode through the launcher; asserts status 0.
    pid_t launch_publisher(const std::string& service);

    // Forks the echo child and waits until it has published `service`.
    pid_t start_echo(const std::string& service, EchoOn on);
    // Ends the echo child in order (it withdraws its service); its exit code.
    int stop_echo();

    // Waits for a child's end: its exit code, -1 for a signal, -2 for a time-out.
    static int wait_exit(pid_t pid, int limit_ms = 30000);
    // Kills and reaps every process started here (stops the echo child first).
    void stop_all();

    // The text of a file relative to the working folder.
    std::string log_text(const std::string& relative) const;
    // The item-233 echo child's next relay pid (a kuv it started again), 0 after
    // limit_ms.
    pid_t next_relay(int limit_ms = 10000);

    // The ticker that a service's first start launches is checked after a short wait.
    ShortStartWaits short_waits_;
    std::string port_name_;  // a numeric service name: its port
    int port_ = 0;
    std::vector<pid_t> started_;
    pid_t echo_ = -1;
    int echo_control_ = -1;
    int echo_ready_ = -1;
    pid_t relay_ = 0;  // the item-233 echo child's kuv
};

// Raw loopback clients.
int raw_connect(int port);
bool send_frame(int socket, const std::vector<uint8_t>& body, bool out_of_band = false);
// The next data or out-of-band frame (keep-alives skipped); false at the end of the
// connection (end of file, a terminate frame) or after limit_ms.
bool read_frame(int socket, Frame* frame, int limit_ms = 20000);
// True when the peer ends the connection within limit_ms.
bool sees_end(int socket, int limit_ms = 5000);
std::vector<uint8_t> pattern(size_t n, uint32_t seed);

// Ends the installation's ticker; removes the installation's resource space (segment
// and semaphores).
void stop_ticker();
void remove_space(const std::string& home);

// Milliseconds of the monotonic clock; waits for a condition.
int64_t monotonic_ms();
bool wait_until(const std::function<bool()>& condition, int limit_ms = 10000);

}  // namespace qx::test
