// Fixture of the process layer's tests: a fake query layer behind the server bridges
// (requests without pointers, a table cache with use counts, a fake Selection that
// replays a script of rows and codes and advances a manual clock), a recording
// network (replies and queued connection statements), and checks at the end: no
// process left, table uses balanced, the heap back at its baseline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {

// One step of the fake Selection: a row of `length` bytes (filled with `fill`), or a
// code (-12892, -12890, -12893, an error); `ticks` advance the clock before it.
struct ScriptStep {
    ResultCode code;
    int32_t length;
    uint32_t ticks;
};

struct SentAnswer {
    uint32_t connection;
    uint32_t handle;
    std::vector<uint8_t> bytes;
    uint32_t clock;  // the manual clock when it left
};

struct FakeQuery {
    Selection top{};
    std::vector<ScriptStep> script;
    size_t next_step = 0;
    int32_t tables = 1;              // base tables of the query
    uint8_t lock_modes = 0;          // of every table entry
    int open_uses = 0;               // table uses not yet released
    int selections_closed = 0;
    std::vector<ResultCode> step_results;  // INSERT, UPDATE, DELETE, DROP_INDEX: per call,
                                           // the last one repeating
    size_t step_calls = 0;
    int open_waits = 0;              // opens that answer -12890 first
    std::map<uint32_t, uint32_t> users;        // connection -> user transaction
    uint32_t request_object = 100;             // the table a request names
    std::map<uint32_t, uint32_t> sets;         // table object id -> data set id
    bool note_changes = false;                 // DML steps mark their table's set changed
    bool complete_sends = true;      // reply completions run at once
    ResultCode send_status = 0;
    std::vector<SentAnswer> sent;
    std::vector<std::pair<uint32_t, int>> queued;  // (connection, code)
    std::vector<ServerProcess*> buffers;           // Update_Connection_Query_Buffer
    int receives = 0;
    int restarts = 0;
};

extern FakeQuery* fake;

// The fake requests: the table a request names and its lock modes, taken from the
// fake query when the request is made.
inline constexpr size_t kFakeTableField = 64;
inline constexpr size_t kFakeLockModesField = 68;
inline constexpr uint32_t kFakeRequestLength = 72;
extern uint32_t process_clock;

// The fake query layer and recording network behind the server bridges, with the
// process layer installed; removal checks that nothing is left.
void install_fake_query(FakeQuery* query);
void remove_fake_query(FakeQuery* query);

// A process of connection `connection` with a request of that code in its area.
ServerProcess* make_request_process(uint8_t code, uint32_t connection);
// Starts the request in the state given, the client waiting, queued.
void start_request(ServerProcess* process, int16_t state);
// Runs the run queue until empty: one letter per step for the state before it
// ("C"ollect, "O"pen, "P"rep, "G"et locks, "D"o, "R"eset, "K"ill, "E"nd, "X" drop,
// "L"oad, "-" empty).
std::string run_queue();
void kill_every_process();

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A process of connection `connection` with a request of that code in its area.
    ServerProcess* make_process(uint8_t code, uint32_t connection = 1) {
        return make_request_process(code, connection);
    }
    void start(ServerProcess* process, int16_t state = kStateCollectTables) {
        start_request(process, state);
    }
    std::string run() { return run_queue(); }
    void kill_all() { kill_every_process(); }

    CountingHeap heap_;
    FakeQuery query_;
    size_t heap_baseline_ = 0;
};

// Little-endian readers of a sent answer.
uint32_t word(const SentAnswer& answer, size_t offset);
uint16_t half(const SentAnswer& answer, size_t offset);

}  // namespace qx::test
