// Run-time errors, first form: recorded in the running session and raised; positive
// codes pass, every other code stops the process.
#include "dal/process/error_text_record.h"
#include "dal/errors/runtime_errors.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

class ErrorTest : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_EQ(
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
        proc->state = kProcessRunning;
        Program* program = create_program("report.dal", -1, 1);
        proc->api_program = program;
        // Code::add numbers lines by position, which would give 1; 12 cannot be mistaken for a
        // default.
        code_.add(kOpPush)->line = 12;
        current.instruction = code_.at(0);
    }

    // A member because current.instruction points into it after SetUp has returned.
    Code code_;
};

TEST_F(ErrorTest, error_stops_the_process_and_records_where) {
    EXPECT_EQ(vm::i_error_with_2_items(kNoSuchSymbol, nullptr, "second"), 1);
    const SessionResult& r = proc->result;
    EXPECT_EQ(r.error, kNoSuchSymbol);
    EXPECT_EQ(r.error_flag, 1);
    EXPECT_EQ(r.error_class, kErrorClassClient);
    EXPECT_EQ(r.line, 12);
    EXPECT_STREQ(r.item1, "second") << "item 2 takes the empty place of item 1";
    EXPECT_STREQ(r.item2, "");
    EXPECT_STREQ(r.program_name, "report.dal");
    EXPECT_EQ(proc->state, kProcessIdle);
    EXPECT_EQ(vm::yield_execution, 1);
}

TEST_F(ErrorTest, positive_codes_pass) {
    EXPECT_EQ(vm::i_sql_error(make_result(12106, 3), kErrorClassServer), 0);
    EXPECT_EQ(proc->result.error, 12106);
    EXPECT_EQ(proc->result.secondary, 3);
    EXPECT_EQ(proc->result.error_class, kErrorClassServer);
    EXPECT_EQ(proc->result.error_flag, 0);
    EXPECT_EQ(proc->state, kProcessRunning);
    EXPECT_EQ(vm::yield_execution, 0);
}

TEST_F(ErrorTest, zero_is_no_warning_and_stops) {
    EXPECT_EQ(vm::i_error(0), 1);
    EXPECT_EQ(proc->state, kProcessIdle);
}

TEST_F(ErrorTest, numbers_and_long_items_and_texts) {
    // These raises follow one another without clear_error: the first stops the process, and the
    // later ones still record in full.
    vm::i_error_with_value(kNoSuchSymbol, -42);
    EXPECT_STREQ(proc->result.item1, "-42");
    EXPECT_EQ(proc->result.error_text, nullptr);

    const std::string item31(31, 'a');
    vm::i_error_with_item(kNoSuchSymbol, item31.c_str());
    EXPECT_EQ(proc->result.error_text, nullptr) << "31 characters fit the session";

    const std::string item32(32, 'b');
    vm::i_error_with_item(kNoSuchSymbol, item32.c_str());
    ASSERT_NE(proc->result.error_text, nullptr);
    EXPECT_EQ(error_text_piece(proc->result.error_text, 0), item32);
    EXPECT_STREQ(error_text_piece(proc->result.error_text, 1), "");

    vm::i_error_with_text(make_result(kFunctionNotImplemented, 5), kErrorClassNetwork, "the text");
    ASSERT_NE(proc->result.error_text, nullptr);
    EXPECT_STREQ(error_text_piece(proc->result.error_text, 2), "the text");
    EXPECT_EQ(proc->result.secondary, 5);
    EXPECT_EQ(proc->result.error_class, kErrorClassNetwork);

    // The line is passed in, so 77 is recorded instead of the current instruction's 12.
    vm::i_runtime_error(make_result(kNoSuchSymbol), 77, kErrorClassClient, "x", nullptr);
    EXPECT_EQ(proc->result.line, 77);
    EXPECT_EQ(proc->result.error_text, nullptr) << "each error replaces the record";
}

TEST_F(ErrorTest, value_layer_errors_arrive_through_its_registration) {
    Literal* result = binary_calc_literal(0x200A0000, int4(1), int4(0));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(proc->result.error, kDivideByZero);
    EXPECT_EQ(proc->result.line, 12);
    EXPECT_EQ(proc->state, kProcessIdle);
}

TEST_F(ErrorTest, without_a_process_errors_go_to_the_global_session) {
    current.process = nullptr;
    vm::i_error_with_item(kNoSuchSymbol, "g");
    current.process = proc;
    EXPECT_EQ(global_session.error, kNoSuchSymbol);
    EXPECT_STREQ(global_session.program_name, "[API]");
    EXPECT_EQ(global_session.line, 0);
    EXPECT_EQ(proc->result.error, 0);
}

}  // namespace
}  // namespace qx::test
