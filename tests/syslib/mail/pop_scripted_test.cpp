// The POP3 client against scripted peers: the login forms, refusals, STAT and LIST in
// their good and malformed forms, headers and bodies copied line by line across
// chunks, and the client's bookkeeping.
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syslib/mail/get_mail.h"
#include "tests/syslib/mail/mail_fixture.h"
#include "tests/syslib/mail/scripted_peer.h"

namespace qx::syslib::test {
namespace {

// Each test writes down the peer's whole side of the conversation as steps, runs the client
// against it, and then compares the lines the peer read. The fixture keeps the one open session
// and the number of client initialisations, so that TearDown can undo both even after a failed
// assertion.
class PopScripted : public MailTest {
protected:
    void TearDown() override {
        if (session_ != 0) complete_get_mail(session_);
        // Each initialisation needs its own release, and a test that starts several sessions has
        // made several.
        for (; users_ > 0; --users_) deinit_get_mail();
        MailTest::TearDown();
    }
    // Starts a session against the peer; its first completion's status.
    int32_t start(ScriptedPeer& peer, bool login_only, const char* user = "joe",
                  const char* password = "tanstaaf") {
        EXPECT_EQ(init_get_mail(peer.server().c_str()), kOk);
        ++users_;
        const ResultCode code = login_only
                                    ? pop_login(&session_, user, password, record_mail_completion)
                                    : start_get_mail(&session_, user, password,
                                                     record_mail_completion);
        EXPECT_EQ(code, kOk);
        // A refused start never produces a completion, so its code is returned at once instead of
        // waiting out the service loop's limit.
        return code == kOk ? serve_pop_until_done(session_) : code;
    }
    // The next completion of the session after `seen` earlier ones.
    int32_t next_status() {
        // Counts completions instead of clearing the list, because those of one session share an
        // id. It must be called before the awaited completion arrives.
        const size_t before = mail_completions().size();
        // With a pause of at least 100 microseconds in each empty round, the limit is 10 seconds
        // or more.
        for (int i = 0; i < 100000 && mail_completions().size() == before; ++i) {
            service_get_mail();
            if (mail_completions().size() == before) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return mail_completions().size() > before ? mail_completions().back().status : 99999;
    }
    uint32_t session_ = 0;
    int users_ = 0;
};

// The part in angle brackets is the time stamp that makes the client choose APOP.
const char* const kApopGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";

// The second text is what APOP hashes: the time stamp with its brackets, followed directly by the
// password. The login test below expects the same digest on the wire.
TEST_F(PopScripted, md5_gives_the_known_digests) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"}};
    for (const auto& c : cases) {
        uint8_t digest[16];
        QX_MD5(digest, c.text);
        // 32 digits and the terminator; each pair's terminator is overwritten by the next pair.
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex);
    }
}

TEST_F(PopScripted, a_time_stamp_leads_to_apop_and_a_login_only_session_quits) {
    // The steps alternate strictly: the peer greets, then reads one line before each reply. The
    // second line it reads is the QUIT that a login-only session sends by itself.
    ScriptedPeer peer({send_text(kApopGreeting), read_line(), send_text("+OK maildrop\r\n"),
                       read_line(), send_text("+OK bye\r\n")});
    EXPECT_EQ(start(peer, true), 0);
    // The lines are looked at only after the script has run to its end, so none can be missing
    // because the peer is still busy.
    ASSERT_TRUE(peer.finished());
    const auto reads = peer.reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], "APOP joe c4c9334bac560ecc979e58001b3e22fb\r\n");
    EXPECT_EQ(reads[1], "QUIT \r\n");
}

TEST_F(PopScripted, without_a_whole_time_stamp_user_and_pass_are_sent) {
    // A greeting without an opening bracket is normal and logs nothing; one with an opening but no
    // closing bracket is logged. The quiet case has to come first, because the log is read from
    // the start and keeps the text of earlier rounds.
    const struct {
        const char* greeting;
        bool logged_error;
    } cases[] = {{"+OK ready\r\n", false}, {"+OK ready <no end\r\n", true}};
    for (const auto& c : cases) {
        mail_completions().clear();
        ScriptedPeer peer({send_text(c.greeting), read_line(), send_text("+OK user\r\n"),
                           read_line(), send_text("+OK in\r\n"), read_line(),
                           send_text("+OK bye\r\n")});
        EXPECT_EQ(start(peer, true), 0);
        ASSERT_TRUE(peer.finished());
        const auto reads = peer.reads();
        ASSERT_EQ(reads.size(), 3u);
        EXPECT_EQ(reads[0], "USER joe\r\n");
        EXPECT_EQ(reads[1], "PASS tanstaaf\r\n");
        EXPECT_EQ(log_text().find("time stamp is missing or bad") != std::string::npos,
                  c.logged_error)
            << c.greeting;
        // The next round overwrites session_, so this session must be ended first or TearDown
        // could no longer reach it.
        complete_get_mail(session_);
        session_ = 0;
    }
}

TEST_F(PopScripted, a_refused_password_completes_with_minus_1_and_the_reply) {
    ScriptedPeer peer({send_text("+OK ready\r\n"), read_line(), send_text("+OK user\r\n"),
                       read_line(), send_text("-ERR invalid password\r\n")});
    // The script ends with the refusal and has no step for a QUIT, so the session must complete on
    // the reply alone.
    EXPECT_EQ(start(peer, true), -1);
    EXPECT_STREQ(get_pop_mail_error(session_), "-ERR invalid password\r\n");
    // The password left the buffer before the reply came; only the reply is there.
    EXPECT_EQ(log_text().find("tanstaaf"), std::string::npos);
}

TEST_F(PopScripted, credentials_that_would_add_commands_or_be_cut_are_refused) {
    // No peer is started, so the last case, with good credentials, gets as far as the connection
    // and fails there. The others are refused for their text alone.
    ASSERT_EQ(init_get_mail("127.0.0.1:1"), kOk);
    ++users_;
    // A recognisable value: a refused start must leave the caller's id as it was.
    uint32_t id = 5;
    const std::string long_text(32, 'u');
    // A line end inside a name or password would end the USER or PASS line and make the rest a
    // command of its own. Text of 32 characters is refused rather than shortened, since a cut
    // password would just be a wrong one.
    const struct {
        const char* user;
        const char* password;
        ResultCode code;
    } cases[] = {{"joe\r\nDELE 1", "pw", kBadParameterType},
                 {"joe", "pw\nDELE 1", kBadParameterType},
                 {long_text.c_str(), "pw", kLoginTooLong},
                 {"joe", long_text.c_str(), kLoginTooLong},
                 {"joe", "pw", kNotPublishedOnProtocol}};
    for (const auto& c : cases) {
        EXPECT_EQ(pop_login(&id, c.user, c.password, record_mail_completion), c.code);
        EXPECT_EQ(start_get_mail(&id, c.user, c.password, record_mail_completion), c.code);
        EXPECT_EQ(id, 5u);
    }
    EXPECT_EQ(init_get_mail(std::string(61, 's').c_str()), kBadServerName);
    // An unknown id gives a fixed text here and -1 from the number functions, never a null
    // pointer.
    EXPECT_STREQ(get_pop_mail_error(12345), "Bad mail ID");
    EXPECT_EQ(get_num_msgs(12345), -1);
    int32_t size = 0;
    EXPECT_EQ(get_msg_size(12345, 1, &size), -1);
}

TEST_F(PopScripted, an_empty_drop_completes_after_stat) {
    // After STAT reports no messages the peer offers no further reply, so a client that still
    // waited for a LIST answer could not complete with 0.
    ScriptedPeer peer({send_text("+OK ready\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
                       send_text("+OK\r\n"), read_line(), send_text("+OK 0 0\r\n")});
    EXPECT_EQ(start(peer, false), 0);
    EXPECT_EQ(get_num_msgs(session_), 0);
    ASSERT_TRUE(peer.finished());
    EXPECT_EQ(peer.reads().back(), "STAT\r\n");
}

// The login and STAT of a drop of two messages, then the LIST reply in chunks.
std::vector<PeerStep> two_messages(std::vector<std::string> list_reply) {
    // STAT announces 2 messages, which makes 2 the highest number a LIST line may carry. The steps
    // end inside or after the LIST reply, and callers append what follows.
    return {send_text("+OK ready\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
            send_text("+OK\r\n"), read_line(), send_text("+OK 2 330\r\n"), read_line(),
            send_chunks(std::move(list_reply))};
}

TEST_F(PopScripted, list_lines_split_or_out_of_range_are_read_or_skipped) {
    // Message 1 is split inside its size, "1 1" and "20", and must be read as 120. The end marker
    // is spread over three chunks. Numbers 0 and 7 lie outside 1 to 2, so they are logged and
    // skipped without failing the session.
    std::vector<PeerStep> steps = two_messages(
        {"+OK 2 messages\r\n0 5\r\n1 1", "20\r\n7 9\r\n2 210\r", "\n.", "\r\n"});
    steps.push_back(read_line());
    steps.push_back(send_text("+OK 2 210\r\n"));
    ScriptedPeer peer(steps);
    EXPECT_EQ(start(peer, false), 0);
    EXPECT_EQ(get_num_msgs(session_), 2);
    const std::string log = log_text();
    EXPECT_NE(log.find("POP unexpected record id: 0 in LIST reply. max id expected: 2"),
              std::string::npos);
    EXPECT_NE(log.find("POP unexpected record id: 7 in LIST reply. max id expected: 2"),
              std::string::npos);
    int32_t size = 0;
    // The size is asked of the server again although LIST has already given it, which is why the
    // peer needs another read and reply.
    ASSERT_EQ(get_msg_size(session_, 2, &size), kOk);
    EXPECT_EQ(next_status(), 0);
    EXPECT_EQ(size, 210);
    ASSERT_TRUE(peer.finished());
    EXPECT_EQ(peer.reads().back(), "LIST 2\r\n");
}

TEST_F(PopScripted, malformed_stat_and_list_replies_complete_with_minus_1) {
    // The STAT cases cover text, a negative count, a count above the client's limit, and one that
    // does not fit in 32 bits. In the last case 600 digits come without a line end, and the client
    // must give up rather than wait for the rest.
    const struct {
        std::vector<PeerStep> steps;
        const char* error;
    } cases[] = {
        {{send_text("+OK\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
          send_text("+OK\r\n"), read_line(), send_text("+OK many\r\n")},
         "POP Bad STAT reply format"},
        {{send_text("+OK\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
          send_text("+OK\r\n"), read_line(), send_text("+OK -3 0\r\n")},
         "POP Bad STAT reply format"},
        {{send_text("+OK\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
          send_text("+OK\r\n"), read_line(), send_text("+OK 2000000 0\r\n")},
         "POP Bad STAT reply format"},
        {{send_text("+OK\r\n"), read_line(), send_text("+OK\r\n"), read_line(),
          send_text("+OK\r\n"), read_line(), send_text("+OK 99999999999 0\r\n")},
         "POP Bad STAT reply format"},
        {two_messages({"+OK\r\n1 100\r\nnonsense\r\n.\r\n"}), "POP Bad LIST reply format"},
        {two_messages({"+OK\r\n1 " + std::string(600, '9')}), "POP Bad LIST reply format"},
    };
    for (const auto& c : cases) {
        // Each case opens a new session, so old completions are dropped in case an id is used
        // again.
        mail_completions().clear();
        ScriptedPeer peer(c.steps);
        EXPECT_EQ(start(peer, false), -1) << c.error;
        EXPECT_STREQ(get_pop_mail_error(session_), c.error);
        complete_get_mail(session_);
        session_ = 0;
    }
    // LIST n answered without two numbers.
    mail_completions().clear();
    std::vector<PeerStep> steps = two_messages({"+OK\r\n1 100\r\n2 230\r\n.\r\n"});
    steps.push_back(read_line());
    steps.push_back(send_text("+OK whatever\r\n"));
    ScriptedPeer peer(steps);
    ASSERT_EQ(start(peer, false), 0);
    // The -5 is a marker: after a reply that cannot be read, the caller's variable must be
    // unchanged.
    int32_t size = -5;
    ASSERT_EQ(get_msg_size(session_, 1, &size), kOk);
    EXPECT_EQ(next_status(), -1);
    EXPECT_EQ(size, -5);
    EXPECT_STREQ(get_pop_mail_error(session_), "POP Bad LIST reply format");
}

TEST_F(PopScripted, headers_and_bodies_are_copied_unstuffed_across_chunks) {
    // All requests of this test share one connection, so the replies below must stand in the order
    // of the calls further down.
    std::vector<PeerStep> steps = two_messages({"+OK\r\n1 100\r\n2 230\r\n.\r\n"});
    // TOP 1 0: a stuffed line, the terminator split after its dot.
    steps.push_back(read_line());
    // The stuffed line is broken between CR and LF, so the client has to remember across chunks
    // where a line starts in order to drop the first dot.
    steps.push_back(send_chunks({"+OK top\r\nSubject: hi\r\n..x\r", "\nFrom: a\r\n.", "\r\n"}));
    // TOP 1 0 again, into a buffer smaller than the header.
    steps.push_back(read_line());
    steps.push_back(send_text("+OK top\r\nSubject: hi\r\n..x\r\nFrom: a\r\n.\r\n"));
    // RETR 2: the header is skipped, the body copied.
    steps.push_back(read_line());
    // The empty line that ends the header is itself split between CR and LF; if that were missed,
    // the body's start would be lost.
    steps.push_back(send_chunks({"+OK body\r\nSubject: s\r\n\r", "\nline one\r\n..dots\r\n",
                                 ".\r\n"}));
    ScriptedPeer peer(steps);
    ASSERT_EQ(start(peer, false), 0);
    const std::string header = "Subject: hi\r\n.x\r\nFrom: a\r\n";
    char buffer[100] = {};
    int32_t count = 100;
    ASSERT_EQ(get_msg_header(session_, 1, buffer, &count), kOk);
    EXPECT_EQ(next_status(), 0);
    // The header has 13 + 4 + 9 = 26 bytes after unstuffing, so the count becomes 126.
    EXPECT_EQ(count, 100 + static_cast<int32_t>(header.size()));
    EXPECT_EQ(std::string(buffer, header.size()), header);

    // The client is told of 8 bytes while the array has 10; the last two keep their mark only if
    // nothing is written past the stated room.
    char small[10];
    std::memset(small, '#', sizeof small);
    int32_t small_count = 8;
    ASSERT_EQ(get_msg_header(session_, 1, small, &small_count), kOk);
    EXPECT_EQ(next_status(), 0);
    // The count rises by the full 26 bytes to 34 although only 8 were copied, which lets a caller
    // see that the header was cut and how much room it needs.
    EXPECT_EQ(small_count, 8 + static_cast<int32_t>(header.size()));
    EXPECT_EQ(std::string(small, 10), header.substr(0, 8) + "##");

    char body[100] = {};
    int32_t body_count = 100;
    ASSERT_EQ(get_msg_body(session_, 2, body, &body_count), kOk);
    EXPECT_EQ(next_status(), 0);
    // Only the 10 + 7 = 17 bytes after the header's empty line arrive, with the doubled dot made
    // single.
    EXPECT_EQ(std::string(body, static_cast<size_t>(body_count - 100)), "line one\r\n.dots\r\n");
    ASSERT_TRUE(peer.finished());
    const auto reads = peer.reads();
    // The last three lines read are the two TOP requests and RETR, so this is the first TOP.
    EXPECT_EQ(reads[reads.size() - 3], "TOP 1 0\r\n");
    EXPECT_EQ(reads.back(), "RETR 2\r\n");
    // Releasing the session sends nothing.
    complete_get_mail(session_);
    session_ = 0;
    // Unlike a login-only session, a full one is dropped without a QUIT.
    for (const std::string& line : peer.reads()) EXPECT_EQ(line.find("QUIT"), std::string::npos);
}

TEST_F(PopScripted, a_negative_continuation_chunk_fails_the_copy) {
    std::vector<PeerStep> steps = two_messages({"+OK\r\n1 100\r\n2 230\r\n.\r\n"});
    steps.push_back(read_line());
    // The error arrives at the start of a later chunk, after the reply had begun with +OK. It must
    // be taken as a failure and not copied as a header line.
    steps.push_back(send_chunks({"+OK top\r\nSubject: hi\r\n", "-ERR gone\r\n"}));
    ScriptedPeer peer(steps);
    ASSERT_EQ(start(peer, false), 0);
    char buffer[100];
    int32_t count = 100;
    ASSERT_EQ(get_msg_header(session_, 1, buffer, &count), kOk);
    EXPECT_EQ(next_status(), -1);
    // The text of that chunk becomes the session's error. What had already been copied into the
    // buffer is left untested.
    EXPECT_STREQ(get_pop_mail_error(session_), "-ERR gone\r\n");
}

}  // namespace
}  // namespace qx::syslib::test
