// Statement opcodes over hand-made instructions with executors in chosen slots, the
// transaction statements over fake connections, the machine's own executors (SET,
// UNDECLARE, RETURNING, extended DESCRIBE) and what the slots without executor do.
#include "dal/process/process_runs.h"
#include "dal/statements/dal_executors.h"
#include "tests/dal/statement_fixture.h"

namespace qx::test {
namespace {

// Runs statement instructions against a fake client and checks the stack, the error, $sqlcode and
// the records sent. Tests on this class build an Instruction over a token list, push the values
// its kTokenPushedValue tokens stand for, and run it with step, so executors and values must be in
// place before that call. Executors take only a text pointer; they leave what they observe in
// static fields, cleared by SetUp, and their return value decides whether the statement repeats,
// ends, continues in a pushed program or is sent to a connection. Later tests pass source text to
// run_text instead, which makes its own frame.
class StatementOpTest : public StatementTest {
  protected:
    static inline std::vector<intptr_t> results;   // what the next calls return
    static inline std::vector<uint32_t> heights;   // the stack height at each call
    static inline std::vector<uint16_t> lines_seen;
    static inline std::string text_seen;

    void SetUp() override {
        StatementTest::SetUp();
        by_hand();
        results.clear();
        heights.clear();
        lines_seen.clear();
        text_seen.clear();
    }

    // An executor answering from results, recording the stack height and the line.
    static intptr_t scripted(const char* text) {
        // The height is taken inside the call, so a test can tell whether the pushed values were
        // still on the stack while the executor ran.
        heights.push_back(current.process->stack.count);
        lines_seen.push_back(current.line);
        if (text != nullptr) text_seen = text;
        // Once results is used up the answer is 0, so a test that scripts nothing gets an executor
        // that is done at once.
        const intptr_t r = results.empty() ? 0 : results.front();
        if (!results.empty()) results.erase(results.begin());
        return r;
    }

    // The slot is filled before install registers the services, so the new executor is in the
    // table from the moment of registration. SetUp empties the slots again through
    // FakeClient::reset.
    void use(uint8_t code, vm::StatementExecutor executor) {
        FakeClient::executors[code] = executor;
        FakeClient::install();
    }

    // The middle token holds no value of its own, so the test pushes one literal before each fresh
    // run of a statement over this list.
    const uint8_t* select_list() {
        return tokens([](TokenList* l) {
            add_res_token(l, kUnitSelect);
            add_res_token(l, kTokenPushedValue);
            add_res_token(l, kUnitSemicolon);
        });
    }
};

TEST_F(StatementOpTest, try_runs_again_while_its_executor_waits_then_cuts_the_stack) {
    use(57, scripted);
    Instruction* try_op = statement(kOpTry, 57, select_list());
    Instruction* after = code_.add(kOpHalt);
    push(int4(4));
    results = {kExecutorAgain, kExecutorDone};
    // kExecutorAgain makes step return the same instruction, with the 4 left in place. On the
    // second run kExecutorDone moves on to the halt and removes the value, so both recorded
    // heights are 1 but the final count is 0.
    EXPECT_EQ(step(try_op), try_op);
    EXPECT_EQ(stack_text(), "4") << "the embedded value stays for the next run";
    EXPECT_EQ(step(try_op), after);
    EXPECT_EQ(proc->stack.count, 0u);
    EXPECT_EQ(heights, (std::vector<uint32_t>{1, 1}));
}

TEST_F(StatementOpTest, try_continues_in_the_executable_its_executor_pushed) {
    // The executor compiles a small program and pushes it. If compiling or pushing fails it
    // answers kExecutorDone, nothing is printed, and the comparison of lines fails.
    use(57, [](const char*) -> intptr_t {
        Program* program = create_program("nine", -1, 1);
        send_text(current.process, program, "PRINT 9;", -1, 0);
        if (!compile_program(current.process, program, 0)) return kExecutorDone;
        return vm::push_executable(program, 0) ? kExecutorPushed : kExecutorDone;
    });
    proc->output_callback = capture;
    proc->control_flags |= kControlBufferingOutput;
    Instruction* try_op = statement(kOpTry, 57, select_list());
    Instruction* halt = code_.add(kOpHalt);
    push(int4(4));
    current.instruction = try_op;
    // dispatch is used instead of step because the pushed program has instructions of its own to
    // run before the halt is reached.
    vm::dispatch();
    EXPECT_EQ(proc->result.error, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"9"}));
    (void)halt;
}

TEST_F(StatementOpTest, a_connection_from_the_executor_is_sent_the_statement) {
    FakeConnection& b = FakeClient::add("b");
    // A lambda without captures can use a static local. It is assigned separately because a static
    // initialiser runs only once and would keep an old pointer if the test were repeated in one
    // process.
    static DbmsConnection* target;
    target = FakeClient::handle(&b);
    use(57, [](const char*) -> intptr_t { return reinterpret_cast<intptr_t>(target); });
    push(int4(4));
    // The 2 in the statement operand comes out as the cursor_kind of the sent record.
    step(statement(kOpTry, 57, select_list(), statement_operand(0, 2, 0)));
    ASSERT_EQ(FakeClient::sent.size(), 1u);
    EXPECT_EQ(FakeClient::sent[0].connection, &b);
    EXPECT_EQ(FakeClient::sent[0].cursor_kind, 2);
    // The bytes 04 00 00 00 are the pushed 4, low byte first: the value from the stack has taken
    // the place of the kTokenPushedValue token.
    EXPECT_EQ(hex_at(FakeClient::sent[0].bytes, 51, 7), "85 0D 04 00 00 00 30") << "SELECT 4 ;";

    // op 14 hands its text over and sends to the connection returned.
    use(41, [](const char* text) -> intptr_t {
        text_seen = text != nullptr ? text : "";
        return reinterpret_cast<intptr_t>(target);
    });
    static char source[] = "CREATE VIEW v AS SELECT a FROM t;";
    Instruction* creat = statement(kOpCreat, 41, tokens([](TokenList* l) {
                                       add_ext_token(l, kExtCreate);
                                       add_ext_token(l, kExtView);
                                   }));
    // Operand b carries the source text, which the executor receives as its argument; the token
    // list does not hold it.
    creat->b = pointer_operand(source);
    step(creat);
    EXPECT_EQ(text_seen, source);
    EXPECT_EQ(FakeClient::sent.size(), 2u);
}

TEST_F(StatementOpTest, statement_ops_start_a_new_sql_result) {
    use(57, scripted);
    use(58, scripted);
    use(64, scripted);
    use(60, scripted);
    use(41, scripted);
    // The kOpSend case has no executor to name a connection, so the statement needs a current one
    // to go to.
    FakeConnection& a = FakeClient::add("a");
    proc->current_connection = FakeClient::handle(&a);
    const uint8_t* list = select_list();
    struct Case {
        uint8_t op;
        uint8_t code;
        intptr_t result;  // done: 0, and 1 for op 9
        int32_t sqlcode_after;
    };
    // Each case starts with $sqlcode at 7. The statements that start a new result leave 0, while
    // kOpRest with code 64 must leave the 7 as it was.
    const Case cases[] = {
        {kOpSend, 0, 0, 0},   {kOpTry, 57, 0, 0},  {kOpDoit, 60, 0, 0},
        {kOpCreat, 41, 0, 0}, {kOpRest, 58, 1, 0}, {kOpRest, 64, 1, 7},
    };
    for (const Case& c : cases) {
        set_sqlcode(7);
        // Assigned afresh for each case, so an answer that a case did not use cannot reach the
        // next one.
        results = {c.result};
        Instruction* i = statement(c.op, c.code, list);
        if (c.op == kOpCreat) i->b = pointer_operand(nullptr);
        push(int4(1));
        step(i);
        EXPECT_EQ(sqlcode(), c.sqlcode_after) << int(c.op) << "/" << int(c.code);
    }
}

TEST_F(StatementOpTest, a_named_cursor_is_prepared_first_and_a_failure_skips_the_statement) {
    use(57, scripted);
    const uint8_t* into = tokens([](TokenList* l) {
        add_res_token(l, kUnitSelect);
        add_res_token(l, kUnitInto);
        add_name_token(l, "cur");
    });
    step(statement(kOpTry, 57, into, statement_operand(kCurrentCursorOffset, 1, 0)));
    // Offset 2 leads to the name token after SELECT and INTO, so "cur" is prepared;
    // kCurrentCursorOffset in the statement before gives the empty name.
    step(statement(kOpTry, 57, into, statement_operand(2, 1, 0)));
    EXPECT_EQ(FakeClient::prepared, (std::vector<std::string>{"", "cur"}));
    EXPECT_EQ(heights.size(), 2u);
    FakeClient::prepare_result = 0;
    // Clears earlier errors so that the kNoOpenConnection checked below can only come from this
    // step, where the fake's prepare_cursor raises it.
    clear_error();
    step(statement(kOpTry, 57, into, statement_operand(kCurrentCursorOffset, 1, 0)));
    EXPECT_EQ(heights.size(), 2u) << "the executor is not called";
    EXPECT_EQ(proc->result.error, kNoOpenConnection);
}

// The line is already 5 when the executor is entered, because the leading line token has been
// taken in. Moving on from DESELECT passes the second line token and gives 6.
TEST_F(StatementOpTest, the_current_line_follows_the_line_tokens) {
    use(60, [](const char*) -> intptr_t {
        lines_seen.push_back(current.line);
        vm::i_next_token();
        lines_seen.push_back(current.line);
        return 0;
    });
    step(statement(kOpDoit, 60, tokens([](TokenList* l) {
                       add_line_token(l, 5);
                       add_res_token(l, kUnitDeselect);
                       add_line_token(l, 6);
                       add_name_token(l, "c");
                   })));
    EXPECT_EQ(lines_seen, (std::vector<uint16_t>{5, 6}));
}

// SET, RETURNING and the extended DESCRIBE by hand (the compiler emits SET and RETURNING
// only inside REMOTE, where they travel to the server).
TEST_F(StatementOpTest, set_assigns_adjusts_and_refuses_an_unknown_name) {
    global("x", 0x400D, int4(0));
    auto set = [&](uint8_t op_unit) {
        return statement(kOpEval, 70, tokens([op_unit](TokenList* l) {
                             add_res_token(l, kUnitSet);
                             add_name_token(l, "x");
                             add_res_token(l, op_unit);
                             // Only the "=" form takes a value from the stack, so the increment
                             // and decrement steps below run without a push.
                             if (op_unit == kUnitEqual) add_res_token(l, kTokenPushedValue);
                             add_res_token(l, kUnitSemicolon);
                         }));
    };
    push(int4(5));
    step(set(kUnitEqual));
    EXPECT_EQ(global_text("x"), "5");
    step(set(kUnitIncrement));
    EXPECT_EQ(global_text("x"), "6");
    step(set(kUnitDecrement));
    EXPECT_EQ(global_text("x"), "5");
    // With x gone from the symbols, the same SET that worked above must report kNoSuchSymbol
    // rather than create the name.
    ASSERT_NE(vm::undeclare_symbol("x", 0), 0);
    push(int4(5));
    step(set(kUnitEqual));
    EXPECT_EQ(proc->result.error, kNoSuchSymbol);
}

TEST_F(StatementOpTest, set_local_and_returning_local_reach_the_print_echoes) {
    proc->output_callback = capture;
    push(int4(5));
    step(statement(kOpEval, 70, tokens([](TokenList* l) {
                       add_res_token(l, kUnitSet);
                       add_ext_token(l, kExtLocal);
                       add_name_token(l, "x");
                       add_res_token(l, kUnitEqual);
                       add_res_token(l, kTokenPushedValue);
                   })));
    push(int4(6));
    step(statement(kOpEval, 71, tokens([](TokenList* l) {
                       add_res_token(l, kUnitReturning);
                       add_ext_token(l, kExtLocal);
                       add_name_token(l, "y");
                   })));
    std::vector<std::string> values;
    for (const Delivered& d : delivered) values.push_back(d.bytes);
    // Name and value arrive as separate deliveries, in the order of the statements, without x or y
    // being declared in this test.
    EXPECT_EQ(values, (std::vector<std::string>{"x", "5", "y", "6"}));
}

// The first name gets the value pushed first, not the one on top: a becomes 7 and b becomes 8.
// Both values are then off the stack.
TEST_F(StatementOpTest, returning_assigns_the_frames_values_in_order) {
    global("a", 0x400D, int4(0));
    global("b", 0x400D, int4(0));
    push(int4(7));
    push(int4(8));
    step(statement(kOpEval, 71, tokens([](TokenList* l) {
                       add_res_token(l, kUnitReturning);
                       add_name_token(l, "a");
                       add_res_token(l, kUnitComma);
                       add_name_token(l, "b");
                       add_res_token(l, kUnitSemicolon);
                   })));
    EXPECT_EQ(global_text("a"), "7");
    EXPECT_EQ(global_text("b"), "8");
    EXPECT_EQ(proc->stack.count, 0u);
}

TEST_F(StatementOpTest, extended_describe_runs_the_clients_routines) {
    auto describe = [&](uint8_t ext) {
        Instruction* i = statement(kOpTry, 19, tokens([ext](TokenList* l) {
                                       add_res_token(l, kUnitDescribe);
                                       add_ext_token(l, ext);
                                   }));
        // describe_extended_stat is called directly instead of through an executor slot, so the
        // test itself has to open the statement over the token list in operand b and close it
        // afterwards.
        vm::begin_statement(i, operand_pointer<uint8_t>(i->b));
        const intptr_t r = vm::describe_extended_stat(nullptr);
        vm::end_statement();
        return r;
    };
    EXPECT_EQ(describe(kExtPrivileges), 5) << "the privileges routine's result";
    // The fake's zones routine returns 9, but the statement gives 0; the call counter is what
    // shows that the routine ran.
    EXPECT_EQ(describe(kExtZones), 0);
    EXPECT_EQ(FakeClient::zones_calls, 1);
    EXPECT_EQ(describe(kExtIndex), 0) << "another keyword";
}

// Transactions over connections a (current) and b.
class TransactionTest : public StatementTest {
  protected:
    FakeConnection* a = nullptr;
    FakeConnection* b = nullptr;
    void SetUp() override {
        StatementTest::SetUp();
        // The fake keeps its connections in a deque, where adding at the end leaves references to
        // earlier elements valid, so a still points to its connection after b is added.
        a = &FakeClient::add("a");
        b = &FakeClient::add("b");
        proc->current_connection = FakeClient::handle(a);
    }
};

// The plain COMMIT is sent to a although its transaction flag is 0, so an open transaction is not
// a condition for sending.
TEST_F(TransactionTest, commit_goes_to_the_named_or_the_current_connection) {
    b->open = 1;
    ASSERT_EQ(run_text("COMMIT WORK FOR b; COMMIT;", false).error, 0);
    ASSERT_EQ(FakeClient::sent.size(), 2u);
    EXPECT_EQ(FakeClient::sent[0].connection, b);
    // 152 is set by the transaction statement itself; the fake's result_size would have given 5000
    // or more.
    EXPECT_EQ(FakeClient::sent[0].answer_size, 152u);
    EXPECT_EQ(FakeClient::sent[1].connection, a);
    EXPECT_EQ(b->open, 0) << "a successful COMMIT ends the transaction";
}

// The first BEGIN sets the flag to 1. The second finds it set, sends nothing and raises no error.
TEST_F(TransactionTest, begin_twice_sends_one_begin) {
    ASSERT_EQ(run_text("BEGIN; BEGIN;", false).error, 0);
    EXPECT_EQ(FakeClient::sent.size(), 1u);
    EXPECT_EQ(a->open, 1);
}

TEST_F(TransactionTest, failed_sends_leave_the_flag_as_the_statement_requires) {
    FakeClient::send_result = 0;
    run_text("BEGIN;", false);
    EXPECT_EQ(a->open, 0) << "a BEGIN not sent opens nothing";
    // Set by hand, since the failed BEGIN left no transaction for the COMMIT to end.
    a->open = 1;
    run_text("COMMIT;", false);
    EXPECT_EQ(a->open, 1) << "a COMMIT not sent ends nothing";
}

// A name that no connection has gives kUnknownDbmsBrand with the name as item1, whereas a missing
// current connection gives kNoOpenConnection. Neither case sends a record.
TEST_F(TransactionTest, unknown_dbms_and_no_connection) {
    const RunOutcome unknown = run_text("ROLLBACK FOR x;", false);
    EXPECT_EQ(unknown.error, kUnknownDbmsBrand);
    EXPECT_EQ(unknown.item1, "x");
    proc->current_connection = nullptr;
    EXPECT_EQ(run_text("COMMIT;", false).error, kNoOpenConnection);
    EXPECT_TRUE(FakeClient::sent.empty());
}

// UNDECLARE from text, and the slots without executor.
TEST_F(StatementTest, undeclare_removes_names_and_refuses_a_final_one) {
    const RunOutcome gone = run_text("INTEGER a = 1;\nUNDECLARE a, nope;\nPRINT a;", false);
    EXPECT_EQ(gone.error, kNoSuchSymbol);
    EXPECT_EQ(gone.item1, "a");
    EXPECT_EQ(gone.line, 3);
    EXPECT_EQ(run_text("FINAL INTEGER f = 1; UNDECLARE f;", false).error, kSymbolIsFinal);
}

TEST_F(StatementTest, slots_without_executor_finish_their_statement) {
    const RunOutcome suppress = run_text("PRINT 0;\nSUPPRESS INDEX i;", false);
    EXPECT_EQ(suppress.error, kFunctionNotImplemented);
    EXPECT_EQ(suppress.line, 2);
    EXPECT_EQ(run_text("FETCH OF c;", false).error, kNoOpenConnection);
}

// The loop body does not print its 1, and the run goes on with PRINT 2 under ERRORCTL 1. The
// failure remains visible only as the negative $sqlcode.
TEST_F(StatementTest, a_cursor_loop_without_a_client_is_left) {
    const RunOutcome out = run_text("ERRORCTL 1; FOR EACH c PRINT 1; PRINT 2;", false);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"2"}));
    EXPECT_EQ(global_text("$sqlcode"), "-12152");
}

}  // namespace
}  // namespace qx::test
