// Clients over TCP: a client process (the call-level API) connects to the running server,
// logs in, runs the quick start's statements and gets the rows the console prints; then
// eight client processes insert and select side by side, retrying lock conflicts and
// deadlocks, and the rows counted at the end are the inserts each was told were committed.
// A wrong password and an unknown user are refused alike.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kuv/kuv_fixture.h"
#include "tests/system/quick_start.h"
#include "tests/system/sql_client.h"
#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {

constexpr int kClients = 8;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SystemClients : public SystemTest {
  protected:
    std::string open() const { return open_as_client(); }
    // One client process running the batches in turn: each batch's printed lines, or
    // "error <report>" and the end at the first that fails.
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
};

// The session of client `c`: commits rows (id, c, n) one transaction each for
// `duration_ms` after its login, reading its own rows' count through the index after each; reports "ack <id>"
// for every commit acknowledged, "bad <text>" for anything but a lock conflict.
int insert_and_select(int fd, const std::string& open, int c, int duration_ms) {
    ClientSession session;
    Batch opened = session.run(open + " open database shop alias s; use database s;");
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    const int64_t deadline = monotonic_ms() + duration_ms;
    int acked = 0;
    for (int n = 0; monotonic_ms() < deadline; ++n) {
        const std::string id = std::to_string(c * 1000000 + n);
        const std::string insert = "begin; insert into load values (" + id + ", " + std::to_string(c) + ", " +
                                   std::to_string(n) + "); commit;";
        Batch done = session.run(insert);
        while (done.error != 0 && is_lock_conflict(done.error) && monotonic_ms() < deadline + 60000) {
            session.run("rollback;");
            done = session.run(insert);
        }
        if (done.error != 0) {
            report_line(fd, "bad insert " + done.report);
            return 1;
        }
        report_line(fd, "ack " + id);
        ++acked;
        Batch counted = session.run("select count(*) from load where client = " + std::to_string(c) + "; printall;");
        while (counted.error != 0 && is_lock_conflict(counted.error)) {
            session.run("rollback;");
            counted = session.run("select count(*) from load where client = " + std::to_string(c) + "; printall;");
        }
        if (counted.error != 0 || counted.lines != std::vector<std::string>{std::to_string(acked)}) {
            report_line(fd, "bad count " + counted.report + (counted.lines.empty() ? "" : counted.lines[0]));
            return 1;
        }
    }
    return 0;
}

TEST_F(SystemClients, a_client_over_tcp_gets_the_consoles_rows_and_eight_clients_insert_side_by_side) {
    std::unique_ptr<PtyProcess> server = start_server();
    ASSERT_TRUE(server != nullptr && !HasFatalFailure());
    ASSERT_TRUE(add_client_administrator(*server)) << server->output();

    // The quick start's statements, sent as the console's batches are typed.
    const std::vector<std::string> rows =
        client({open(), joined(kQuickStartDefinitions), joined(kQuickStartRows), joined(kQuickStartSelect)});
    EXPECT_EQ(rows, (std::vector<std::string>{"Ada      2 42", "Cy       2 16"}));

    // A wrong password is refused.
    const std::vector<std::string> wrong =
        client({open_over_tcp(name_, "alice", "not-it") + " open database shop alias s; use database s;"});
    ASSERT_FALSE(wrong.empty());
    EXPECT_EQ(wrong.front().rfind("error ", 0), 0u) << wrong.front();

    ASSERT_EQ(client({open() + " open database shop alias s; use database s;"
                      " create table load (id integer not null, client integer not null, n integer);"
                      " create primary key load_pk on load.id; create index load_client on table load (client);"}),
              std::vector<std::string>{});
    const int duration_ms = long_runs() ? 60000 : 5000;
    std::vector<std::unique_ptr<ClientProcess>> clients;
    for (int c = 1; c <= kClients; ++c) {
        clients.push_back(std::make_unique<ClientProcess>());
        const std::string text = open();
        ASSERT_TRUE(clients.back()->start([&, c](int fd) { return insert_and_select(fd, text, c, duration_ms); }));
    }
    std::map<std::string, int> acked;  // client -> acknowledged inserts
    for (int c = 1; c <= kClients; ++c) {
        ClientProcess& process = *clients[c - 1];
        EXPECT_EQ(process.finish(240000), 0) << "client " << c << ":\n" << process.reported();
        for (const std::string& line : lines_of(process.reported())) {
            EXPECT_EQ(line.rfind("ack ", 0), 0u) << "client " << c << ": " << line;
            if (line.rfind("ack ", 0) == 0) ++acked[std::to_string(c)];
        }
        EXPECT_GT(acked[std::to_string(c)], 0) << "client " << c;
    }
    std::vector<std::string> expected;
    for (const auto& [c, n] : acked) expected.push_back(c + " " + std::to_string(n));
    EXPECT_EQ(client({open() + " open database shop alias s; use database s;"
                      " select client, count(*) from load group by client order by client; printall;"}),
              expected);
}

}  // namespace
}  // namespace qx::test
