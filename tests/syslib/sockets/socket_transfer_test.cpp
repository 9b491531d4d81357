// Socket programs against a plain loopback peer of the test (chosen bytes in chosen
// chunks) and against each other: lines, reads, available, writes, listeners, errors,
// and what waiting does to the other sessions.
#include <filesystem>
#include <string>

#include "tests/support/free_port.h"
#include "tests/syslib/sockets/socket_fixture.h"

namespace qx::test {
namespace {

using Items = std::vector<std::string>;

class SocketPeerTest : public SocketTest {
  protected:
    // Every test in this fixture reaches its session through this one peer. It accepts a single
    // connection, so a test that calls connect() or exchange() again has the peer take a further
    // connection on the same port.
    PlainPeer peer;
    int port = 0;

    // The base set-up runs first. The peer then listens before any session starts, because
    // connect() writes the port into the session's text and c:open() needs a listener there.
    void SetUp() override {
        SocketTest::SetUp();
        port = peer.listen();
        ASSERT_GT(port, 0);
    }

    // A session that opens to the peer and runs the body; the peer has accepted.
    SessionRun connect(const std::string& body) {
        // The body is appended to the opening statements, so it runs in the same text and finds
        // the connected socket in c.
        SessionRun run = start("Socket c = NEW Socket(); c:setAddress('127.0.0.1:" + std::to_string(port) +
                               "'); c:open(); " + body);
        // This turn has to bring the session as far as c:open(). The accept on the next line
        // blocks the test's thread, and nothing steps the session while it waits.
        turn(run);
        EXPECT_TRUE(peer.accept());
        return run;
    }

    // The chunks sent with a pause after each; the session's outcome at its end.
    Items exchange(const std::string& body, const std::vector<std::string>& chunks, bool close_after = false) {
        SessionRun run = connect(body);
        for (const std::string& chunk : chunks) {
            peer.send(chunk);
            // The session takes turns between the chunks so that it reads one before the next is
            // sent. Sent back to back, TCP could deliver them as one piece, and the case would no
            // longer test where the chunks are split.
            settle(run, 60);
        }
        // Bodies that read to the end of the connection need this close, since without it they
        // would wait until run_all gives up.
        if (close_after) peer.close_connection();
        EXPECT_TRUE(run_all({&run}));
        return outcome(run);
    }
};

// The split cases are the delicate ones. After "ab\r" the first line is complete, so the "\n" that
// opens the next chunk has to be dropped as the rest of that line end, or the second line would be
// empty instead of "cd". After "abc\r" the next chunk starts with "x", which belongs to the second
// line and must be kept.
TEST_F(SocketPeerTest, read_line_ends_at_lf_cr_lf_lone_cr_and_nul_across_chunks) {
    const std::string two = "PRINT c:readLine(); PRINT c:readLine(); c:close();";
    struct Case {
        std::vector<std::string> chunks;
        Items lines;
    } cases[] = {
        {{"abc\r\ndef\n"}, {"abc", "def"}},
        {{"abc\r", "x\n"}, {"abc", "x"}},
        {{"abc\rx\n"}, {"abc", "x"}},
        {{"ab\r", "\ncd\n"}, {"ab", "cd"}},
        {{std::string("a\0b\n", 4)}, {"a", "b"}},
        {{"\r\n", "z\r\n"}, {"", "z"}},
        {{"lo", "ng", " line\n", "q\n"}, {"long line", "q"}},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(two, c.chunks), c.lines) << c.chunks[0];
}

// read(NULL) and read(-1) run to the peer's close, so their cases set close_after. In the first
// case readLine takes "ab\n" and leaves "cde", read(5) adds "fg" from the second chunk, and the
// "h" left over is the 1 that available() prints.
TEST_F(SocketPeerTest, read_takes_exactly_its_length_and_stops_at_the_close) {
    struct Case {
        std::string body;
        std::vector<std::string> chunks;
        bool close_after;
        Items items;
    } cases[] = {
        // Three bytes left by readLine and two more from the connection.
        {"PRINT c:readLine(); PRINT $len(c:read(5)), c:available();", {"ab\ncde", "fgh"}, false, {"ab", "5", "1"}},
        {"PRINT c:read(3); PRINT c:read(2);", {"a", "bcde"}, false, {"abc", "de"}},
        {"PRINT c:read(NULL);", {"hel", "lo"}, true, {"hello"}},
        {"PRINT c:read(-1);", {"xy"}, true, {"xy"}},
        // Fewer when the peer closes; NULL without an error when nothing came.
        {"PRINT c:read(10); PRINT 'next';", {"abc"}, true, {"abc", "next"}},
        {"PRINT c:read(4); PRINT c:readLine(); PRINT 'next';", {}, true, {"$NULL", "$NULL", "next"}},
        {"PRINT c:read(0);", {}, false, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(c.body, c.chunks, c.close_after), c.items) << c.body;
}

// 65535 is the greatest length that still gives an ordinary value, here type 13. The binary read
// of 100000 gives type 15 and the line of 70000 type 14. The line's length leaves out its CR LF.
TEST_F(SocketPeerTest, results_past_65535_bytes_are_blobs) {
    const std::string binary(100000, 'b');
    const std::string line(70000, 'l');
    EXPECT_EQ(exchange("generic r = c:read(100000); PRINT $typeof(r), $len(r); r = c:readLine(); "
                       "PRINT $typeof(r), $len(r); r = c:read(65535); PRINT $typeof(r), $len(r);",
                       {binary, line + "\r\n", std::string(65535, 'v')}),
              (Items{"15", "100000", "14", "70000", "13", "65535"}));
}

// The first 0 shows that available() does not wait for the chunk. c:read(1) does wait, takes "x",
// and leaves "y" and "z" as the 2.
TEST_F(SocketPeerTest, available_gives_buffered_bytes_at_once_and_0_when_nothing_waits) {
    EXPECT_EQ(exchange("PRINT c:available(); c:read(1); PRINT c:available();", {"xyz"}), (Items{"0", "2"}));
}

// NULL and the empty string both make writeLine send a bare CR LF, while write(NULL) sends
// nothing. That gives the two empty lines after "cd" in the expected bytes.
TEST_F(SocketPeerTest, write_and_write_line_send_text_binary_null_and_blobs) {
    const std::string blob(70001, 'z');
    SessionRun run = connect(
        "c:write('ab'); c:writeLine('cd'); c:writeLine(NULL); c:write(NULL); c:writeLine(''); "
        "c:write(c:read(3)); generic big = c:read(70001); c:writeLine(big); c:write(big); PRINT 'done';");
    // Sent in one piece on purpose: c:read(3) takes "bin" and c:read(70001) has to continue with
    // exactly the byte after it.
    peer.send("bin" + blob);
    EXPECT_TRUE(run_all({&run}));
    EXPECT_EQ(outcome(run), (Items{"done"}));
    const std::string expected = "abcd\r\n\r\n\r\nbin" + blob + "\r\n" + blob;
    EXPECT_EQ(peer.receive(expected.size()), expected);
}

// After a Unicode value, later text values are sent as Unicode too (the remembered
// value type); close forgets it.
TEST_F(SocketPeerTest, writes_after_a_unicode_value_are_sent_as_unicode) {
    namespace fs = std::filesystem;
    // The session names a table file in $charset, so the test's Unicode data is copied into the
    // installation before the session starts.
    const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
    fs::create_directories(folder);
    fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
    SessionRun run = connect("$charset = '8859-1.TXT'; UNICODE[2] u = 'ab'; c:write('x'); c:write(u); "
                             "c:writeLine('cd'); PRINT 'done';");
    EXPECT_TRUE(run_all({&run}));
    EXPECT_EQ(outcome(run), (Items{"done"}));
    // 'x' is written before the Unicode value and stays one byte. "ab" and the later text 'cd'
    // arrive as UniChar units in memory order, and the line end is still the two single bytes CR
    // and LF.
    const UniChar units[] = {'a', 'b', 'c', 'd'};
    const std::string expected = "x" + std::string(reinterpret_cast<const char*>(units), sizeof units) + "\r\n";
    EXPECT_EQ(peer.receive(expected.size(), 2000), expected);
}

// One write is not enough to see the failure. The kernel can accept bytes for a connection whose
// peer has gone and report the error on a later write, hence up to 200 small ones.
TEST_F(SocketPeerTest, a_write_to_a_closed_peer_fails_when_it_ends) {
    SessionRun run = connect("generic big = c:read(1); integer i = 0; "
                             "WHILE (i < 200) { c:write(big); i = i + 1; } PRINT 'never';");
    // The byte goes out before the close so that c:read(1) has a value to write.
    peer.send("x");
    peer.close_connection();
    EXPECT_TRUE(run_all({&run}));
    const Items items = outcome(run);
    ASSERT_EQ(items.size(), 1u);
    // Which code comes depends on how the lost connection is noticed. With -12948 the system's
    // error number must be in the secondary code.
    EXPECT_TRUE(items[0] == "!-12948" || items[0] == "!-12998") << items[0];
    EXPECT_NE(run.error.details.find("@network"), std::string::npos) << run.error.details;
    if (items[0] == "!-12948") {
        EXPECT_TRUE(run.error.secondary == EPIPE || run.error.secondary == ECONNRESET);
    }
}

TEST_F(SocketPeerTest, a_session_reset_while_waiting_closes_the_socket_quietly) {
    SessionRun run = connect("PRINT c:readLine();");
    // These turns bring the session into readLine, so that the break below meets it waiting.
    settle(run, 60);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(_CLBreak(run.handle, 0), 0);
    EXPECT_EQ(peer.receive(1, 2000), "");  // the peer sees the close
    EXPECT_EQ(run_alone("PRINT 'after';"), (Items{"after"}));
}

// The server's read(NULL) ends at the client's c:close(). Both sessions therefore have to be
// stepped together, as either one alone would wait for the other.
TEST_F(SocketTest, two_sessions_talk_while_a_third_runs_to_its_end) {
    const int port = free_port();
    const std::string p = std::to_string(port);
    SessionRun server = start("Socket s = NEW Socket(); s:setOptions('ListenPort=" + p +
                              "'); s:listen(); PRINT s:readLine(); s:writeLine('pong'); PRINT s:read(NULL);");
    // The server must be listening before the client opens, or the connection would be refused.
    settle(server, 50);
    SessionRun other = start("PRINT 'other';");
    EXPECT_TRUE(run_all({&other}));
    EXPECT_FALSE(server.ended);
    SessionRun client = start("Socket c = NEW Socket(); c:setAddress('127.0.0.1:" + p +
                              "'); c:open(); c:writeLine('ping'); PRINT c:readLine(); c:write('bye'); c:close();");
    EXPECT_TRUE(run_all({&server, &client}));
    EXPECT_EQ(outcome(server), (Items{"ping", "bye"}));
    EXPECT_EQ(outcome(client), (Items{"pong"}));
    EXPECT_EQ(outcome(other), (Items{"other"}));
}

// Both sessions listen on the same port, and the turns given to each after its start fix the order
// in which they do so.
TEST_F(SocketTest, the_last_socket_to_listen_on_a_port_gets_the_first_connection) {
    const std::string p = std::to_string(free_port());
    const std::string options = "s:setOptions('ListenPort=" + p + "');";
    SessionRun first = start("Socket s = NEW Socket(); " + options + " s:listen(); PRINT s:readLine();");
    settle(first, 30);
    SessionRun second = start("Socket s = NEW Socket(); " + options + " s:listen(); PRINT s:readLine();");
    settle(second, 30);
    PlainPeer one;
    ASSERT_TRUE(one.connect(std::stoi(p)));
    one.send("one\n");
    // The newer listener gets its turns first and ends with "one". The older session is still
    // waiting afterwards, and with the newer one gone it receives the second connection.
    settle(second, 100);
    settle(first, 30);
    EXPECT_TRUE(second.ended);
    EXPECT_FALSE(first.ended);
    PlainPeer two;
    ASSERT_TRUE(two.connect(std::stoi(p)));
    two.send("two\n");
    EXPECT_TRUE(run_all({&first, &second}));
    EXPECT_EQ(outcome(second), (Items{"one"}));
    EXPECT_EQ(outcome(first), (Items{"two"}));
}

// b listens after a on the same port, so the first connection is b's and the second a's. That is
// why b:readLine() prints "first" although a listened earlier.
TEST_F(SocketTest, a_listen_that_does_not_block_returns_and_a_read_waits_for_the_connection) {
    const std::string p = std::to_string(free_port());
    SessionRun run = start("Socket a = NEW Socket(); a:setOptions('ListenPort=" + p +
                           ";BlockOnListen=false'); a:listen(); Socket b = a:clone(); b:setOptions('ListenPort=" + p +
                           ";BlockOnListen=false'); b:listen(); PRINT 'listening'; PRINT b:readLine(); "
                           "PRINT a:readLine();");
    settle(run, 50);
    // This item is out before any peer has connected, which shows that neither listen waited.
    EXPECT_EQ(run.items, (Items{"listening"}));
    PlainPeer one;
    ASSERT_TRUE(one.connect(std::stoi(p)));
    settle(run, 50);
    one.send("first\n");
    PlainPeer two;
    ASSERT_TRUE(two.connect(std::stoi(p)));
    two.send("second\n");
    EXPECT_TRUE(run_all({&run}));
    EXPECT_EQ(outcome(run), (Items{"listening", "first", "second"}));
}

}  // namespace
}  // namespace qx::test
