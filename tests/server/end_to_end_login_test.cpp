// Logins end to end over "mem" and TCP: the gate before a LOGIN, the built-in user,
// a Master user made by a client's CREATE USER, wrong passwords, and a client whose
// administrator logins are refused three times.
#include <gtest/gtest.h>

#include <string>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "tests/server/installed_server_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class EndToEndLogin : public InstalledServerTest {
  protected:
    static ConnectOptions as(const std::string& user, const std::string& password, bool administrator = false) {
        ConnectOptions o;
        o.user = user;
        o.password = password;
        o.administrator = administrator;
        o.workstation = "bench-3 pid:77";
        return o;
    }
    static void expect_no_data(const TestClient& c, int32_t code) {
        EXPECT_EQ(c.error(), code);
        EXPECT_EQ(c.type(), sa::kResNoData);
        EXPECT_EQ(c.answer_length, sa::kHeaderSize);
        EXPECT_EQ(c.rolled_back(), 0);
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(EndToEndLogin, clients_over_mem_and_tcp_log_in_as_the_master_knows_them) {
    // Before a LOGIN every request is refused.
    TestClient& local = connect();
    TestClient& remote = connect_tcp();
    ASSERT_NE(local.index, 0);
    ASSERT_NE(remote.index, 0);
    for (TestClient* c : {&local, &remote}) {
        ASSERT_TRUE(c->request(make_request(kStmtCloseTable, 0, 48)));
        expect_no_data(*c, kUnknownLogin);
    }

    // The built-in user: its password of this run works only inside this process.
    ASSERT_TRUE(login(local, as("system", builtin_password())));
    expect_reply(local, 0, 1);
    ASSERT_TRUE(login(remote, as("system", builtin_password())));
    expect_reply(remote, 0, 0);

    // The "mem" client, the Master open on its process, makes a DBA of the Master.
    open_database(local, "Master", kMasterDatabaseId);
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    expect_no_data(local, 0);

    // alice from outside: level 2 with her password, 0 with another.
    TestClient& alice = connect_tcp();
    ASSERT_NE(alice.index, 0);
    ASSERT_TRUE(login(alice, as("alice", "wonder")));
    expect_reply(alice, 0, 2);
    ASSERT_TRUE(login(alice, as("alice", "wonderland")));
    expect_reply(alice, 0, 0);
    ASSERT_TRUE(login(alice, as("ALICE", "wonder")));
    expect_reply(alice, 0, 2);
    ASSERT_TRUE(alice.request(make_request(kStmtCloseTable, 0, 48)));
    expect_no_data(alice, 0);
}

TEST_F(EndToEndLogin, three_refused_administrator_logins_end_the_connection_once_the_third_is_answered) {
    TestClient& local = system_client();
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(local.error(), 0);

    TestClient& alice = connect_tcp();
    ASSERT_NE(alice.index, 0);
    const int32_t processes = live_processes();
    for (int refusal = 1; refusal <= 3; ++refusal) {
        SCOPED_TRACE(refusal);
        ASSERT_TRUE(login(alice, as("alice", "wonder", true))) << "answered";
        expect_reply(alice, make_result(kAdminLoginDenied), 0);
    }
    ASSERT_TRUE(serve_until([&] { return live_processes() == processes - 1; }, 100000))
        << "the connection ended";
    EXPECT_FALSE(alice.request(make_request(kStmtCloseTable, 0, 48))) << "nobody answers any more";

    const std::string log = protocol_log();
    EXPECT_EQ(count(log, " WARNING -12208"), 3u) << log;
    EXPECT_EQ(count(log, "bench-3 pid:77 User: alice"), 3u) << log;
    EXPECT_EQ(log.find("wonder"), std::string::npos) << "no password in the log";

    // Another client of the same name starts afresh.
    TestClient& again = connect_tcp();
    ASSERT_NE(again.index, 0);
    ASSERT_TRUE(login(again, as("alice", "wonder")));
    expect_reply(again, 0, 2);
}

}  // namespace
}  // namespace qx::test
