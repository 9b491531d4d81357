// Printers, free text and the fixed console texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/hooks/console_sink.h"
#include "common/log/protocol_log.h"
#include "server/control/control_state.h"
#include "server/control/printers.h"
#include "server/sessions/console_sessions.h"
#include "tests/server/control_fixture.h"

namespace qx::test {
namespace {

// Each test prints through one printer and then reads the control messages that came out, so code,
// origin and text are checked at the queue and not on a screen.
class PrintersTest : public ControlTest {
  protected:
    // Messages from starting the layer are thrown away before the printer is created, because the
    // tests count messages exactly.
    void SetUp() override {
        ControlTest::SetUp();
        poll();  // the layer exists
        run_until([] { return false; }, 0);
        while (next_message() != nullptr) {
        }
        create_printer(&printer, kMsgOutput, 3);
    }
    // The printer goes first, while the layer set up by the base fixture still exists.
    void TearDown() override {
        discard_printer(&printer);
        ControlTest::TearDown();
    }
    // Empties the queue and copies each text into a string, so the results stay valid after later
    // messages. The text is read just when the length is nonzero; a message without text, such as
    // a flush, gives "".
    std::vector<Msg> drain() {
        std::vector<Msg> out;
        while (ControlMessage* m = next_message()) {
            out.push_back({m->code, m->origin, m->value, m->length ? std::string(m->text()) : ""});
        }
        return out;
    }
    Printer printer;
};

// "three" has no line end and stays in the printer. The next hundred characters join it, and the
// line feed sends a single line of 105 characters without the line end itself.
TEST_F(PrintersTest, LineEndsAtLineFeedOrCarriageReturnAndOpenTextWaits) {
    print_string(&printer, "one\ntwo\rthree");
    auto lines = drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "one");
    EXPECT_EQ(lines[0].code, kMsgOutput);
    EXPECT_EQ(lines[0].origin, 3);
    EXPECT_EQ(lines[1].text, "two");
    print_string(&printer, std::string(100, 'y').c_str());
    EXPECT_TRUE(drain().empty());
    print_char(&printer, '\n');
    lines = drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "three" + std::string(100, 'y'));
}

TEST_F(PrintersTest, FlushMessagesOnlyWithTheFilterAfterElevenLinesOrTheDeadline) {
    // Twelve lines would be enough for a flush, but the filter is not set yet, so none may appear.
    for (int i = 0; i < 12; ++i) print_string(&printer, "l\n");
    for (const Msg& m : drain()) EXPECT_NE(m.code, kMsgFlush);
    MessageFilter(kFilterFlush);
    // Starts the count afresh, since the twelve lines printed before the filter was set could
    // otherwise bring the flush forward.
    print_flush(&printer);
    drain();
    for (int i = 0; i < 11; ++i) print_string(&printer, "l\n");
    auto lines = drain();
    int flushes = 0;
    for (const Msg& m : lines) flushes += m.code == kMsgFlush;
    EXPECT_EQ(flushes, 0);
    // The twelfth line since the last flush: its text comes first, then the flush with the same
    // origin.
    print_string(&printer, "l\n");
    lines = drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].code, kMsgFlush);
    EXPECT_EQ(lines[1].origin, 3);
    print_string(&printer, "l\n");
    EXPECT_EQ(drain().size(), 1u);
    // One line is outstanding and far below the line count, so the flush that follows comes from
    // the elapsed ticks and needs poll_printer to notice them.
    manual_ticks += 4001;
    poll_printer(&printer);
    lines = drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, kMsgFlush);
}

// Five calls give four messages, as the trace text lies beyond the warning level. Free text is
// sent at once without waiting for a line end, and the console sink keeps its line feed.
TEST_F(PrintersTest, FreeTextAndTheRuntimeConsoleSink) {
    PrintString("plain");
    PrintFormat("%d-%s", 7, "x");
    PrintNow();
    set_display_level(kLogWarning);
    ProtocolString(kLogError, "shown on the console\n");
    ProtocolString(kLogTrace, "beyond the display level\n");
    auto lines = drain();
    ASSERT_EQ(lines.size(), 4u);
    for (const Msg& m : lines) EXPECT_EQ(m.code, kMsgText);
    EXPECT_EQ(lines[0].text, "plain");
    EXPECT_EQ(lines[1].text, "7-x");
    EXPECT_EQ(lines[2].text.size(), 19u);  // MM/DD/YYYY hh:mm:ss
    EXPECT_EQ(lines[3].text, "shown on the console\n");
}

// The line count and a few lines from the start, middle and end are compared, so a line added or
// dropped in the help text shows up here.
TEST_F(PrintersTest, HelpAndKeyboardHelpAreVerbatim) {
    print_help(&printer);
    auto lines = drain();
    // A line feed without text sends no line.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0].text, "Server console commands (the leading '#' is optional):");
    EXPECT_EQ(lines[18].text, "<other text>.......Send DAL statements for execution on '#go'.");
    EXPECT_EQ(lines[21].text,
              "containing a DAL statement is read and ends when the statement(s) have been executed.");
    print_keyhelp(&printer);
    lines = drain();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0].text, "Keyboard Help:");
    EXPECT_EQ(lines[7].text, "CTRL R............End console session without shutting down the server.");
}

TEST_F(PrintersTest, MemoryReportShowsTheFiguresItIsGiven) {
    int32_t figures[kProbeWords] = {4, 1048576, 65536, 2097152, 1500000, 3, 4096, 128, 9,
                                    0, 2048, 8388608, 409600, 8192, -1, 16777216, 1024};
    print_memory_figures(&printer, figures);
    std::string text;
    // The printer strips line ends, so they are put back; the searches below can then check that a
    // value is the last thing on its line.
    for (const Msg& m : drain()) text += m.text + "\n";
    EXPECT_NE(text.find("Initial memory block size.............  1048576 (1024 K)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Server system memory block limit......        4\n"), std::string::npos);
    // Some figures are computed: 1245184 is 1048576 + 3 * 65536, and the disk cache figure 417792
    // is 409600 + 8192. The figure -1 is shown as "?".
    EXPECT_NE(text.find("System memory allocation limit........  1245184 (1216 K)\n"), std::string::npos);
    EXPECT_NE(text.find("Cache memory dirty....................        ? (? K)\n"), std::string::npos);
    EXPECT_NE(text.find("Disk cache memory in use..............   417792 (408 K)\n"), std::string::npos);
    EXPECT_NE(text.find("Size of last failed system allocation.2048 (2 K)\n"), std::string::npos);
    // This line must be missing altogether rather than show a size of 0.
    EXPECT_EQ(text.find("Size of last failed server allocation"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
