// The lexer across the send items of a program: literal items, and comments that run
// on from one text piece into the next.
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

TEST_F(DalTest, a_literal_item_inside_a_block_comment_is_dropped) {
    Program* program = make_program({{"a /* x"}, {" y */ b", new_int4_literal(7)}});
    const Lexed lexed = lex(program);
    EXPECT_EQ(lexed.error, 0);
    EXPECT_EQ(lexed.units, (std::vector<std::string>{"3 a @1", "3 b @1"}));
    free_program(program);
}

TEST_F(DalTest, a_line_comment_runs_on_into_the_next_piece_up_to_its_line_break) {
    Program* program = make_program({{"a // x"}, {" y\nb", new_int4_literal(7)}});
    const Lexed lexed = lex(program);
    EXPECT_EQ(lexed.units, (std::vector<std::string>{"3 a @1", "3 b @2"}));
    free_program(program);
}

TEST_F(DalTest, a_literal_item_outside_comments_lexes_between_the_text_pieces) {
    // The order is "a = ", the literal, then ";". The literal appears as bytes: a length of 1 in
    // two bytes, the letter v as 76, and a closing NUL.
    Program* program = make_program({{"a = "}, {";", new_varchar_literal("v", 1)}});
    const Lexed lexed = lex(program);
    EXPECT_EQ(lexed.units,
              (std::vector<std::string>{"3 a @1", "63 @1", "8 4007 01007600 @1", "48 ; @1"}));
    free_program(program);
}

TEST_F(DalTest, a_program_ending_inside_a_comment_leaves_depth_and_start_line) {
    struct Case {
        const char* text;
        int32_t depth;
        int16_t line_comment;
        int32_t start;
    };
    for (const Case& c : {Case{"a\nb /* c /* d */", 1, 0, 2}, Case{"a\n\n/* /* c", 2, 0, 3},
                          Case{"a // c", 1, 1, 1}}) {
        const Lexed lexed = lex_text(c.text);
        EXPECT_EQ(lexed.error, 0) << c.text;
        EXPECT_EQ(lexed.state.comment_depth, c.depth) << c.text;
        EXPECT_EQ(lexed.state.line_comment, c.line_comment) << c.text;
        EXPECT_EQ(lexed.state.comment_line, c.start) << c.text;
    }
    // The line break closes the comment, so the same text with one more character ends at depth 0.
    EXPECT_EQ(lex_text("a // c\n").state.comment_depth, 0);
}

TEST_F(DalTest, units_after_the_input_are_end_units) {
    Program* program = make_program({});
    // The lexer state has to be set to the first item before a unit is asked for, even when the
    // program holds no text.
    prepare_analysis(program->first_item, &program->lexer);
    LexicalUnit unit{};
    int16_t error = 0;
    // The end can be read repeatedly, so a reader that looks ahead may ask again after it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(produce_unit(program, &program->lexer, &unit, &error), 1);
        EXPECT_EQ(unit.code, kUnitEnd);
    }
    free_program(program);
}

TEST_F(DalTest, a_line_above_65535_stays_65535_in_a_unit) {
    const Lexed lexed = lex_text(std::string(70000, '\n') + "x");
    EXPECT_EQ(lexed.units, std::vector<std::string>{"3 x @65535"});
    EXPECT_EQ(lexed.state.line, 70001);
}

}  // namespace
}  // namespace qx::test
