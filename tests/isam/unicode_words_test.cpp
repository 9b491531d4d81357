// Words of Unicode text under the collation of the test's data files.
#include "tests/isam/words_fixture.h"

namespace qx::test {
namespace {

using UnicodeWords = WordsTest;

std::vector<uint16_t> utf16(const std::u16string& text) {
    return std::vector<uint16_t>(text.begin(), text.end());
}

TEST_F(UnicodeWords, separators_and_digits_come_from_the_collation) {
    CollationSequence* sequence = open_collation();
    struct Case {
        std::u16string text;
        std::vector<std::u16string> words;
    };
    // A lone letter yields no word: "a" and "b" vanish, and "x-y" breaks at its hyphen into two
    // single letters that vanish too. The same hyphen between digits joins, so 2024-01-15 stays
    // one word of ten units, while a plain run of ten digits comes out as two words of five.
    const Case cases[] = {
        {u"Hello, big world.", {u"Hello", u"big", u"world"}},
        {u"1234567890", {u"12345", u"67890"}},
        {u"on 2024-01-15 and 1,234", {u"on", u"2024-01-15", u"and", u"1,234"}},
        {u"a b cc a9 x-y", {u"cc", u"a9"}},
        // Characters the collation does not mark as separators are word characters.
        {u"caf\u00e9!bar", {u"caf\u00e9!bar"}},
        // Not deduplicated, in text order.
        {u"dog cat dog", {u"dog", u"cat", u"dog"}},
        {std::u16string(u"ab\0cd", 5), {u"ab"}},  // a zero unit ends the text
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> units = utf16(c.text);
        UnicodeWordTokenizer t;
        std::vector<std::u16string> got;
        // The length is passed in bytes, hence twice the unit count. This call already delivers
        // the first word, so the loop tests the tokenizer before it advances; a word_length of 0
        // marks the end, not an error code.
        ASSERT_EQ(GetUnicodeWord(static_cast<uint32_t>(units.size() * 2), units.data(), sequence, &t), 0);
        while (t.word_length > 0) {
            std::u16string w(t.word_length, u'\0');
            std::memcpy(w.data(), t.word, t.word_length * 2);
            got.push_back(w);
            ASSERT_EQ(NextUnicodeWord(&t), 0);
        }
        EXPECT_EQ(got, c.words) << "case " << (&c - cases);
        // The count covers repeats as well: "dog cat dog" ends with 3.
        EXPECT_EQ(t.count, c.words.size());
    }
}

TEST_F(UnicodeWords, a_long_run_is_cut_to_243_units_and_odd_bytes_are_dropped) {
    CollationSequence* sequence = open_collation();
    std::vector<uint16_t> units(300, u'q');
    units.push_back(u' ');
    units.push_back(u'z');
    units.push_back(u'z');
    UnicodeWordTokenizer t;
    // An odd byte count: the half unit at the end is not read.
    ASSERT_EQ(GetUnicodeWord(static_cast<uint32_t>(units.size() * 2 + 1), units.data(), sequence, &t), 0);
    // The other 57 units of the run are skipped, not handed out as a second word: the next word is
    // "zz" with 2 units.
    EXPECT_EQ(t.word_length, 243u);
    ASSERT_EQ(NextUnicodeWord(&t), 0);
    EXPECT_EQ(t.word_length, 2u);
    ASSERT_EQ(NextUnicodeWord(&t), 0);
    EXPECT_EQ(t.word_length, 0u);
}

TEST_F(UnicodeWords, a_sequence_that_is_not_open_is_refused) {
    CollationSequence closed{};
    // Initialising succeeds but does not open the sequence, so the refusal has to come from
    // GetUnicodeWord. A null sequence gets the same code.
    ASSERT_EQ(Uni_InitSequence(&closed, "", 0), 0);
    const std::vector<uint16_t> units = utf16(u"words here");
    UnicodeWordTokenizer t;
    EXPECT_EQ(GetUnicodeWord(static_cast<uint32_t>(units.size() * 2), units.data(), &closed, &t), kCollationLoadFailed);
    EXPECT_EQ(GetUnicodeWord(static_cast<uint32_t>(units.size() * 2), units.data(), nullptr, &t), kCollationLoadFailed);
}

}  // namespace
}  // namespace qx::test
