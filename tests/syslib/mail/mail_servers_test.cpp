// The mail clients against real servers: aiosmtpd with the handler script of this
// folder (smtp_store.py) and dovecot's POP3 server in the foreground, each on a free
// loopback port in the test's folder. A server that cannot start skips its tests with
// the reason.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "syslib/mail/get_mail.h"
#include "syslib/mail/send_mail.h"
#include "tests/support/free_port.h"
#include "tests/syslib/mail/mail_fixture.h"

namespace qx::syslib::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A server process of the test: started with its output in a file, stopped at the end.
struct ServerProcess {
    pid_t pid = -1;
    ~ServerProcess() { stop(); }
    bool start(const std::vector<std::string>& argv, const std::string& output) {
        pid = ::fork();
        if (pid == 0) {
            FILE* out = std::freopen(output.c_str(), "w", stdout);
            (void)out;
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid > 0;
    }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

bool wait_for_port(int port, const ServerProcess& server) {
    for (int i = 0; i < 500 && server.running(); ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up =
            ::connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---- SMTP ----------------------------------------------------------------------

class SmtpServer : public MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        folder_ = install_.path("smtp");
        fs::create_directories(folder_);
        port_ = ::qx::test::free_port();
        server_.start({"/usr/bin/python3", QX_SMTP_HANDLER, std::to_string(port_), folder_,
                       "refused@there.example"},
                      install_.path("smtp.out"));
        if (!wait_for_port(port_, server_)) {
            GTEST_SKIP() << "the SMTP test server (python3-aiosmtpd) did not start: "
                         << read_all(install_.path("smtp.out"));
        }
        ASSERT_EQ(init_send_mail(("127.0.0.1:" + std::to_string(port_)).c_str()), kOk);
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_) deinit_send_mail();
        server_.stop();
        MailTest::TearDown();
    }
    int32_t send(const std::string& recipients, const std::string& body,
                 const char* content_type, std::string* error = nullptr) {
        uint32_t id = 0;
        EXPECT_EQ(start_send_mail(&id, "me@here.example", recipients.c_str(), "Real",
                                  body.c_str(), content_type, record_mail_completion),
                  kOk);
        const int32_t status = serve_smtp_until_done(id);
        if (error != nullptr) {
            const char* text = get_mail_error(id);
            *error = text != nullptr ? text : "";
        }
        complete_send_mail(id);
        return status;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> found;
        for (int n = 1; fs::exists(folder_ + "/" + std::to_string(n) + ".msg"); ++n) {
            found.push_back(read_all(folder_ + "/" + std::to_string(n) + ".msg"));
        }
        return found;
    }
    std::string folder_;
    int port_ = 0;
    ServerProcess server_;
    bool initialised_ = false;
};

// The stored message's body: what follows the header's empty line.
std::string body_of(const std::string& stored) {
    const size_t at = stored.find("\r\n\r\n");
    return at == std::string::npos ? "" : stored.substr(at + 4);
}

TEST_F(SmtpServer, a_message_to_two_recipients_arrives_once_byte_for_byte) {
    const std::string body = ".dot first\r\n..two dots\r\nlone cr\rlone lf\nlast without end";
    ASSERT_EQ(send("a@x.example,b@y.example", body, nullptr), 0);
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].rfind("from me@here.example\nto a@x.example\nto b@y.example\n\n", 0), 0u)
        << stored[0];
    EXPECT_NE(stored[0].find("\nFrom: me@here.example\r\nTo: a@x.example,b@y.example\r\n"
                             "Subject: Real\r\nDate: "),
              std::string::npos);
    EXPECT_NE(stored[0].find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                             "charset=us-ascii\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(stored[0]), body + "\r\n");
}

TEST_F(SmtpServer, long_lines_arrive_cut_without_content_type_and_whole_with_one) {
    const std::string line(2000, 'w');
    ASSERT_EQ(send("a@x.example", line + "\r\n", nullptr), 0);
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 1u);
    // The body's own last line end and the end marker's make an empty line.
    EXPECT_EQ(body_of(stored[0]), std::string(990, 'w') + "\r\n" + std::string(990, 'w') +
                                      "\r\n" + std::string(20, 'w') + "\r\n\r\n");
    // Whole, the line is more than this server takes: its refusal proves it went whole.
    std::string error;
    EXPECT_EQ(send("a@x.example", line + "\r\n", "text/plain", &error), 500);
    EXPECT_EQ(error.rfind("500 Line too long", 0), 0u) << error;
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SmtpServer, a_refused_recipient_gives_550_and_the_reply) {
    std::string error;
    EXPECT_EQ(send("refused@there.example", "x", nullptr, &error), 550);
    EXPECT_EQ(error, "550 mailbox unavailable\r\n");
    EXPECT_TRUE(messages().empty());
}

TEST_F(SmtpServer, a_dot_after_a_cut_line_cannot_end_the_message) {
    const std::string body = std::string(990, 'a') +
                             ".\r\nMAIL FROM:evil@x\r\nRCPT TO:victim@y\r\nDATA\r\nforged\r\n";
    ASSERT_EQ(send("a@x.example", body, nullptr), 0);
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(body_of(stored[0]),
              std::string(990, 'a') + "\r\n.\r\nMAIL FROM:evil@x\r\nRCPT TO:victim@y\r\n"
                                      "DATA\r\nforged\r\n\r\n");
    EXPECT_EQ(stored[0].find("victim@y\n"), std::string::npos);
}

// ---- POP3 ----------------------------------------------------------------------

class PopServer : public MailTest {
protected:
    void start_server(bool apop) {
        if (::getuid() != 0) GTEST_SKIP() << "the POP3 test server runs its mail as another user";
        struct passwd* mail_user = ::getpwnam("dovenull");
        if (::access("/usr/sbin/dovecot", X_OK) != 0 || mail_user == nullptr) {
            GTEST_SKIP() << "dovecot-pop3d is not installed";
        }
        const std::string folder = install_.path(apop ? "pop-apop" : "pop-plain");
        fs::create_directories(folder + "/home/joe");
        fs::create_directories(folder + "/home/empty");
        // The login processes run as dovenull: the folders on the way must be open.
        for (fs::path p = folder; p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
            struct stat info;
            // Group bits too: the mail processes may keep the root group.
            if (::stat(p.c_str(), &info) == 0 && (info.st_mode & 0055) != 0055) {
                ::chmod(p.c_str(), (info.st_mode & 07777) | 0055);
            }
            if (p.string() == "/tmp" || p.string() == "/dev/shm") break;
        }
        {
            std::ofstream inbox(folder + "/home/joe/inbox");
            inbox << "From a@b Mon Dec 14 10:00:00 2026\nSubject: one\nFrom: a@b\n\n"
                     "body one\n.dotted\n\nFrom c@d Mon Dec 14 10:01:00 2026\nSubject: two\n\n"
                     "body two\n";
            std::ofstream empty(folder + "/home/empty/inbox");
            std::ofstream passwd(folder + "/passwd");
            passwd << "joe:{PLAIN}secret\nempty:{PLAIN}nothing\n";
        }
        for (const char* home : {"/home", "/home/joe", "/home/empty", "/home/joe/inbox",
                                 "/home/empty/inbox"}) {
            ::chown((folder + home).c_str(), mail_user->pw_uid, mail_user->pw_gid);
        }
        port_ = ::qx::test::free_port();
        std::ofstream conf(folder + "/dovecot.conf");
        conf << "base_dir = " << folder << "/run\n"
             << "state_dir = " << folder << "/state\n"
             << "log_path = " << folder << "/dovecot.log\n"
             << "instance_name = qxtest" << port_ << "\n"
             << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
             << "disable_plaintext_auth = no\n"
             << "auth_mechanisms = plain" << (apop ? " apop" : "") << "\n"
             << "first_valid_uid = 1\n"
             << "default_internal_user = root\ndefault_internal_group = root\n"
             << "default_login_user = dovenull\n"
             << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
             << "    port = " << port_ << "\n  }\n  chroot =\n}\n"
             << "service anvil {\n  chroot =\n}\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << folder << "/passwd\n}\n"
             << "userdb {\n  driver = static\n  args = uid=dovenull gid=dovenull home=" << folder
             << "/home/%u\n}\n"
             << "mail_location = mbox:" << folder << "/home/%u:INBOX=" << folder
             << "/home/%u/inbox\n";
        conf.close();
        log_ = folder + "/dovecot.log";
        server_.start({"/usr/sbin/dovecot", "-F", "-c", folder + "/dovecot.conf"},
                      folder + "/dovecot.out");
        if (!wait_for_port(port_, server_)) {
            GTEST_SKIP() << "the POP3 test server (dovecot-pop3d) did not start: "
                         << read_all(folder + "/dovecot.out") << read_all(log_);
        }
        ASSERT_EQ(init_get_mail(("127.0.0.1:" + std::to_string(port_)).c_str()), kOk);
        initialised_ = true;
    }
    void TearDown() override {
        if (session_ != 0) complete_get_mail(session_);
        if (initialised_) deinit_get_mail();
        server_.stop();
        MailTest::TearDown();
    }
    int32_t login(bool full, const char* user, const char* password) {
        if (session_ != 0) complete_get_mail(session_);
        mail_completions().clear();
        const ResultCode code = full ? start_get_mail(&session_, user, password,
                                                      record_mail_completion)
                                     : pop_login(&session_, user, password,
                                                 record_mail_completion);
        EXPECT_EQ(code, kOk);
        return serve_pop_until_done(session_);
    }
    int32_t next_status() {
        mail_completions().clear();
        return serve_pop_until_done(session_);
    }
    int port_ = 0;
    std::string log_;
    ServerProcess server_;
    bool initialised_ = false;
    uint32_t session_ = 0;
};

TEST_F(PopServer, a_time_stamp_greeting_logs_in_with_apop_and_reads_two_messages) {
    start_server(true);
    ASSERT_EQ(login(true, "joe", "secret"), 0) << get_pop_mail_error(session_) << read_all(log_);
    EXPECT_NE(read_all(log_).find("method=APOP"), std::string::npos) << read_all(log_);
    ASSERT_EQ(get_num_msgs(session_), 2);
    int32_t size = 0;
    ASSERT_EQ(get_msg_size(session_, 1, &size), kOk);
    ASSERT_EQ(next_status(), 0);
    EXPECT_EQ(size, 46);
    char header[200] = {};
    int32_t header_count = 200;
    ASSERT_EQ(get_msg_header(session_, 1, header, &header_count), kOk);
    ASSERT_EQ(next_status(), 0);
    EXPECT_EQ(std::string(header, static_cast<size_t>(header_count - 200)),
              "Subject: one\r\nFrom: a@b\r\n\r\n");
    char body[200] = {};
    int32_t body_count = 200;
    ASSERT_EQ(get_msg_body(session_, 1, body, &body_count), kOk);
    ASSERT_EQ(next_status(), 0);
    EXPECT_EQ(std::string(body, static_cast<size_t>(body_count - 200)),
              "body one\r\n.dotted\r\n");
}

TEST_F(PopServer, without_apop_user_and_pass_log_in_and_a_wrong_password_is_refused) {
    start_server(false);
    EXPECT_EQ(login(false, "joe", "secret"), 0);
    EXPECT_NE(read_all(log_).find("method=PLAIN"), std::string::npos) << read_all(log_);
    EXPECT_EQ(login(false, "joe", "wrong"), -1);
    const char* error = get_pop_mail_error(session_);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error).rfind("-ERR", 0), 0u) << error;
    // An empty drop completes after STAT.
    EXPECT_EQ(login(true, "empty", "nothing"), 0);
    EXPECT_EQ(get_num_msgs(session_), 0);
}

}  // namespace
}  // namespace qx::syslib::test
