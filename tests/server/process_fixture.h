// Fixture of the process layer's tests: the process table on a counting system heap,
// the process layer's registrations, a manual clock, and a top Selection with scripted
// rows that a test gives a process as the query layer's preparation leaves it: a
// virtual-table scan whose rows come through the query layer's virtual-row service
// (which the data server does not serve yet). No network: the connections the
// processes name have no record, so answers are read in the process (its answer
// buffer) and no send completion follows them. Checks at the end: no process left,
// the heap back at its baseline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/process/virtual_table_scan.h"
#include "query/tree/tree_nodes.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {

// One step of the scripted rows: a row of `length` bytes (filled with 0x5A), or a code
// (-12892, -12890, -12893, an error); `ticks` advance the clock before it.
struct ScriptStep {
    ResultCode code;
    int32_t length;
    uint32_t ticks;
};

// A prepared query's records: the top Selection (kind 17) over the scripted rows.
struct ScriptedSelection {
    Selection top{};
    VirtualTableScan scan{};
    QueryTableSet set{};
    QueryHeader query{};
    std::vector<ScriptStep> script;
    size_t next_step = 0;
    int closes = 0;  // the scan's ends
};

extern uint32_t process_clock;

// A process of connection `connection` with a request of that code in its area.
ServerProcess* make_request_process(uint8_t code, uint32_t connection);
// Gives the process the records of a prepared query whose top Selection is `rows`'s.
void give_selection(ServerProcess* process, ScriptedSelection* rows);
// Starts the request in the state given, the client waiting, queued.
void start_request(ServerProcess* process, int16_t state);
// Runs the run queue until empty: one letter per step for the state before it
// ("C"ollect, "O"pen, "P"rep, "G"et locks, "D"o, "R"eset, "K"ill, "E"nd, "X" drop,
// "L"oad, "-" empty).
std::string run_queue();
// One step of the first process on the run queue; the process, or null when none.
ServerProcess* run_queue_step();
void kill_every_process();

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ServerProcess* make_process(uint8_t code, uint32_t connection = 1) {
        return make_request_process(code, connection);
    }
    void start(ServerProcess* process, int16_t state = kStateCollectTables) {
        start_request(process, state);
    }
    std::string run() { return run_queue(); }
    void kill_all() { kill_every_process(); }

    CountingHeap heap_;
    ScriptedSelection rows_;
    size_t heap_baseline_ = 0;
};

}  // namespace qx::test
