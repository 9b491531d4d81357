// Fixture of the control-layer tests: a temporary installation with the server's
// environment file, a scripted client layer and a scripted data server through their
// registration points, a manual clock and recorded sleeps. Teardown ends the control
// layer and restores every registration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/control/control_message.h"
#include "server/hooks/data_server_entries.h"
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

struct ScriptedServer {
    std::vector<std::string> calls;
    Result32 init_result = 0;
    int32_t cold_start = 0;
    std::deque<uint32_t> flags;      // reported by successive passes
    int32_t work = 0;                // work of each pass
    int32_t drop_done_after = 0;     // passes of level 22 before the drop is done
    int32_t stop_done_after = 0;     // passes of level 20 before the manager stopped
    int32_t crash_error = 0;         // crash error of the transaction manager
    int32_t memory[kProbeWords] = {};
    std::deque<std::pair<int32_t, int32_t>> cache;  // hits, misses per probe 6
    int32_t idle_result = 0;
    int32_t routines_result = 0;
    std::vector<uint32_t> budgets;   // budgets offered to the periodic routines
    uint32_t slice = 100;
    uint32_t busy = 0;
    uint32_t heap_used = 0;
    std::string name = "qxds";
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
    ScriptedServer server;
    std::vector<uint32_t> sleeps;
};

// Items of the server's environment file (qxds.env), read and written as the data
// server's program kind; the current kind is kept.
void write_env_item(int16_t id, const std::string& text);
std::string read_env_item(int16_t id);

std::string texts_of(const std::vector<Msg>& messages, int16_t code);
bool has_text(const std::vector<Msg>& messages, int16_t code, const std::string& text);

}  // namespace qx::test
