// Fixture of the connection tests: the server's side of communications over "mem",
// with clients in the same process, and the checks every test must end with: no
// record, connection, protocol or queued entry left.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/base/result_code.h"
#include "comms/hooks/data_server_net.h"
#include "comms/setup/transport_set.h"
#include "query/process/server_process.h"
#include "server/connections/server_com.h"
#include "tests/support/temp_install.h"

namespace qx::test {

class ConnectionTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the network layer until the condition holds.
    static bool serve_until(const std::function<bool()>& done, int passes = 2000);
    // A client of the server over "mem", opened without waiting.
    struct Client {
        int32_t index = 0;
        int opened = 0;
        Result32 status = 0;
    };
    static Result32 open_async(Client* client);
    // What a dispatcher does with an INIT_CONNECTION, without a process: a statement
    // area for the connection and its first receive.
    struct Area {
        std::unique_ptr<ServerProcess> process = std::make_unique<ServerProcess>();
        StatementEntry* entry = nullptr;  // the connection's
        int32_t slot = 0;
    };
    // Opens a client, takes its INIT_CONNECTION and gives the slot an area; the client's
    // index, 0 when refused (the code in *refused).
    int32_t connect(Area** area = nullptr, Result32* refused = nullptr);
    // The server's slots that carry a record, in index order.
    static std::vector<int32_t> attached_slots();
    // Takes every queued entry: (connection, kind) pairs.
    struct Taken {
        int32_t connection;
        uint8_t kind;
        StatementEntry* entry;
    };
    static std::vector<Taken> take_queue();

    std::deque<Client> clients_;
    std::deque<Area> areas_;

  private:
    uint8_t saved_app_type_ = 0;
    ScopedTransportSet transports_;
    ScopedDataServerNet server_net_;
};

}  // namespace qx::test
