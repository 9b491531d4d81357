// Fixture of the dispatch and end-to-end tests: the real data server (its heap, the
// transaction system with its log on device 1, the process layer, the query layer and
// the dictionary connections) with its connections over "mem", clients in the same
// process driven through the Net client API. The first databases (the Master and the
// model, on device 1) are made on request. What the server does not serve yet has a
// stand-in here: a client is logged in by marking its connection's record as a
// successful LOGIN does (tests of the LOGIN itself send it), and a database is opened
// on its process's dictionary connection as OPEN DATABASE will. Every test ends with no ServerProcess, no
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
#include "query/tree/tree_nodes.h"
#include "server/connections/connection_info.h"
#include "tests/server/data_server_fixture.h"
#include "tests/support/connect_packet.h"

namespace qx::test {

// One client: over "mem" through the Net client API, or over TCP as a raw socket of
// this process that speaks the "tcp" module's frames (a process that serves TCP cannot
// be its own TCP client through the module); requests wait for their answer by running
// the server's passes.
struct TestClient {
    int32_t index = 0;
    int tcp_socket = -1;      // a TCP client's socket
    bool tcp_closed = false;  // the server ended the TCP connection
    int32_t server_slot = 0;  // the server's connection of this client
    int opened = 0;
    Result32 status = 0;
    int answered = 0;
    uint32_t answer_length = 0;
    std::vector<uint8_t> answer = std::vector<uint8_t>(66436);
    // Runs when an answer arrives, before anything else the test does.
    std::function<void()> on_answer;

    // Sends and serves until the answer came (false when it did not).
    bool request(std::vector<uint8_t> image);
    // Sends without waiting.
    Result32 send(std::vector<uint8_t>& image);
    // The primary code of the answer.
    int32_t error() const;
    uint8_t type() const;
    uint8_t rolled_back() const;
};

// The TCP client's exchange: the request as a data frame, the next data frame as the
// answer (false when the server ended the connection or nothing came).
bool tcp_exchange(TestClient& client, std::vector<uint8_t>& image);
// Reads n bytes of the TCP client's socket, serving while it waits.
bool tcp_read(TestClient& client, uint8_t* out, size_t n, int passes);

// A request image of `length` bytes (reserve included) with the code, corrected for
// sending after `fill` wrote its body.
std::vector<uint8_t> make_request(uint8_t code, uint8_t sub_code = 0, uint32_t length = 64,
                                  const std::function<void(uint8_t*)>& fill = nullptr);
// This run's password of the built-in user "system" (mpw).
std::string builtin_password();
// A ConnectPacket (tests/support/connect_packet.h) of the login name and password.
std::vector<uint8_t> login_request(const char* user, const char* password = "", bool administrator = false);
// The image of the SELECT that `build` makes, as a client sends it: pages of
// `page_size` bytes, lock waits without limit, 60 s for the statement.
std::vector<uint8_t> select_request(const std::function<QueryHeader*()>& build, uint32_t page_size);
// SELECT DBID FROM SysTables of the model, in pages of two rows: a cursor.
std::vector<uint8_t> select_ids();
// A query over one table of a database, reading every row.
QueryHeader* over_table(int32_t database, int table, RelationNode* root);

class DispatchTest : public DataServerTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs before the server opens (settings, transports); server_name_ names it.
    virtual void before_open() {}
    // Whether SetUp starts the transaction manager itself (its log on device 1); a
    // fixture that leaves it to the server's restart says no.
    virtual bool start_manager() const { return true; }

    // Runs service passes until the condition holds.
    static bool serve_until(const std::function<bool()>& done, int passes = 4000);
    // A connected client (0 index when refused).
    TestClient& connect();
    // A connected client logged in as "alice".
    TestClient& logged_in_client();
    // Marks the client's connection logged in as `user`, as a successful LOGIN does.
    static void log_in(const TestClient& client, const char* user = "alice");
    // Runs `work` as the data server's current process, in a transaction of its own
    // that commits when the work succeeds, as a statement's process does.
    static Result32 as_server_statement(const std::function<Result32()>& work);
    // The Master and the model, made in a committed transaction.
    void make_first_databases();
    // Opens the database on the dictionary connection of the client's process, in a
    // committed transaction, as OPEN DATABASE will.
    static void open_database(const TestClient& client, const char* name, int32_t database);
    // A logged-in client with the model open on its process's dictionary connection.
    TestClient& client_with_the_model();
    // The set a statement locks a table of the model by (its data file's: the first
    // lock mode every scan asks), as the open-table cache opens it.
    static uint32_t object_set(int table);
    static int32_t live_processes();
    // The server's record of the n-th client connection (in slot order), or null.
    static ServerConnectionInfo* server_side(size_t n = 0);
    // The process that holds the client's statement area, or null.
    static ServerProcess* process_of(const TestClient& client);

    std::deque<TestClient> clients_;
    std::string server_name_ = "testsrv";
};

}  // namespace qx::test
