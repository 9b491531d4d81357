// Fixture of the resource-space tests: every test runs in its own temporary
// installation, so its home, pipe folder, key file and space are its own. The program
// runs as the ticker kind (6, which never starts a ticker) unless a test says
// otherwise. Teardown drops every reference, removes the segment and set the test's
// key names (after a failure too), kills the tickers the test started and restores the
// signal dispositions, settings and hooks the tests change.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_install.h"

namespace qx::test {

// True when the test program runs in a private IPC namespace of its own.
bool in_private_ipc_namespace();

inline constexpr const char* kDefaultKeyFile = "QUARLINDE_SHARED_MEM.46.key";

class SpaceTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string pipe_folder() const { return install_.home() + "/procs"; }
    // The key its key file names, 0 when there is none.
    key_t key_of(const std::string& key_file = kDefaultKeyFile) const;
    // The segment of the key, -1 when there is none.
    int segment_of(key_t key) const;
    // Removes the segment of the key and the set it names.
    void remove_space(key_t key) const;
    // Writes items into "global.env" of the installation home.
    void write_global(const std::vector<std::pair<int16_t, std::string>>& items);
    // Attaches as the ticker kind, allowed to create; asserts success.
    void attach();
    uint8_t* base() const;

    // Starts the built tikm directly (no 3-second start check) and waits until it has
    // recorded itself at offset 36; its pid.
    pid_t start_ticker();
    // Remembers a ticker pid to kill at teardown.
    void track_ticker(pid_t pid) { tickers_.push_back(pid); }
    // The tikm processes running for this installation (found by their environment).
    std::vector<pid_t> tickers_of_this_home() const;

    // Runs body in a forked child that starts unattached, with a clean reference count.
    // Its exit code, -1 when it did not exit normally.
    int in_child(const std::function<int()>& body, bool as_nobody = false);

    // Captures the log file lines (level 1 and up to `level`).
    void capture_log(unsigned level = 4);
    std::string captured_log() const;

  private:
    std::vector<pid_t> tickers_;
    struct sigaction saved_actions_[7]{};
    uint8_t saved_type_ = 1;
    bool log_captured_ = false;
};

// Milliseconds of the monotonic clock.
int64_t monotonic_ms();
// Waits up to limit_ms for the condition; true when it held.
bool wait_until(const std::function<bool()>& condition, int limit_ms = 5000);

}  // namespace qx::test
