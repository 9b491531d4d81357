// Run-time errors: the ERRORCTL switches and their code lists, $sqlcode, the stop of
// a process, the ERROR statement and the error stack.
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "dal/errors/error_control.h"
#include "dal/process/error_text_record.h"
#include "dal/services/result_page_layout.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Runs DAL text that raises errors and checks whether each code stops the process or only sets
// $sqlcode, and what a stop leaves behind. The parameterised suite tries codes against switches;
// the ErrorControlTest cases swap in client services that count calls or keep the error stack's
// page, then read the results back. Counters and page are static: record_stops resets the first,
// SetUp the second.
constexpr uint8_t kSwitch1 = 0;  // control flag 0x01
constexpr uint8_t kSwitch2 = 0x10;
constexpr uint8_t kSwitch5 = 0x20;
constexpr uint8_t kSwitch4 = 0x40;
constexpr uint8_t kSwitch3 = 0x80;

struct ControlCase {
    int32_t code;
    int32_t secondary;
    // None needs 0xFF because kSwitch1 itself is 0: that switch sits in control_flags and has no
    // run_flags bit.
    uint8_t switch_flag;  // kSwitch*, or 0xFF for none
    bool passes;
    // Left empty on a passing case, it stands for the code followed by 0, so -407 expects "-407
    // 0".
    const char* printed;  // $sqlcode and $sqlcode2 when it passes
};

// Makes 48 cases: 8 written out, then 5 for each of the 8 listed codes. For example -12070 passes
// under kSwitch5 and kSwitch1 and stops under kSwitch2, kSwitch3 and kSwitch4.
std::vector<ControlCase> control_cases() {
    // Codes 99 and 100 both read back as 100 with a secondary of 0, although 7 was raised, while 5
    // keeps its 3. Code 0 is not positive, so it stops unless switch 1 is on.
    std::vector<ControlCase> cases = {
        {100, 7, 0xFF, true, "100 0"}, {99, 7, 0xFF, true, "100 0"},
        {5, 3, 0xFF, true, "5 3"},     {-803, 0, kSwitch2, true, "-803 0"},
        {-803, 0, 0xFF, false, ""},    {0, 0, 0xFF, false, ""},
        {0, 0, kSwitch1, true, "0 0"}, {-1, 2, kSwitch1, true, "-1 2"},
    };
    // A code of each list passes under its own switch and stops under the others.
    const struct {
        int32_t code;
        uint8_t own;
    } listed[] = {{-12001, kSwitch2}, {-407, kSwitch2}, {-12070, kSwitch5}, {-551, kSwitch5},
                  {-12120, kSwitch4}, {-103, kSwitch4}, {-12150, kSwitch3}, {-10004, kSwitch3}};
    for (const auto& l : listed) {
        for (const uint8_t s : {kSwitch2, kSwitch3, kSwitch4, kSwitch5}) {
            const bool own = s == l.own;
            cases.push_back({l.code, 0, s, own, own ? "" : ""});
        }
        cases.push_back({l.code, 0, kSwitch1, true, ""});
    }
    return cases;
}

class ErrorControlRun : public VmTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ErrorControlRun, passes_or_stops_by_the_switches) {
    const ControlCase& c = GetParam();
    if (c.switch_flag == kSwitch1)
        proc->control_flags |= kControlErrorSwitch1;
    else if (c.switch_flag != 0xFF)
        proc->run_flags |= c.switch_flag;
    const std::string source = "ERROR " + std::to_string(c.code) + ", " +
                               std::to_string(c.secondary) + ";\nPRINT $sqlcode, $sqlcode2;";
    const RunOutcome out = run_text(source, false);
    // The session keeps the raised code even where $sqlcode differs: for 99 the record holds 99
    // and $sqlcode prints 100.
    EXPECT_EQ(out.error, c.code);
    if (c.passes) {
        const std::string expected =
            c.printed[0] != '\0' ? c.printed : std::to_string(c.code) + " 0";
        EXPECT_EQ(out.lines, std::vector<std::string>{expected}) << source;
        EXPECT_EQ(proc->result.error_flag, 0);
    } else {
        EXPECT_TRUE(out.lines.empty()) << source;
        EXPECT_EQ(proc->result.error_flag, 1);
        EXPECT_EQ(out.line, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, ErrorControlRun, ::testing::ValuesIn(control_cases()));

// What the SQL client was asked when a process stopped.
struct StopCalls {
    int deselects = 0;
    int aborts = 0;
    int postponed = 0;
    // Starts at -1 so that a call with 0 can be told from no call.
    int32_t postponed_count = -1;
};
// At namespace scope because the client functions are lambdas without captures and can reach only
// objects with static storage.
StopCalls stop_calls;

class ErrorControlTest : public VmTest {
  protected:
    void record_stops() {
        stop_calls = StopCalls{};
        DalClientServices client{};
        client.deselect_cursors = [] { ++stop_calls.deselects; };
        client.sync_abort_transactions = [] { ++stop_calls.aborts; };
        client.sync_service_deselect_later = [](int32_t n) {
            ++stop_calls.postponed;
            stop_calls.postponed_count = n;
        };
        register_dal_client_services(client);
    }

    // The error stack's rows as "order function file line" (line "NULL" when NULL).
    std::vector<std::string> stack_rows() {
        std::vector<std::string> rows;
        if (kept_page == nullptr) return rows;
        // Only the types are filled in; calc_offsets supplies the offsets used below and the row
        // length, which must equal the one in the page header or rows would be read at wrong
        // places.
        ColumnDescriptor columns[4] = {};
        const TypeWord types[4] = {0x400D, 0x42007, 0x22007, 0x400D};
        for (int i = 0; i < 4; ++i) columns[i].type = types[i];
        const uint32_t length = calc_offsets(4, columns);
        EXPECT_EQ(kept_page[kPageAnswerTypeAt], kAnswerResultPage);
        EXPECT_EQ(kept_page[kPageLastPageAt], 1);
        EXPECT_EQ(load_le32(kept_page + kPageRowLengthAt), length);
        const uint16_t count = load_le16(kept_page + kPageRowCountAt);
        for (uint16_t r = 0; r < count; ++r) {
            const uint8_t* row = kept_page + kPageHeader + size_t{r} * length;
            auto text = [&](int c) {
                return std::string(reinterpret_cast<const char*>(row + columns[c].value_offset + 2),
                                   load_le16(row + columns[c].value_offset));
            };
            const bool null_line = row[columns[3].null_offset] != 0;
            rows.push_back(
                std::to_string(load_le32(row + columns[0].value_offset)) + " " + text(1) + " " +
                text(2) + " " +
                (null_line ? "NULL" : std::to_string(load_le32(row + columns[3].value_offset))));
        }
        return rows;
    }
};

TEST_F(ErrorControlTest, a_stop_releases_the_clients_resources_and_ends_the_process) {
    record_stops();
    const RunOutcome out = run_text("PRINT 1;\nERROR -1;\nPRINT 2;", false);
    EXPECT_EQ(out.error, -1);
    EXPECT_EQ(out.error_class, kErrorClassClient);
    EXPECT_EQ(out.line, 2);
    EXPECT_EQ(out.lines, std::vector<std::string>{"1"});
    EXPECT_EQ(proc->result.error_flag, 1);
    EXPECT_EQ(stop_calls.deselects, 1);
    EXPECT_EQ(stop_calls.aborts, 1);
    EXPECT_EQ(stop_calls.postponed, 1);
    EXPECT_EQ(stop_calls.postponed_count, 0) << "all postponed DESELECTs";
}

TEST_F(ErrorControlTest, an_error_that_passes_stops_nothing) {
    record_stops();
    proc->run_flags |= kSwitch2;
    const RunOutcome out = run_text("ERROR -803;\nPRINT 1;", false);
    EXPECT_EQ(out.lines, std::vector<std::string>{"1"});
    EXPECT_EQ(stop_calls.deselects, 0);
}

TEST_F(ErrorControlTest, errorctl_lets_a_division_pass_and_then_stops_it) {
    const RunOutcome out = run_text(
        "ERRORCTL 1;\nINTEGER x;\nx = 10 / 0;\nPRINT $sqlcode;\nERRORCTL 0;\nx = 10 / 0;\nPRINT "
        "'not reached';",
        false);
    EXPECT_EQ(out.lines, std::vector<std::string>{"-12124"});
    EXPECT_EQ(out.error, kDivideByZero);
    EXPECT_EQ(out.line, 6);
    EXPECT_EQ(global_text("x"), "<empty>");
}

TEST_F(ErrorControlTest, error_statement_forms) {
    struct Case {
        const char* source;
        bool switch_1;
        int16_t error;
        const char* item1;
        const char* item2;
        std::vector<std::string> lines;
    };
    // A bare ERROR raises 0 here, which stops without switch 1. In the fourth row the undeclared y
    // passes, and the later ERROR -10004 gives no item yet still reports y. In the last row a NULL
    // first item leaves item 1 empty and item 2 in its own place.
    const Case cases[] = {
        {"ERROR 5, 0, 'five'; PRINT $sqlcode;", false, 5, "", "", {"5"}},
        {"ERROR;\nPRINT 1;", false, 0, "", "", {}},
        {"ERROR;\nPRINT 1;", true, 0, "", "", {"1"}},
        {"ERRORCTL 1; y = 1; ERRORCTL 0; PRINT $sqlcode; ERROR -10004; PRINT 2;",
         false,
         kNoSuchSymbol,
         "y",
         "",
         {"-10004"}},
        {"ERROR -2, 4, '', NULL, 'second';", false, -2, "", "second", {}},
    };
    for (const Case& c : cases) {
        // A new process per row keeps switches and the recorded error from reaching the next one.
        // The first TearDown pairs with the framework's SetUp, the last SetUp with its TearDown.
        TearDown();
        SetUp();
        if (c.switch_1) proc->control_flags |= kControlErrorSwitch1;
        const RunOutcome out = run_text(c.source, false);
        EXPECT_EQ(out.error, c.error) << c.source;
        EXPECT_EQ(out.item1, c.item1) << c.source;
        EXPECT_STREQ(proc->result.item2, c.item2) << c.source;
        EXPECT_EQ(out.lines, c.lines) << c.source;
        // A text makes the error-text record; an empty one counts as none.
        EXPECT_EQ(proc->result.error_text != nullptr, c.source == cases[0].source) << c.source;
    }
}

TEST_F(ErrorControlTest, long_items_and_texts_build_the_error_text_record) {
    const std::string item31(31, 'a');
    const std::string item32(32, 'b');
    run_text("ERROR -3, 1, NULL, '" + item31 + "';", false);
    EXPECT_EQ(proc->result.error_text, nullptr);
    EXPECT_EQ(std::string(proc->result.item1), item31);
    TearDown();
    SetUp();
    run_text("ERROR -3, 1, NULL, 'i1', '" + item32 + "';", false);
    ASSERT_NE(proc->result.error_text, nullptr);
    const auto* record = reinterpret_cast<const uint8_t*>(proc->result.error_text);
    // Item 1 is located by hand: the record stores its offset, counted from the end of the header.
    // error_text_piece takes 0 or 1 for the items and 2 for the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  record + kErrorTextHeader + load_value<uint16_t>(record + kErrorTextItem1At))),
              "i1");
    EXPECT_EQ(error_text_piece(proc->result.error_text, 1), item32);
    EXPECT_STREQ(error_text_piece(proc->result.error_text, 2), "");
    TearDown();
    SetUp();
    run_text("ERROR -3, 1, 'what failed';", false);
    ASSERT_NE(proc->result.error_text, nullptr);
    EXPECT_STREQ(error_text_piece(proc->result.error_text, 2), "what failed");
}

TEST_F(ErrorControlTest, error_stack_lists_the_frames_innermost_first) {
    register_error_stack();
    const RunOutcome out =
        run_text("PROCEDURE f(n)\n{ IF n = 0 RETURN 1 / 0;\nRETURN f(n - 1); }\nf(2);", false);
    EXPECT_EQ(out.error, kDivideByZero);
    EXPECT_EQ(cursor_calls, 1);
    EXPECT_EQ(stack_rows(),
              (std::vector<std::string>{"1 f [API] 2", "2 f [API] 3", "3 f [API] 3"}));
}

TEST_F(ErrorControlTest, error_stack_keeps_the_hundred_frames_nearest_the_bottom) {
    register_error_stack();
    run_text("PROCEDURE f(n)\n{ IF n = 0 RETURN 1 / 0;\nRETURN f(n - 1); }\nf(149);", false);
    const std::vector<std::string> rows = stack_rows();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front(), "51 f [API] 3") << "its line is its own frame's";
    EXPECT_EQ(rows.back(), "150 f [API] 3");
}

TEST_F(ErrorControlTest, error_stack_line_of_a_frame_called_by_built_in_code_is_null) {
    register_error_stack();
    // $apply runs g through execute_function, so the frame below g has no DAL line. Its row has an
    // empty function name and "-" as file, which gives the two blanks.
    run_text("PROCEDURE g() RETURNS INTEGER;\n{ RETURN 1 / 0; }\nPRINT $apply('g', 0);", false);
    EXPECT_EQ(stack_rows(), (std::vector<std::string>{"1 g [API] 2", "2  - NULL"}));
}

TEST_F(ErrorControlTest, no_error_stack_without_layout_cursor_or_twice) {
    // An error while the stack is built builds none.
    register_error_stack();
    DalClientServices raising{};
    // Owns both buffers as keep_cursor does, so it frees them before raising. The single call
    // counted below shows that the nested error did not start a second stack, and its code
    // replaces -1.
    raising.set_cursor = [](Symbol*, CallFrame*, int32_t, uint32_t, ColumnDescriptor* d, int,
                            uint8_t* page, uint32_t) -> void* {
        ++cursor_calls;
        free_memory(d);
        free_memory(page);
        vm::i_error(kOutOfMemory);
        return nullptr;
    };
    ScopedDalClientServices scoped(raising);
    EXPECT_EQ(run_text("ERROR -1;", false).error, kOutOfMemory);
    EXPECT_EQ(cursor_calls, 1);
    // Without the variable.
    TearDown();
    SetUp();
    register_error_stack();
    // The client is registered as usual, so the zero calls come from the missing symbol alone.
    proc->errorstack_symbol = nullptr;
    EXPECT_EQ(run_text("ERROR -1;", false).error, -1);
    EXPECT_EQ(cursor_calls, 0);
}

// Neighbouring codes fix the list limits: -12060 and -12061 fall under different switches. A
// result of 0 means the code is in none of the four lists; it does not mean kSwitch1, which has
// the same value.
TEST(ErrorSwitches, every_list_names_its_codes) {
    EXPECT_EQ(vm::error_switch_of(-12060), kSwitch2);
    EXPECT_EQ(vm::error_switch_of(-12061), kSwitch5);
    EXPECT_EQ(vm::error_switch_of(-12101), kSwitch4);
    EXPECT_EQ(vm::error_switch_of(-12141), kSwitch3);
    EXPECT_EQ(vm::error_switch_of(-12161), 0);
    EXPECT_EQ(vm::error_switch_of(-12000), 0);
    EXPECT_EQ(vm::error_switch_of(kDivideByZero), kSwitch4) << "a calculation error";
    EXPECT_EQ(vm::error_switch_of(kCallStackOverflow), 0);
}

}  // namespace
}  // namespace qx::test
