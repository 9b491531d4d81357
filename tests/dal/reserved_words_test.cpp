// The reserved-word table and the display names of units and texts.
#include <set>

#include "dal/lexer/display_names.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// 32 bytes hold the longest display name, 31 characters, and its terminator.
std::string token_name(int code, int ext = 0) {
    char out[32];
    find_token_name(code, ext, out, sizeof out);
    return out;
}

std::string name_of(const LexicalUnit& unit) {
    char out[32];
    unit_to_name(&unit, out, sizeof out);
    return out;
}

TEST_F(DalTest, the_table_has_294_rows_and_an_empty_end_row) {
    int rows = 0;
    while (res_token[rows].name[0] != '\0') ++rows;
    EXPECT_EQ(rows, kReservedWords);
    EXPECT_EQ(res_token[kReservedWords].code, 0);
    // The four groups begin where the table's order puts them; PROTECTED is in two.
    struct Row {
        int row;
        const char* name;
        int code, ext;
    };
    // Rows of code 4 are told apart by ext, so PROTECTED is 209 in row 143 but 4 with ext 155 in
    // row 275.
    for (const Row& r : {Row{0, "(", 41, 0}, Row{38, ":=", 74, 0}, Row{39, "BOOLEAN", 81, 0},
                         Row{72, "ABSOLUTE", 188, 0}, Row{143, "PROTECTED", 209, 0},
                         Row{176, "CREATE", 4, 0}, Row{275, "PROTECTED", 4, 155},
                         Row{293, "FULL", 4, 175}}) {
        EXPECT_STREQ(res_token[r.row].name, r.name) << r.row;
        EXPECT_EQ(res_token[r.row].code, r.code) << r.row;
        EXPECT_EQ(res_token[r.row].ext, r.ext) << r.row;
    }
}

TEST_F(DalTest, every_spelling_is_found_in_any_case_and_later_rows_win) {
    std::set<std::string> spellings;
    // Walking from the last row down meets the later row of a repeated spelling first; the set
    // then skips the earlier one, which a lookup can't reach.
    for (int row = kReservedWords - 1; row >= 0; --row) {
        const ReservedWord& w = res_token[row];
        if (std::strcmp(w.name, ":") == 0) continue;  // recognised character by character
        // The later of two rows of one spelling is the one found.
        if (!spellings.insert(w.name).second) continue;
        std::string lower = w.name;
        for (char& ch : lower) ch = static_cast<char>(sql_tolower(ch));
        for (const std::string& word : {std::string(w.name), lower}) {
            LexicalUnit unit{};
            EXPECT_EQ(identify_name(&unit, word.c_str()), 1) << word;
            EXPECT_EQ(unit.code, w.code) << word;
            EXPECT_EQ(unit.ext, w.ext) << word;
            // The unit keeps the word as it was written, not the table's upper-case spelling.
            EXPECT_STREQ(unit.name, word.c_str());
        }
    }
    LexicalUnit unit{};
    EXPECT_EQ(identify_name(&unit, "PROTECTED"), 1);
    EXPECT_EQ(unit.code, kUnitExtended);
    EXPECT_EQ(unit.ext, kExtProtected);
    // A word that is not in the table returns 0, yet the unit is still filled in as an ordinary
    // name.
    EXPECT_EQ(identify_name(&unit, "whilst"), 0);
    EXPECT_EQ(unit.code, kUnitName);
    EXPECT_STREQ(unit.name, "whilst");
}

// A bucket holds its last row, and each link leads to an earlier row until a negative number ends
// the chain. This order is what lets the later of two equal spellings win.
TEST_F(DalTest, chains_are_the_rows_of_one_hash_from_last_to_first) {
    int linked = 0;
    for (int bucket = 0; bucket < kHashBuckets; ++bucket) {
        // Starts one past the last row so that any valid first row passes.
        int previous = kReservedWords;
        for (int row = hash_table[bucket]; row >= 0; row = res_token[row].link) {
            EXPECT_EQ(hash(res_token[row].name) % kHashBuckets, static_cast<uint32_t>(bucket));
            EXPECT_LT(row, previous);
            previous = row;
            ++linked;
        }
    }
    // Rows fall strictly within a chain and each sits in the bucket of its own hash, so a total of
    // 294 means that no row is missing or linked twice.
    EXPECT_EQ(linked, kReservedWords);
}

// The reverse of the lookup by name: here the first row of a code supplies the spelling. Words
// print bare and symbols in single quotes.
TEST_F(DalTest, a_code_prints_as_its_first_spelling) {
    EXPECT_EQ(token_name(kUnitSmint), "SMINT");
    EXPECT_EQ(token_name(kUnitScrolling), "SCROLLING");
    EXPECT_EQ(token_name(kUnitExtended, kExtTrans), "TRANS");
    EXPECT_EQ(token_name(kUnitProtected), "PROTECTED");
    EXPECT_EQ(token_name(kUnitSemicolon), "';'");
    EXPECT_EQ(token_name(kUnitNotEqual), "'!='");
    EXPECT_EQ(token_name(kUnitColonName), "':'");
    // A code without a row gives an empty name, and so does an extended code whose ext has no row.
    EXPECT_EQ(token_name(214), "");
    EXPECT_EQ(token_name(kUnitExtended, 140), "");
}

TEST_F(DalTest, units_show_as_short_quoted_names) {
    LexicalUnit unit{};
    EXPECT_EQ(name_of(unit), "");  // an empty unit has no spelling and no row
    unit.code = kUnitEnd;
    EXPECT_EQ(name_of(unit), "end of program");
    char out[32];
    unit_to_name(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "end of program");

    Program* program = make_program({{"x = 'abc' 42 $12.50 1.50 1234567.5 2e0 0x01"}});
    // Sets the lexer on the first item, and must come before the first produce_unit.
    prepare_analysis(program->first_item, &program->lexer);
    std::vector<std::string> names;
    int16_t error = 0;
    while (produce_unit(program, &program->lexer, &unit, &error) && unit.code != kUnitEnd) {
        // Line units are left out, so the list holds just the nine pieces of the source text.
        if (unit.code != kUnitLine) names.push_back(name_of(unit));
        // The unit is reused on each pass, so what it holds is released before the next one is
        // read.
        free_unit(&unit);
    }
    // Strings show in double quotes and other units in single ones. The number 2e0 is shown in its
    // converted form, and the binary 0x01 has no display name.
    EXPECT_EQ(names, (std::vector<std::string>{"'x'", "'='", "\"abc\"", "'42'", "'$12.50'",
                                               "'1.50'", "'1234567.5'", "'2.E+00'", ""}));
    free_program(program);
}

// The quotes count towards the 31 characters. 29 letters in quotes just fit, while 30 would make
// 32 and are cut to 26 letters, three dots and two quotes.
TEST_F(DalTest, string_to_name_keeps_at_most_31_characters) {
    struct Case {
        std::string text;
        char quote;
        std::string name;
    };
    const std::string a31(31, 'a');
    for (const Case& c : {Case{a31, 0, a31}, Case{a31 + "b", 0, std::string(28, 'a') + "..."},
                          Case{std::string(29, 'a'), '\'', "'" + std::string(29, 'a') + "'"},
                          Case{std::string(30, 'a'), '"', "\"" + std::string(26, 'a') + "...\""},
                          Case{"", '\'', "''"}}) {
        char out[32];
        string_to_name(c.text.c_str(), -1, c.quote, out, sizeof out);
        EXPECT_EQ(out, c.name) << c.text;
    }
    char out[32];
    string_to_name("abcdef", 3, 0, out, sizeof out);
    EXPECT_STREQ(out, "abc");
    // A size of 4 leaves three characters before the terminator: the opening quote and two
    // letters, with no room for dots or a closing quote.
    string_to_name("abcdef", -1, '\'', out, 4);
    EXPECT_STREQ(out, "'ab");
}

}  // namespace
}  // namespace qx::test
