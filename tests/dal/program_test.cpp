// Programs as they are received (send items) and the error record of the running
// process.
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// The item's length bounds the copy, so the comparison covers exactly the counted characters and
// not what a terminator would delimit.
std::string text_of(const SendItem* item) {
    return std::string(item_text(item), item->length);
}

// A length of -1 takes the whole string, and 6 takes just "select". A name holds at most 31
// characters, so 40 letters become 28 plus three dots.
TEST_F(DalTest, programs_are_named_through_string_to_name) {
    struct Case {
        std::string text;
        int32_t length;
        std::string name;
    };
    for (const Case& c :
         {Case{"select * from t", -1, "select * from t"}, Case{"select * from t", 6, "select"},
          Case{std::string(40, 'p'), -1, std::string(28, 'p') + "..."}}) {
        Program* program = create_program(c.text.c_str(), c.length, 1);
        ASSERT_NE(program, nullptr);
        EXPECT_STREQ(program->name, c.name.c_str());
        EXPECT_EQ(program->first_item, nullptr);
        free_program(program);
    }
    Program* f = create_procedure("f");
    EXPECT_STREQ(f->name, "f()");
    free_program(f);
    // 29 letters and the two parentheses make exactly 31 characters, the longest name kept whole.
    Program* fits = create_procedure(std::string(29, 'q').c_str());
    EXPECT_STREQ(fits->name, (std::string(29, 'q') + "()").c_str());
    free_program(fits);
    // 35 letters and the parentheses make 37, so the cut applies to the joined text and the
    // parentheses are lost.
    Program* cut = create_procedure(std::string(35, 'q').c_str());
    EXPECT_STREQ(cut->name, (std::string(28, 'q') + "...").c_str());
    free_program(cut);
}

TEST_F(DalTest, text_joins_the_last_item_whatever_its_kind) {
    Program* program = create_program("t", -1, 1);
    // Empty or null text succeeds without creating an item, even when a null text comes with a
    // length of 3.
    EXPECT_EQ(send_text(nullptr, program, "", -1, 0), 0);
    EXPECT_EQ(send_text(nullptr, program, nullptr, 3, 0), 0);
    EXPECT_EQ(program->first_item, nullptr);
    ASSERT_EQ(send_text(nullptr, program, "a = ", -1, 0), 0);
    // Only two characters are taken, "1;", and they join the existing item to give "a = 1;".
    ASSERT_EQ(send_text(nullptr, program, "1;xyz", 2, 0), 0);
    int16_t error = 0;
    // The new item goes to the end of the list, so text sent from here on lands in it and no
    // longer in the first.
    SendItem* value = new_program_item(program, 0, &error);
    ASSERT_NE(value, nullptr);
    value->literal = new_int4_literal(5);
    // The item holds this one reference; freeing the item drops it and the literal goes too.
    set_literal_count(value->literal, 1);
    ASSERT_EQ(send_text(nullptr, program, " + b", -1, 0), 0);
    ASSERT_EQ(send_text(nullptr, program, ";", -1, 0), 0);
    SendItem* first = program->first_item;
    EXPECT_EQ(text_of(first), "a = 1;");
    SendItem* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->literal, nullptr);
    EXPECT_EQ(text_of(second), " + b;");
    // The terminator stands just past the counted length and has to be kept up when text is
    // joined.
    EXPECT_EQ(item_text(second)[second->length], '\0');
    EXPECT_EQ(program->last_but_one, first);
    EXPECT_EQ(second->next, nullptr);

    free_first_item(program);
    EXPECT_EQ(program->first_item, second);
    // With a single item left there is no last but one, so the pointer must be cleared or it would
    // refer to the freed item.
    EXPECT_EQ(program->last_but_one, nullptr);
    free_first_item(program);  // frees the item's literal with it
    EXPECT_EQ(program->first_item, nullptr);
    // Freeing from an empty list is allowed and changes nothing.
    free_first_item(program);
    free_program(program);
}

// The 20000 lines add up to 128890 characters in one item. Growth by a constant factor needs few
// reallocations for that, while growth by a small fixed step would need thousands.
TEST_F(DalTest, a_program_sent_in_many_pieces_grows_its_last_item_geometrically) {
    Program* program = create_program("t", -1, 1);
    std::string expected;
    int moves = 0;
    const SendItem* before = nullptr;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "x" + std::to_string(i) + "\n";
        ASSERT_EQ(send_text(nullptr, program, line.c_str(), -1, 0), 0);
        expected += line;
        // A changed address shows that the item was reallocated. The first piece counts as well,
        // since before starts as null.
        if (program->first_item != before) ++moves;
        before = program->first_item;
    }
    EXPECT_EQ(text_of(program->first_item), expected);
    EXPECT_EQ(program->first_item->next, nullptr);
    EXPECT_LT(moves, 40);
    free_program(program);
}

// A program owns the literals of its items and also those of units already read ahead, so both
// must be released with it.
TEST_F(DalTest, free_program_frees_items_and_the_look_ahead_literals) {
    Program* program = make_program({{"a"}, {"b", new_int4_literal(1)}});
    program->look_ahead[0].code = kUnitLiteral;
    program->look_ahead[0].literal = new_varchar_literal("x", 1);
    // This is the reference that free_program drops; the final count of live objects shows that it
    // did.
    set_literal_count(program->look_ahead[0].literal, 1);
    free_program(program);
    free_program(nullptr);
    EXPECT_EQ(live_small_objects(), 0);
}

TEST_F(DalTest, register_error_fills_the_running_process_else_global_session) {
    // The null second item is stored as an empty string, so readers of the record need no null
    // check.
    register_error(-7, 3, "prog", 12, kErrorClassServer, "item one", nullptr);
    EXPECT_EQ(process.result.error_flag, 1);
    EXPECT_EQ(process.result.error, -7);
    EXPECT_EQ(process.result.secondary, 3);
    EXPECT_EQ(process.result.error_class, kErrorClassServer);
    EXPECT_EQ(process.result.line, 12);
    EXPECT_STREQ(process.result.program_name, "prog");
    EXPECT_STREQ(process.result.item1, "item one");
    EXPECT_STREQ(process.result.item2, "");
    EXPECT_EQ(global_session.error, 0);
    int16_t code = 0, secondary = 0;
    get_error(&code, &secondary);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(secondary, 3);

    // Without a running process the error goes to global_session, and the process keeps its
    // earlier -7.
    current.process = nullptr;
    register_error(-10, 0, "other", 1, kErrorClassClient, "x", "y");
    EXPECT_EQ(global_session.error, -10);
    EXPECT_STREQ(global_session.item2, "y");
    EXPECT_EQ(process.result.error, -7);
}

TEST_F(DalTest, lower_layer_shortages_are_stored_as_out_of_memory) {
    // The code -12591 is replaced by -10112 and moves to the secondary field, so the cause stays
    // readable. The neighbouring code -12594 is stored unchanged.
    set_error(-12591, 0);
    EXPECT_EQ(process.result.error, -10112);
    EXPECT_EQ(process.result.secondary, -12591);
    set_error(-12594, 0);
    EXPECT_EQ(process.result.error, -12594);
    set_error(12106, 0);  // a warning is no error
    // The flag reads 0 although errors were stored just before, so each call sets the state anew.
    EXPECT_EQ(process.result.error_flag, 0);
}

TEST_F(DalTest, long_items_keep_their_last_60_characters) {
    std::string item;
    // The letters cycle, so a cut at the wrong position would give a different text.
    for (int i = 0; i < 100; ++i) item += static_cast<char>('A' + i % 26);
    set_error_items(item.c_str(), std::string(63, 'z').c_str());
    // Three dots and the last 60 characters make 63, which is also the longest item kept whole, as
    // the second one shows.
    EXPECT_EQ(std::string(process.result.item1), "..." + item.substr(40));
    EXPECT_EQ(std::string(process.result.item2), std::string(63, 'z'));
    set_error_location(item.c_str(), kErrorClassNetwork, 7);
    EXPECT_EQ(std::string(process.result.program_name), "..." + item.substr(40));
}

TEST_F(DalTest, register_error_frees_the_previous_error_text) {
    // Allocated with alloc_memory because register_error frees it. The live object count at the
    // end tells a real release from a pointer that was only cleared.
    process.result.error_text = static_cast<ErrorTextRecord*>(alloc_memory(16));
    register_error(-7, 0, "p", 1, kErrorClassClient, nullptr, nullptr);
    EXPECT_EQ(process.result.error_text, nullptr);
    EXPECT_EQ(live_small_objects(), 0);
}

}  // namespace
}  // namespace qx::test
