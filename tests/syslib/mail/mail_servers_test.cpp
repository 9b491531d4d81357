// The mail clients against real servers: aiosmtpd with the handler script of this
// folder (smtp_store.py) and dovecot's POP3 server in the foreground, each on a free
// loopback port in the test's folder. A server whose package is missing skips its
// tests with the reason; one that is installed but does not start fails them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syslib/mail/get_mail.h"
#include "syslib/mail/send_mail.h"
#include "tests/syslib/mail/mail_fixture.h"
#include "tests/syslib/mail/real_mail_servers.h"

namespace qx::syslib::test {
namespace {

// ---- SMTP ----------------------------------------------------------------------

class SmtpServer : public MailTest {
protected:
    // Each test gets a server of its own, told to refuse one address. The skip and failure macros
    // return from this function, so no case runs into the next and the client is set up only for a
    // running server.
    void SetUp() override {
        MailTest::SetUp();
        std::string reason;
        switch (server_.start(install_.path("smtp"), "refused@there.example", &reason)) {
            case ServerStart::kAbsent:
                GTEST_SKIP() << reason;
            case ServerStart::kFailed:
                FAIL() << reason;
            case ServerStart::kStarted:
                break;
        }
        ASSERT_EQ(init_send_mail(loopback(server_.port).c_str()), kOk);
        // Set only after the client has been initialised, because TearDown also runs after a
        // skipped or failed SetUp and must not undo what was never done.
        initialised_ = true;
    }
    void TearDown() override {
        // The client is shut down while the server still runs, and the base class comes last
        // because it ends the logging that both steps may use.
        if (initialised_) deinit_send_mail();
        server_.process.stop();
        MailTest::TearDown();
    }
    int32_t send(const std::string& recipients, const std::string& body,
                 const char* content_type, std::string* error = nullptr) {
        uint32_t id = 0;
        EXPECT_EQ(start_send_mail(&id, "me@here.example", recipients.c_str(), "Real",
                                  body.c_str(), content_type, record_mail_completion),
                  kOk);
        // The status is 0 for a delivered mail or the server's reply code, such as 550, for a
        // refusal.
        const int32_t status = serve_smtp_until_done(id);
        // Other values below 200, negative ones included, are not server replies, so they fail the
        // test and show the server's output.
        if (status != 0 && status < 200) ADD_FAILURE() << "the server said: " << server_.output();
        if (error != nullptr) {
            // The text is copied into the caller's string before complete_send_mail ends the mail
            // that the id stands for.
            const char* text = get_mail_error(id);
            *error = text != nullptr ? text : "";
        }
        complete_send_mail(id);
        return status;
    }
    std::vector<std::string> messages() const { return server_.messages(); }
    SmtpTestServer server_;
    bool initialised_ = false;
};

// The stored message's body: what follows the header's empty line.
std::string body_of(const std::string& stored) {
    // The store puts its own lines before the message, but these end in a bare line feed, so the
    // first match is the end of the mail header. A message without that empty line gives an empty
    // body.
    const size_t at = stored.find("\r\n\r\n");
    return at == std::string::npos ? "" : stored.substr(at + 4);
}

TEST_F(SmtpServer, a_message_to_two_recipients_arrives_once_byte_for_byte) {
    // One body holds the hard cases: lines starting with one and two dots, a lone CR, a lone LF,
    // and a last line without an end. The dots must be doubled on the way and come back single.
    const std::string body = ".dot first\r\n..two dots\r\nlone cr\rlone lf\nlast without end";
    ASSERT_EQ(send("a@x.example,b@y.example", body, nullptr), 0);
    const auto stored = messages();
    // Two recipients must share one message, not cause two deliveries.
    ASSERT_EQ(stored.size(), 1u);
    // A search limited to position 0 makes this a test of how the stored text starts.
    EXPECT_EQ(stored[0].rfind("from me@here.example\nto a@x.example\nto b@y.example\n\n", 0), 0u)
        << stored[0];
    EXPECT_NE(stored[0].find("\nFrom: me@here.example\r\nTo: a@x.example,b@y.example\r\n"
                             "Subject: Real\r\nDate: "),
              std::string::npos);
    EXPECT_NE(stored[0].find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                             "charset=us-ascii\r\n\r\n"),
              std::string::npos);
    // The only change allowed is the line end added after the last line, which the end marker
    // needs before it.
    EXPECT_EQ(body_of(stored[0]), body + "\r\n");
}

TEST_F(SmtpServer, long_lines_arrive_cut_without_content_type_and_whole_with_one) {
    // 2000 characters are cut into 990 + 990 + 20 when no content type is given.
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
    // The count is still one from the first mail, so nothing of the refused one was stored.
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SmtpServer, a_refused_recipient_gives_550_and_the_reply) {
    std::string error;
    EXPECT_EQ(send("refused@there.example", "x", nullptr, &error), 550);
    // The error text is the server's reply as received, line end included.
    EXPECT_EQ(error, "550 mailbox unavailable\r\n");
    EXPECT_TRUE(messages().empty());
}

TEST_F(SmtpServer, a_dot_after_a_cut_line_cannot_end_the_message) {
    // The line is cut after 990 characters, which puts the dot at the start of a line of its own.
    // Sent undoubled, it would end the message, and the rest would be read as commands. Doubling
    // must therefore look at lines as they are sent, not as the body has them.
    const std::string body = std::string(990, 'a') +
                             ".\r\nMAIL FROM:evil@x\r\nRCPT TO:victim@y\r\nDATA\r\nforged\r\n";
    ASSERT_EQ(send("a@x.example", body, nullptr), 0);
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(body_of(stored[0]),
              std::string(990, 'a') + "\r\n.\r\nMAIL FROM:evil@x\r\nRCPT TO:victim@y\r\n"
                                      "DATA\r\nforged\r\n\r\n");
    // Recipients in the store's own lines end in a bare line feed, but the body's text has CR
    // before it, so only a real second recipient would match.
    EXPECT_EQ(stored[0].find("victim@y\n"), std::string::npos);
}

// ---- POP3 ----------------------------------------------------------------------

class PopServer : public MailTest {
protected:
    // Called by each test rather than by SetUp because the tests need different login methods;
    // each method gets its own folder.
    void start_server(bool apop) {
        std::string reason;
        switch (server_.start(install_.path(apop ? "pop-apop" : "pop-plain"), apop, &reason)) {
            case ServerStart::kAbsent:
                GTEST_SKIP() << reason;
            case ServerStart::kFailed:
                FAIL() << reason;
            case ServerStart::kStarted:
                break;
        }
        log_ = server_.log;
        ASSERT_EQ(init_get_mail(loopback(server_.port).c_str()), kOk);
        initialised_ = true;
    }
    void TearDown() override {
        // The session goes first, then the client, then the server: each step still needs what the
        // next one takes away.
        if (session_ != 0) complete_get_mail(session_);
        if (initialised_) deinit_get_mail();
        server_.process.stop();
        MailTest::TearDown();
    }
    int32_t login(bool full, const char* user, const char* password) {
        // A test may log in several times. The former session is ended and the list cleared, so
        // the wait below sees only the new session. A full login goes on to count the messages;
        // the other only checks the user and password.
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
        // Every request of a session completes under the same id, so the status of the step before
        // would be returned if it stayed in the list. Call this once for each request, after
        // making it.
        mail_completions().clear();
        return serve_pop_until_done(session_);
    }
    std::string log_;
    PopTestServer server_;
    bool initialised_ = false;
    uint32_t session_ = 0;
};

TEST_F(PopServer, a_time_stamp_greeting_logs_in_with_apop_and_reads_two_messages) {
    start_server(true);
    ASSERT_EQ(login(true, "joe", "secret"), 0) << get_pop_mail_error(session_) << read_all(log_);
    // The server is another process that writes its log in its own time, so the text is waited
    // for.
    EXPECT_TRUE(wait_for_text(log_, "method=APOP")) << read_all(log_);
    ASSERT_EQ(get_num_msgs(session_), 2);
    // The size is filled in by the service loop, not by the call that asks for it, so the variable
    // has to live until the completion.
    int32_t size = 0;
    ASSERT_EQ(get_msg_size(session_, 1, &size), kOk);
    ASSERT_EQ(next_status(), 0);
    // The header has 14 + 11 + 2 = 27 bytes and the body 10 + 9 = 19, together 46.
    EXPECT_EQ(size, 46);
    char header[200] = {};
    // The count goes in as the room in the buffer and comes back raised by the bytes of the
    // header: 200 + 27 = 227, so the length is the difference.
    int32_t header_count = 200;
    ASSERT_EQ(get_msg_header(session_, 1, header, &header_count), kOk);
    ASSERT_EQ(next_status(), 0);
    EXPECT_EQ(std::string(header, static_cast<size_t>(header_count - 200)),
              "Subject: one\r\nFrom: a@b\r\n\r\n");
    char body[200] = {};
    int32_t body_count = 200;
    ASSERT_EQ(get_msg_body(session_, 1, body, &body_count), kOk);
    ASSERT_EQ(next_status(), 0);
    // The server sends the second line with a doubled dot; the caller must get it with one.
    EXPECT_EQ(std::string(body, static_cast<size_t>(body_count - 200)),
              "body one\r\n.dotted\r\n");
}

TEST_F(PopServer, without_apop_user_and_pass_log_in_and_a_wrong_password_is_refused) {
    start_server(false);
    // A login without the message count is enough here, since only the method and the refusal
    // matter.
    EXPECT_EQ(login(false, "joe", "secret"), 0);
    EXPECT_TRUE(wait_for_text(log_, "method=PLAIN")) << read_all(log_);
    EXPECT_EQ(login(false, "joe", "wrong"), -1);
    const char* error = get_pop_mail_error(session_);
    // The pointer must be known to be set before a string is built from it.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error).rfind("-ERR", 0), 0u) << error;
    // An empty drop completes after STAT.
    EXPECT_EQ(login(true, "empty", "nothing"), 0);
    EXPECT_EQ(get_num_msgs(session_), 0);
}

}  // namespace
}  // namespace qx::syslib::test
