// Texts that grow in place: varchar and unicode slots, and heap strings.
#include "dal/literals/growable_strings.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// A varchar value starts with a two-byte length, and the characters follow at offset 2. The length
// decides where the text ends, so a NUL behind it is not needed. The null state is not looked at;
// callers pass literals that hold a text.
std::string varchar_text(const Literal* literal) {
    const uint8_t* value = literal_value(literal);
    return std::string(reinterpret_cast<const char*>(value) + 2, load_value<uint16_t>(value));
}

TEST_F(DalTest, string_options_join_with_semicolons) {
    Literal* options = nullptr;
    // The slot starts as null and the first call creates the literal, without a separator. The
    // second call finds a text there and puts ';' in front of its pair.
    ASSERT_EQ(add_string_option(&options, "a", "1"), 1);
    EXPECT_EQ(varchar_text(options), "a=1");
    ASSERT_EQ(add_string_option(&options, "b", "2"), 1);
    EXPECT_EQ(varchar_text(options), "a=1;b=2");
    EXPECT_EQ(type_code(options->type), kTypeVarchar);
    free_literal(options);
}

// The length of a varchar is stored in two bytes, so 65535 is the largest text. A refused resize
// leaves the slot untouched, here still null.
TEST_F(DalTest, resize_varchar_literal_refuses_more_than_65535_bytes) {
    Literal* slot = nullptr;
    EXPECT_EQ(resize_varchar_literal(&slot, 65536), 0);
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, -12126);
    ASSERT_EQ(resize_varchar_literal(&slot, 65535), 1);
    // Resizing makes room but adds no characters: the length stays 0 until something is appended.
    EXPECT_EQ(load_value<uint16_t>(literal_value(slot)), 0);
    EXPECT_EQ(append_varchar_literal(&slot, 1, "x"), 1);
    // One character is already there, and 1 + 65535 = 65536 is one too many. The append is refused
    // as a whole, so the text stays "x" and is not cut to fit.
    EXPECT_EQ(append_varchar_literal(&slot, 65535, std::string(65535, 'y').c_str()), 0);
    EXPECT_EQ(raised.back().code, -12126);
    EXPECT_EQ(varchar_text(slot), "x");
    free_literal(slot);
}

// A count above 0 means that someone else holds the literal, so growing it in place would change
// their value. The slot is moved to a copy with count 0, and the holder's literal keeps both its
// count and its text.
TEST_F(DalTest, a_counted_varchar_is_copied_before_it_grows) {
    Literal* shared = new_varchar_literal("abc", 3);
    set_literal_count(shared, 1);
    Literal* slot = shared;
    ASSERT_EQ(resize_varchar_literal(&slot, 10), 1);
    ASSERT_NE(slot, shared);
    EXPECT_EQ(type_length(slot->type), 12u);  // exactly n + 2: no room for a NUL
    EXPECT_EQ(varchar_text(slot), "abc");
    EXPECT_EQ(literal_count(slot), 0u);
    EXPECT_EQ(literal_count(shared), 1u);
    EXPECT_EQ(varchar_text(shared), "abc");
    // A length of -1 has the text measured up to its NUL. The 7 characters join the 3 present and
    // fill the room of 10 exactly.
    ASSERT_EQ(append_varchar_literal(&slot, -1, "defghij"), 1);
    EXPECT_EQ(varchar_text(slot), "abcdefghij");
    // The copy has no count and is freed directly; the original is given back through its count.
    free_literal(slot);
    remove_referenced_literal(&shared);
}

TEST_F(DalTest, append_to_a_null_varchar_starts_an_empty_text) {
    // A null pointer makes a NULL literal with room for 5 characters. Appending must clear the
    // null state as well as add the text, or the result would still read as NULL.
    Literal* slot = new_varchar_literal(nullptr, 5);
    ASSERT_EQ(append_varchar_literal(&slot, 2, "ab"), 1);
    EXPECT_FALSE(literal_is_null(slot));
    EXPECT_EQ(varchar_text(slot), "ab");
    EXPECT_EQ(literal_value(slot)[4], 0);  // room remained: a NUL follows
    free_literal(slot);
}

TEST_F(DalTest, append_unicode_literal_ends_the_text_only_when_capacity_remains) {
    const UniChar abc[3] = {'a', 'b', 'c'};
    Literal* slot = nullptr;
    // Sizes are given in characters of two bytes each, so 4 characters make a type length of 8.
    ASSERT_EQ(resize_unicode_literal(&slot, 4), 1);
    ASSERT_EQ(append_unicode_literal(&slot, 2, abc), 1);
    const UniChar* units = reinterpret_cast<const UniChar*>(literal_value(slot));
    EXPECT_EQ(units[0], 'a');
    EXPECT_EQ(units[1], 'b');
    EXPECT_EQ(units[2], 0);
    ASSERT_EQ(append_unicode_literal(&slot, 2, abc + 1), 1);
    // The pointer is fetched again after an append, because growing may put another literal into
    // the slot.
    units = reinterpret_cast<const UniChar*>(literal_value(slot));
    EXPECT_EQ(type_length(slot->type), 8u);
    EXPECT_EQ(std::vector<UniChar>(units, units + 4), (std::vector<UniChar>{'a', 'b', 'b', 'c'}));
    // The text is full: the next append grows it to exactly its characters.
    ASSERT_EQ(append_unicode_literal(&slot, 1, abc), 1);
    EXPECT_EQ(type_length(slot->type), 10u);
    EXPECT_EQ(reinterpret_cast<const UniChar*>(literal_value(slot))[4], 'a');
    // This is 524288 characters, or 1048576 bytes; the refusal raises the same code as for
    // varchar.
    EXPECT_EQ(resize_unicode_literal(&slot, 0x80000), 0);
    EXPECT_EQ(raised.back().code, -12126);
    free_literal(slot);
}

TEST_F(DalTest, heap_strings_grow_and_double_their_quotes) {
    char* text = nullptr;
    // The quote inside the text is doubled, so 4 characters become 5. The string starts as a null
    // pointer, which counts as empty.
    ASSERT_EQ(v_str_add_q(&text, "it's", '\''), 1);
    EXPECT_STREQ(text, "it''s");
    ASSERT_EQ(v_str_add(&text, " fine"), 1);
    EXPECT_STREQ(text, "it''s fine");
    ASSERT_EQ(v_str_grow(&text, 100), 1);
    EXPECT_STREQ(text, "it''s fine");
    free_memory(text);

    char* empty = nullptr;
    // Growing a null pointer by 0 still allocates: the result is an empty string that the caller
    // has to free.
    ASSERT_EQ(v_str_grow(&empty, 0), 1);
    EXPECT_STREQ(empty, "");
    free_memory(empty);
}

TEST_F(DalTest, a_failed_grow_leaves_the_string_as_it_was) {
    char* text = nullptr;
    ASSERT_EQ(v_str_add(&text, "ab"), 1);
    // The shortage begins after "ab" is stored, so the failure hits the growth alone. The caller's
    // pointer must stay usable, since it is read and freed afterwards.
    start_shortage();
    EXPECT_EQ(v_str_add_q(&text, "a much longer text that needs a new block", '\''), 0);
    end_shortage();
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(raised.back().code, -10112);
    free_memory(text);
}

}  // namespace
}  // namespace qx::test
