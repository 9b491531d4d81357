// The console front end's tables: what each control message prints, which lines are
// front-end words, and which session a switch lands on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/process/console.h"
#include "server/control/control_state.h"
#include "server/entry/front_end.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"
#include "tests/common/child_process.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

// A message as GetControlMessage hands it out: the header, then the text.
std::vector<char> message(int16_t code, int16_t origin, int32_t value, const std::string& text) {
    // The buffer has one byte more than header and text, so the terminating zero has its place
    // even when the text is empty. The caller casts data() back to ControlMessage, so the vector
    // has to outlive every use of that pointer.
    std::vector<char> bytes(sizeof(ControlMessage) + text.size() + 1, '\0');
    auto* m = reinterpret_cast<ControlMessage*>(bytes.data());
    m->code = code;
    m->origin = origin;
    m->value = value;
    // The length counts the terminating zero: "hello" gives 6. An empty text gives 0 rather than
    // 1, although its zero byte is still in the buffer.
    m->length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
    std::memcpy(m->text(), text.c_str(), text.size() + 1);
    return bytes;
}

// One row of the table below. The code, origin, value and text go into message(); the last three
// fields are compared with the child's output file and with the two bits of its exit code. The
// name becomes part of the test's name, so it must be unique and hold letters, digits and
// underscores alone.
struct MessageCase {
    const char* name;
    int16_t code;
    int16_t origin;
    int32_t value;
    const char* text;
    const char* printed;
    bool ends;            // the loop ends
    bool auto_shutdown;   // set afterwards
};

class DoMessageTest : public TempInstallTest, public ::testing::WithParamInterface<MessageCase> {};

// Runs do_message in a child whose console writes into a file; the child's exit code
// carries quit (1) and auto_shutdown (2).
TEST_P(DoMessageTest, PrintsTheMessageByItsCode) {
    const MessageCase& c = GetParam();
    std::string file = install_.path("console.out");
    std::vector<char> bytes = message(c.code, c.origin, c.value, c.text);
    // Descriptors 0 and 1 are replaced in the child, which leaves the test runner's own input and
    // output as they were.
    int status = run_in_child([&] {
        int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(in, 0) < 0) return 99;
        // The flags are cleared before do_message so that the exit code reflects this one message
        // and not what the process held before.
        reset_front_end();
        if (init_console() == 0) return 98;
        do_message(reinterpret_cast<const ControlMessage*>(bytes.data()));
        // Text still buffered has to reach the file before the child ends, as the parent compares
        // the whole file.
        quib_flush_console();
        exit_console();
        return (quit_requested() ? 1 : 0) | (auto_shutdown_set() ? 2 : 0);
    });
    // The range is checked before the bits are read, because the setup failures 98 and 99 would
    // pass for flags: 98 has bit 2 set and bit 1 clear, which would look like auto-shutdown
    // without quit.
    ASSERT_GE(status, 0);
    ASSERT_LT(status, 4);
    EXPECT_EQ(install_.read_file("console.out"), c.printed);
    EXPECT_EQ((status & 1) != 0, c.ends);
    EXPECT_EQ((status & 2) != 0, c.auto_shutdown);
}

// In the rows of codes 1 and 2, origin -1000 leaves auto-shutdown set and -1001 leaves it clear,
// while a value of 0 or -1 ends the loop. The error text appears in the rows that end, not beside
// value 1. Codes 41 to 44 print the origin in two columns, so 3 gives " 3:" and 12 gives "12:".
// Code 53 adds no newline, and code 40 prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, DoMessageTest,
    ::testing::Values(
        MessageCase{"online_from_startup", 1, -1000, 3, "", "   STATUS: Online.\n", false, true},
        MessageCase{"standby_from_elsewhere", 1, -1001, 2, "", "   STATUS: Standby.\n", false,
                    false},
        MessageCase{"error_state_goes_on", 2, -1000, 1, "Bad.", "   STATUS: Error.\n", false,
                    true},
        MessageCase{"synced_ends", 1, -1001, 0, "", "   STATUS: Synced.\n", true, false},
        MessageCase{"synced_after_failed_start", 2, -1000, 0, "Bad.",
                    "   STATUS: Synced.\n"
                    " 0:      : An error occured during startup of the server.\n"
                    "    ERROR: Bad.\n",
                    true, true},
        MessageCase{"synced_after_failed_shutdown", 2, -1001, 0, "Bad.",
                    "   STATUS: Synced.\n"
                    " 0:      : An error occured during shutdown of the server.\n"
                    "    ERROR: Bad.\n",
                    true, false},
        MessageCase{"aborted", 2, -1001, -1, "Bad.",
                    "   STATUS: Aborted.\n"
                    " 0:      : An error occured during shutdown of the server.\n"
                    " 0:      : The physical state of the server on disk is in error. This "
                    "problem\n"
                    " 0:      : can only be corrected by restarting the server without error.\n"
                    "    ERROR: Bad.\n",
                    true, false},
        MessageCase{"other_state_value", 1, -1000, 7, "", "", false, true},
        MessageCase{"output", 41, 3, 0, "hello", " 3:      > hello\n", false, false},
        MessageCase{"error_report", 42, 12, 0, "#-5 : Bad.", "12: ERROR> #-5 : Bad.\n", false,
                    false},
        MessageCase{"comment", 43, 0, 0, "Done OK.", " 0:      : Done OK.\n", false, false},
        MessageCase{"flush", 44, 2, 0, "", " 2: FLUSH>\n", false, false},
        MessageCase{"dump", 52, -1, 0, "Time slice: 5 ms.", "     DUMP: Time slice: 5 ms.\n",
                    false, false},
        MessageCase{"free_text", 53, 0, 0, "as it is", "as it is", false, false},
        MessageCase{"session_status", 40, 1, 2, "", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class FrontEndTest : public TempInstallTest {
  protected:
    // The tests of this fixture call do_message in the test process itself, so the flags it sets
    // have to be cleared before the next test.
    void TearDown() override { reset_front_end(); }
};

// A word counts when it is the whole line: "go" is input, "go on" is not a word. Blanks around it
// are ignored, as "  #new " shows. "switch" needs its "#", and an unknown word with "#" is still
// taken as input.
TEST_F(FrontEndTest, IdentifyCommandSortsTheWordsOfTheFrontEnd) {
    struct Case {
        const char* line;
        int result;
    } cases[] = {
        {"swb", kWordSwitch},       {"#switch", kWordSwitch}, {"switch", kNotAWord},
        {"swn", kWordNewSession},   {"#login", kWordNewSession}, {"  #new ", kWordNewSession},
        {"halt", kWordInput},       {"#shutdown", kWordInput},   {"#restart", kWordInput},
        {"vi", kWordEdit},          {"go", kWordInput},          {"#exec", kWordInput},
        {"help", kWordInput},       {"#anything", kWordInput},   {"print 1;", kNotAWord},
        {"go on", kNotAWord},
    };
    for (const auto& c : cases) EXPECT_EQ(identify_command(c.line), c.result) << c.line;
}

TEST_F(FrontEndTest, ShutdownWordsClearAutoShutdown) {
    std::vector<char> standby = message(kMsgState, kOriginStartup, kServerStandby, "");
    // The flag is set again before each word; without that, the second and third words would find
    // it already cleared by the first and prove nothing.
    for (const char* word : {"halt", "#shutdown", "#restart"}) {
        do_message(reinterpret_cast<const ControlMessage*>(standby.data()));
        ASSERT_TRUE(auto_shutdown_set());
        // Called for its side effect on the flag; the test above checks the result.
        identify_command(word);
        EXPECT_FALSE(auto_shutdown_set()) << word;
    }
    // The counterpart: "help" is classed as kWordInput just like "halt", yet the flag survives, so
    // the clearing depends on the word and not on its class.
    do_message(reinterpret_cast<const ControlMessage*>(standby.data()));
    identify_command("help");
    EXPECT_TRUE(auto_shutdown_set());
}

using SwitchSessionTest = ControlTest;

TEST_F(SwitchSessionTest, VisitsSessionsInUseAndCreatesOneWhenNoneIs) {
    run_to_state(kStateOnline);
    ASSERT_EQ(control_server.internal_state, kStateOnline);
    ASSERT_EQ(SessionStatus(0), 0);  // the system session is gone once online
    int16_t one = CreateSession();
    int16_t two = CreateSession();
    ASSERT_EQ(two, 2);
    // Deleted after the second session was made, so that slot 2 is the one left in use and each
    // starting point below must lead to it.
    DeleteSession(one);
    struct Case {
        int16_t current;
        int16_t next;
    } cases[] = {
        {0, 2},  // closed slots are passed over
        {2, 2},  // around the table and back: the current one stays
        {9, 2},  // beyond the end: lowered to the last slot first
        {1, 2},
    };
    for (const auto& c : cases) {
        set_current_session(c.current);
        EXPECT_EQ(switch_session(), c.next) << "from " << c.current;
    }
    // None in use: a new session, or session 0 when none can be made.
    DeleteSession(two);
    set_current_session(1);
    EXPECT_EQ(switch_session(), 1);
    EXPECT_EQ(SessionStatus(1), kSessionOpen);
    DeleteSession(1);
    // Outside the online state no session can be made, which forces the fallback to session 0.
    set_internal_state(kStateStandby);
    set_current_session(1);
    EXPECT_EQ(switch_session(), 0);
    set_internal_state(kStateOnline);
}

}  // namespace
}  // namespace qx::test
