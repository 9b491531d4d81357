// The newcomer's path of the README's "Quick start" on a fresh installation: a cold start
// to Online, the administrator's login at the console (password from the setting
// QUARLINDE_SYSTEM_PASSWORD), a database with two keyed and indexed tables, rows
// committed, a SELECT with a join, WHERE, GROUP BY with HAVING and ORDER BY whose rows are
// compared; the client program dalrun gets the same rows over TCP; a second console
// (qxcon) takes over and sees the same rows; "halt"; a warm
// start keeps them. On the way, the errors a user meets: each is reported plainly and
// ends neither the session nor the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/process/start_waits.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/child_process.h"
#include "tests/system/quick_start.h"
#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {


std::string all(const std::vector<std::string>& shown) {
    std::string text;
    for (const std::string& line : shown) text += line + "\n";
    return text;
}

// The rows of a batch that ended well; "error" when it did not.
std::vector<std::string> rows_of(const std::vector<std::string>& shown) {
    std::vector<std::string> rows;
    for (const std::string& line : shown) {
        if (line.rfind(" ERROR> ", 0) == 0) return {"error: " + all(shown)};
        if (line.rfind("      > ", 0) == 0) rows.push_back(line);
    }
    return rows;
}

// A batch a user gets wrong, and what its error line must name.
struct WrongBatch {
    std::vector<std::string> lines;
    std::vector<std::string> named;
};

// The quick start as a user meets it: the server's start-up waits as long as written.
class SystemNewcomer : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        ::unsetenv(kStartWaitVariable);
    }
};

TEST_F(SystemNewcomer, the_quick_start_as_typed_and_the_errors_a_user_meets) {
    std::unique_ptr<PtyProcess> first = start_server(true);
    ASSERT_TRUE(first != nullptr && !HasFatalFailure());
    EXPECT_NE(first->output().find("SERVER NEWLY INSTALLED, cold start in progress..."), std::string::npos);
    const pid_t server = server_pid();
    ASSERT_GT(server, 0);

    // A wrong password and an unknown user are refused alike, and the login asked again.
    ASSERT_TRUE(first->wait_for(" 1: Login: ", 30000)) << first->output();
    // What the console shows for a refused login, up to the next " 1: Login: ".
    const auto refused = [&](const std::string& user) {
        const size_t from = first->output().size();
        first->type(user + "\r");
        if (!shown_after(*first, from, " Password: ", 30000)) return std::string("(no password prompt)");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first->type("not-the-password\r");
        // The refusal, then the next prompt: a prompt drawn before the server's log lines
        // is overwritten by them and drawn again below.
        std::string text;
        size_t prompt = std::string::npos;
        const bool prompted = wait_until(
            [&] {
                first->wait_for("\x01", 50);  // reads on
                text = first->output();
                const size_t error = text.find(" 1: ERROR> ", from);
                prompt = error == std::string::npos ? error : text.find(" 1: Login: ", error);
                return prompt != std::string::npos;
            },
            30000);
        if (!prompted) return std::string("(no refusal and login prompt)");
        return text.substr(from, prompt - from);
    };
    const std::string wrong = refused("system");
    const std::string unknown = refused("nobody");
    // The session's lines (the server's log lines between them name the connection).
    const auto session_lines = [](const std::string& text) {
        std::string lines;
        for (size_t at = text.find("\n 1:"); at != std::string::npos; at = text.find("\n 1:", at + 1)) {
            lines += text.substr(at + 1, text.find('\n', at + 1) - at);
        }
        return lines;
    };
    EXPECT_NE(session_lines(wrong).find(" 1:      : Login failed.\n"), std::string::npos) << wrong;
    EXPECT_EQ(session_lines(wrong), session_lines(unknown)) << first->output();

    ASSERT_TRUE(console_login(*first, "system", password_)) << first->output();
    const std::vector<std::string> made = typed(*first, kQuickStartDefinitions);
    ASSERT_EQ(rows_of(made), std::vector<std::string>{}) << all(made);
    const std::vector<std::string> filled = typed(*first, kQuickStartRows);
    ASSERT_EQ(rows_of(filled), std::vector<std::string>{}) << all(filled);
    EXPECT_EQ(rows_of(typed(*first, kQuickStartSelect)), kQuickStartPrinted) << first->output();

    // Errors: each names what went wrong and the line of the batch where it occurs
    // (not a line the session ran on to while the server answered), and the session
    // goes on.
    const std::string count = "select count(*) from customers;";
    const WrongBatch wrong_batches[] = {
        {{"select name", "  form customers;"}, {"#-10005 ", "line 2", "'customers'"}},
        {{count, "select * from nosuch;", count}, {"#-12034 ", "nosuch", "line 2:"}},
        {{count, "select nosuch from customers;", count}, {"#-206 ", "nosuch", "line 2:"}},
        {{count, "insert into customers values (4, 'Ada', 'Rome');", count},
         {"#-803 ", "customers_by_name", "line 2:", "Duplicate unique key"}},
        {{"begin;", "insert into customers values (5, 'Ed', 'Rome');", "insert into customers values (6, 'Ed', 'Rome');",
          "commit;"},
         {"#-803 "}},
    };
    for (const WrongBatch& batch : wrong_batches) {
        const std::vector<std::string> shown = typed(*first, batch.lines);
        ASSERT_FALSE(shown.empty()) << batch.lines[0];
        const std::string& error = shown.back();
        EXPECT_EQ(error.rfind(" ERROR> ", 0), 0u) << all(shown);
        for (const std::string& name : batch.named) EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
        // The session serves the next batch.
        EXPECT_EQ(rows_of(typed(*first, {"select count(*) from customers; printall;"})),
                  std::vector<std::string>{"      > 3"})
            << batch.lines[0] << ": the table is unchanged";
    }

    // A statement on a database not open.
    const std::vector<std::string> closed = typed(*first, {"close database s;", "select * from customers;"});
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back().rfind(" ERROR> #-10211 ", 0), 0u) << all(closed);
    EXPECT_NE(closed.back().find("There is no database open"), std::string::npos) << all(closed);
    EXPECT_EQ(rows_of(typed(*first, kQuickStartOpen)), std::vector<std::string>{}) << first->output();

    // A client program in a terminal of its own: dalrun, as the Master user the
    // administrator adds, runs the SELECT over TCP and prints the same rows.
    ASSERT_EQ(rows_of(typed(*first, quick_start_client_user_lines())), std::vector<std::string>{}) << first->output();
    PtyProcess client;
    ASSERT_TRUE(client.start({install_.home() + "/bin/dalrun"}, install_.home()));
    for (const std::string& line : quick_start_client_lines(name_)) client.type(line + "\n");
    ASSERT_TRUE(client.wait_for(kQuickStartClientPrinted.back(), 60000)) << client.output();
    client.type("\x04");  // end of input
    EXPECT_EQ(client.wait_exit(30000), 0) << client.output();
    std::vector<std::string> client_rows;
    for (const std::string& row : kQuickStartClientPrinted) {
        if (client.output().find("\n" + row + "\n") != std::string::npos) client_rows.push_back(row);
    }
    EXPECT_EQ(client_rows, kQuickStartClientPrinted) << client.output();

    // A second terminal: qxcon takes the console over and sees the same rows.
    PtyProcess second;
    ASSERT_TRUE(second.start({install_.home() + "/bin/qxcon", name_}, install_.home()));
    ASSERT_TRUE(first->wait_for("Releasing the console to another process.")) << first->output();
    EXPECT_EQ(first->wait_exit(), 0) << first->output();
    EXPECT_EQ(::kill(server, 0), 0) << "the server serves on";
    // qxcon shows the session's last screen first: typing starts after its last batch.
    ASSERT_TRUE(second.wait_for(" 1:     1> " + kQuickStartOpen[0] + "\n 1:      > go\n 1:      : Done OK.\n 1:     1> "))
        << second.output();
    EXPECT_EQ(rows_of(typed(second, kQuickStartSelect)), kQuickStartPrinted) << second.output();
    EXPECT_TRUE(halt(second)) << second.output();
    EXPECT_TRUE(wait_until([&] { return process_ended(server); }, 60000)) << "the server ended";

    // A warm start: the rows are there.
    std::unique_ptr<PtyProcess> warm = start_server(true);
    ASSERT_TRUE(warm != nullptr && !HasFatalFailure());
    EXPECT_NE(warm->output().find(" Server recovery in progress..."), std::string::npos) << warm->output();
    EXPECT_EQ(warm->output().find("SERVER NEWLY INSTALLED"), std::string::npos) << warm->output();
    ASSERT_TRUE(console_login(*warm, "system", password_)) << warm->output();
    EXPECT_EQ(rows_of(typed(*warm, kQuickStartOpen)), std::vector<std::string>{}) << warm->output();
    EXPECT_EQ(rows_of(typed(*warm, kQuickStartSelect)), kQuickStartPrinted) << warm->output();
    EXPECT_TRUE(halt(*warm)) << warm->output();
}

}  // namespace
}  // namespace qx::test
