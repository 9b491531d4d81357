// What statement executors read: embedded values, truth and integer values, the
// current statement's tokens, and the current line.
#include "dal/tokens/token_list.h"
#include "dal/vm/statement_operands.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Exercises the operand readers that statement executors call. Tests that read embedded values go
// through statement_with, which puts the literals on the value stack and points current.token at a
// list holding one placeholder for each, so a reader has to keep stack, token position and
// proc->embedded_index in step. The other tests pass a literal straight to a reader, or set up
// tokens, instructions and lines by hand. Because current outlives the token list, TearDown clears
// current.token before the base fixture tears down the process.
class OperandTest : public VmTest {
  protected:
    uint8_t* tokens = nullptr;

    void TearDown() override {
        free_tokens(tokens);
        current.token = nullptr;
        VmTest::TearDown();
    }

    // A statement of n placeholders whose values are on the stack of a top-level frame.
    void statement_with(std::initializer_list<Literal*> values) {
        ASSERT_EQ(
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
        TokenList list{};
        for (Literal* value : values) {
            // Placeholder and value are added in the same pass, so the nth placeholder stands for
            // the nth stack entry: {1, 2} gives two placeholders and then the end token.
            add_res_token(&list, kTokenPushedValue);
            vm::push_value_stack(value);
        }
        tokens = get_token_list(&list, nullptr);
        current.token = tokens;
        // embedded_index is the stack position of the next placeholder's value. Left over from an
        // earlier read, it would pair the first placeholder with a later entry.
        proc->embedded_index = 0;
    }
};

TEST_F(OperandTest, expression_takes_or_peeks_the_next_embedded_value) {
    Literal* first = int4(1);
    statement_with({first, int4(2)});
    // With 1 the reader returns the stack's own literal, hence the same pointer, and the stack
    // keeps its reference. The index still advances, so the next read gets the second value.
    EXPECT_EQ(vm::expression(1), first);
    EXPECT_EQ(proc->embedded_index, 1);
    EXPECT_EQ(literal_count(first), 1u) << "peek leaves the entry";
    // With 0 the value moves out: its stack entry becomes null and its count drops to 0, which
    // makes the caller responsible for freeing it.
    Literal* second = vm::expression(0);
    EXPECT_EQ(value_text(second), "2");
    EXPECT_EQ(literal_count(second), 0u);
    EXPECT_EQ(stack_text(), "1 null");
    free_literal(second);
    EXPECT_EQ(current.token[0], kTokenEnd);
}

TEST_F(OperandTest, embedded_value_readers_and_their_null_rules) {
    Literal* null_integer = int4(0);
    null_integer->count_word |= kLiteralNull;
    Literal* null_text = new_varchar_literal(nullptr, 3);
    statement_with({null_integer, int4(-4), null_text, text(""), text("ab"), nullptr, text("12")});
    // Starts at a value no case produces, so the 0 below shows that the reader wrote it for a
    // NULL.
    int32_t n = 7;
    EXPECT_EQ(vm::integer_expression(&n), 1);
    EXPECT_EQ(n, 0) << "NULL gives 0 and success";
    EXPECT_EQ(vm::integer_expression(&n), 1);
    EXPECT_EQ(n, -4);
    EXPECT_EQ(vm::character_expression(0), nullptr);
    EXPECT_EQ(proc->result.error, kNullOrEmptyString);
    // The recorded error stays until cleared. Without this the next check could pass on the error
    // of the NULL text instead of that of the empty one.
    clear_error();
    EXPECT_EQ(vm::character_expression(0), nullptr) << "empty text not allowed";
    EXPECT_EQ(proc->result.error, kNullOrEmptyString);
    clear_error();
    const char* cstring = nullptr;
    Literal* ab = vm::cstring(&cstring);
    ASSERT_NE(cstring, nullptr);
    EXPECT_STREQ(cstring, "ab");
    free_literal(ab);
    // Reads the nullptr entry. Having no literal at all is an error here, unlike the NULL INTEGER
    // above, which integer_expression accepts.
    EXPECT_EQ(vm::use_value(0x400D), nullptr);
    EXPECT_EQ(proc->result.error, kValueIsNull);
    clear_error();
    // The text '12' comes back as 12 without quotes, so the value was converted to the requested
    // type word and not just handed over.
    Literal* twelve = vm::use_value(0x400D);
    EXPECT_EQ(value_text(twelve), "12");
    free_literal(twelve);
}

TEST_F(OperandTest, truth_values_count_null_as_maybe) {
    Literal* null_boolean = new_boolean_literal(1);
    // The stored value remains 1 and only the flag is set, so an answer of 2 shows that the flag
    // is tested before the value.
    null_boolean->count_word |= kLiteralNull;
    EXPECT_EQ(vm::bool_value(new_boolean_literal(1)), 1);
    EXPECT_EQ(vm::bool_value(new_boolean_literal(0)), 0);
    EXPECT_EQ(vm::bool_value(new_boolean_literal(2)), 2);
    EXPECT_EQ(vm::bool_value(null_boolean), 2);
    EXPECT_EQ(vm::bool_value(nullptr), 2);
    EXPECT_EQ(vm::bool_value(int4(0)), 0);
    EXPECT_EQ(vm::bool_value(int4(7)), 1);
}

TEST_F(OperandTest, integer_values_extend_by_signedness) {
    struct Case {
        TypeWord type;
        std::vector<uint8_t> bytes;
        int32_t expected;
    };
    // Bytes are given lowest first. 0x00 0x80 is 0x8000, which sign-extends to -32768 under
    // 0x200D; the byte 0xFF gives -1 under 0x100D but 255 under 0x100C.
    const Case cases[] = {
        {0x100D, {0xFF}, -1},
        {0x200D, {0x00, 0x80}, -32768},
        {0x400D, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {0x100C, {0xFF}, 255},
        {0x200C, {0xFF, 0xFF}, 65535},
    };
    for (const Case& c : cases) {
        int32_t out = 0;
        EXPECT_EQ(vm::integer_value(new_basic_literal(c.type, c.bytes.data()), &out), 1);
        EXPECT_EQ(out, c.expected) << std::hex << c.type;
    }
    int32_t out = 0;
    EXPECT_EQ(vm::integer_value(text("31"), &out), 1) << "others are converted";
    EXPECT_EQ(out, 31);
    DeclaredType object{};
    object.kind = kDeclaredClass;
    EXPECT_EQ(vm::integer_value(new_literal(&object), &out), 0);
    EXPECT_EQ(proc->result.error, kConversionNotSupported);
}

TEST_F(OperandTest, next_token_steps_over_line_tokens_and_stops_at_the_end) {
    vm::i_next_token();  // without a statement: nothing
    EXPECT_EQ(current.token, nullptr);
    // Built by hand: the builder would fold the two line tokens into one.
    static const uint8_t kList[] = {kTokenName, 'a', 'b', 'c', 0, kTokenLine, 5, 0, kTokenLine,
                                    7, 0, kUnitComma, kTokenExtended, 12, kTokenEnd};
    current.token = kList;
    current.line = 1;
    // Looks past the name and both line tokens without moving: identifier_ptr still finds "abc"
    // afterwards.
    EXPECT_TRUE(vm::i_is_following_token(kUnitComma, 0));
    EXPECT_STREQ(vm::identifier_ptr(), "abc");
    EXPECT_EQ(current.token[0], kUnitComma);
    EXPECT_EQ(current.line, 7);
    EXPECT_EQ(vm::identifier_ptr(), nullptr) << "not a name";
    // For an extended token the second argument is compared with the byte that follows it, so 12
    // matches and 13 does not. The failed identifier_ptr call has left the position on the comma.
    EXPECT_TRUE(vm::i_is_following_token(kTokenExtended, 12));
    EXPECT_FALSE(vm::i_is_following_token(kTokenExtended, 13));
    vm::i_next_token();
    vm::i_next_token();
    ASSERT_EQ(current.token[0], kTokenEnd);
    const uint8_t* end = current.token;
    vm::i_next_token();
    EXPECT_EQ(current.token, end) << "never past the end";
}

TEST_F(OperandTest, current_line_follows_the_frame_and_the_opcode) {
    Code code;
    Instruction* eval = code.add(kOpEval);
    eval->line = 4;
    Instruction* push = code.add(kOpPush);
    push->line = 9;
    current.instruction = push;
    current.line = 6;
    EXPECT_EQ(vm::i_determine_line_nr(), 0) << "no frame";
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
              1);
    EXPECT_EQ(vm::i_determine_line_nr(), 9);
    current.instruction = eval;
    EXPECT_EQ(vm::i_determine_line_nr(), 6) << "statements track their tokens' lines";
    current.instruction = nullptr;
    proc->saved_instruction = push;
    EXPECT_EQ(vm::i_determine_line_nr(), 9);
}

}  // namespace
}  // namespace qx::test
