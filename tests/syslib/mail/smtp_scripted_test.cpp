// The SMTP client against scripted peers: the dialogue, the reply scan over every
// chunking, transient and negative replies, replies out of turn, a closing peer, the
// message's headers and dot-stuffing, and the client's bookkeeping.
#include <cstring>
#include <chrono>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comms/sockets/socket_calls.h"
#include "comms/sockets/socket_layer.h"
#include "syslib/mail/send_mail.h"
#include "syslib/streams/stream_layer.h"
#include "tests/syslib/mail/mail_fixture.h"
#include "tests/syslib/mail/scripted_peer.h"

namespace qx::syslib::test {
namespace {

class SmtpScripted : public MailTest {
protected:
    // An ASSERT that fails leaves its test before the deinit. The loop gives back what is still
    // counted, so the next test starts from zero users.
    void TearDown() override {
        while (send_mail_users() > 0) deinit_send_mail();
        MailTest::TearDown();
    }
};

// The whole dialogue of one recipient, the greeting given as chunks.
std::vector<PeerStep> dialogue(std::vector<std::string> greeting) {
    // The peer reads five times: HELO, MAIL FROM, RCPT TO, DATA and the message. These are reads 0
    // to 4 in the tests below.
    return {send_chunks(std::move(greeting)), read_line(), send_text("250 hello\r\n"),
            read_line(), send_text("250 sender ok\r\n"), read_line(),
            send_text("250 recipient ok\r\n"), read_line(), send_text("354 go ahead\r\n"),
            read_message(), send_text("250 queued\r\n")};
}

struct Sent {
    int32_t status;
    std::vector<std::string> reads;
    std::string error;
};

// Sends one mail to the peer and collects the outcome from both sides: status and error text from
// the client, the received lines from the peer. The peer must be fresh, since it serves a single
// connection.
Sent send_one(ScriptedPeer& peer, const char* recipients, const char* body,
              const char* content_type = nullptr) {
    EXPECT_EQ(init_send_mail(peer.server().c_str()), kOk);
    uint32_t id = 0;
    Sent sent{};
    const ResultCode code = start_send_mail(&id, "me@here.example", recipients, "Greetings",
                                            body, content_type, record_mail_completion);
    EXPECT_EQ(code, kOk);
    // A failed start returns status 0 with no reads. Status 0 alone therefore does not prove a
    // delivery, and the tests check the number of reads as well.
    if (code != kOk) return sent;
    sent.status = serve_smtp_until_done(id);
    // Copied before the release, because afterwards the id is unknown and get_mail_error() answers
    // "Bad mail ID".
    const char* error = get_mail_error(id);
    sent.error = error != nullptr ? error : "";
    // Released first: a peer that reads to the end sees the connection close.
    complete_send_mail(id);
    EXPECT_TRUE(peer.finished());
    deinit_send_mail();
    // Taken after finished(), so the thread of the peer has recorded its last step.
    sent.reads = peer.reads();
    return sent;
}

TEST_F(SmtpScripted, the_reply_scan_completes_replies_in_every_chunking) {
    // Covers a reply without text, line ends split between CR and LF, a split code, a multi-line
    // reply and a transient 421, after which the dialogue goes on.
    std::vector<std::vector<std::string>> greetings = {
        {"220 ready\r\n"},
        {"220\r\n"},
        {"220 ready\r", "\n"},
        {"2", "20 ready\r\n"},
        {"220-first\r", "\n220-second\r\n220 last\r", "\n"},
        {"421 busy but go on\r\n"},
    };
    const std::string multi = "220-first line\r\n220-second line\r\n220 last line\r\n";
    // Cuts the 48-byte reply at each inner position, from "2" plus 47 bytes to 47 bytes plus "\n".
    // That adds 47 greetings to the six above.
    for (size_t at = 1; at < multi.size(); ++at) {
        greetings.push_back({multi.substr(0, at), multi.substr(at)});
    }
    for (const auto& greeting : greetings) {
        ScriptedPeer peer(dialogue(greeting));
        const Sent sent = send_one(peer, "you@there.example", "hi\r\n");
        EXPECT_EQ(sent.status, 0) << greeting[0];
        // An ASSERT, because the lines below index into the reads.
        ASSERT_EQ(sent.reads.size(), 5u) << greeting[0];
        // Compares the start alone, since the rest of the line depends on the host. The test of
        // init and deinit checks it in full.
        EXPECT_EQ(sent.reads[0].rfind("HELO ", 0), 0u);
        EXPECT_EQ(sent.reads[1], "MAIL FROM:me@here.example\r\n");
        EXPECT_EQ(sent.reads[2], "RCPT TO:you@there.example\r\n");
        EXPECT_EQ(sent.reads[3], "DATA\r\n");
    }
}

TEST_F(SmtpScripted, two_recipients_get_two_rcpt_lines_and_one_to_header) {
    // The second recipient adds one more read and reply, so there are six reads and the message is
    // number 5.
    std::vector<PeerStep> steps = {send_text("220 ok\r\n"), read_line(), send_text("250 a\r\n"),
                                   read_line(), send_text("250 b\r\n"), read_line(),
                                   send_text("250 c\r\n"), read_line(), send_text("250 d\r\n"),
                                   read_line(), send_text("354 e\r\n"), read_message(),
                                   send_text("250 f\r\n")};
    ScriptedPeer peer(steps);
    // The body opens with a dot, holds a lone CR and a lone LF, and has no line end of its own.
    const Sent sent = send_one(peer, "a@x.example,b@y.example", ".dot\r\nlone cr\rlone lf\nlast");
    ASSERT_EQ(sent.status, 0);
    ASSERT_EQ(sent.reads.size(), 6u);
    EXPECT_EQ(sent.reads[2], "RCPT TO:a@x.example\r\n");
    EXPECT_EQ(sent.reads[3], "RCPT TO:b@y.example\r\n");
    const std::string& message = sent.reads[5];
    // The leading dot must arrive doubled, while the lone CR and LF pass unchanged. The CRLF after
    // "last" comes from the client, as part of the closing "\r\n.\r\n". Date and Message-ID vary
    // from run to run, so the pattern checks their form.
    const std::regex layout(
        "From: me@here\\.example\r\n"
        "To: a@x\\.example,b@y\\.example\r\n"
        "Subject: Greetings\r\n"
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{1,2} "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n"
        "Message-ID: <01000000[0-9A-F]{8}@here\\.example>\r\n"
        "MIME-Version: 1\\.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n"
        "\r\n"
        "\\.\\.dot\r\nlone cr\rlone lf\nlast\r\n\\.\r\n");
    EXPECT_TRUE(std::regex_match(message, layout)) << message;
}

TEST_F(SmtpScripted, long_lines_are_cut_without_content_type_and_continuations_are_stuffed) {
    // Without a content type the client puts a CRLF after 990 bytes of a line, so 2000 bytes
    // arrive as 990, 990 and 20. With a content type the same line arrives whole.
    const std::string long_line(2000, 'L');
    struct Case {
        std::string body;
        const char* content_type;
        std::string wire;
    } cases[] = {
        {long_line + "\r\n", nullptr,
         std::string(990, 'L') + "\r\n" + std::string(990, 'L') + "\r\n" + std::string(20, 'L') +
             "\r\n"},
        {long_line + "\r\n", "text/plain", long_line + "\r\n"},
        // The smuggling attempt: a 990-byte line, then ".\r\n" and commands.
        {std::string(990, 'a') + ".\r\nMAIL FROM:evil\r\n", nullptr,
         std::string(990, 'a') + "\r\n..\r\nMAIL FROM:evil\r\n"},
    };
    // In the last case the cut falls right before the dot and moves it to the start of a line. It
    // has to be doubled there: a single dot would end the message, and the text after it would be
    // taken for a command.
    for (const Case& c : cases) {
        ScriptedPeer peer(dialogue({"220 ok\r\n"}));
        const Sent sent = send_one(peer, "you@there.example", c.body.c_str(), c.content_type);
        ASSERT_EQ(sent.status, 0);
        ASSERT_EQ(sent.reads.size(), 5u);
        const std::string& message = sent.reads[4];
        // The first empty line ends the headers, and the 4 skips its "\r\n\r\n".
        const size_t body_at = message.find("\r\n\r\n") + 4;
        // The client adds "\r\n.\r\n" even when the body already ends in CRLF, so an empty line
        // precedes the final dot.
        EXPECT_EQ(message.substr(body_at), c.wire + "\r\n.\r\n");
    }
}

TEST_F(SmtpScripted, a_refused_recipient_completes_with_its_code_and_the_reply) {
    ScriptedPeer peer({send_text("220 ok\r\n"), read_line(), send_text("250 a\r\n"), read_line(),
                       send_text("250 b\r\n"), read_line(),
                       send_text("550 no such user here\r\n"), close_peer()});
    // A negative reply becomes the status of the mail, and the reply is kept as the error text
    // with its line end. The client also writes it to the log.
    const Sent sent = send_one(peer, "nobody@there.example", "x");
    EXPECT_EQ(sent.status, 550);
    EXPECT_EQ(sent.error, "550 no such user here\r\n");
    EXPECT_NE(log_text().find("SMTP: unexpected reply code: 550 no such user here"),
              std::string::npos);
}

TEST_F(SmtpScripted, the_200th_transient_reply_of_a_mail_is_unexpected) {
    std::string recipients;
    // Builds "r0,r1" and so on up to "r198", which is two recipients more than the client gets to.
    for (int i = 0; i < 199; ++i) recipients += (i ? "," : "") + std::string("r") + std::to_string(i);
    std::vector<PeerStep> steps = {send_text("421 wait\r\n")};
    // The 199 rounds answer HELO, MAIL FROM and 197 recipients. With the greeting that makes 200
    // transient replies, so the script ends just where the client gives up.
    for (int i = 0; i < 199; ++i) {
        steps.push_back(read_line());
        steps.push_back(send_text("450 later\r\n"));
    }
    ScriptedPeer peer(steps);
    const Sent sent = send_one(peer, recipients.c_str(), "x");
    // The last transient reply is treated like a refusal, and its own code becomes the status.
    EXPECT_EQ(sent.status, 450);
    // Greeting, HELO, MAIL FROM and 196 recipients were answered "4..." and went on.
    size_t rcpt = 0;
    for (const std::string& line : sent.reads) rcpt += line.rfind("RCPT TO:", 0) == 0 ? 1 : 0;
    // Recipient 197 was sent before the reply that stopped the mail: 3 replies came earlier in the
    // dialogue, and 3 + 197 = 200.
    EXPECT_EQ(rcpt, 197u);
}

TEST_F(SmtpScripted, a_reply_during_the_transfer_is_out_of_turn) {
    // The early 250 follows the 354 after a short pause, as a chunk of its own. The peer then
    // reads until the client releases the mail and the connection closes, because the transfer is
    // broken off.
    ScriptedPeer peer({send_text("220 ok\r\n"), read_line(), send_text("250 a\r\n"), read_line(),
                       send_text("250 b\r\n"), read_line(), send_text("250 c\r\n"), read_line(),
                       send_chunks({"354 go\r\n", "250 early\r\n"}), read_message()});
    // More than the socket buffers hold, so the transfer is still going when the early
    // reply arrives, however slowly this side runs.
    const std::string body(64u << 20, 'b');
    const Sent sent = send_one(peer, "you@there.example", body.c_str(), "text/plain");
    // A 250 would be welcome after the message. During the transfer it is a protocol error, and
    // the error text is the client's own, not the reply.
    EXPECT_EQ(sent.status, kBadProtocolState);
    EXPECT_EQ(sent.error, "SMTP:  Unexpected reply code 250 in  state: 6, ");
}

TEST_F(SmtpScripted, a_peer_closing_completes_with_connection_lost) {
    // The peer leaves after HELO without an answer.
    ScriptedPeer peer({send_text("220 ok\r\n"), read_line(), close_peer()});
    const Sent sent = send_one(peer, "you@there.example", "x");
    EXPECT_EQ(sent.status, kConnectionLost);
    // No negative reply came, so there is no text to report. send_one() also turns a null error
    // into an empty string.
    EXPECT_EQ(sent.error, "");
}

TEST_F(SmtpScripted, a_released_mail_runs_none_of_its_queued_handlers) {
    // The script sends the greeting and then waits, so the greeting is the one reply the client
    // can have queued.
    ScriptedPeer peer({send_text("220 ok\r\n"), read_line()});
    ASSERT_EQ(init_send_mail(peer.server().c_str()), kOk);
    uint32_t id = 0;
    ASSERT_EQ(start_send_mail(&id, "me@here", "you@there", "s", "b", nullptr,
                              record_mail_completion),
              kOk);
    // The greeting's handler is queued by the poll, not run.
    for (int i = 0; i < 2000; ++i) {
        // Up to 2000 tries, 1 ms apart, until the poll reports work.
        if (STRM_PollService() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    complete_send_mail(id);
    // Ten rounds give the queued handler ample chance to run. It must neither complete the mail
    // nor make the log complain about its caller.
    for (int i = 0; i < 10; ++i) service_send_mail();
    EXPECT_TRUE(mail_completions().empty());
    EXPECT_EQ(log_text().find("bad CallerID"), std::string::npos);
    EXPECT_STREQ(get_mail_error(id), "Bad mail ID");
    deinit_send_mail();
}

// Sender, recipients, subject and content type each end up in a command or header line, so a CR or
// LF inside one would begin a line of its own. Each case breaks one field, and the second uses a
// bare LF.
TEST_F(SmtpScripted, start_refuses_fields_that_would_add_lines_and_long_servers) {
    ASSERT_EQ(init_send_mail("127.0.0.1:1"), kOk);
    // A value that start must leave untouched when it refuses a field.
    uint32_t id = 77;
    struct Case {
        const char* sender;
        const char* recipients;
        const char* subject;
        const char* type;
    } cases[] = {
        {"me@here\r\nRCPT TO:x", "you", "s", nullptr},
        {"me", "you\nDATA", "s", nullptr},
        {"me", "you", "s\r\nBcc: x", nullptr},
        {"me", "you", "s", "text/plain\r\nX-Bad: 1"},
    };
    for (const Case& c : cases) {
        // No server listens at this address, so a parameter error rather than a connection error
        // shows that the fields are checked before connecting.
        EXPECT_EQ(start_send_mail(&id, c.sender, c.recipients, c.subject, "b", c.type,
                                  record_mail_completion),
                  kBadParameterType);
        EXPECT_EQ(id, 77u);
    }
    // Nothing listens there.
    EXPECT_EQ(start_send_mail(&id, "me", "you", "s", "b", nullptr, record_mail_completion),
              kNotPublishedOnProtocol);
    // The limit lies between the two: 60 characters are accepted, 61 are refused.
    EXPECT_EQ(init_send_mail(std::string(61, 'h').c_str()), kBadServerName);
    EXPECT_EQ(init_send_mail(std::string(60, 'h').c_str()), kOk);
    // Two deinits, for the two inits that succeeded: the first one and the one with 60 characters.
    deinit_send_mail();
    deinit_send_mail();
}

// Replaces the name lookup with one that fails and leaves the address unwritten.
int resolve_nothing(const char*, struct in_addr*) {
    errno = ENOENT;
    return -1;
}

TEST_F(SmtpScripted, init_and_deinit_count_and_hello_names_this_host) {
    EXPECT_EQ(send_mail_users(), 0);
    {
        // A host whose name does not resolve greets with "HELO " alone.
        ScopedSocketCalls unknown({.resolve = resolve_nothing});
        ASSERT_EQ(init_send_mail("a"), kOk);
        EXPECT_STREQ(smtp_hello_line(), "HELO \r\n");
        deinit_send_mail();
    }
    // The replaced lookup is gone with its block, so the hello line built from here on carries the
    // real address.
    ASSERT_EQ(init_send_mail("a"), kOk);
    ASSERT_EQ(init_send_mail("b"), kOk);
    EXPECT_EQ(send_mail_users(), 2);
    char address[33] = {};
    usGetMyAddress(address, sizeof address);
    EXPECT_EQ(std::string(smtp_hello_line()), "HELO " + std::string(address) + "\r\n");
    deinit_send_mail();
    EXPECT_EQ(send_mail_users(), 1);
    deinit_send_mail();
    EXPECT_EQ(send_mail_users(), 0);
    // One deinit too many leaves the count at 0 instead of taking it below, so the next init
    // starts from zero again.
    deinit_send_mail();
    EXPECT_EQ(send_mail_users(), 0);
}

TEST(SmtpZone, zone_texts_give_sign_hours_and_minutes) {
    // 19800 s are 5 h 30 min, which gives "+0530". For -12600 s the sign is taken off first: 3 h
    // 30 min give "-0330", not a value rounded down to -4 hours.
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {{0, "+0000"}, {19800, "+0530"}, {-28800, "-0800"}, {3600, "+0100"},
                 {-12600, "-0330"}};
    for (const auto& c : cases) {
        // Room for the sign, four digits and the closing null, 6 of the 8 bytes.
        char zone[8];
        format_zone(c.seconds, zone);
        EXPECT_STREQ(zone, c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace qx::syslib::test
