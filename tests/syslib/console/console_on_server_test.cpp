// The console functions of an administrator program against the program qxds, on an
// installation laid out by tools/make-installation and started in the background with
// the system password setting: a bad name, a console held by another live process and
// handed over on request, attaching, logging in as "system" by typing, scripts run
// inside the server by EXECUTE FILE typed at its console (mail to the real SMTP and
// POP3 test servers, the SMTP one named by the server's item 240; the acceptance
// scripts of files, listing and XML), detaching, and "halt".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/app_type.h"
#include "comms/remote/remote_console.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "dal/literals/literal_lists.h"
#include "syslib/console/console_functions.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/pty_driver.h"
#include "tests/syslib/library_fixture.h"
#include "tests/syslib/mail/real_mail_servers.h"
#include "values/literal.h"

namespace qx::test {
namespace {

using syslib::test::loopback;
using syslib::test::PopTestServer;
using syslib::test::run_to_end;
using syslib::test::ServerStart;
using syslib::test::SmtpTestServer;

constexpr int kOnlineLimitMs = 180000;  // a sanitized cold start makes two databases
constexpr const char* kPassword = "console-fn-4";
constexpr const char* kRow = " 1:      > ";

std::string data_file(const std::string& name) {
    std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/dal_scripts/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConsoleOnServer : public LibraryTest {
  protected:
    ShortStartWaits short_waits_;
    void SetUp() override {
        LibraryTest::SetUp();
        kind_ = sql_what_am_i;
        std::string reason;
        for (ServerStart started :
             {smtp_.start(install_.path("smtp"), "refused@there.example", &reason),
              pop_.start(install_.path("pop"), false, &reason)}) {
            if (started == ServerStart::kAbsent) GTEST_SKIP() << reason;
            ASSERT_EQ(started, ServerStart::kStarted) << reason;
        }
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        ASSERT_EQ(run_to_end({"/bin/bash", QX_MAKE_INSTALLATION, QX_BUILD_DIR, install_.home()},
                             install_.path("layout.out")),
                  0)
            << syslib::test::read_all(install_.path("layout.out"));
        // A numeric name of this test's own: the server's port.
        name_ = std::to_string(free_port());
        ASSERT_EQ(run_to_end({install_.home() + "/bin/qxenv", "1", "302=" + name_,
                              "240=" + loopback(smtp_.port)},
                             install_.path("qxenv.out")),
                  0);
        PtyProcess launcher;
        ASSERT_TRUE(launcher.start({install_.home() + "/bin/qxds", "-b", "-r", install_.home()},
                                   install_.home(),
                                   {std::string("QUARLINDE_SYSTEM_PASSWORD=") + kPassword}));
        ASSERT_EQ(launcher.wait_exit(kOnlineLimitMs), 0) << launcher.output();
        sql_what_am_i = kAppDataServerAdmin;
        ASSERT_EQ(init_shared_resources(nullptr, nullptr, 0), 0);
        attached_ = true;
    }
    void TearDown() override {
        scon_disconnect();
        const pid_t server = server_pid();
        if (server > 0 && ::kill(server, 0) == 0) {
            ::kill(server, SIGKILL);
            wait_gone(server);
        }
        if (attached_) {
            // The ticker of this installation removes the space as it leaves.
            int32_t* counter = nullptr;
            int32_t* ticker = nullptr;
            get_ticker_info(&counter, &ticker);
            const pid_t pid = ticker != nullptr ? *ticker : 0;
            deinit_shared_resources();
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                wait_gone(pid);
            }
        }
        sql_what_am_i = kind_;
        LibraryTest::TearDown();
    }
    pid_t server_pid() {
        const std::string text = install_.read_file("home/.DS.pid");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    static bool wait_gone(pid_t pid, int limit_ms = 60000) {
        for (int i = 0; i < limit_ms / 20 && !process_ended(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return process_ended(pid);
    }
    // The quoted DAL text of the server's name and brand.
    std::string service() const { return "'" + name_ + "', 'Quarlinde'"; }

    // Keys typed through $ConsoleWrite (called directly: DAL has no way to write a
    // carriage return), then Return. A text value keeps no trailing line end (its
    // trailing blanks and controls 9-13 are stored as zeros), so a Ctrl-R, a key the
    // line editor ignores, follows it. The bytes taken.
    int32_t type(const std::string& keys) {
        const std::string line = keys + "\r\x12";
        size_t sent = 0;
        // The input ring is small: what it did not take yet is written again.
        for (int i = 0; i < 1000 && sent < line.size(); ++i) {
            const std::string rest = line.substr(sent);
            Literal* result = syslib::dal_ConsoleWrite(
                nullptr, append_literal_list(nullptr, new_varchar_literal(rest.c_str(), -1)));
            if (result == nullptr) break;
            const int32_t n = load_value<int32_t>(literal_value(result));
            free_literal(result);
            if (n < 0) break;
            sent += static_cast<size_t>(n);
            if (sent < line.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return static_cast<int32_t>(sent);
    }
    // Reads through $ConsoleRead until the screen shows the text after `from` (at most
    // limit_ms); the position after it, or npos.
    size_t read_until(const std::string& text, size_t from, int limit_ms = 60000) {
        for (int i = 0; i < limit_ms / 10; ++i) {
            Literal* got = syslib::dal_ConsoleRead(nullptr, nullptr);
            if (got != nullptr) {
                std::string chunk(reinterpret_cast<const char*>(literal_value(got) + 2),
                                  load_value<uint16_t>(literal_value(got)));
                free_literal(got);
                // A VARCHAR keeps its trailing blanks as zeros.
                for (char& c : chunk) {
                    if (c == '\0') c = ' ';
                }
                raw_ += chunk;
            }
            screen_ = screen_text(raw_);
            const size_t at = screen_.find(text, from);
            if (at != std::string::npos) return at + text.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string::npos;
    }
    // Types the script's lines and "go"; the rows the session printed, each with its
    // line end, up to the run's end.
    std::string run_script(const std::string& script) {
        const size_t start = screen_.size();
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) type(line);
        }
        type("go");
        const size_t go = read_until(std::string(kRow) + "go\n", start, 180000);
        if (go == std::string::npos) return "(no go)";
        // The run's end: the session's next first line.
        const size_t end = read_until("\n 1:     1> ", go, 180000);
        if (end == std::string::npos) return "(no end)";
        std::string rows;
        for (size_t at = screen_.find(kRow, go); at != std::string::npos && at < end;
             at = screen_.find(kRow, at + 1)) {
            const size_t line_end = screen_.find('\n', at);
            rows +=
                screen_.substr(at + std::strlen(kRow), line_end - at - std::strlen(kRow)) + "\n";
        }
        return rows;
    }

    SmtpTestServer smtp_;
    PopTestServer pop_;
    std::string name_;
    std::string raw_;
    std::string screen_;
    uint8_t kind_ = 0;
    bool attached_ = false;
};

TEST_F(ConsoleOnServer, attach_log_in_run_scripts_in_the_server_detach_and_halt) {
    EXPECT_EQ(values("PRINT $ConsoleConnect('nosuch', 'Quarlinde'), $ConsoleError();"),
              (std::vector<std::string>{
                  "-1", "Could not attach to server \"nosuch\" brand \"Quarlinde\""}));

    // Another live process holds the console; $ConsoleRequest asks it to let go.
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        char said = static_cast<char>('0' + scon_connect(0, name_.c_str(), "Quarlinde"));
        if (::write(from_child[1], &said, 1) != 1) ::_exit(1);
        // Serves the attachment until the hand-over request drops it.
        char buffer[256];
        for (int i = 0; i < 3000; ++i) {
            service_scon();
            if (scon_read(buffer, sizeof buffer) < 0) {
                said = 'r';
                break;
            }
            ::usleep(10000);
        }
        if (::write(from_child[1], &said, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char heard = 0;
    ASSERT_EQ(::read(from_child[0], &heard, 1), 1);
    EXPECT_EQ(heard, '0') << "the other process attached";
    EXPECT_EQ(values("PRINT $ConsoleConnect(" + service() + ");"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(values("$ConsoleRequest(" + service() + "); PRINT 'asked';"),
              (std::vector<std::string>{"asked"}));
    ASSERT_EQ(::read(from_child[0], &heard, 1), 1);
    EXPECT_EQ(heard, 'r') << "the holder let go on request";
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    EXPECT_EQ(values("PRINT $ConsoleConnect(" + service() + "), $ConsoleError() + '|';"),
              (std::vector<std::string>{"0", "|"}));

    // The session's login prompt (an empty line shows it again), the user, the password.
    size_t at = std::string::npos;
    for (int i = 0; i < kOnlineLimitMs / 3000 && at == std::string::npos; ++i) {
        at = read_until(" 1: Login: ", 0, 3000);
        if (at == std::string::npos) type("");
    }
    ASSERT_NE(at, std::string::npos) << screen_;
    EXPECT_NE(screen_.find("STATUS: Online."), std::string::npos) << screen_;
    EXPECT_EQ(values("PRINT $ConsoleWrite('system');"), (std::vector<std::string>{"6"}));
    EXPECT_EQ(type(""), 2);
    ASSERT_NE(at = read_until(" Password: ", at), std::string::npos) << screen_;
    type(kPassword);
    ASSERT_NE(at = read_until(" 1:      : Connected.\n", at), std::string::npos) << screen_;
    ASSERT_NE(read_until(" 1:     1> ", at), std::string::npos) << screen_;

    const std::string pop = loopback(pop_.port);
    install_.write_file("home/mail.dal",
                        "ERRORCTL 1 = 1;\n"
                        "$pop3login('joe', 'secret', '" +
                            pop +
                            "');\n"
                            "PRINT 'login', $sqlcode, $sqlcode2;\n"
                            "$sendmail('me@here.example', 'you@there.example', 'From the server', "
                            "'run at its console');\n"
                            "PRINT 'sent', $sqlcode, $sqlcode2;\n"
                            "$pop3login('joe', 'wrong-one', '" +
                            pop +
                            "');\n"
                            "PRINT 'refused', $sqlcode, $sqlcode2, $errorstring($sqlcode);\n"
                            "$sendmail('me@here.example', 'refused@there.example', 's', 'b');\n"
                            "PRINT 'refused', $sqlcode, $sqlcode2, $errorstring($sqlcode);\n");
    // The failures keep their texts after the dialogue's wait; dovecot's reply follows -ERR.
    const std::string printed = run_script("EXECUTE FILE 'mail.dal';");
    const std::string refused_login = "refused -1 -16045 Error $pop3_login(): -ERR ";
    const size_t login_at = printed.find(refused_login);
    ASSERT_NE(login_at, std::string::npos) << printed << screen_;
    const size_t login_end = printed.find('\n', login_at);
    ASSERT_NE(login_end, std::string::npos) << printed;
    EXPECT_GT(login_end, login_at + refused_login.size()) << printed;
    EXPECT_EQ(printed.substr(0, login_at), "login 0 0\nsent 0 0\n") << printed;
    EXPECT_EQ(printed.substr(login_end + 1),
              "refused 550 -16045 Error sending mail: 550 mailbox unavailable\n")
        << printed;
    // The POP3 refusal's log line, shown at the console too; no password in the log.
    EXPECT_NE(screen_.find("Error $pop3_login(): -ERR"), std::string::npos) << screen_;
    const std::string log = install_.read_file("home/quarlinde.setup/qxds.log");
    EXPECT_EQ(log.find("wrong-one"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;

    // The acceptance scripts, run by the server's session, print what dalrun prints.
    for (const char* script : {"f1", "f2"}) {
        SCOPED_TRACE(script);
        // Into the server's working folder: EXECUTE FILE takes names of up to 31 characters.
        install_.write_file(std::string("home/") + script + ".dal",
                            data_file(std::string(script) + ".dal"));
        EXPECT_EQ(run_script(std::string("EXECUTE FILE '") + script + ".dal';"),
                  data_file(std::string(script) + ".out"))
            << screen_.substr(screen_.size() > 3000 ? screen_.size() - 3000 : 0);
    }
    const std::vector<std::string> stored = smtp_.messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find("\r\nSubject: From the server\r\n"), std::string::npos) << stored[0];
    EXPECT_NE(stored[0].find("\r\n\r\nrun at its console\r\n"), std::string::npos) << stored[0];
    EXPECT_NE(syslib::test::read_all(pop_.log).find("Login: user=<joe>"), std::string::npos);

    // Detached, a write fails with its text; attached again, "halt" ends the server.
    EXPECT_EQ(values("$ConsoleDisconnect(); PRINT $ConsoleWrite('x'), $ConsoleError();"),
              (std::vector<std::string>{"-1", "The console is not attached to a service."}));
    const pid_t server = server_pid();
    ASSERT_GT(server, 0);
    EXPECT_EQ(values("PRINT $ConsoleConnect(" + service() + ");"), (std::vector<std::string>{"0"}));
    raw_.clear();
    type("halt");
    read_until("STATUS: Synced.", 0, 60000);
    EXPECT_TRUE(wait_gone(server)) << screen_;
}

}  // namespace
}  // namespace qx::test
