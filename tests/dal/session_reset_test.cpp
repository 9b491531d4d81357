// Resetting a session from each state, killing it in order, and the texts made from
// its error record.
#include <string>
#include <vector>

#include "dal/process/error_text_record.h"
#include "dal/process/error_texts.h"
#include "dal/vm/value_stack.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {
namespace {

// Records the calls that a reset makes to the client services, in order, so each test can compare
// the whole sequence for one starting state.
class ResetTest : public SessionTest {
  protected:
    int32_t slot = -1;
    DalProcess* p = nullptr;
    static inline std::vector<std::string> calls;
    // The callbacks capture nothing, so they find the process under test through this static
    // pointer.
    static inline DalProcess* target = nullptr;

    void SetUp() override {
        SessionTest::SetUp();
        slot = open();
        p = at(slot);
        target = p;
        calls.clear();
        DalClientServices client;
        client.deselect_cursors = []() { calls.push_back("deselect"); };
        client.sync_abort_transactions = []() { calls.push_back("abort"); };
        client.sync_service_deselect_later = [](int32_t) { calls.push_back("postponed"); };
        client.cancel_communications = []() { calls.push_back("cancel"); };
        client.close_connections = []() { calls.push_back("close"); };
        client.current_connection_index = []() -> int32_t { return 3; };
        // One turn is enough to bring the answer, and only a waiting process is changed. A turn
        // given in another state would still show in the record.
        client.give_up_time = []() {
            calls.push_back("turn");
            if (target->state == kProcessWaiting) target->state = kProcessAnswerReady;
            return 1;
        };
        // Only records the flag and leaves the state alone, so getting to idle is the work of the
        // reset itself.
        client.process_result = [](int flag) {
            calls.push_back("result " + std::to_string(flag));
            return 1;
        };
        register_dal_client_services(client);
    }

    // A running program with values on its stack, frames and queued output.
    void busy(int16_t state) {
        ASSERT_TRUE(start(slot, "PRINT 1; LABEL a: GOTO a;"));
        // The program loops for ever after its PRINT. With this flag execute_process returns when
        // the budget of 30 is used up, leaving frames and a queued value behind.
        p->run_flags = kRunToBlock;
        current.process = p;
        vm::execute_process(30);
        // The process is set again because the push names none and works on the current one.
        current.process = p;
        vm::push_value_stack(new_int4_literal(5));
        current = InterpreterContext{};
        ASSERT_NE(p->output_first, nullptr);
        // The state is forced only now, since the slice needed a running process. The calls are
        // cleared last, so that the record holds only what the reset does.
        p->state = state;
        calls.clear();
    }

    // What a reset must leave whatever the state before it: an idle process without values,
    // frames, queued output or a place to continue from.
    void expect_clean() {
        EXPECT_EQ(p->state, kProcessIdle);
        EXPECT_EQ(p->stack.count, 0u);
        EXPECT_EQ(p->frame, nullptr);
        EXPECT_EQ(p->output_first, nullptr);
        EXPECT_EQ(p->saved_instruction, nullptr);
    }

    // Adds the four calls that end each reset compared here, so a test names only what comes
    // before them.
    static std::vector<std::string> with_tail(std::vector<std::string> head) {
        for (const char* c : {"deselect", "abort", "postponed", "cancel"}) head.push_back(c);
        return head;
    }
};

TEST_F(ResetTest, a_running_process_is_aborted) {
    busy(kProcessRunning);
    EXPECT_EQ(cl_reset(p), 0);
    expect_clean();
    EXPECT_EQ(calls, with_tail({}));
}

// Two steps come before the usual tail: a turn that lets the outstanding answer arrive, then
// process_result with flag 1, which discards it. In an ordinary run the same function gets 0.
TEST_F(ResetTest, a_waiting_process_resets_its_connection_and_discards_the_answer) {
    busy(kProcessWaiting);
    cl_reset(p);
    expect_clean();
    // The reset of connection 3 goes to communications, which has no such connection.
    EXPECT_EQ(calls, with_tail({"turn", "result 1"}));
}

// The answer is already there, so no turn is given and only the discarding call comes before the
// tail.
TEST_F(ResetTest, an_answered_process_discards_its_answer) {
    busy(kProcessAnswerReady);
    cl_reset(p);
    expect_clean();
    EXPECT_EQ(calls, with_tail({"result 1"}));
}

TEST_F(ResetTest, a_suspended_process_is_cancelled_until_its_state_changes) {
    static std::vector<int> cancels;
    cancels.clear();
    busy(kProcessSuspended);
    // Called with cancel set to 1 and called again while the state stays suspended. The second
    // call sets it running, and the process is then aborted like any running one.
    p->suspend_callback = [](DalProcess* process, uintptr_t, int cancel) {
        cancels.push_back(cancel);
        if (cancels.size() == 2) process->state = kProcessRunning;
        return 0;
    };
    cl_reset(p);
    expect_clean();
    EXPECT_EQ(cancels, (std::vector<int>{1, 1}));
}

// The order matters: plugin sessions close while the process is still whole, then the connections,
// and only then comes the reset, whose first call is "deselect". For the system pointers only the
// presence of the call is checked, not its place.
TEST_F(ResetTest, kill_closes_the_plugin_session_first) {
    static std::vector<std::string>* record = &calls;
    DalLibraryServices library;
    library.close_plugin_sessions = [](DalProcess*) { record->push_back("plugins"); };
    library.set_null_system_pointers = []() { record->push_back("system pointers"); };
    ScopedDalLibraryServices scoped(library);
    // Drops what opening the session may have recorded, so that index 0 is the first call of the
    // kill.
    calls.clear();
    kill(slot);
    // An assertion and not an expectation, because the lines below index into the vector.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "plugins");
    EXPECT_EQ(calls[1], "close");
    EXPECT_EQ(calls[2], "deselect") << "then the reset";
    EXPECT_NE(std::find(calls.begin(), calls.end(), "system pointers"), calls.end());
}

// ---- Error texts -------------------------------------------------------------------------

std::string message(int16_t error_class, int16_t code, int16_t secondary, size_t size = 256) {
    // Filled with 'z' and not with zeros, so the terminator can only come from error_message. The
    // extra byte lies outside the size that the function is told.
    std::vector<char> buffer(size + 1, 'z');
    error_message(error_class, code, secondary, buffer.data(), size);
    return buffer.data();
}

TEST(ErrorTexts, a_secondary_joins_the_message_in_parentheses_or_stands_alone) {
    EXPECT_EQ(message(1, kDivideByZero, kOutOfMemory), "Divide by zero (out of memory)");
    EXPECT_EQ(message(1, kAbortTimeout, kLogOverwritten),
              "Transaction aborted due to log file overwrite");
    EXPECT_EQ(message(1, kDivideByZero, 0), "Divide by zero");
    EXPECT_EQ(message(1, kDivideByZero, kOutOfMemory, 2), "");
    // The main message has 14 characters and fits into 16 with its terminator. The secondary in
    // parentheses would add 16 more, so it is left out whole and not cut in the middle.
    EXPECT_EQ(message(1, kDivideByZero, kOutOfMemory, 16), "Divide by zero") << "too little room";
    char text[64];
    get_error_string(1, kNoSuchSymbol, 0, text, sizeof text);
    EXPECT_STREQ(text, "No such symbol '?" "?'");
}

class ErrorStringTest : public SessionTest {
  protected:
    SessionResult result{};
    // The items start as "x", so a test can tell a text that was written from one left alone.
    char item1[kSessionTextSize] = "x";
    char item2[kSessionTextSize] = "x";
    void TearDown() override {
        free_session_result(&result);
        SessionTest::TearDown();
    }
    std::string string(size_t size = 256) {
        std::vector<char> buffer(size + 1, 'z');
        cl_error_string(&result, item1, item2, buffer.data(), size);
        return buffer.data();
    }
};

// With 'zz' the text has 19 characters and would just fit into 20 with its terminator. The
// function still falls back to the placeholder '?1', as it decides on a cautious estimate and not
// on the exact length. With a size of 10 the text is cut to 9 characters and the terminator.
TEST_F(ErrorStringTest, items_fill_the_text_unless_they_might_not_fit) {
    EXPECT_EQ(string(), "") << "no error";
    result.error = kNoSuchSymbol;
    result.error_class = 1;
    std::snprintf(result.item1, sizeof result.item1, "zz");
    EXPECT_EQ(string(), "No such symbol 'zz'");
    EXPECT_STREQ(item1, "zz");
    EXPECT_EQ(string(20), "No such symbol '?1'");
    EXPECT_EQ(string(10), "No such s");
}

// A sound record wins over the fields of the result: its message becomes the text and its longer
// items replace "short".
TEST_F(ErrorStringTest, the_error_text_record_counts_only_when_it_holds_together) {
    result.error = kNoSuchSymbol;
    result.error_class = 3;
    std::snprintf(result.item1, sizeof result.item1, "short");
    result.error_text = build_error_text_record("long item", "second", "the server's words");
    EXPECT_EQ(string(), "the server's words");
    EXPECT_STREQ(item1, "long item");
    EXPECT_STREQ(item2, "second");
    // Moves the message offset far outside the record. The whole record is then ignored, not just
    // its message, and the text is built again from the code and item1.
    store_value<uint16_t>(reinterpret_cast<uint8_t*>(result.error_text) + kErrorTextMessageAt, 60000);
    EXPECT_EQ(string(), "No such symbol 'short'") << "an offset outside: no record";
}

// An empty program name is shown as [API]. The line number appears only when it is not zero, so
// the second text goes straight from the class to the message.
TEST_F(ErrorStringTest, details_name_the_program_the_class_and_the_line) {
    result.error = kDivideByZero;
    result.error_class = kErrorClassClient;
    result.line = 12;
    char details[256];
    cl_error_details(&result, item1, item2, details, sizeof details);
    EXPECT_STREQ(details, "\"[API]\"@client line 12: Divide by zero");
    result.line = 0;
    std::snprintf(result.program_name, sizeof result.program_name, "report.dal");
    result.error_class = kErrorClassServer;
    cl_error_details(&result, item1, item2, details, sizeof details);
    EXPECT_STREQ(details, "\"report.dal\"@server: Divide by zero");
}

// A separator appears only between parts that are there: "!" follows the database when anything
// comes after it, and "." stands between owner and name. So d with t gives d!t, and d with o gives
// d!o, without a trailing dot.
TEST(ErrorTexts, qualified_names_leave_out_their_empty_parts) {
    struct Case {
        const char *database, *owner, *name, *shown;
    };
    const Case cases[] = {
        {"", "", "t", "t"},          {"", "o", "", "o"},         {"", "o", "t", "o.t"},
        {"d", "", "", "d"},          {"d", "", "t", "d!t"},      {"d", "o", "", "d!o"},
        {"d", "o", "t", "d!o.t"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(db_bang_a_dot_b(c.database, c.owner, c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace qx::test
