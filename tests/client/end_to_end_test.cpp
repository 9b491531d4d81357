// Sessions of the call-level API against the real data server in this process over
// "mem": the first connection logs in through _CLInit, DAL programs see the login's
// values, run BEGIN and COMMIT, open, use and close further connections, and meet the
// server's refusals with their class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "common/base/statement_codes.h"
#include "comms/tcp/tcp_state.h"
#include "dal/api/api_entry.h"
#include "dal/process/dal_process.h"
#include "server/core/service_pass.h"
#include "tests/client/client_session_fixture.h"
#include "tests/client/dalrun_process.h"

namespace qx::test {
namespace {

TEST_F(ClientEndToEnd, a_session_logs_in_through_its_first_connection_and_ends_transactions) {
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const DalRun values = run(h, "print $user; print $connid > 0; print $logintime;");
    ASSERT_EQ(values.final, -2) << values.details;
    ASSERT_EQ(values.items.size(), 3u);
    EXPECT_EQ(values.items[0], "system");
    EXPECT_EQ(values.items[1], "$TRUE");
    EXPECT_NE(values.items[2], "<null>") << "the login time is set";

    const DalRun transaction = run(h, "begin; commit; begin; rollback; commit; print 'done';");
    EXPECT_EQ(transaction.final, -2) << transaction.details;
    ASSERT_EQ(transaction.items.size(), 1u) << transaction.details;
    EXPECT_EQ(transaction.items[0], "done");
}

TEST_F(ClientEndToEnd, refused_logins_report_the_servers_code_and_leave_no_session) {
    // An administrator login (\\s a) of a password the server does not know is refused.
    int32_t h = 0;
    EXPECT_EQ(_CLInit(&h, server_name_.c_str(), "system", "not the password", "\\s a"), -1);
    const DalRun refused = errors(0);
    EXPECT_EQ(refused.error, -12208) << refused.details;
    // A server's name is needed before anything is sent.
    EXPECT_EQ(_CLInit(&h, "", "system", password_.c_str(), ""), -1);
    EXPECT_EQ(errors(0).error, -12218);
    // A user name too long for the field never reaches the server.
    const std::string long_user(32, 'u');
    EXPECT_EQ(_CLInit(&h, server_name_.c_str(), long_user.c_str(), "", ""), -1);
    EXPECT_EQ(errors(0).error, -12222);
    const std::string long_password(29, 'p');
    EXPECT_EQ(_CLInit(&h, server_name_.c_str(), "system", long_password.c_str(), ""), -1);
    EXPECT_EQ(errors(0).error, -12222) << "a password the field cannot carry is refused, not cut";
    const int32_t ok = open(std::string(31, 'u'), "");
    EXPECT_NE(ok, 0) << "31 characters are accepted: " << errors(0).details;
}

TEST_F(ClientEndToEnd, open_use_and_close_dbms_manage_the_sessions_connections) {
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const std::string server = server_name_;
    // Another connection to the same server under another name: the session's own
    // password does not travel to it, so it is given.
    DalRun opened = run(h, "open '" + server + "' dbms user 'system' password '" + password_ + "'; print 'ok';");
    EXPECT_EQ(opened.final, -2) << opened.details;
    DalRun again = run(h, "open '" + server + "' dbms user 'system' password 'x'; print 'same';");
    EXPECT_EQ(again.final, -2) << "an open name is silently accepted: " << again.details;
    DalRun use = run(h, "use '" + server + "' dbms; commit; close dbms; commit; print 'closed';");
    EXPECT_EQ(use.final, -2) << use.details;
    DalRun none = run(h, "close dbms; commit;");
    EXPECT_EQ(none.final, -1);
    EXPECT_EQ(none.error, -12152) << none.details;
    DalRun unknown = run(h, "use nosuch dbms;");
    EXPECT_EQ(unknown.final, -1);
    EXPECT_EQ(unknown.error, -10200) << unknown.details;
}

TEST_F(ClientEndToEnd, a_servers_refusal_of_a_token_list_is_a_class_3_error_and_the_session_goes_on) {
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const DalRun refused = run(h, "recover database nosuch;");
    EXPECT_EQ(refused.final, -1);
    EXPECT_EQ(refused.error, -12040) << refused.details;
    EXPECT_NE(refused.details.find("@server"), std::string::npos) << "class 3: " << refused.details;
    const DalRun after = run(h, "commit; print 'on';");
    EXPECT_EQ(after.final, -2) << after.details;
    ASSERT_EQ(after.items.size(), 1u);
}

TEST_F(ClientEndToEnd, an_initialise_file_gives_every_new_session_its_connection_and_aliases) {
    // Sessions without a first connection of their own; the initialise file opens one.
    install_.write_file("home/quarlinde.setup/scripts/initialize.dal",
                        "open '" + server_name_ + "' dbms user 'system' password '" + password_ +
                            "'; open database Master alias first; open database Master alias m;");
    ::chmod(install_.path("home/quarlinde.setup/scripts/initialize.dal").c_str(), 0600);
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(_CLInit(&first, "", "", "", ""), 0) << errors(0).details;
    handles_.push_back(first);
    ASSERT_EQ(_CLInit(&second, "", "", "", ""), 0) << errors(0).details;
    handles_.push_back(second);
    std::vector<std::string> ids;
    for (int32_t h : {first, second}) {
        const DalRun r = run(h, "commit; print $user; print $connid;");
        ASSERT_EQ(r.final, -2) << r.details;
        ASSERT_EQ(r.items.size(), 2u);
        // Both aliases came along: closing the default twice closes them, a third time
        // finds none.
        const DalRun aliases = run(h, "close database; close database; print 'both';");
        EXPECT_EQ(aliases.final, -2) << aliases.details;
        const DalRun none = run(h, "close database;", false);
        EXPECT_EQ(none.error, -10211) << none.details;
        EXPECT_EQ(r.items[0], "system");
        ids.push_back(r.items[1]);
    }
    EXPECT_NE(ids[0], ids[1]) << "each session logged in on a connection of its own";
}

TEST_F(ClientEndToEnd, database_aliases_open_use_and_close_over_the_dictionary_link) {
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const DalRun opened = run(h, "open database Master alias m; use database m; begin; commit; print 'open';");
    ASSERT_EQ(opened.final, -2) << opened.details;
    ASSERT_EQ(opened.items.size(), 1u);
    const DalRun again = run(h, "open database Master alias m;", false);
    EXPECT_EQ(again.final, -1);
    EXPECT_EQ(again.error, -12035) << again.details;
    EXPECT_EQ(again.item1, "m");
    const DalRun unknown = run(h, "close database nosuch;", false);
    EXPECT_EQ(unknown.error, -923) << unknown.details;
    const DalRun closed = run(h, "close database m; print 'closed';");
    EXPECT_EQ(closed.final, -2) << closed.details;
    const DalRun none = run(h, "close database;", false);
    EXPECT_EQ(none.error, -10211) << none.details;
    const DalRun silent = run(h, "open database Master alias default_db; open database Master alias default_db; print 'ok';");
    EXPECT_EQ(silent.final, -2) << "default_db opened twice is silent: " << silent.details;
    const DalRun not_identifier = run(h, "open database 'x y';", false);
    EXPECT_EQ(not_identifier.error, -12439) << not_identifier.details;
}

TEST_F(ClientEndToEnd, a_foreign_brand_gets_open_database_as_a_token_list_and_a_refusal_drops_the_alias) {
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    // The connection taken for another brand's: no dictionary link is used, the
    // statement travels as its token list; this server refuses it (class 3).
    DalProcess* p = api::session_of(h);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->current_connection, nullptr);
    p->current_connection->own_brand = 0;
    const DalRun refused = run(h, "open database Master alias f;");
    EXPECT_EQ(refused.final, -1);
    EXPECT_EQ(refused.error, -12457) << refused.details;
    EXPECT_NE(refused.details.find("@server"), std::string::npos) << refused.details;
    const DalRun none = run(h, "use database f;", false);
    EXPECT_EQ(none.error, -923) << "the refused OPEN dropped its alias: " << none.details;
    p = api::session_of(h);
    p->current_connection->own_brand = 1;
}

TEST_F(ClientEndToEnd, a_client_process_over_tcp_logs_in_opens_a_database_and_ends) {
    // A user the TCP login accepts (the built-in one is for this process only).
    TestClient& local = system_client();
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(local.error(), 0);
    const std::string script =
        "open '" + server_name_ + "' dbms user 'alice' password 'wonder' option '\\ptcp';\n"
        "print $user; print $connid > 0;\n"
        "open database Master alias m; use database m; begin; commit; print 'opened';\n"
        "select Name from SysObjects where Name < 'D' order by Name into c; for each c print c->Name;\n"
        "INTEGER n = 0; select a.Name, b.Name from SysObjects a, SysObjects b into j;\n"
        "for each j n = n + 1; print n > 5000;\n"
        "close database m; close dbms; print 'closed';\n";
    const int32_t accepted = tcp_state.debug_access_cnt;
    const DalrunResult r = run_dalrun(install_, script);
    ASSERT_TRUE(r.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
    EXPECT_EQ(tcp_state.debug_access_cnt, accepted + 1) << "the connection came over TCP";
    // The rows of a SELECT, and a result of many pages read over TCP.
    EXPECT_EQ(r.out.rfind("alice\n$TRUE\nopened\nCacheSize\nCaseInsIgnoreDiacSeq\nCaseInsSeq\nCheckpointThreshold\n$TRUE\nclosed", 0), 0u)
        << r.out << r.err;
}

}  // namespace
}  // namespace qx::test
