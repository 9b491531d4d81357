// Console sessions with a scripted client layer: slots, login, input, runs, output,
// error reports, history, priorities and console words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "comms/tcp/tcp_service_names.h"
#include "server/control/control_state.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/service_routines.h"
#include "server/hooks/builtin_library.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

// Starts each test with the server online and an empty list of client calls, so a test sees just
// the calls it causes itself. The helpers cover the usual path: create a session, log it in, run
// its program and gather the messages.
class SessionsTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        run_to_state(kStateOnline);
        ASSERT_EQ(control_server.internal_state, kStateOnline);
        // The condition is never true, so this takes 20 full steps. They use up messages left from
        // the start, which would otherwise be the first ones a test polls.
        run_until([] { return false; }, 20);
        client.calls.clear();
    }
    // A logged-in session.
    int16_t logged_in() {
        int16_t n = CreateSession();
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_GT(n, 0);
        EXPECT_EQ(session_login(n, 1, "'ann' 'secret'"), 0);
        return n;
    }
    // Runs the session's program until it leaves status 3; the messages.
    std::vector<Msg> run_session(int16_t n) {
        // At most 500 steps, so a program that never ends fails the test instead of hanging it.
        // The messages still queued after the last step are added below, since the closing comment
        // may be among them.
        auto seen = run_until([&] { return SessionStatus(n) != kSessionRunning; }, 500);
        while (message_queued()) seen.push_back(poll());
        return seen;
    }
};

TEST_F(SessionsTest, SlotsGrowAndTrailingFreeSlotsAreDropped) {
    // Slot 0 is counted even before a system session exists, so the first session made by
    // CreateSession gets number 1.
    EXPECT_EQ(session_count(), 1);
    int16_t a = CreateSession();
    int16_t b = CreateSession();
    int16_t c = CreateSession();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(session_count(), 4);
    DeleteSession(b);
    // A free slot in the middle keeps its place, because dropping it would renumber session 3. Its
    // status is 0, which differs from the -1 of a number past the end.
    EXPECT_EQ(session_count(), 4);
    EXPECT_EQ(SessionStatus(b), 0);
    EXPECT_EQ(CreateSession(), 2);  // the free slot is taken again
    // Removing 3 and then 2 frees the tail, so the count falls from 4 to 2: slot 0 and session 1
    // remain.
    DeleteSession(3);
    DeleteSession(2);
    EXPECT_EQ(session_count(), 2);
    EXPECT_EQ(SessionStatus(5), -1);
    EXPECT_EQ(SessionLine(5), -1);
}

TEST_F(SessionsTest, StatusChangesAreAnnounced) {
    int16_t n = CreateSession();
    // The first poll after CreateSession already has the status message, with the session number
    // as its origin.
    Msg m = poll();
    EXPECT_EQ(m.code, kMsgSessionStatus);
    EXPECT_EQ(m.origin, n);
    EXPECT_EQ(m.value, kSessionOpen);
    session_login(n, 1, "ann pw");
    auto seen = run_until([] { return false; }, 5);
    bool idle = false;
    // The flag gathers over the whole list, as the idle status may come before or after other
    // messages.
    for (const Msg& x : seen) idle |= x.code == kMsgSessionStatus && x.value == kSessionIdle;
    EXPECT_TRUE(idle);
    EXPECT_TRUE(has_text(seen, kMsgComment, "Connected."));
}

TEST_F(SessionsTest, LoginReadsQuotedWordsAndPassesTheConsoleOptions) {
    int16_t n = CreateSession();
    // Between single quotes a backslash keeps the quote in o'hara, and the double quotes keep the
    // space in the password. Both words reach the client without their outer quotes.
    ASSERT_EQ(session_login(n, 1, "'o\\'hara' \"pa ss\""), 0);
    ASSERT_FALSE(client.calls.empty());
    // The doubled backslashes stand for single ones in the options text; \\n is a backslash and
    // the letter n, not a line break.
    EXPECT_EQ(client.calls.back(), "CLInit qxds o'hara pa ss \\cqxds console\\nqxds\\sa");
    EXPECT_EQ(SessionStatus(n), kSessionIdle);
}

TEST_F(SessionsTest, FailedLoginReportsTheError) {
    int16_t n = CreateSession();
    // The scripted login fails with -1, and the layer then asks for the error, which comes from
    // the three fields below. The report adds the final full stop itself.
    client.init_result = -1;
    client.error_code = -12152;
    client.error_message = "No open connection available";
    EXPECT_NE(session_login(n, 1, "ann pw"), 0);
    auto seen = run_until([] { return false; }, 5);
    EXPECT_TRUE(has_text(seen, kMsgComment, "Login failed."));
    EXPECT_TRUE(has_text(seen, kMsgError, "#-12152 : No open connection available."));
    // A failed login leaves the session open, not idle, and does not remove it.
    EXPECT_EQ(SessionStatus(n), kSessionOpen);
}

TEST_F(SessionsTest, ProgramLinesEnterHistoryAndRunToDone) {
    int16_t n = logged_in();
    EXPECT_EQ(SessionLine(n), 1);
    session_input(n, "print 1;\n");
    session_input(n, "\n");
    session_input(n, "print 2;\n");
    // The number starts at 1 and moves on for the empty line too: three inputs give 4.
    EXPECT_EQ(SessionLine(n), 4);
    // An empty line does not enter the history.
    EXPECT_STREQ(SessionHistory(n, 0), "print 2;");
    EXPECT_STREQ(SessionHistory(n, 0), "print 1;");
    EXPECT_STREQ(SessionHistory(n, 0), "");
    EXPECT_STREQ(SessionHistory(n, 1), "print 1;");
    // The length 4 is given because the data holds zero bytes, at which a plain literal would end.
    // Type 2 is printed as a number, and flag 1 ends the line with no separator, so the output is
    // "5".
    client.items.push_back({0, 2, std::string("\x05\x00\x00\x00", 4), 1});
    ASSERT_EQ(session_run(n, nullptr), 0);
    EXPECT_EQ(SessionStatus(n), kSessionRunning);
    // Running empties the program, so line numbers start again at 1.
    EXPECT_EQ(SessionLine(n), 1);
    // One 0 state lets the item be fetched; after it the script is empty and reports -2, which
    // ends the program with "Done OK.".
    client.states = {0};
    auto seen = run_session(n);
    EXPECT_TRUE(has_text(seen, kMsgOutput, "5"));
    EXPECT_TRUE(has_text(seen, kMsgComment, "Done OK."));
    EXPECT_EQ(SessionStatus(n), kSessionIdle);
}

TEST_F(SessionsTest, HistoryKeepsTwentyLines) {
    int16_t n = logged_in();
    for (int i = 0; i < 25; ++i) session_input(n, ("line " + std::to_string(i)).c_str());
    std::string oldest;
    for (int i = 0; i < 20; ++i) oldest = SessionHistory(n, 0);
    EXPECT_EQ(oldest, "line 5");
    EXPECT_STREQ(SessionHistory(n, 0), "line 24");  // wrapped around
}

// Output items by type.
struct OutputCase {
    const char* name;
    // 0 for an ordinary item; 1 marks a null, which prints as $null whatever the type.
    int32_t result;
    int32_t type;
    std::string data;
    // 0 puts a space after the item, 2 puts nothing, and 1 ends the line.
    int32_t flags;
    // The complete output line expected, including the closing bar where it shares the line.
    std::string line;
};

class OutputTest : public SessionsTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTest, PrintsTheItemByType) {
    int16_t n = logged_in();
    const OutputCase& c = GetParam();
    client.items.push_back({c.result, c.type, c.data, c.flags});
    // The bar with flag 1 ends the line and makes the separator before it visible: flag 0 gives
    // "hello |", flag 2 gives "a|". In the line_end case the first item closes its own line, so
    // "a" stands alone.
    client.items.push_back({0, 9, "|", 1});
    session_run(n, nullptr);
    // Two 0 states give the session polls in which to fetch the two items, before the empty script
    // ends the program.
    client.states = {0, 0};
    auto seen = run_session(n);
    EXPECT_TRUE(has_text(seen, kMsgOutput, c.line)) << texts_of(seen, kMsgOutput);
}

// Copies the four bytes as the host stores them. The explicit length keeps zero bytes in the
// string.
std::string le32(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Four bytes: the year in two, then the month and the day in one each. Year 2024, month 2, day 29
// prints as 2024\2\29, with no leading zeros.
std::string date_bytes(int16_t y, int m, int d) {
    std::string s(reinterpret_cast<const char*>(&y), 2);
    s += static_cast<char>(m);
    s += static_cast<char>(d);
    return s;
}

// The eight raw bytes of the double, with the length given because 1.5 contains zero bytes.
std::string double_bytes(double v) {
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// The cases also cover odd values: boolean 7 is printed with its number, and type 40 by its type
// number. The time bytes 0d 05 09 07 give 13:5:9.7. A timestamp holds the time before the date but
// prints the date first.
INSTANTIATE_TEST_SUITE_P(
    Types, OutputTest,
    ::testing::Values(
        OutputCase{"boolean_true", 0, 1, le32(1), 0, "$true |"},
        OutputCase{"boolean_maybe", 0, 1, le32(2), 0, "$maybe |"},
        OutputCase{"boolean_other", 0, 1, le32(7), 0, "$boolean?(7) |"},
        OutputCase{"integer", 0, 2, le32(-42), 0, "-42 |"},
        OutputCase{"long", 0, 3, le32(123456), 0, "123456 |"},
        OutputCase{"float", 0, 5, double_bytes(1.5), 0, "1.500000 |"},
        OutputCase{"date", 0, 6, date_bytes(2024, 2, 29), 0, "2024\\2\\29 |"},
        OutputCase{"time", 0, 7, std::string("\x0d\x05\x09\x07", 4), 0, "13:5:9.7 |"},
        OutputCase{"timestamp", 0, 8, std::string("\x0d\x05\x09\x07", 4) + date_bytes(2024, 1, 2), 0,
                   "2024\\1\\2 13:5:9.7 |"},
        OutputCase{"text", 0, 12, "hello", 0, "hello |"},
        OutputCase{"binary", 0, 10, std::string("\x01\xab", 2), 0, "01AB |"},
        OutputCase{"hex", 0, 13, std::string("\x01\xab", 2), 0, "0x01AB |"},
        OutputCase{"raw", 0, 14, "raw", 0, "raw |"},
        OutputCase{"cursor", 0, 16, le32(3), 0, "Cursor#3 |"},
        OutputCase{"unknown", 0, 40, "", 0, "Type?[40] |"},
        OutputCase{"null", 1, 0, "", 0, "$null |"},
        OutputCase{"no_separator", 0, 12, "a", 2, "a|"},
        OutputCase{"line_end", 0, 12, "a", 1, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ends of a program.
struct EndCase {
    const char* name;
    int32_t state;
    // An empty text means that no comment is checked for, not that none may appear.
    const char* comment;  // "" when none
    bool error_report;
};

class ProgramEndTest : public SessionsTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEndTest, ReportsTheEnd) {
    int16_t n = logged_in();
    // The error is set for every end, so a missing report shows that this end did not ask for it,
    // not that there was nothing to report.
    client.error_code = -1000;
    client.error_message = "Broken";
    session_run(n, nullptr);
    // The single state is what the first poll of the program returns, so the program ends at once.
    client.states = {GetParam().state};
    auto seen = run_session(n);
    EXPECT_EQ(SessionStatus(n), kSessionIdle);
    if (GetParam().comment[0] != '\0') {
        EXPECT_TRUE(has_text(seen, kMsgComment, GetParam().comment));
    }
    // Compares in both directions: the report must appear for the lost and error ends and must be
    // absent for the other three.
    EXPECT_EQ(has_text(seen, kMsgError, "#-1000 : Broken."), GetParam().error_report);
}

// Lost is the one end with both a comment and a report. The unlisted state -9 gives neither, yet
// the session still returns to idle.
INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest,
                         ::testing::Values(EndCase{"lost", -7, "Connection was lost!", true},
                                           EndCase{"interrupted", -5, "Interrupted!", false},
                                           EndCase{"done", -2, "Done OK.", false},
                                           EndCase{"error", -1, "", true},
                                           EndCase{"other", -9, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The report is built from the parts that are present: the secondary code in brackets if not 0,
// then the item, then the position in brackets, then the message. A missing part takes its
// punctuation with it.
TEST_F(SessionsTest, ErrorReportTexts) {
    int16_t n = logged_in();
    struct Case {
        int32_t result, code, secondary;
        const char* item;
        const char* position;
        const char* message;
        const char* text;
    } cases[] = {
        {0, 0, 0, "", "", "", "No error."},
        {0, -552, -12071, "", "", "Command level privilege violation",
         "#-552 (#-12071) : Command level privilege violation."},
        {0, -5, 0, "x", "", "Bad", "#-5 : x : Bad."},
        {0, -5, 0, "x", "line 3", "Bad", "#-5 : x (line 3) : Bad."},
        {0, -5, 0, "", "line 3", "Bad", "#-5 : (line 3) : Bad."},
        {-3, 0, 0, "", "", "", "#-3 : Error getting error."},
        // A code sign-extended on its way (high half all ones) shows no secondary.
        {0, -12579, -1, "", "", "Communication error", "#-12579 : Communication error."},
        {0, -12457, -1, "", "", "Not implemented", "#-12457 : Not implemented."},
    };
    for (const auto& c : cases) {
        // A nonzero result means that reading the error failed. The report then shows that result,
        // so -3 gives "#-3 : Error getting error.".
        client.error_result = c.result;
        client.error_code = c.code;
        client.error_secondary = c.secondary;
        client.error_item = c.item;
        client.error_position = c.position;
        client.error_message = c.message;
        session_input(n, "#errinfo");
        // A fresh list for each case, so a text from an earlier case cannot satisfy a later one.
        std::vector<Msg> seen;
        while (message_queued()) seen.push_back(poll());
        EXPECT_TRUE(has_text(seen, kMsgError, c.text)) << c.text << "\n" << texts_of(seen, kMsgError);
    }
}

TEST_F(SessionsTest, InputToARunningProgramAndBreak) {
    int16_t n = logged_in();
    session_run(n, nullptr);
    // State -6 keeps the program running. Without these entries the script would be empty, report
    // -2 and end the program before the input arrives.
    client.states = {-6, -6, -6, -6, -6, -6, -6, -6};
    session_input(n, "typed");
    // Input to a running program goes to it as an item of type 12, the text type, and does not
    // become a new program line.
    EXPECT_EQ(client.calls.back(), "CLSendItem " + std::to_string(session_at(n)->handle) + " 12 typed");
    // The break ends the run although -6 states are left, so the session does not wait for the
    // program to end by itself.
    session_break(n);
    std::vector<Msg> seen;
    while (message_queued()) seen.push_back(poll());
    EXPECT_TRUE(has_text(seen, kMsgComment, "Interrupted!"));
    EXPECT_EQ(SessionStatus(n), kSessionIdle);
}

TEST_F(SessionsTest, LowPrioritySessionPausesAfterItsYields) {
    int16_t n = logged_in();
    // Every pass does work, so the service step never sleeps: the clock moves only by
    // hand.
    static const auto working = [](uint32_t) { return 1; };
    ASSERT_EQ(add_service_routine(working, 0, 0), 0);
    // The word for the priority is accepted in capitals here and in small letters further down.
    session_priority(n, "LOW");
    session_run(n, nullptr);
    // Enough yields to use up the session's allowance and still leave some in the script, which
    // the checks after the pause need.
    for (int i = 0; i < 301; ++i) client.states.push_back(-6);
    run_until([&] { return session_at(n)->priority_level == 2; }, 5000);
    ConsoleSession* s = session_at(n);
    EXPECT_EQ(s->priority_level, 2);
    EXPECT_EQ(s->pause, 1);
    // The number of polls the session may make once its pause is over.
    EXPECT_EQ(s->polls_left, 120);
    // Each poll takes one state from the script, so an unchanged size proves that the session was
    // not polled.
    size_t left = client.states.size();
    run_until([] { return false; }, 20);
    EXPECT_EQ(client.states.size(), left);  // not served during the pause
    // Moving the clock on by 1001 ms ends the pause, and the states begin to shrink again.
    manual_ticks += 1001;
    run_until([] { return false; }, 20);
    EXPECT_LT(client.states.size(), left);
    session_priority(n, "high");
    // A change of priority clears the pause at once, with no further step needed.
    EXPECT_EQ(s->priority_level, 0);
    EXPECT_EQ(s->pause, 0);
    // A routine left behind would keep reporting work, and later tests would lose the sleeps that
    // move their clock.
    remove_service_routine(working);
}

TEST_F(SessionsTest, ConsoleWordsAreRecognised) {
    // A known bare word counts if it stands alone, with spaces and line ends ignored, so "go now"
    // is program text. After # a single name is enough, even an unknown one and with arguments,
    // but "#" alone and "#a-b" are not. timeslice needs its #.
    struct Case {
        const char* line;
        bool command;
    } cases[] = {{"go", true},         {" halt \n", true}, {"#anything 1", true}, {"#x", true},
                 {"help", true},       {"keyhelp", true},  {"go now", false},     {"print 1;", false},
                 {"#", false},         {"#a-b", false},    {"ticks", true},       {"timeslice", false}};
    for (const auto& c : cases) EXPECT_EQ(IsCommand(c.line), c.command) << c.line;
    // The result is the rest of the line after the word, found without regard to case: "20" here,
    // an empty text if nothing follows, and null if the line does not match.
    EXPECT_STREQ(match_command("#timeslice 20", "TIMESLICE"), "20");
    EXPECT_EQ(match_command("timeslice 20", "timeslice"), nullptr);
    EXPECT_STREQ(match_command("  go  ", "go"), "");
}

TEST_F(SessionsTest, TimesliceIsKeptWithinItsBoundsAndWritten) {
    int16_t n = logged_in();
    struct Case {
        // Values are held between 5 and 10000 ms: 3 becomes 5 and 20000 becomes 10000. The setting
        // is stored in seconds with six decimals, so 250 ms is written as 0.250000.
        const char* line;
        uint32_t slice;
        const char* item;
    } cases[] = {{"#timeslice 3", 5, "0.005000"}, {"#timeslice 20000", 10000, "10.000000"},
                 {"#timeslice 250", 250, "0.250000"}};
    for (const auto& c : cases) {
        session_input(n, c.line);
        EXPECT_EQ(server_global.time_slice, c.slice);
        EXPECT_EQ(read_item(306), c.item);
    }
    auto seen = run_until([] { return false; }, 10);
    // The old value is the one that was in force: 10000 comes from the case before, after its
    // limit was applied, not the 20000 typed.
    EXPECT_TRUE(has_text(seen, kMsgDump, "Old Time slice: 10000 ms."));
    EXPECT_TRUE(has_text(seen, kMsgDump, "New Time slice: 250 ms."));
    // Without a number the word shows the current slice and leaves it as it is.
    session_input(n, "#timeslice");
    seen = run_until([] { return false; }, 3);
    EXPECT_TRUE(has_text(seen, kMsgDump, "Time slice: 250 ms."));
}

TEST_F(SessionsTest, WordsOfTheConsole) {
    int16_t n = logged_in();
    // The clock is set right before the word, so the answer has a known number.
    manual_ticks = 4242;
    session_input(n, "ticks");
    session_input(n, "#nonsense");
    session_input(n, "help");
    auto seen = run_until([] { return false; }, 40);
    EXPECT_TRUE(has_text(seen, kMsgComment, "Ticks: 4242."));
    EXPECT_TRUE(has_text(seen, kMsgComment, "Unknown command."));
    EXPECT_TRUE(has_text(seen, kMsgComment, "#help..............Print this message."));
    // Logging out keeps the slot, and the session is open for another login; bye deletes it. As
    // the last slot it is dropped from the table, so its status is -1 and not 0.
    session_input(n, "#logout");
    EXPECT_EQ(SessionStatus(n), kSessionOpen);
    session_input(n, "bye");
    EXPECT_EQ(SessionStatus(n), -1);
}

TEST_F(SessionsTest, NewInStandbyMakesNoSession) {
    set_internal_state(kStateStandby);
    EXPECT_EQ(CreateSession(), -1);
    // Puts back the state that SetUp reached, so the teardown starts from an online server.
    set_internal_state(kStateOnline);
}

TEST_F(SessionsTest, StatusInAnIdleOnlineSessionPrintsTheTextAndRunsTheListing) {
    int16_t n = logged_in();
    session_input(n, "status");
    auto seen = run_until([] { return false; }, 60);
    std::string comments = texts_of(seen, kMsgComment);
    EXPECT_NE(comments.find("Server Status:\n==============\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("The server is Quarlinde 4.0.27\n"), std::string::npos);
    EXPECT_NE(comments.find("Server name: qxds.\n"), std::string::npos);
    EXPECT_NE(comments.find("Admin server not responding.\n"), std::string::npos);
    EXPECT_NE(comments.find("The server is currently online.\n"), std::string::npos);
    std::string sent;
    // The calls are joined because the listing may be sent in several pieces; the test fixes
    // neither their number nor their order.
    for (const auto& call : client.calls) sent += call;
    EXPECT_NE(sent.find("$status_master!System.SysConnections"), std::string::npos);
    EXPECT_NE(sent.find("CLExec"), std::string::npos);
}

// A gateway that can be called and reports 0; the tests need its presence, not its work.
int answering_gateway(int, const char*, int, const char*) {
    return 0;
}
// Reports that there is no web port, by the result 0 as well as by the port.
int no_web_port(const char*, char*, int32_t* port) {
    *port = 0;
    return 0;
}

// Reports port 8080 with the result 1, which the status text turns into the local address.
int web_port(const char*, char*, int32_t* port) {
    *port = 8080;
    return 1;
}

TEST_F(SessionsTest, StatusNamesTheFolderPortAndAdministrationAndARunningSessionGetsNoListing) {
    ScopedBuiltinLibrary gateway({answering_gateway, web_port});
    int16_t n = logged_in();
    session_run(n, nullptr);
    // Enough -6 states to keep the session running through the status word, whose behaviour
    // depends on it.
    client.states = {-6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6};
    ASSERT_EQ(SessionStatus(n), kSessionRunning);
    // Cleared after the program was started, so that an empty list later proves that status sent
    // nothing.
    client.calls.clear();
    session_input(n, "#status");
    std::vector<Msg> seen;
    while (message_queued()) seen.push_back(poll());
    std::string comments = texts_of(seen, kMsgComment);
    EXPECT_NE(comments.find("Server's working directory: " + install_.root() + "\n"),
              std::string::npos)
        << comments;
    // The port is taken from the same lookup the server uses, because the number depends on the
    // service names of the machine.
    EXPECT_NE(comments.find("Server's TCP port number: " +
                            std::to_string(service_name2port("qxds", "Quarlinde")) + "\n"),
              std::string::npos);
    EXPECT_NE(comments.find("http://localhost:8080/\n"), std::string::npos);
    EXPECT_NE(comments.find("The server is currently online.\n"), std::string::npos);
    // A running session gets the text only: nothing is entered or run.
    EXPECT_TRUE(client.calls.empty()) << client.calls.front();
    // Takes the place of the first library until the test ends; the two are then undone in reverse
    // order.
    ScopedBuiltinLibrary no_port({answering_gateway, no_web_port});
    session_break(n);
    session_input(n, "status");
    seen.clear();
    while (message_queued()) seen.push_back(poll());
    EXPECT_TRUE(has_text(seen, kMsgComment, "Administration requires a Web server"));
}

TEST_F(SessionsTest, AboutKeyHelpMemoryAndTcpTraceWords) {
    int16_t n = logged_in();
    // The line is built from the size in force, as that number is not fixed. The width of 9 fills
    // up with spaces on the left, which the exact text comparison needs.
    char block_line[96];
    std::snprintf(block_line, sizeof block_line,
                  "Initial memory block size.............%9lu (%lu K)",
                  static_cast<unsigned long>(init_block_size()),
                  static_cast<unsigned long>(init_block_size() / 1024));
    session_input(n, "about");
    session_input(n, "#keyhelp");
    session_input(n, "memory");
    session_input(n, "#tcptrace");
    session_input(n, "#tcptrace");
    auto seen = run_until([] { return false; }, 80);
    EXPECT_TRUE(has_text(seen, kMsgComment, "Quarlinde Data Server 4.0.39"));
    EXPECT_TRUE(has_text(seen, kMsgComment, "CTRL R............End console session without "
                                            "shutting down the server."));
    EXPECT_GT(init_block_size(), 0) << "the data server holds its block";
    EXPECT_TRUE(has_text(seen, kMsgComment, block_line));
    // The trace goes to the protocol log, started by the first word, ended by the second.
    std::string log;
    // The name of the log is not assumed: the regular files below the installation are searched
    // for the opening words of the trace. Paths are made relative because read_file starts from
    // the installation's root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.root())) {
        if (entry.is_regular_file()) {
            std::string text = install_.read_file(
                std::filesystem::relative(entry.path(), install_.root()).string());
            if (text.find("TCP_START_Trace:(") != std::string::npos) log = text;
        }
    }
    size_t on = log.find("TCP_START_Trace:(");
    size_t off = log.find("TCP_END_Trace:(");
    ASSERT_NE(on, std::string::npos);
    EXPECT_NE(off, std::string::npos);
    // Both marks in this order show that the second word ended the trace and did not start
    // another.
    EXPECT_LT(on, off);
}

TEST_F(SessionsTest, SystemSessionVisibleStatusFollowsTheInternalState) {
    ASSERT_TRUE(create_system_session());
    EXPECT_EQ(SessionStatus(0), kSessionOpen);
    set_internal_state(kStateShuttingDown);
    // The status shown for slot 0 changes with the server's state alone; nothing was run in the
    // session.
    EXPECT_EQ(SessionStatus(0), kSessionRunning);
    set_internal_state(kStateOnline);
    delete_system_session();
    // The status is 0 and not -1, because slot 0 stays in the table when its session is deleted.
    EXPECT_EQ(SessionStatus(0), 0);
}

}  // namespace
}  // namespace qx::test
