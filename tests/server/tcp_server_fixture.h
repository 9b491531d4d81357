// Fixture of the tests of the data server's clients over TCP: the server of
// DataServerTest with the "tcp" transport alone (no "ipc", no "adm"), published under
// the number of a port that was free a moment ago, so that its service name is its
// port. Clients are raw loopback sockets speaking the frames themselves; the test
// runs the server's passes while it waits for them. The transaction manager does not
// run: a LOGIN is answered with the error of its transaction, and a test that needs a
// logged-in client marks the connection's record as a successful LOGIN does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "server/connections/connection_info.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {

// What a client reads when the server takes it: the generic layer's acceptance word
// and the ready record, each in its frame.
inline const std::vector<uint8_t> kAcceptedAndReady = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0,
                                                       0, 8, 0, 0, 0, 0, 0, 0, 0, 0};

class TcpServerTest : public DataServerTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A raw loopback client of the server, its connect under way (non-blocking); -1
    // when no socket could be made. Closed at the end of the test unless closed first.
    int connect_raw();
    void close_raw(int socket);
    // Runs service passes until `done` holds or `ms` milliseconds pass.
    static bool serve_until(const std::function<bool()>& done, int ms = 5000);
    // Reads n bytes from the client, serving meanwhile: fewer when the peer closes or
    // `ms` pass.
    static std::vector<uint8_t> read_serving(int socket, size_t n, int ms = 5000);
    // True when the client reads end of file within `ms`, after any bytes still unread.
    static bool reads_end_of_file(int socket, int ms = 5000);
    // Sends the request image (transport reserve included) as a client frames it.
    static void send_request(int socket, const std::vector<uint8_t>& image);
    // Reads one answer frame and gives its 32-bit error word (primary in the low
    // half); 0xFFFFFFFF when no whole answer came.
    static uint32_t answer_error(int socket);
    // The records of client connections the server holds (attached to a slot), in
    // index order with their slots.
    static std::vector<ServerConnectionInfo*> client_records(std::vector<int32_t>* slots = nullptr);
    // A "mem" client of the server, its passes serving the connect; 0 when refused.
    int32_t open_local_client();
    // Serves until the server holds no client connection and no process.
    static bool serve_until_no_clients(int ms = 5000);

    int port_ = 0;
    std::vector<int> raw_;
};

}  // namespace qx::test
