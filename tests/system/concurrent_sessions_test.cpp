// Many client sessions at once over TCP: eight sessions running the same TPC-B-like
// transaction (three UPDATEs by key, a SELECT of the updated row, an INSERT) wait for
// each other's locks but are never chosen as deadlock victims, and every total agrees
// with the transactions that committed.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/codes.h"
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
    void SetUp() override {
        SystemTest::SetUp();
        if (HasFatalFailure()) return;
        server_ = start_server();
        ASSERT_TRUE(server_ != nullptr && !HasFatalFailure());
        ASSERT_TRUE(add_client_administrator(*server_)) << server_->output();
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
    ASSERT_EQ(client({open_as_client() + " create database shop;"}), std::vector<std::string>{});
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

}  // namespace
}  // namespace qx::test
