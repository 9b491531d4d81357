/*
 * Checks that lines of Unicode character data load into a collation's tables and that
 * normalisation, case and digit conversion then use them. CharDataCollation loads the fixture
 * files and enters the result in the ring, which the conversions taking a CollationSequence look
 * in; LinesCollation loads just a few made-up lines and is passed to the normaliser directly.
 * Tests that expect warnings open the log before they load, as the warnings are written during
 * loading. Sizes given to the public conversions are in bytes, two for each unit.
 */
#include "values/unicode/unicode_character_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "unicode_char_fixture.h"

namespace qx {
namespace {

using test::CharDataCollation;
using test::LogCapture;
using test::U16;
using test::u16;

U16 normalize(UniCollation* c, int form, const U16& text) {
    // Wraps the caller's units without copying. The capacity of 0 goes with memory the buffer does
    // not own, so this one must not be handed to free_StringBuffer.
    StringBuffer in = {static_cast<int32_t>(text.size()), 0, const_cast<UniChar*>(text.data())};
    StringBuffer out;
    // Starts with room for only 4 units, so longer results also exercise the growth of the output.
    EXPECT_EQ(new_StringBuffer(&out, 4), 1);
    EXPECT_EQ(internalNormalize(c, form, &in, &out), 1);
    // Copied out before the buffer is freed, since the units belong to it.
    U16 result(out.units, out.units + out.count);
    free_StringBuffer(&out);
    return result;
}

TEST(UnicodeCharacterData, normalisation_forms_of_the_fixture) {
    CharDataCollation f;
    enum { NFD = 0, NFKD = 1, NFC = 2, NFKC = 3 };
    // U+1E0B U+0323 shows the full path. It decomposes to 0064 0307 0323, the marks are sorted by
    // class into 0064 0323 0307, and NFC then joins the first two into 1E0D and leaves 0307. For
    // Hangul, the trailing 11A8 is the first final consonant, so AC00 + 1 = AC01.
    struct Case {
        int form;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {NFD, u"\u00E9", u"\u0065\u0301"},
        {NFC, u"\u0065\u0301", u"\u00E9"},
        {NFD, u"\u1E0B\u0323", u"\u0064\u0323\u0307"},
        {NFC, u"\u1E0B\u0323", u"\u1E0D\u0307"},
        {NFKD, u"\uFB01", u"\u0066\u0069"},
        {NFD, u"\uFB01", u"\uFB01"},
        {NFKC, u"x\uFB01", u"xfi"},
        {NFD, u"\uAC01", u"\u1100\u1161\u11A8"},
        {NFC, u"\uAC00\u11A8", u"\uAC01"},
        {NFC, u"\u1100\u1161\u11A8", u"\uAC01"},
        {NFD, u"\u0958", u"\u0915\u093C"},
        {NFC, u"\u0958", u"\u0915\u093C"},        // excluded: decomposed, never recomposed
        {NFC, u"\u0301\u0065", u"\u0301\u0065"},  // no starter before the mark
        {NFC, u"\u00C9\u0323", u"\u00C9\u0323"},  // the lower-class mark does not block
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(f.collation, c.form, u16(c.in)), u16(c.out)) << "form " << c.form;
    }
    EXPECT_TRUE(normalize(f.collation, NFC, {}).empty());
}

class UnicodeCharacterDataLog : public test::TempInstallTest {};

TEST_F(UnicodeCharacterDataLog, bad_lines_warn_and_supplementary_code_points_are_skipped) {
    // Must come before the collation, whose constructor produces the warning looked for.
    LogCapture log;
    CharDataCollation f;
    EXPECT_NE(log.text().find(" WARNING: Bad canonical class in file UnicodeData.txt at line "
                              "E000;TEST MARK WITH BAD CLASS;Mn;300;NSM;;;;;N;;;;;\n"),
              std::string::npos)
        << log.text();
    // The class is kept as read although it was warned about.
    EXPECT_EQ(getCanonicalClass(f.collation, 0xE000), 300);
    EXPECT_EQ(IntHash_get(&f.collation->chars.digits, 0x0663), 3);  // the load went on
    // 1D15E is neither cut to 1D15 in the exclusions nor entered as D15E.
    EXPECT_FALSE(Bit_get(&f.collation->chars.exclusions, 0x1D15));
    EXPECT_TRUE(Bit_get(&f.collation->chars.exclusions, 0x0958));
    // Cut to 16 bits, the pair 1D157 1D165 would have been entered under D157 and D165.
    EXPECT_EQ(getPairwiseComposition(f.collation, 0xD157, 0xD165), kNoComposite);

    UniCharData data;
    ASSERT_EQ(uni_new_char_data(&data), 1);
    // A tag without code points costs the line its decomposition and brings a warning, but the
    // call still returns 1 and the lower case mapping of the same line is stored.
    EXPECT_EQ(
        uni_read_unicode_data_line(&data, "0041;A;Lu;0;L;<compat>;;;;N;;;;0061;\n", "x.txt", 1), 1);
    EXPECT_NE(log.text().find(" WARNING: Bad decomp in file x.txt at line 0041;A;"),
              std::string::npos);
    EXPECT_EQ(IntStrHash_get(&data.decompositions, 0x41), nullptr);
    EXPECT_EQ(IntHash_get(&data.lower, 0x41), 0x61);
    uni_free_char_data(&data);
}

// A collation whose character data are only the given UnicodeData lines, in order.
class LinesCollation {
  public:
    explicit LinesCollation(const std::vector<std::string>& lines) {
        // Cleared first because uni_new_collation is given its address.
        std::memset(&sequence_, 0, sizeof sequence_);
        collation = uni_new_collation(&sequence_);
        EXPECT_NE(collation, nullptr);
        int32_t number = 0;
        // Order matters: a decomposition can be expanded on reading only through lines that came
        // earlier.
        for (const std::string& line : lines)
            EXPECT_EQ(uni_read_unicode_data_line(&collation->chars, line.c_str(), "UnicodeData.txt",
                                                 ++number),
                      1);
    }
    ~LinesCollation() { uni_free_collation(collation); }
    UniCollation* collation;

  private:
    CollationSequence sequence_;
};

// Fills the code, a dummy name and category, class 0 and the decomposition; the case and digit
// fields stay empty.
std::string data_line(UniChar unit, const std::string& decomposition) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", unit);
    return std::string(code) + ";X;Lu;0;L;" + decomposition + ";;;;N;;;;;\n";
}

// n units 0041 ("0041 0041 ...").
std::string repeated(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += i == 0 ? "0041" : " 0041";
    return out;
}

// The limit is 18 units after full expansion. It acts when a line is read, with a warning, and
// again when text is normalised. In both cases the character stays as it is; a partly expanded
// form must not appear.
TEST_F(UnicodeCharacterDataLog,
       a_decomposition_longer_than_any_real_one_leaves_the_character_whole) {
    enum { NFD = 0, NFKD = 1 };
    LogCapture log;
    {
        // Each 0100 would become two, 32 levels deep: 2^32 units.
        LinesCollation c({data_line(0x100, "0100 0100")});
        EXPECT_NE(log.text().find(" WARNING: Bad decomp in file UnicodeData.txt at line "
                                  "0100;X;Lu;0;L;0100 0100;"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(IntStrHash_get(&c.collation->chars.decompositions, 0x100), nullptr);
        EXPECT_EQ(normalize(c.collation, NFD, {0x100, 0x41}), (U16{0x100, 0x41}));
    }
    {
        // The longest real decomposition (U+FDFA) has 18 units.
        LinesCollation c({data_line(0x100, "<isolated> " + repeated(18)),
                          data_line(0x101, "<isolated> " + repeated(19)),
                          data_line(0x102, "0100 0041")});
        EXPECT_EQ(normalize(c.collation, NFKD, {0x100}), U16(18, 0x41));
        EXPECT_EQ(normalize(c.collation, NFKD, {0x101}), (U16{0x101}));
        EXPECT_EQ(normalize(c.collation, NFKD, {0x102}), (U16{0x102}));
        EXPECT_EQ(normalize(c.collation, NFD, {0x102}), (U16{0x102}));
        EXPECT_NE(log.text().find("at line 0101;X;"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("at line 0102;X;"), std::string::npos) << log.text();
    }
    {
        // Lines that are short when read but grow through later ones: 0201 doubles
        // five times into 32 units, 0203 three times into 8.
        std::vector<std::string> lines;
        // Each unit maps to its successor twice, and that successor is not loaded yet, so each
        // line counts as 2 units when read. The true size appears only in use: 2^5 = 32 for 0201
        // is refused, 2^3 = 8 for 0203 passes.
        for (UniChar u = 0x201; u <= 0x205; ++u) {
            char next[16];
            std::snprintf(next, sizeof next, "%04X %04X", u + 1, u + 1);
            lines.push_back(data_line(u, next));
        }
        LinesCollation c(lines);
        EXPECT_EQ(normalize(c.collation, NFD, {0x201}), (U16{0x201}));
        // Parentheses make eight copies of 0206; braces would make a list of two units.
        EXPECT_EQ(normalize(c.collation, NFD, {0x203}), U16(8, 0x206));
    }
}

TEST(UnicodeCharacterData, normalize_never_writes_beyond_the_destination) {
    CharDataCollation f;
    const UniChar source[] = {0xAC01, 0x00E9, 0};
    UniChar out[6] = {0, 0, 0, 0, 0, 0x7777};
    // 10 bytes are 5 units, just what the two characters expand to. No zero unit is added, and the
    // guard value 0x7777 has to survive.
    EXPECT_EQ(Uni_normalize(10, out, source, &f.sequence, 0), 1);
    EXPECT_EQ(U16(out, out + 6), (U16{0x1100, 0x1161, 0x11A8, 0x65, 0x301, 0x7777}));

    UniChar small[5] = {0, 0, 0, 0, 0x7777};
    // With room for 4 of the 5 units the call fails and leaves no part of the text behind.
    EXPECT_EQ(Uni_normalize(8, small, source, &f.sequence, 0), 0);
    EXPECT_EQ(U16(small, small + 5), (U16{0, 0, 0, 0, 0x7777}));

    // A copy, so the sequence inside the fixture keeps its collation.
    CollationSequence closed = f.sequence;
    closed.collation = nullptr;
    EXPECT_EQ(Uni_normalize(10, out, source, &closed, 2), 0);
    EXPECT_EQ(Uni_normalize(10, out, source, nullptr, 2), 0);
}

TEST(UnicodeCharacterData, case_title_and_digit_conversions) {
    CharDataCollation f;
    using Fn = void (*)(int32_t, UniChar*, const UniChar*, CollationSequence*);
    struct Case {
        Fn fn;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {Uni_to_Upper, u"\u00E9a1", u"\u00C9A1"},
        {Uni_to_Lower, u"\u00C9A\u01C5", u"\u00E9a\u01C6"},
        {Uni_to_Title, u"aE Ea \u01C6a", u"Ae Ea \u01C5a"},
        {Uni_to_Title, u"\u0663a", u"\u0663a"},  // a digit does not end a word
        {Uni_to_Digits, u"\u06633\u0041", u"33A"},
    };
    for (const auto& c : cases) {
        U16 in = u16(c.in);
        in.push_back(0);
        U16 out(12, 0x7777);
        // 20 bytes cover 10 of the 12 units. The text is followed by zeros up to the tenth, and
        // the last two must keep 0x7777.
        c.fn(20, out.data(), in.data(), &f.sequence);
        U16 expected = u16(c.out);
        expected.resize(10, 0);  // cleared behind the text
        expected.resize(12, 0x7777);
        EXPECT_EQ(out, expected);
    }
    U16 out(4, 0x7777);
    const UniChar e[] = {0xE9, 0};
    CollationSequence closed = f.sequence;
    closed.collation = f.collation + 1;  // not in the ring: never dereferenced
    // These functions return nothing, so an unusable collation shows only in an untouched
    // destination.
    Uni_to_Upper(8, out.data(), e, &closed);
    EXPECT_EQ(out, U16(4, 0x7777));
}

}  // namespace
}  // namespace qx
