// Fixture of the process layer's tests: a fake query layer behind the server bridges
// (requests without pointers, a table cache with use counts, a fake Selection that
// replays a script of rows and codes and advances a manual clock), a recording
// network (replies and queued connection statements), and checks at the end: no
// process left, table uses balanced, the heap back at its baseline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
    uint32_t user_transaction = 255;
    bool complete_sends = true;      // reply completions run at once
    ResultCode send_status = 0;
    std::vector<SentAnswer> sent;
    std::vector<std::pair<uint32_t, int>> queued;  // (connection, code)
    std::vector<ServerProcess*> buffers;           // Update_Connection_Query_Buffer
    int receives = 0;
    int restarts = 0;
};

extern FakeQuery* fake;
extern uint32_t process_clock;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A process of connection `connection` with a request of that code in its area.
    ServerProcess* make_process(uint8_t code, uint32_t connection = 1);
    // Starts the request: COLLECT_TABLES (or the state given), the client waiting, queued.
    void start(ServerProcess* process, int16_t state = kStateCollectTables);
    // Runs the run queue until empty; returns the states seen, one letter per step
    // ("C"ollect, "O"pen, "P"rep, "G"et locks, "D"o, "R"eset, "K"ill, "E"nd, "X" drop,
    // "L"oad, "-" empty) before each step.
    std::string run();
    void kill_all();

    CountingHeap heap_;
    FakeQuery query_;
    size_t heap_baseline_ = 0;
};

// Little-endian readers of a sent answer.
uint32_t word(const SentAnswer& answer, size_t offset);
uint16_t half(const SentAnswer& answer, size_t offset);

}  // namespace qx::test
