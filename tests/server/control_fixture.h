// Fixture of the control-layer tests: a temporary installation with the server's
// environment file, a scripted client layer through its registration point, the real
// data server (its communications over "mem" alone: the transport seam adds no
// external transport and no "adm"), a manual clock and recorded sleeps. Teardown ends
// the control layer, closes the data server and restores every registration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "comms/setup/transport_set.h"
#include "server/control/control_message.h"
#include "server/core/service_report.h"
#include "server/hooks/builtin_library.h"
#include "server/hooks/client_layer.h"
#include "tests/support/temp_install.h"

namespace qx::test {

// Answers per call and a record of the calls ("CLInit user=... pw=..." and so on).
struct ScriptedClient {
    std::vector<std::string> calls;
    int32_t con_info = -8;
    int32_t version = 0x4027;
    int32_t init_result = 0;
    int32_t next_handle = 100;
    int32_t send_result = 0;
    int32_t exec_result = 0;
    int32_t send_item_result = 0;
    // CLState answers; -2 (done) once they run out.
    std::deque<int32_t> states;
    struct Item {
        int32_t result;
        int32_t type;
        std::string data;
        int32_t flags;
    };
    std::deque<Item> items;
    int32_t error_result = 0;
    int32_t error_code = 0;
    int32_t error_secondary = 0;
    std::string error_item;
    std::string error_position;
    std::string error_message;
    // Program texts containing this fail CLSend.
    std::string fail_send_containing;
    // The last error set when a program containing this text ends (-1 state).
    std::string fail_run_containing;
    std::string program;  // text sent since the last exec
    bool running_program_fails = false;
};

// What the data server's own records say, put in place by a test: a crash error of
// the transaction manager and the page cache's counters; the fixture puts them back.
struct ServerFigures {
    // tm_crash_error: the manager's crash error (0 none).
    static void set_crash_error(ResultCode code);
    // Adds hits and misses to the page cache's counters.
    static void count_cache(uint32_t hits, uint32_t misses);
};

struct Msg {
    int16_t code;
    int16_t origin;
    int32_t value;
    std::string text;
};

extern uint32_t manual_ticks;

class ControlTest : public TempInstallTest {
  public:
    TempInstall& installation() { return install_; }
    // The system heap refuses every request of at least this many bytes from now on
    // (the data server's block is one); the host's heap comes back at the end.
    static void refuse_blocks_from(size_t bytes);
    // The transports the data server's communications add: `add_external` fails with
    // this result (0: none added, as at the start).
    static void fail_external_transports(Result32 result);

    // Writes items of the server's environment file (qxds.env under the home).
    void write_items(const std::vector<std::pair<int16_t, std::string>>& items);
    std::string read_item(int16_t id);

  protected:
    void SetUp() override;
    void TearDown() override;

    // One GetControlMessage; the message (code 0 when none).
    Msg poll();
    // Polls until the predicate holds or n polls passed; the messages seen.
    template <typename Done>
    std::vector<Msg> run_until(Done done, int n = 2000) {
        std::vector<Msg> seen;
        for (int i = 0; i < n && !done(); ++i) {
            Msg m = poll();
            if (m.code != 0) seen.push_back(m);
        }
        return seen;
    }
    // Polls until a state message with value 0 or -1, or n polls; the messages.
    std::vector<Msg> run_to_end(int n = 2000);
    // Polls until the internal state is reached.
    std::vector<Msg> run_to_state(int32_t state, int n = 2000);
    // Undo levels in the order they were first reached while running.
    std::vector<int32_t> undo_trace;
    std::vector<int32_t> state_trace;

    ScriptedClient client;
    std::vector<uint32_t> sleeps;

  private:
    ScopedClientLayer client_layer_;
    ScopedBuiltinLibrary builtin_library_;
    ScopedTransportSet transports_;
    ResultCode saved_crash_error_ = 0;
    uint32_t saved_hits_ = 0;
    uint32_t saved_misses_ = 0;
};

// Items of the server's environment file (qxds.env), read and written as the data
// server's program kind; the current kind is kept.
void write_env_item(int16_t id, const std::string& text);
std::string read_env_item(int16_t id);

std::string texts_of(const std::vector<Msg>& messages, int16_t code);
bool has_text(const std::vector<Msg>& messages, int16_t code, const std::string& text);

}  // namespace qx::test
