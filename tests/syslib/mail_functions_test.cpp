// $sendmail and $pop3login against scripted peers: the message with its headers, the
// argument checks, refusals and connection failures raised with -16045, the time-out
// after 30000 ticks, and the POP3 password kept out of the log and the errors. Then
// against the real servers of the mail client tests (aiosmtpd, dovecot's POP3 server).
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "dal/process/error_text_record.h"
#include "syslib/mail/mail_functions.h"
#include "syslib/mail/get_mail.h"
#include "syslib/mail/send_mail.h"
#include "tests/syslib/library_fixture.h"
#include "tests/syslib/mail/real_mail_servers.h"
#include "tests/syslib/mail/scripted_peer.h"

namespace qx::test {
namespace {

using syslib::test::loopback;
using syslib::test::PeerStep;
using syslib::test::PopTestServer;
using syslib::test::read_line;
using syslib::test::read_message;
using syslib::test::ScriptedPeer;
using syslib::test::send_text;
using syslib::test::ServerStart;
using syslib::test::SmtpTestServer;

// The counter keeps its value from one test to the next, so a wait that uses it can rely only on
// the difference between two reads.
uint32_t fast_ticks = 0;
// Each read moves the clock on by 1000 ticks, so a limit of 30000 ticks is passed after about
// thirty reads. The time-out tests therefore end at once instead of waiting in real time.
uint32_t read_fast_ticks() {
    return fast_ticks += 1000;
}

// texts[240] names the mail server for $sendmail, and for $pop3login when its third argument is
// left out. A test must set it before it runs such a statement.
class MailFunctions : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
    }
    void TearDown() override {
        // Logging is switched off for every test here, though only the POP3 tests switch it on,
        // and before the base class takes down the installation that mail.log lies in.
        set_logging_stat(nullptr, kLogError);
        EXPECT_EQ(syslib::send_mail_users(), 0) << "every init_send_mail has its deinit";
        LibraryTest::TearDown();
    }
    // $sqlcode, $sqlcode2 and the error text after the statement, run in the session
    // when one is given.
    std::vector<std::string> outcome(const std::string& statement, int32_t h = 0) {
        // ERRORCTL 1 = 1 lets the run go on after a failed statement, so that PRINT can still read
        // its codes. The '|' marks the end of the error text and keeps the third item from being
        // empty: a success reads "0", "0", "|".
        const std::string text = "ERRORCTL 1 = 1; " + statement + " PRINT $sqlcode, $sqlcode2, $errorstring($sqlcode) + '|';";
        // Handle 0 stands for no session. Tests that read the log pass their own handle, because
        // they set up logging between init and the statement.
        if (h == 0) return values(text);
        send_lines(h, text);
        EXPECT_EQ(_CLExec(h), 0);
        std::vector<std::string> out;
        for (const ApiItem& item : read_all(h).items) out.push_back(item.bytes);
        return out;
    }
    std::string log_text() const { return install_.read_file("mail.log"); }
};

// The server speaks first, then each line read is answered: the hello, the sender, the recipient.
// The recipient is thus reads()[2], and the caller's reply to it is the last step unless more are
// appended.
std::vector<PeerStep> smtp_until_recipient(const char* recipient_reply) {
    return {send_text("220 ready\r\n"), read_line(), send_text("250 hello\r\n"), read_line(),
            send_text("250 sender ok\r\n"), read_line(), send_text(recipient_reply)};
}

TEST_F(MailFunctions, a_message_arrives_with_its_headers_and_body) {
    std::vector<PeerStep> steps = smtp_until_recipient("250 recipient ok\r\n");
    // An accepted recipient leads on to the DATA line, the 354 reply and the message itself, which
    // adds reads 3 and 4 to the three of the common part.
    steps.insert(steps.end(), {read_line(), send_text("354 go ahead\r\n"), read_message(), send_text("250 queued\r\n")});
    ScriptedPeer peer(steps);
    texts[240] = peer.server();
    // The empty subject is accepted, unlike an empty sender or recipient in argument_checks.
    EXPECT_EQ(outcome("$sendmail('me@here.example', 'you@there.example', '', 'the body');"),
              (std::vector<std::string>{"0", "0", "|"}));
    ASSERT_TRUE(peer.finished());
    const auto reads = peer.reads();
    // The five reads are hello, sender, recipient, DATA and message. The count is asserted because
    // the checks below index into them.
    ASSERT_EQ(reads.size(), 5u);
    EXPECT_NE(reads[1].find("me@here.example"), std::string::npos) << reads[1];
    EXPECT_NE(reads[2].find("you@there.example"), std::string::npos) << reads[2];
    EXPECT_NE(reads[4].find("To: you@there.example"), std::string::npos) << reads[4];
    EXPECT_NE(reads[4].find("the body"), std::string::npos) << reads[4];
}

TEST_F(MailFunctions, a_refused_recipient_raises_the_reply) {
    ScriptedPeer peer(smtp_until_recipient("550 no such user here\r\n"));
    texts[240] = peer.server();
    const auto got = outcome("$sendmail('me@here.example', 'nobody@there.example', 's', 'b');");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "-16045");
    // rfind with position 0 succeeds only at the start, so this compares a prefix and leaves open
    // how the line end of the reply is shown.
    EXPECT_EQ(got[2].rfind("Error sending mail: 550 no such user here", 0), 0u) << got[2];
    // The '|' added by outcome takes one character, so the error text itself may have at most 120.
    EXPECT_LE(got[2].size(), 121u);
}

TEST_F(MailFunctions, argument_checks) {
    // No peer is started for this test. A call that slipped past its argument check would report a
    // failed connection and not the code expected here.
    texts[240] = "127.0.0.1:1";
    // An empty or blank argument gives -12386 and a wrong number of arguments -10018. $sendmail
    // takes four or five arguments, so three and six are refused; $pop3login takes two or three,
    // so four are refused.
    const std::pair<const char*, const char*> cases[] = {
        {"$sendmail('', 'you@x', 's', 'b');", "-12386"},
        {"$sendmail('me@x', '  ', 's', 'b');", "-12386"},
        {"$sendmail('me@x', 'you@x', 's', 'b', '');", "-12386"},
        {"$sendmail('me@x', 'you@x', 's', 'b', 'text/plain', 6);", "-10018"},
        {"$sendmail('me@x', 'you@x', 's');", "-10018"},
        {"$pop3login('', 'pw');", "-12386"},
        {"$pop3login('joe', '');", "-12386"},
        {"$pop3login('joe', 'pw', 'a', 'b');", "-10018"},
    };
    for (const auto& [statement, code] : cases) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(values(std::string("ERRORCTL 1 = 1; ") + statement + " PRINT $sqlcode;"),
                  (std::vector<std::string>{code}));
    }
}

// A field with a line end, called directly (a DAL text cannot hold one here): the
// client refuses it before connecting, and the text reads as the code.
class MailFieldTest : public SessionNativeTest {};

TEST_F(MailFieldTest, refused_fields_raise_the_clients_code_before_anything_is_sent) {
    texts[240] = "127.0.0.1:1";
    // One case has the line end in the sender, the other in the recipient, where the text after it
    // would otherwise read as a header line of its own.
    const char* fields[][2] = {{"me\n@x", "you@x"}, {"me@x", "you@x\r\nBcc: them@y"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f[1]);
        LiteralListNode* list = nullptr;
        LiteralListNode* last = nullptr;
        for (const char* text : {f[0], f[1], "s", "b"}) {
            // append_literal_list returns the node it added, so last follows the tail, while list
            // keeps the first node, which is what dal_mail is given.
            last = append_literal_list(last, make_var_literal(kTypeVarchar, text, std::strlen(text)));
            if (list == nullptr) list = last;
        }
        EXPECT_EQ(syslib::dal_mail(nullptr, list), nullptr);
        // The client's own code is the main error and -16045 the secondary one, as with failures
        // reported by a server.
        EXPECT_EQ(session->result.error, -10150) << "refused, not a connection failure";
        EXPECT_EQ(session->result.secondary, -16045);
        ASSERT_NE(session->result.error_text, nullptr);
        EXPECT_STREQ(error_text_piece(session->result.error_text, 2), "Error sending mail: Incorrect parameter type");
        // The error is released and cleared after each field; otherwise the second round could
        // pass on what the first one left behind.
        free_session_result(&session->result);
        session->result = SessionResult{};
    }
    // This fixture does not share the TearDown of MailFunctions, so the balance of init and deinit
    // on the refusal path is checked here.
    EXPECT_EQ(syslib::send_mail_users(), 0);
}

TEST_F(MailFunctions, a_connection_failure_and_a_silent_server) {
    texts[240] = "127.0.0.1:1";
    auto got = outcome("$sendmail('me@x', 'you@x', 's', 'b');");
    ASSERT_EQ(got.size(), 3u);
    // The code of a failed connection is only required to differ from 0; the secondary code and
    // the text are fixed.
    EXPECT_NE(got[0], "0");
    EXPECT_EQ(got[1], "-16045");
    EXPECT_EQ(got[2], "Error connecting to mail server \"127.0.0.1:1\"|");
    // The 61 characters must come back uncut in the error text, which has the same form as that of
    // a failed connection.
    const std::string long_name(61, 's');
    got = outcome("$pop3login('joe', 'pw', '" + long_name + "');");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "-16045");
    EXPECT_EQ(got[2], "Error connecting to mail server \"" + long_name + "\"|") << "the client refused the server";
    // This peer accepts the connection but only reads, so the client waits for a greeting that
    // does not come.
    ScriptedPeer peer({read_line()});
    texts[240] = peer.server();
    register_tick_source({read_fast_ticks});
    got = outcome("$sendmail('me@x', 'you@x', 's', 'b');");
    // The fast clock is removed right after the statement, before the result is checked, so that
    // no later wait runs on it.
    unregister_tick_source();
    EXPECT_EQ(got, (std::vector<std::string>{"-10119", "-16045",
                                             "$sendmail() has timed out. Mail not sent. Possible cause: Bad body "
                                             "content/content-type|"}));
}

TEST_F(MailFunctions, pop3_login_accepted_refused_and_timed_out) {
    const int32_t h = init();
    // The three logins below share this session and this log file, so the password check at the
    // end covers the accepted, the refused and the timed-out one.
    ASSERT_EQ(reset_logging(install_.path("mail.log").c_str(), kLogError), 1);
    {
        // The peer greets, then answers the user line, the password line and the closing line,
        // which makes the password reads()[1].
        ScriptedPeer peer({send_text("+OK ready\r\n"), read_line(), send_text("+OK user\r\n"), read_line(),
                           send_text("+OK in\r\n"), read_line(), send_text("+OK bye\r\n")});
        EXPECT_EQ(outcome("$pop3login('joe', 'tanstaaf', '" + peer.server() + "');", h),
                  (std::vector<std::string>{"0", "0", "|"}));
        ASSERT_TRUE(peer.finished());
        // The password does travel to the server, which gives the search of the log at the end its
        // meaning.
        EXPECT_EQ(peer.reads()[1], "PASS tanstaaf\r\n");
    }
    {
        ScriptedPeer peer({send_text("+OK ready\r\n"), read_line(), send_text("+OK user\r\n"), read_line(),
                           send_text("-ERR invalid password\r\n")});
        // This login leaves out the server argument and so takes the server from texts[240].
        texts[240] = peer.server();
        const auto got = outcome("$pop3login('joe', 'tanstaaf');", h);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1], "-16045");
        EXPECT_EQ(got[2].rfind("Error $pop3_login(): -ERR invalid password", 0), 0u) << got[2];
    }
    {
        ScriptedPeer peer({read_line()});
        register_tick_source({read_fast_ticks});
        const auto got = outcome("$pop3login('joe', 'tanstaaf', '" + peer.server() + "');", h);
        unregister_tick_source();
        EXPECT_EQ(got, (std::vector<std::string>{"-10119", "-16045", "$pop3_login() has timed out.|"}));
    }
    // The "%s" lines have no line end: the next line completes the file's last one.
    ProtocolString(kLogError, "\n");
    const std::string log = log_text();
    EXPECT_NE(log.find("Error $pop3_login(): -ERR invalid password"), std::string::npos) << log;
    EXPECT_NE(log.find("$pop3_login() has timed out."), std::string::npos);
    EXPECT_EQ(log.find("tanstaaf"), std::string::npos) << "the password reaches no log line";
}

// The real servers: started per test on free ports; a missing package skips.
class MailOnRealServers : public MailFunctions {
  protected:
    // GTEST_SKIP and ASSERT_EQ return from this function only, not from the test that called it.
    // Each caller must therefore test IsSkipped() and HasFatalFailure() afterwards and return.
    void require(ServerStart started, const std::string& reason) {
        if (started == ServerStart::kAbsent) GTEST_SKIP() << reason;
        ASSERT_EQ(started, ServerStart::kStarted) << reason;
    }
};

TEST_F(MailOnRealServers, sendmail_delivers_headers_and_body_and_raises_a_refused_recipient) {
    SmtpTestServer smtp;
    std::string reason;
    // The reason is passed by reference, so require reads the text that start has written into it.
    require(smtp.start(install_.path("smtp"), "refused@there.example", &reason), reason);
    if (IsSkipped() || HasFatalFailure()) return;
    texts[240] = loopback(smtp.port);
    EXPECT_EQ(outcome("$sendmail('me@here.example', 'you@there.example', 'Greetings', 'the body');"),
              (std::vector<std::string>{"0", "0", "|"}));
    EXPECT_EQ(outcome("$sendmail('me@here.example', 'you@there.example', '', 'no subject', 'text/html');"),
              (std::vector<std::string>{"0", "0", "|"}));
    const auto got = outcome("$sendmail('me@here.example', 'refused@there.example', 's', 'b');");
    ASSERT_EQ(got.size(), 3u);
    // With a reply from the server the first code is the reply's number, here 550.
    EXPECT_EQ(got[0], "550");
    EXPECT_EQ(got[1], "-16045");
    // The reply's line end reads as blanks in the error text.
    EXPECT_EQ(got[2], "Error sending mail: 550 mailbox unavailable  |");
    const std::vector<std::string> stored = smtp.messages();
    // Three mails were sent and one was refused, so two are stored, in the order of sending.
    ASSERT_EQ(stored.size(), 2u) << "the refused mail was not stored";
    // A stored mail starts with the envelope, whose lines end in "\n", followed by the message as
    // received, whose lines end in "\r\n". This is why the pattern for From, the first header,
    // begins with a bare "\n".
    EXPECT_EQ(stored[0].rfind("from me@here.example\nto you@there.example\n\n", 0), 0u) << stored[0];
    for (const char* header : {"\nFrom: me@here.example\r\n", "\r\nTo: you@there.example\r\n",
                               "\r\nSubject: Greetings\r\n", "\r\n\r\nthe body\r\n"}) {
        EXPECT_NE(stored[0].find(header), std::string::npos) << header << " in\n" << stored[0];
    }
    // An empty subject still gives a Subject line, with one blank after the colon.
    EXPECT_NE(stored[1].find("\r\nSubject: \r\n"), std::string::npos) << stored[1];
    // The pattern stops before the line end, so parameters may follow the content type.
    EXPECT_NE(stored[1].find("\r\nContent-Type: text/html"), std::string::npos) << stored[1];
    EXPECT_NE(stored[1].find("\r\n\r\nno subject\r\n"), std::string::npos) << stored[1];
}

TEST_F(MailOnRealServers, pop3login_accepted_and_refused_without_the_password_in_the_log) {
    PopTestServer pop;
    std::string reason;
    require(pop.start(install_.path("pop"), false, &reason), reason);
    if (IsSkipped() || HasFatalFailure()) return;
    const int32_t h = init();
    ASSERT_EQ(reset_logging(install_.path("mail.log").c_str(), kLogError), 1);
    EXPECT_EQ(outcome("$pop3login('joe', 'secret', '" + loopback(pop.port) + "');", h),
              (std::vector<std::string>{"0", "0", "|"}));
    texts[240] = loopback(pop.port);
    const auto got = outcome("$pop3login('joe', 'wrong-one');", h);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "-16045");
    // Only "-ERR" is compared, since the words after it are the server's own.
    EXPECT_EQ(got[2].rfind("Error $pop3_login(): -ERR", 0), 0u) << got[2];
    EXPECT_EQ(got[2].find("wrong-one"), std::string::npos);
    ProtocolString(kLogError, "\n");
    const std::string log = log_text();
    EXPECT_NE(log.find("Error $pop3_login(): -ERR"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-one"), std::string::npos) << log;
    // The server's own log shows that the accepted login really took place. The qualified read_all
    // reads a file; the unqualified one reads the items of a session.
    const std::string served = syslib::test::read_all(pop.log);
    EXPECT_NE(served.find("Login: user=<joe>"), std::string::npos) << served;
}

}  // namespace
}  // namespace qx::test
