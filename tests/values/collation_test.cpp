/*
 * Takes collation sequences through their whole life: an option text is parsed into a
 * CollationSequence, opening it attaches a loaded collation, and comparisons, sort keys and
 * pattern matching then run through it. Sequences that name the same files share one loaded
 * collation, while the options stay in the sequence. The fixture records what open() hands out and
 * closes it in TearDown, where the root of loaded collations must be null again. A test that opens
 * a sequence of its own therefore has to close it itself. Parsing and the stored image are tested
 * without the fixture, since they open nothing.
 */
#include "values/unicode/collation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "tests/values/unicode_fixture.h"
#include "values/pattern_matching.h"
#include "values/unicode/stop_words.h"

namespace qx {
namespace {

// The zero unit at the end is part of the result, so the vector is never empty and its size is one
// more than the text length; callers that need the bare length take size() - 1.
std::vector<UniChar> units(const char16_t* text) {
    std::vector<UniChar> out;
    for (; *text != 0; ++text) out.push_back(static_cast<UniChar>(*text));
    out.push_back(0);
    return out;
}

class Collation : public test::UnicodeTest {
  protected:
    // The sequences are closed before the base fixture is torn down. The null root then shows that
    // the last close of each collation also unloaded it, so a sequence that a test opened itself
    // and left open fails here.
    void TearDown() override {
        for (CollationSequence* s : opened_) Uni_CloseSequence(s);
        EXPECT_EQ(uni_collation_root, nullptr);
        test::UnicodeTest::TearDown();
    }
    // Initialises and opens a sequence from its text.
    CollationSequence* open(const char* text) {
        // The number of opened sequences is the index of the next free slot, so one test can call
        // open() at most eight times. The expectations do not stop the function: a sequence that
        // failed to open is recorded and closed like the others.
        auto* s = &sequences_[opened_.size()];
        EXPECT_EQ(Uni_InitSequence(s, text, static_cast<int32_t>(std::strlen(text))), 0) << text;
        EXPECT_EQ(Uni_OpenSequence(s), 0) << text;
        opened_.push_back(s);
        return s;
    }
    static int compare(CollationSequence* s, const char16_t* a, const char16_t* b) {
        auto x = units(a), y = units(b);
        // Uni_compare takes its lengths in bytes, hence the factor 2, and the zero unit is
        // counted: "ab" goes in as 6 bytes.
        return Uni_compare(static_cast<int32_t>(x.size() * 2), x.data(),
                           static_cast<int32_t>(y.size() * 2), y.data(), s);
    }
    // A plain array keeps the addresses fixed, so the pointers given out earlier stay valid while
    // further sequences are opened.
    CollationSequence sequences_[8];
    std::vector<CollationSequence*> opened_;
};

// The codes tell apart a known item with a bad value (-16042), an unknown item name (-16041) and
// an item lacking its name or its value (-16040). Empty items between separators are accepted,
// line ends included.
TEST(CollationSequenceText, items_parse_with_their_three_error_codes) {
    struct Case {
        const char* text;
        int16_t result;
    } cases[] = {
        {"UNIDATA=UnicodeData.txt; STRENGTH=2", 0},
        {"unidata = x.txt", 0},
        {";;\n\r", 0},
        {"STRENGTH=5", -16042},
        {"VARIABLES=maybe", -16042},
        {"FOO=1", -16041},
        {"UNIDATA", -16040},
        {"UNIDATA=", -16040},
        {" =x.txt", -16040},
        {"IGNORE=case&accent;BACKWARDS=on", 0},
    };
    for (const auto& c : cases) {
        CollationSequence s;
        EXPECT_EQ(Uni_InitSequence(&s, c.text, static_cast<int32_t>(std::strlen(c.text))), c.result)
            << c.text;
    }
    CollationSequence s;
    const char* text =
        "unidata = x.txt;STRENGTH=2;VARIABLES=Shifted;LANGUAGE=a-name-longer-than-thirty-one-chars";
    ASSERT_EQ(Uni_InitSequence(&s, text, static_cast<int32_t>(std::strlen(text))), 0);
    EXPECT_STREQ(s.unicode_data, "x.txt");
    // The text does not name this file, so the default name must be there.
    EXPECT_STREQ(s.base_keys, "basekeys.txt");
    // A name that is too long is no error: its first 31 characters are kept.
    EXPECT_STREQ(s.language, "a-name-longer-than-thirty-one-c");
    EXPECT_EQ(s.secondary, 1);
    EXPECT_EQ(s.tertiary, 0);
    EXPECT_EQ(s.variables, 2);
    EXPECT_EQ(s.collation, nullptr);
    Uni_setStrength(&s, 0);  // counts as 1: primary only
    // The sum checks both flags at once: 0 means that neither level is compared, and 2 below means
    // that both are.
    EXPECT_EQ(s.secondary + s.tertiary, 0);
    Uni_setStrength(&s, 9);  // counts as 4
    EXPECT_EQ(s.secondary + s.tertiary, 2);
}

TEST(CollationSequenceText, image_holds_names_and_options_and_no_pointer) {
    CollationSequence s;
    ASSERT_EQ(Uni_InitSequence(&s, "BACKWARDS=ON;IGNORE=ACCENT", 26), 0);
    // A non-null pointer is planted so that the byte loop below can show that nothing of it
    // reaches the image.
    s.collation = reinterpret_cast<UniCollation*>(&s);
    uint8_t image[kCollationSequenceSize];
    // The fill makes a byte that the writer leaves alone visible, since the tail is expected to be
    // zero and not 0xEE.
    std::memset(image, 0xEE, sizeof image);
    collation_sequence_to_image(&s, image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 32), "basekeys.txt");
    // The options take one byte each from 192 to 196, behind the names; the bytes after them must
    // be zero.
    EXPECT_EQ(image[192], 0);
    EXPECT_EQ(image[193], 1);
    EXPECT_EQ(image[194], 1);
    EXPECT_EQ(image[195], 0);
    EXPECT_EQ(image[196], 1);
    for (int i = 197; i < kCollationSequenceSize; ++i) EXPECT_EQ(image[i], 0) << i;
    std::memset(image + 200, 0x5A, 8);  // a stale pointer in a stored item
    CollationSequence back;
    collation_sequence_from_image(image, &back);
    EXPECT_EQ(back.collation, nullptr);
    EXPECT_STREQ(back.exclusions, "CompositionExclusions.txt");
    EXPECT_EQ(back.backwards, 1);
    EXPECT_EQ(back.secondary, 0);
}

// The accent pair shows the direction of the second level. Forwards, the second weights of b,
// acute, e meet those of b, e, acute, and the acute in second place makes the first text greater.
// Backwards, the lists start from the end of the text, so the second text brings its acute first
// and becomes the greater one.
TEST_F(Collation, levels_case_backwards_contractions_and_unassigned_characters) {
    CollationSequence* plain = open("");
    CollationSequence* no_case = open("IGNORE=CASE");
    CollationSequence* backwards = open("BACKWARDS=ON");
    EXPECT_EQ(plain->collation, no_case->collation);  // same files: one loaded collation
    struct Case {
        CollationSequence* sequence;
        const char16_t* a;
        const char16_t* b;
        int result;
    } cases[] = {
        {plain, u"a", u"A", -1},
        {no_case, u"a", u"A", 0},
        {no_case, u"ab", u"AC", -1},
        {plain, u"b\u0301e", u"be\u0301", 1},
        {backwards, u"b\u0301e", u"be\u0301", -1},  // the later accent decides first
        {plain, u"ch", u"cz", 1},                   // "ch" is one letter after c
        {plain, u"c", u"cz", -1},
        {plain, u"ch", u"d", 1},
        {plain, u"a\u0323\u0301", u"az", 1},  // a + acute contracts past the dot below
        {plain, u"x", u"z", 1},               // no key line: after all others
        {plain, u"\u4E00", u"\u4E01", -1},    // and by code unit among themselves
        {plain, u"", u"a", -1},
        {plain, u"", u"", 0},
        {plain, u"\u00E6", u"ae", 1},
        {plain, u"\u00E6", u"b", -1},  // an expansion yields its elements in file order
        {plain, u"\u00E9", u"e\u0301", 0},
    };
    for (const auto& c : cases) {
        // The address difference prints the index of the failing case.
        EXPECT_EQ(compare(c.sequence, c.a, c.b), c.result) << &c - cases;
        // The swapped call must give the opposite sign, which also catches a comparison that
        // treats its two texts differently; a result of 0 stays 0.
        EXPECT_EQ(compare(c.sequence, c.b, c.a), -c.result);
    }
}

// NON-IGNORE gives the blank a first-level weight of its own, below that of b. BLANKED drops blank
// and hyphen altogether, so the texts are equal. SHIFTED moves the weight to a fourth level: "a b"
// has FFFF 0209 FFFF there and "ab" has FFFF FFFF, so 0209 against FFFF makes the blank sort
// first.
TEST_F(Collation, variable_weighting_orders_blanks_and_hyphens) {
    struct Case {
        const char* text;
        int blank_vs_joined;
        int blank_vs_hyphen;
    } cases[] = {{"VARIABLES=NON-IGNORE", -1, -1},
                 {"VARIABLES=BLANKED", 0, 0},
                 {"VARIABLES=SHIFTED", -1, -1}};
    for (const auto& c : cases) {
        CollationSequence* s = open(c.text);
        EXPECT_EQ(compare(s, u"a b", u"ab"), c.blank_vs_joined) << c.text;
        EXPECT_EQ(compare(s, u"a b", u"a-b"), c.blank_vs_hyphen) << c.text;
    }
}

TEST_F(Collation, key_text_shows_levels_and_one_build_serves_many_comparisons) {
    CollationSequence* s = open("");
    UniCollation* c = Uni_SetSequence(s);
    ASSERT_NE(c, nullptr);
    UniChar ab[] = {'a', 'b'};
    StringBuffer text = {2, 0, ab};
    // The last argument selects the mode: 1 builds the key of the text into reference_key, 0
    // compares the text with the key that is already there and returns the order.
    EXPECT_EQ(Uni_getSortKey(c, &text, 1), 0);
    char rendered[128];
    // The bars separate the levels. Both letters have the same second and third weights, so only
    // the first level, 1C47 against 1C60, tells a from b.
    EXPECT_STREQ(Uni_KeytoString(rendered, sizeof rendered, &c->reference_key),
                 "[1C47.1C60|0020.0020|0002.0002|]");
    EXPECT_STREQ(ceToString(rendered, sizeof rendered, uni_entry(c, 0x20)), "[0209.0020.0002]");

    const char16_t* words[] = {u"",   u"a",      u"A", u"ab", u"a b",   u"ch",
                               u"cz", u"\u00E6", u"x", u"zz", u"\u00E9"};
    // Each word serves as reference against the whole list, itself included, so equal pairs and
    // both orders of a pair are covered.
    for (const char16_t* reference : words) {
        auto r = units(reference);
        // The count leaves out the zero unit, unlike the lengths that compare() passes.
        StringBuffer rb = {static_cast<int32_t>(r.size() - 1), 0, r.data()};
        Uni_getSortKey(c, &rb, 1);
        for (const char16_t* other : words) {
            auto o = units(other);
            StringBuffer ob = {static_cast<int32_t>(o.size() - 1), 0, o.data()};
            int expected = compare(s, reference, other);
            Uni_getSortKey(c, &rb, 1);  // compare() rebuilt the reference
            EXPECT_EQ(Uni_getSortKey(c, &ob, 0), expected);
        }
    }
}

TEST_F(Collation, weights_that_do_not_fit_are_clamped_or_skipped_with_warnings) {
    CollationSequence* s = open("COLLATIONTABLE=badkeys.txt");
    UniCollation* c = Uni_SetSequence(s);
    ASSERT_NE(c, nullptr);
    // An entry holds the first weight in its upper 16 bits, the second in bits 8 to 15 and the
    // third in the low 6 bits. The third weight 0100 does not fit into 6 bits and becomes 3F, the
    // largest that does.
    EXPECT_EQ(uni_entry(c, 'x'), 0x1E00603Fu);
    EXPECT_EQ(uni_entry(c, 'y'), kNoEntryMark);
    EXPECT_EQ(uni_entry(c, 'z'), 0x1F222002u);  // a later file overrides
    const std::string text = log();
    EXPECT_NE(text.find(" WARNING: Key3 doesn't fit: 0100 at line 0078 ; [.1E00.0120.0100]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" WARNING: Bad key in file badkeys.txt at line 0079 ; [.FFFD.0020.0002]"),
              std::string::npos)
        << text;
}

TEST_F(Collation, sharing_survives_closing_one_sequence) {
    CollationSequence* two = open("STRENGTH=2");
    // This sequence is a local one because it must be closed in the middle of the test; going
    // through open() would have TearDown close it again.
    CollationSequence three;
    ASSERT_EQ(Uni_InitSequence(&three, "STRENGTH=3", 10), 0);
    ASSERT_EQ(Uni_OpenSequence(&three), 0);
    EXPECT_EQ(three.collation, two->collation);
    EXPECT_EQ(compare(&three, u"a", u"A"), -1);
    Uni_CloseSequence(&three);
    EXPECT_EQ(three.collation, nullptr);
    EXPECT_EQ(compare(&three, u"a", u"A"), -1);  // closed: -1 without comparing
    // The collation is still loaded for the remaining sequence, and the comparison goes by that
    // sequence's strength 2, which ignores case, although strength 3 was used on the same
    // collation just before.
    EXPECT_EQ(compare(two, u"a", u"A"), 0);
    EXPECT_EQ(compare(two, u"A", u"a"), 0);
}

TEST_F(Collation, failed_or_absent_opens_leave_nothing_open) {
    EXPECT_EQ(Uni_OpenSequence(nullptr), -16044);
    CollationSequence s;
    // open() expects success, so the failing sequence is opened by hand.
    ASSERT_EQ(Uni_InitSequence(&s, "BASEKEYS=missing.txt", 20), 0);
    EXPECT_EQ(Uni_OpenSequence(&s), -12154);
    EXPECT_EQ(s.collation, nullptr);
    EXPECT_EQ(uni_collation_root, nullptr);
    auto a = units(u"a"), b = units(u"b");
    // The result is -1 in both orders, so for a sequence that is not open it says nothing about
    // the texts.
    EXPECT_EQ(Uni_compare(4, a.data(), 4, b.data(), &s), -1);
    EXPECT_EQ(Uni_compare(4, b.data(), 4, a.data(), &s), -1);
    EXPECT_EQ(Uni_like(1, a.data(), 1, a.data(), &s, 0), -1);
    CollationSequence never;
    ASSERT_EQ(Uni_InitSequence(&never, "", 0), 0);
    EXPECT_EQ(Uni_compare(4, a.data(), 4, b.data(), &never), -1);
}

// Zero means a match; otherwise the sign gives an order, as for "b" against "a". In "*a?c" against
// "aXYAbc" the first a is followed by X and Y, so the star has to reach on to the second A, which
// matches because case is ignored.
TEST_F(Collation, like_under_a_collation_matches_by_sort_key) {
    CollationSequence* s = open("IGNORE=CASE");
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
        int result;
    } cases[] = {
        {u"A*", u"abc", 0}, {u"*B?", u"xxbq", 0},    {u"a!*", u"a*", 0},
        {u"*!*", u"A*", 0}, {u"b", u"a", 1},         {u"a", u"b", -1},
        {u"ab", u"a", 1},   {u"*a?c", u"aXYAbc", 0}, {u"\u00E9", u"\u00E9", 0},
    };
    for (const auto& c : cases) {
        auto p = units(c.pattern), t = units(c.text);
        // Lengths are given in units here, not in bytes, and without the zero unit; the
        // exclamation mark is the escape character.
        EXPECT_EQ(Uni_like(static_cast<uint16_t>(p.size() - 1), p.data(),
                           static_cast<uint16_t>(t.size() - 1), t.data(), s, '!'),
                  c.result);
    }
}

TEST_F(Collation, unicode_like_test_uses_the_sequence_when_given) {
    CollationSequence* s = open("IGNORE=CASE");
    const UniChar value[4] = {'a', 'b', 'c', 0};
    const UniChar pattern[2] = {'A', '*'};
    const TypeWord value_type = make_type_word(kTypeUnicode, kScaleUnset, 8);
    const TypeWord pattern_type = make_type_word(kTypeUnicode, kScaleUnset, 4);
    // like_test answers 1 for a match, where Uni_like answers 0, and it takes the value before the
    // pattern. Without a sequence the A of the pattern no longer matches the a.
    EXPECT_EQ(like_test(value_type, value, pattern_type, pattern, s, 0), 1);
    EXPECT_EQ(like_test(value_type, value, pattern_type, pattern, nullptr, 0), 0);
}

// The two callbacks capture nothing, so their counters and the result they should give live at
// namespace scope. The test resets them first because they outlive it.
int stop_word_loads = 0;
int stop_word_closes = 0;
int16_t stop_word_result = 0;

TEST_F(Collation, stop_words_are_loaded_and_closed_through_the_registration) {
    stop_word_loads = stop_word_closes = 0;
    stop_word_result = 0;
    // The load callback leaves its list in the collation; the close callback receives the address
    // of that list, frees it and clears it.
    ScopedStopWords stop_words({[](UniCollation* c) -> int16_t {
                                    ++stop_word_loads;
                                    if (stop_word_result != 0) return stop_word_result;
                                    c->stop_words = sql_malloc(16);
                                    return 0;
                                },
                                [](StopWordList* list) {
                                    ++stop_word_closes;
                                    sql_free(*list);
                                    *list = nullptr;
                                }});
    CollationSequence a, b;
    ASSERT_EQ(Uni_InitSequence(&a, "", 0), 0);
    ASSERT_EQ(Uni_InitSequence(&b, "STRENGTH=1", 10), 0);
    ASSERT_EQ(Uni_OpenSequence(&a), 0);
    ASSERT_EQ(Uni_OpenSequence(&b), 0);
    // Two sequences on the same files load the stop words once, and only the second close gives
    // them back.
    EXPECT_EQ(stop_word_loads, 1);
    Uni_CloseSequence(&a);
    EXPECT_EQ(stop_word_closes, 0);
    Uni_CloseSequence(&b);
    EXPECT_EQ(stop_word_closes, 1);

    stop_word_result = -10112;  // the loader's failure fails the load
    EXPECT_EQ(Uni_OpenSequence(&a), -10112);
    EXPECT_EQ(a.collation, nullptr);
    EXPECT_EQ(uni_collation_root, nullptr);
}

}  // namespace
}  // namespace qx
