/*
 * Runs the installed data server inside the test process, reachable over "mem" and over TCP on a
 * free loopback port, and gives tests the clients and checks for logging in to it. The port is
 * chosen before the server opens, and its decimal text becomes the server name that the connect
 * replies must repeat. A client connects first, then logs in with a connect packet, and its answer
 * is checked against the server slot noted at connection time. Sockets are closed before the base
 * fixture shuts down, and the data server is uninstalled last.
 */
#include "tests/server/installed_server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "comms/connections/net_api.h"
#include "comms/setup/protocol_setup.h"
#include "comms/setup/transport_set.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/data_server_install.h"
#include "server/startup/server_environment.h"
#include "tests/support/free_port.h"

namespace qx::test {
namespace {

constexpr size_t kReplyLevel = 26;

int32_t no_admin() {
    return 0;
}

}  // namespace

// The body is a 12-byte head, with the database at 0 and the entry count at 8, followed by 84
// bytes per entry. Two entries thus take 12 + 168 = 180 bytes, the second starting at offset 96.
std::vector<uint8_t> user_request(uint8_t code, int32_t database, const std::vector<UserEntry>& entries) {
    const uint32_t length = static_cast<uint32_t>(statement_header::kBody + 12 + 84 * entries.size());
    return make_request(code, 0, length, [&](uint8_t* r) {
        uint8_t* body = r + statement_header::kBody;
        store_le32(body, static_cast<uint32_t>(database));
        store_le16(body + 8, static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* e = body + 12 + 84 * i;
            const UserEntry& u = entries[i];
            // At most 31 bytes go into the 32-byte field, so a long name never overwrites its last
            // byte.
            std::memcpy(e, u.login.data(), std::min<size_t>(u.login.size(), 31));
            e[32] = u.change_name;
            e[33] = u.change_password;
            e[34] = u.change_abort;
            std::memcpy(e + 36, u.user_name.data(), std::min<size_t>(u.user_name.size(), 31));
            store_le32(e + 68, static_cast<uint32_t>(u.abort_time));
            // The password field ends the entry (72 + 12 = 84), so a longer copy would run into
            // the next entry or past the request.
            std::memcpy(e + 72, u.password.data(), std::min<size_t>(u.password.size(), 12));
        }
    });
}

void InstalledServerTest::before_open() {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    server_name_ = std::to_string(port_);
    put(kItemServerName, server_name_);
    // "mem" and "tcp": no "ipc", no "adm".
    unregister_transport_set();
    register_transport_set({add_tcp_module, nullptr, no_admin, nullptr});
    install_data_server();
    ASSERT_EQ(reset_logging(install_.path("server.log").c_str(), kLogWarning), 1);
}

void InstalledServerTest::SetUp() {
    DispatchTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the manager would be started on a half-made fixture.
    if (HasFatalFailure()) return;
    if (start_manager()) make_first_databases();
}

void InstalledServerTest::TearDown() {
    for (TestClient& c : clients_) {
        if (c.tcp_socket >= 0) ::close(c.tcp_socket);
        // Marks the socket as closed, so that later cleanup does not close a descriptor number
        // that may have been reused.
        c.tcp_socket = -1;
    }
    DispatchTest::TearDown();
    uninstall_data_server();
}

TestClient& InstalledServerTest::connect_tcp() {
    TestClient& client = clients_.emplace_back();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0) ::close(s);
        ADD_FAILURE() << "no TCP connection to port " << port_;
        return client;
    }
    // Stored before the greeting is read, so TearDown closes the socket even if the greeting never
    // comes.
    client.tcp_socket = s;
    // The transport's acceptance word, then the Net layer's ready record.
    uint8_t greeting[20];
    if (!tcp_read(client, greeting, sizeof greeting, 100000)) {
        ADD_FAILURE() << "no acceptance and ready record";
        return client;
    }
    // The eight elements not listed are zero by the language's rules, so the comparison covers all
    // 20 bytes.
    const uint8_t expected[20] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 8};
    EXPECT_EQ(std::memcmp(greeting, expected, sizeof expected), 0);
    client.index = s;
    // The server's connection: the one whose process was made last.
    uint32_t newest = 0;
    // Serials 4, 7 and 5 would select the connection of 7. This holds only if no other client
    // connects in between.
    for (size_t n = 0; ServerConnectionInfo* info = server_side(n); ++n) {
        const ServerProcess* process = info->statement.process;
        if (process != nullptr && process->serial > newest) {
            newest = process->serial;
            client.server_slot = static_cast<int32_t>(process->connection);
        }
    }
    return client;
}

void InstalledServerTest::expect_reply(const TestClient& c, Result32 result, int16_t level, bool charset) {
    const uint8_t* a = c.answer.data();
    EXPECT_EQ(c.answer_length, charset ? 192u : 128u);
    EXPECT_EQ(static_cast<Result32>(load_le32(a + connect_reply::kResult)), result);
    EXPECT_EQ(a[connect_reply::kFormat], 1);
    // A refusal is expected as type 21, any other result as type 3.
    EXPECT_EQ(a[connect_reply::kType], result_failed(result) ? 21 : 3);
    EXPECT_EQ(reply_level(c), level);
    EXPECT_EQ(static_cast<int32_t>(load_le32(a + connect_reply::kConnection)), c.server_slot);
    EXPECT_EQ(load_le32(a + connect_reply::kVersion), 4039u);
    EXPECT_EQ(load_le32(a + 36), 0u);
    EXPECT_EQ(load_le32(a + 40), 0u);
    EXPECT_NE(load_le16(a + connect_reply::kLoginTime), 0) << "a year";
    EXPECT_EQ(reply_text(a, connect_reply::kBrand), my_brand());
    EXPECT_EQ(reply_text(a, connect_reply::kServerName), server_name_);
    if (charset) {
        EXPECT_EQ(reply_text(a, connect_reply::kCharset, 64), "") << "no character set";
    }
}

// True tells that the request was answered, not that the login was accepted; a refusal shows in
// client.error(), which system_client checks separately.
bool InstalledServerTest::login(TestClient& client, const ConnectOptions& options) {
    return client.request(connect_packet(options));
}

TestClient& InstalledServerTest::system_client() {
    TestClient& client = connect();
    EXPECT_NE(client.index, 0);
    char password[kBuiltinPasswordLength + 1] = {};
    EXPECT_EQ(mpw(password, sizeof password), 0);
    ConnectOptions options;
    options.user = "system";
    options.password = password;
    EXPECT_TRUE(login(client, options));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(reply_level(client), 1);
    open_database(client, "Master", kMasterDatabaseId);
    return client;
}

int16_t InstalledServerTest::reply_level(const TestClient& c) {
    // The cast keeps the sign: stored bytes FF FF read as -1, not 65535.
    return static_cast<int16_t>(load_le16(c.answer.data() + kReplyLevel));
}

std::string InstalledServerTest::protocol_log() const {
    return install_.read_file("server.log");
}

}  // namespace qx::test
