// The program qxds with item 233 in its environment, on an installation laid out by
// tools/make-installation: once Online its "tcp" port is kuv's, a child of the server,
// through which a TCP login is answered by the server; SIGINT ends the server with
// status 0 and its kuv in order (the relay's last log line), and the port is closed.
// A client process (dalrun) through the relay reads a table of 100000 rows page for
// page, inserts and updates, and gets what a direct connection to the server without
// item 233 gets; kill -9 of kuv inside the SELECT and kill -9 of the server are
// followed by a new relay that serves the next client.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "tests/kuv/data_server/dalrun_client.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/connect_packet.h"
#include "tests/support/pty_driver.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

constexpr int kOnlineLimitMs = 180000;  // a sanitized cold start makes two databases
constexpr int kClientLimitMs = 300000;  // 100000 rows printed by a sanitized client
constexpr const char* kPassword = "relay-test-7";


// The children of a process named `name` (from /proc).
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        pid_t ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1) continue;
        if (ppid == parent && comm == name) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

class KuvDataServerProgram : public TempInstallTest {
  protected:
    void SetUp() override {
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        ASSERT_EQ(run_to_end({"/bin/bash", QX_MAKE_INSTALLATION, QX_BUILD_DIR, install_.home()}), 0);
        // A numeric name of this test's own: the server's port.
        port_ = free_port();
        ASSERT_GT(port_, 0);
        name_ = std::to_string(port_);
        ASSERT_EQ(run_to_end({install_.home() + "/bin/qxenv", "1", "302=" + name_, "233=1"}), 0);
    }
    void TearDown() override {
        stop_ticker();
        remove_space(install_.home());
    }
    // qxds in the foreground with the system password, Online; with `login` the console
    // is logged in as "system".
    void start_server(PtyProcess& server, bool login) {
        ASSERT_TRUE(server.start({install_.home() + "/bin/qxds", "-d", "-r", install_.home()}, install_.home(),
                                 {std::string("QUARLINDE_SYSTEM_PASSWORD=") + kPassword}));
        ASSERT_TRUE(server.wait_for("STATUS: Online.", kOnlineLimitMs)) << server.output();
        if (!login) return;
        ASSERT_TRUE(server.wait_for(" 1: Login: ", 30000)) << server.output();
        server.type("system\r");
        ASSERT_TRUE(server.wait_for(" Password: ")) << server.output();
        server.type(std::string(kPassword) + "\r");
        ASSERT_TRUE(server.wait_for(" 1:      : Connected.\n", 30000)) << server.output();
    }
    // One batch typed at the console (lines apart by "\r"): the lines the session
    // printed after its "go", up to the mark it prints last (made unique, as the
    // output is searched from the start), each followed by ";".
    static std::string console(PtyProcess& server, const std::string& text, const std::string& wanted,
                               int limit_ms = 60000) {
        static int batches = 0;
        const std::string mark = wanted + std::to_string(++batches);
        const size_t typed = server.output().size();
        server.type(text + " print '" + mark + "';\r");
        server.type("go\r");
        const int64_t deadline = monotonic_ms() + limit_ms;
        while (!server.wait_for(" 1:      > " + mark + "\n", 1000)) {
            const size_t error = server.output().find(" 1: ERROR> ", typed);
            if (error != std::string::npos) return server.output().substr(error);
            if (monotonic_ms() > deadline) return "(no answer)";
        }
        const std::string output = server.output();
        const std::string go = " 1:      > go\n";
        const size_t from = output.find(go, typed);
        if (from == std::string::npos) return "(no go)";
        std::string shown;
        for (size_t at = output.find(" 1:      > ", from + go.size()); at != std::string::npos;
             at = output.find(" 1:      > ", at + 1)) {
            const size_t end = output.find('\n', at);
            const std::string line = output.substr(at + 11, end - at - 11);
            shown += (line == mark ? wanted : line) + ";";
        }
        return shown;
    }
    // The rows of the server's connections, processes, transactions, open databases
    // and locks, counted at the console (its own session is not listed).
    static std::string live_state(PtyProcess& server) {
        // Counted by the session: COUNT(*) over a virtual table is refused (-12861).
        std::string text = "open database Master alias m; use database m; integer rows = 0;";
        for (const char* table : {"SysConnections", "SysProcesses", "SysTransactions", "SysOpenDatabases",
                                  "SysFileLocks", "SysRecordLocks"}) {
            text += std::string(" rows = 0; select * from ") + table + " into v; for each v rows = rows + 1; print rows;";
        }
        return console(server, text + " close database m;", "counted");
    }
    // The server's one kuv child listening on the port: its pid, 0 when none comes.
    pid_t listening_relay(pid_t server, pid_t not_this, int limit_ms) {
        pid_t relay = 0;
        wait_until(
            [&] {
                const std::vector<pid_t> relays = children_named(server, "kuv");
                if (relays.size() != 1 || relays[0] == not_this) return false;
                const int probe = raw_connect(port_);
                if (probe < 0) return false;
                ::close(probe);
                relay = relays[0];
                return true;
            },
            limit_ms);
        return relay;
    }
    // The client's login through the server's "tcp" service (kuv's port with item 233).
    std::string open_big() const {
        return "open '" + name_ + "' dbms user 'alice' password 'wonder' option '\\ptcp';"
               " open database big alias b; use database b;";
    }
    // Every row of t in the order of n, then "end".
    DalrunOutcome read_all(const std::string& name) const {
        return run_script(name, open_big() + " select n, s from t order by n into c; for each c print c->n, c->s;"
                                             " print 'end'; close database b; close dbms;",
                          kClientLimitMs);
    }
    ShortStartWaits short_waits_;
    ShortLivenessChecks short_checks_;
    int port_ = 0;
    std::string name_;
};

// Lines of a client's output.
size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(KuvDataServerProgram, the_server_publishes_tcp_through_kuv_and_sigint_ends_both_in_order) {
    PtyProcess server;
    ASSERT_TRUE(server.start({install_.home() + "/bin/qxds", "-d", "-r", install_.home()}, install_.home()));
    ASSERT_TRUE(server.wait_for("STATUS: Online.", kOnlineLimitMs)) << server.output();
    std::vector<pid_t> relays = children_named(server.pid(), "kuv");
    ASSERT_EQ(relays.size(), 1u) << "one relay, started by the server";

    // Through the relay: the transport's acceptance, the server's ready record, and
    // the answer to a login (a name the Master does not know enters at level 0).
    const int client = raw_connect(port_);
    ASSERT_GE(client, 0);
    Frame frame;
    ASSERT_TRUE(read_frame(client, &frame));
    EXPECT_EQ(frame.body, std::vector<uint8_t>(4, 0)) << "accepted";
    ASSERT_TRUE(read_frame(client, &frame));
    EXPECT_EQ(frame.body.size(), 8u) << "ready";
    ConnectOptions options;
    options.user = "visitor";
    options.password = "any";
    const std::vector<uint8_t> login = connect_packet(options);
    ASSERT_TRUE(send_frame(client, std::vector<uint8_t>(login.begin() + 8, login.end())));
    ASSERT_TRUE(read_frame(client, &frame, 60000));
    std::vector<uint8_t> reply(8);
    reply.insert(reply.end(), frame.body.begin(), frame.body.end());
    ASSERT_GE(reply.size(), 128u);
    EXPECT_EQ(load_le32(&reply[connect_reply::kResult]), 0u);
    EXPECT_EQ(load_le16(&reply[connect_reply::kLevel]), 0);
    EXPECT_EQ(reply_text(reply.data(), connect_reply::kServerName), name_);

    // SIGINT: the server ends with status 0 and its relay in order; the client sees
    // its connection end and the port takes no more.
    ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
    EXPECT_EQ(server.wait_exit(60000), 0) << server.output();
    EXPECT_TRUE(sees_end(client, 10000));
    ::close(client);
    EXPECT_TRUE(wait_until([&] { return process_ended(relays[0]); }, 10000)) << "the relay ended";
    const int late = raw_connect(port_);
    EXPECT_LT(late, 0) << "nothing listens on the port";
    if (late >= 0) ::close(late);
    std::ifstream log(install_.path("home/setup/" + name_ + ".tcp.KUV.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("KUV relay counts"), std::string::npos) << "the end in order\n" << text;
}

TEST_F(KuvDataServerProgram, a_client_through_kuv_reads_writes_and_outlives_kills_of_the_relay_and_the_server) {
    // A Master user and a table of 100000 rows, made at the console by "system".
    PtyProcess first;
    start_server(first, true);
    if (HasFatalFailure()) return;
    std::string made =
        "open database Master alias ma; use database ma; add user 'alice' password 'wonder';"
        " create database big; open database big alias b; use database b;"
        " add user 'alice' password 'wonder'; create table Common.digits (v integer);";
    for (int d = 0; d < 10; ++d) made += " insert into digits values (" + std::to_string(d) + ");";
    made += "\rcreate table Common.t (n integer, s char(6)); integer rows = 0;";
    // A thousand rows a statement: one transaction each, well inside the log.
    for (int thousand = 0; thousand < 100; ++thousand) {
        made += "\rinsert into t select a.v + 10 * b.v + 100 * c.v + " + std::to_string(thousand * 1000) +
                ", 'row' from digits a, digits b, digits c; rows = rows + $rowsaffected;";
    }
    made += "\rprint rows; grant select, insert, update on t to public; close database b; close database ma;";
    ASSERT_EQ(console(first, made, "made", kClientLimitMs), "100000;made;") << first.output();
    const pid_t relay = listening_relay(first.pid(), 0, 30000);
    ASSERT_GT(relay, 0) << "the server's kuv";

    // Through the relay: 100000 rows page for page; then INSERT and UPDATE committed.
    const DalrunOutcome read = read_all("read");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(lines(read.out), 100001u) << read.err;
    EXPECT_EQ(read.out.rfind("0 row   \n1 row   \n", 0), 0u) << read.out.substr(0, 200);
    EXPECT_NE(read.out.find("\n99999 row   \nend\n"), std::string::npos);
    const DalrunOutcome written = run_script(
        "write",
        open_big() + " begin; insert into t values (100000, 'new'); print $rowsaffected;"
                     " update t set s = 'upd' where n < 3 or n = 99999; print $rowsaffected; commit; print 'done';",
        kClientLimitMs);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "1\n4\ndone\n") << written.err;
    const DalrunOutcome after = read_all("after");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(lines(after.out), 100002u);
    EXPECT_EQ(after.out.rfind("0 upd   \n1 upd   \n2 upd   \n3 row   \n", 0), 0u) << after.out.substr(0, 200);
    EXPECT_NE(after.out.find("\n99998 row   \n99999 upd   \n100000 new   \nend\n"), std::string::npos);

    // kill -9 of kuv inside a SELECT of many pages: the client's next page fails with
    // a transport code and no end; once the server has found the relay dead its
    // connections, processes, transactions, open databases and locks are back at the
    // baseline, and a new kuv serves the next client.
    const std::string baseline = live_state(first);
    DalrunClient inside;
    ASSERT_TRUE(inside.start("inside"));
    ASSERT_TRUE(inside.run(open_big() + " select n, s from t order by n into c; print 'selected';"));
    ASSERT_TRUE(inside.wait_out("selected", kClientLimitMs)) << inside.err();
    EXPECT_NE(live_state(first), baseline) << "the relayed connection and its cursor";
    ASSERT_EQ(::kill(relay, SIGKILL), 0);
    ASSERT_TRUE(inside.run("for each c print c->n; print 'end';"));
    EXPECT_EQ(inside.finish(kClientLimitMs), 1);
    EXPECT_EQ(inside.out().find("end"), std::string::npos) << "no whole answer";
    EXPECT_NE(inside.err().find("#-"), std::string::npos) << inside.err();
    std::printf("client after the relay's kill: %s", inside.err().c_str());
    std::string state;
    EXPECT_TRUE(wait_until([&] { return (state = live_state(first)) == baseline; }, 150000))
        << state << " against " << baseline;
    // The relay's end ends the idle server's wait; the new one then starts and listens.
    const pid_t second_relay = listening_relay(first.pid(), relay, 30000);
    ASSERT_GT(second_relay, 0) << "the server started a new kuv";
    const DalrunOutcome again = read_all("again");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out == after.out) << "the same rows through the new relay";

    // kill -9 of the server: its kuv ends and frees the port; the next start recovers
    // and its new kuv serves the committed rows.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.wait_exit(60000), 128 + SIGKILL);
    EXPECT_TRUE(wait_until([&] { return process_ended(second_relay); }, 30000)) << "the relay ended";
    const int late = raw_connect(port_);
    EXPECT_LT(late, 0) << "nothing listens on the port";
    if (late >= 0) ::close(late);
    {
        PtyProcess restarted;
        start_server(restarted, false);
        if (HasFatalFailure()) return;
        ASSERT_GT(listening_relay(restarted.pid(), 0, 30000), 0);
        const DalrunOutcome recovered = read_all("recovered");
        EXPECT_EQ(recovered.status, 0) << recovered.err;
        EXPECT_TRUE(recovered.out == after.out) << "the committed rows after the restart";
        restarted.type("halt\r");
        EXPECT_EQ(restarted.wait_exit(60000), 0) << restarted.output();
    }

    // The same reads over a direct connection to the server without item 233.
    ASSERT_EQ(run_to_end({install_.home() + "/bin/qxenv", "1", "-233"}), 0);
    PtyProcess direct;
    start_server(direct, false);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(children_named(direct.pid(), "kuv").empty()) << "no relay without item 233";
    const DalrunOutcome plain = read_all("direct");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out == after.out) << "a direct connection reads what the relay carried";
    direct.type("halt\r");
    EXPECT_EQ(direct.wait_exit(60000), 0) << direct.output();
}

}  // namespace
}  // namespace qx::test
