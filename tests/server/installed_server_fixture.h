// The data server as its clients meet it: the real server with its connections over
// "mem" and over TCP (the "tcp" transport beside "mem", on a port the kernel gave free
// a moment ago, whose number is the server's name, so that parallel runs never share
// one), the real transaction system, the installation with its first databases (the
// Master and the model, made by the bootstrap in a committed transaction), and every
// registration install_data_server makes; clients log in with real LOGINs. The
// statements of later issues run over it; until OPEN DATABASE is served a database is
// opened on a client's server process by the fixture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"
#include "datadic/connections/dictionary_send.h"
#include "datadic/memory/dictionary_services.h"
#include "isam/blobs/table_description.h"
#include "datadic/catalogue/catalogue.h"
#include "tests/server/dispatch_fixture.h"
#include "tests/support/connect_packet.h"
#include "trans/hooks/dictionary_access.h"

namespace qx::test {

// The body of CREATE USER / ALTER USER items as a client lays them out.
struct UserEntry {
    std::string login;
    std::string user_name;
    std::string password;
    int32_t abort_time = 0;
    bool change_name = false;
    bool change_password = false;
    bool change_abort = false;
};

// A request of CREATE USER (48) or ALTER USER (49) in the database.
std::vector<uint8_t> user_request(uint8_t code, int32_t database, const std::vector<UserEntry>& entries);

class InstalledServerTest : public DispatchTest {
  protected:
    void before_open() override;
    void SetUp() override;
    void TearDown() override;

    // A client over TCP (index 0 when refused).
    TestClient& connect_tcp();
    // Sends the LOGIN; true when it was answered.
    static bool login(TestClient& client, const ConnectOptions& options);
    // A "mem" client logged in as "system" with this run's password, the Master open
    // on its server process.
    TestClient& system_client();
    // The level of the ConnectReply that is the client's last answer.
    static int16_t reply_level(const TestClient& c);
    // Checks that answer byte by byte: its length (128 without the character set),
    // result, format, type (21 for a negative result), level, the connection's number,
    // version 4039, the zero words, a login time, the brand, the server's name and no
    // character-set name.
    void expect_reply(const TestClient& c, Result32 result, int16_t level, bool charset = true);
    // The protocol log of the server so far.
    std::string protocol_log() const;

    int port_ = 0;

  private:
    ScopedNetBrand brand_keep_;
    ScopedDictionary dictionary_keep_;
    ScopedTableDescription descriptions_keep_;
    ScopedDictionaryByteOrder byte_order_keep_;
    ScopedDictionaryNet net_keep_;
};

}  // namespace qx::test
