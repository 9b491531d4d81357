// Many client sessions at once over TCP: eight sessions running the same TPC-B-like
// transaction (three UPDATEs by key, a SELECT of the updated row, an INSERT) wait for
// each other's locks but are never chosen as deadlock victims, and every total agrees
// with the transactions that committed; more clients than transaction slots each
// commit their rows without an error (a BEGIN waits for a free slot); a client beyond
// the connections the server takes from its address is refused at OPEN DBMS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/codes.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/system/sql_client.h"
#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {

constexpr int kAccounts = 200;
constexpr int kTellers = 10;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SystemSessions : public SystemTest {
  protected:
    // Starts the server after writing the settings ("item=value") and adds the client
    // administrator.
    void start(const std::vector<std::string>& settings = {}) {
        std::vector<std::string> argv = {install_.home() + "/bin/qxenv", "1"};
        argv.insert(argv.end(), settings.begin(), settings.end());
        if (!settings.empty()) {
            ASSERT_EQ(run_program(argv), 0);
        }
        server_ = start_server();
        ASSERT_TRUE(server_ != nullptr && !HasFatalFailure());
        ASSERT_TRUE(add_client_administrator(*server_)) << server_->output();
        ASSERT_EQ(client({open_as_client() + " create database shop;"}), std::vector<std::string>{});
    }
    std::string open_shop() const { return open_as_client() + " open database shop alias s; use database s;"; }
    // One client process running the batches in turn: the lines printed, or "error
    // <report>" at the first that fails.
    std::vector<std::string> client(const std::vector<std::string>& batches) {
        ClientProcess process;
        EXPECT_TRUE(process.start([&](int fd) {
            ClientSession session;
            if (!session.ok()) return 2;
            for (const std::string& text : batches) {
                const Batch batch = session.run(text);
                for (const std::string& line : batch.lines) report_line(fd, line);
                if (batch.error != 0) {
                    report_line(fd, "error " + batch.report);
                    return 1;
                }
            }
            return 0;
        }));
        const int status = process.finish(120000);
        std::vector<std::string> lines = lines_of(process.reported());
        if (status != 0) lines.push_back("status " + std::to_string(status));
        return lines;
    }

    std::unique_ptr<PtyProcess> server_;
};

// Session `s` runs `n` TPC-B-like transactions, each again after a lock conflict or a
// deadlock; reports "deadlock", "conflict <code>" per transaction run again, "delta
// <d>" per commit and "bad <report>" for any other failure.
int tpcb_session(int fd, const std::string& open, int s, int n) {
    ClientSession session;
    const Batch opened = session.run(open);
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        const int account = (i * 37 + s * 101) % kAccounts;
        const int teller = (i + s) % kTellers;
        const int delta = i % 11 - 5;
        const std::string d = std::to_string(delta);
        const std::string text =
            "begin; update accounts set abalance = abalance + " + d + " where aid = " + std::to_string(account) +
            "; select abalance from accounts where aid = " + std::to_string(account) +
            " into ab; fetch next of ab; update tellers set tbalance = tbalance + " + d +
            " where tid = " + std::to_string(teller) + "; update branches set bbalance = bbalance + " + d +
            " where bid = 1; insert into history values (" + std::to_string(teller) + ", 1, " +
            std::to_string(account) + ", " + d + "); commit;";
        for (;;) {
            const Batch done = session.run(text);
            if (done.error == 0) break;
            session.run("rollback;");
            if (done.error == kDeadlock) {
                report_line(fd, "deadlock");
            } else if (is_lock_conflict(done.error)) {
                report_line(fd, "conflict " + std::to_string(done.error));
            } else {
                report_line(fd, "bad " + done.report);
                return 1;
            }
        }
        report_line(fd, "delta " + d);
    }
    return 0;
}

TEST_F(SystemSessions, eight_sessions_running_the_same_transaction_wait_but_never_deadlock) {
    constexpr int kSessions = 8;
    const int transactions = long_runs() ? 400 : 40;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(client({open_shop() +
                      " create table branches (bid integer not null, bbalance integer not null);"
                      " create primary key branches_pk on branches.bid;"
                      " create index branches_bid on table branches (bid);"
                      " create table tellers (tid integer not null, bid integer not null, tbalance integer not null);"
                      " create primary key tellers_pk on tellers.tid;"
                      " create index tellers_tid on table tellers (tid);"
                      " create table accounts (aid integer not null, bid integer not null,"
                      " abalance integer not null);"
                      " create primary key accounts_pk on accounts.aid;"
                      " create index accounts_aid on table accounts (aid);"
                      " create table history (tid integer, bid integer, aid integer, delta integer);"}),
              std::vector<std::string>{});
    ASSERT_EQ(client({open_shop() + " integer i; begin; insert into branches values (1, 0);"
                                    " for (i = 0; i < " + std::to_string(kTellers) +
                          "; i++) insert into tellers values (i, 1, 0); for (i = 0; i < " +
                          std::to_string(kAccounts) + "; i++) insert into accounts values (i, 1, 0); commit;"}),
              std::vector<std::string>{});

    std::vector<std::unique_ptr<ClientProcess>> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.push_back(std::make_unique<ClientProcess>());
        const std::string open = open_shop();
        ASSERT_TRUE(sessions.back()->start([&, s](int fd) { return tpcb_session(fd, open, s, transactions); }));
    }
    int deadlocks = 0, conflicts = 0, committed = 0;
    int64_t total = 0;
    for (int s = 0; s < kSessions; ++s) {
        ClientProcess& process = *sessions[s];
        EXPECT_EQ(process.finish(240000), 0) << "session " << s << ":\n" << process.reported();
        for (const std::string& line : lines_of(process.reported())) {
            if (line == "deadlock") {
                ++deadlocks;
            } else if (line.rfind("conflict ", 0) == 0) {
                ++conflicts;
            } else if (line.rfind("delta ", 0) == 0) {
                ++committed;
                total += std::stoi(line.substr(6));
            } else {
                ADD_FAILURE() << "session " << s << ": " << line;
            }
        }
    }
    EXPECT_EQ(deadlocks, 0) << conflicts << " other lock conflicts";
    EXPECT_EQ(committed, kSessions * transactions);
    // Every committed delta is in each total once, and nothing else is.
    const std::string sum = std::to_string(total);
    EXPECT_EQ(client({open_shop() +
                      " select all sum(abalance) from accounts; printall;"
                      " select all sum(tbalance) from tellers; printall;"
                      " select all bbalance from branches; printall;"
                      " select all count(*), sum(delta) from history; printall;"}),
              (std::vector<std::string>{sum, sum, sum, std::to_string(committed) + " " + sum}));
}

// Client `c` commits `n` rows (c * 1000 + i, c), one transaction each; "ack" per
// commit, "bad <report>" for any failure.
int commit_rows(int fd, const std::string& open, int c, int n) {
    ClientSession session;
    const Batch opened = session.run(open);
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        const Batch done = session.run("begin; insert into load values (" + std::to_string(c * 1000 + i) + ", " +
                                       std::to_string(c) + "); commit;");
        if (done.error != 0) {
            report_line(fd, "bad " + done.report);
            return 1;
        }
        report_line(fd, "ack");
    }
    return 0;
}

TEST_F(SystemSessions, more_clients_than_transaction_slots_all_commit_their_rows) {
    const int clients = long_runs() ? 256 : 64;
    constexpr int kCommits = 20;
    ASSERT_NO_FATAL_FAILURE(start({"237=0"}));  // every client comes from the loopback address
    ASSERT_EQ(client({open_shop() + " create table load (id integer not null, client integer not null);"}),
              std::vector<std::string>{});
    const int64_t started = monotonic_ms();
    std::vector<std::unique_ptr<ClientProcess>> processes;
    for (int c = 0; c < clients; ++c) {
        processes.push_back(std::make_unique<ClientProcess>());
        const std::string open = open_shop();
        ASSERT_TRUE(processes.back()->start([&, c](int fd) { return commit_rows(fd, open, c, kCommits); }));
    }
    int acked = 0;
    for (int c = 0; c < clients; ++c) {
        ClientProcess& process = *processes[c];
        EXPECT_EQ(process.finish(300000), 0) << "client " << c << ":\n" << process.reported();
        for (const std::string& line : lines_of(process.reported())) {
            if (line == "ack") {
                ++acked;
            } else {
                ADD_FAILURE() << "client " << c << ": " << line;
            }
        }
    }
    const double seconds = static_cast<double>(monotonic_ms() - started) / 1000.0;
    std::printf("[ figures  ] %d clients x %d commits over TCP: %.1f s, %.0f commits/s\n", clients, kCommits, seconds,
                acked / seconds);
    EXPECT_EQ(acked, clients * kCommits);
    EXPECT_EQ(client({open_shop() + " select all count(*), count(distinct client) from load; printall;"}),
              std::vector<std::string>{std::to_string(clients * kCommits) + " " + std::to_string(clients)});
}

// Beyond the connections the server takes from one address (here 2) a client's OPEN
// DBMS fails with the server's reason, and the client holds no connection: its next
// statement finds none; once a connection ends, a new client is taken.
TEST_F(SystemSessions, a_client_beyond_the_connection_limit_is_refused_at_open_dbms) {
    ASSERT_NO_FATAL_FAILURE(start({"237=2"}));
    // The holders keep their connections until this file exists (a fixed hold ran out
    // before the third client tried on a loaded machine).
    const std::string release = ::testing::TempDir() + "qx_holders_" + std::to_string(::getpid());
    ::unlink(release.c_str());
    std::vector<std::unique_ptr<ClientProcess>> holders;
    for (int c = 0; c < 2; ++c) {
        holders.push_back(std::make_unique<ClientProcess>());
        const std::string open = open_as_client();
        ASSERT_TRUE(holders.back()->start([open, release](int fd) {
            ClientSession session;
            const Batch opened = session.run(open);
            report_line(fd, opened.error == 0 ? "open" : "bad " + opened.report);
            const int64_t until = monotonic_ms() + 120000;
            while (::access(release.c_str(), F_OK) != 0 && monotonic_ms() < until) ::usleep(20000);
            return 0;
        }));
    }
    // Both holders are connected before the third client tries (a fixed pause was too
    // short on a loaded machine).
    const int64_t deadline = monotonic_ms() + 60000;
    for (auto& holder : holders) {
        while (holder->reported().find('\n') == std::string::npos && monotonic_ms() < deadline) {
            holder->poll();
            ::usleep(20000);
        }
        ASSERT_EQ(holder->reported(), "open\n");
    }
    const std::vector<std::string> refused = client({open_as_client(), "select all count(*) from systables; printall;"});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].rfind("error #" + std::to_string(kNoConnectionAvailable) + " ", 0), 0u) << refused[0];
    if (FILE* made = std::fopen(release.c_str(), "w")) std::fclose(made);
    for (auto& holder : holders) {
        EXPECT_EQ(holder->finish(60000), 0);
        EXPECT_EQ(holder->reported(), "open\n");
    }
    EXPECT_EQ(client({open_as_client() + " open database shop alias s; use database s; select all count(*) from "
                                         "systables where 1 = 0; printall;"}),
              std::vector<std::string>{"0"});
    ::unlink(release.c_str());
}

}  // namespace
}  // namespace qx::test
