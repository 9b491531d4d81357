// Fixture of the dispatch and end-to-end tests: the real data server (its heap, the
// transaction system, the process layer) with its connections over "mem", clients in
// the same process driven through the Net client API, and a fake dictionary and query
// layer in the server's bridge table. Every test ends with no ServerProcess, no
// connection record and no Net connection left.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {

// What the fake layers do and saw.
struct FakeLayers {
    int prepared = 0;                   // prep_any_process calls
    std::vector<int> dictionary_calls;  // codes the dictionary handled
    std::vector<int> admin_calls;       // codes the administrative statements handled
    int open_table_calls = 0;           // OPEN_TABLE requests
    uint32_t seen_length = 0;           // image length a handler saw (adjusted by 8)
    bool seen_own_transaction = false;  // a dictionary handler ran in a transaction of its own
    ResultCode dictionary_result = 0;   // what a dictionary statement returns
    ResultCode table_result = 0;        // what a request's table lookup returns
    Selection top{};                    // the fake Selection: `rows` rows of 16 bytes
    int rows = 0;                       // each row's bytes are its number
    int fetched = 0;
    int closed_selections = 0;
    int inserts = 0;
    int open_waits = 0;                 // table opens that answer -12890 (no wake-up follows)
    int32_t open_on_connections = 5;    // the database open on every connection (blobs)
    // Tables: a request names its table at byte 64 (default 300) with the set lock
    // modes at byte 68; a query reads `query_tables` tables from 300 on with
    // `query_modes`. The table cache hands out the data set of sets[object id].
    int16_t query_tables = 0;
    uint8_t query_modes = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sets;  // (table id, data set id)
    ResultCode update_result = 0;                     // UPDATE's step, which marks its set changed
    // Dictionary statements create and delete data set "h" (table 302) in their
    // transaction: their commit writes a record, so the answer waits for the log.
    bool log_change = false;
    uint32_t open_answer_length = 0;    // OPEN_DATABASE answers this many bytes (type 6)
    int32_t open_database = 9;          // the database id in that answer
    std::vector<uint32_t> closed;       // databases ds_update_isam closed
};
FakeLayers& fakes();

// One "mem" client; requests wait for their answer by running the server's passes.
struct TestClient {
    int32_t index = 0;
    int32_t server_slot = 0;  // the server's connection of this client
    int opened = 0;
    Result32 status = 0;
    int answered = 0;
    uint32_t answer_length = 0;
    std::vector<uint8_t> answer = std::vector<uint8_t>(66436);

    // Sends and serves until the answer came (false when it did not).
    bool request(std::vector<uint8_t> image);
    // Sends without waiting.
    Result32 send(std::vector<uint8_t>& image);
    // The primary code of the answer.
    int32_t error() const;
    uint8_t type() const;
    uint8_t rolled_back() const;
};

// A request image of `length` bytes (reserve included) with the code, corrected for
// sending after `fill` wrote its body.
std::vector<uint8_t> make_request(uint8_t code, uint8_t sub_code = 0, uint32_t length = 64,
                                  const std::function<void(uint8_t*)>& fill = nullptr);
std::vector<uint8_t> login_request(const char* user);

// Set lock modes of requests.
inline constexpr uint8_t kExclusiveSet = 5 << 4;
inline constexpr uint8_t kSharedSet = 3 << 4;
// A request on table 300 or 301 alone with the set lock modes, waiting without limit.
std::vector<uint8_t> table_request(uint8_t code, uint32_t table, uint8_t modes);
// A SELECT of pages of 1 KB waiting for locks without limit.
std::vector<uint8_t> waiting_select();
// BEGIN of a user transaction that waits for locks without limit.
void begin_waiting(TestClient& client);

class DispatchTest : public DataServerTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs service passes until the condition holds.
    static bool serve_until(const std::function<bool()>& done, int passes = 4000);
    // A connected client (0 index when refused).
    TestClient& connect();
    TestClient& logged_in_client();
    // The server's record of the newest client's connection.
    static int32_t live_processes();
    // The server's record of the n-th client connection (in slot order), or null.
    static ServerConnectionInfo* server_side(size_t n = 0);
    // The process that holds the client's statement area, or null.
    static ServerProcess* process_of(const TestClient& client);

    std::deque<TestClient> clients_;
    std::vector<std::vector<uint8_t>> sent_;  // requests kept while in flight
};

}  // namespace qx::test
