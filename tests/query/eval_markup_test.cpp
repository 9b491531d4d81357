// xmlpath and locatewords: paths of open elements matched with wildcards, HTML's
// unary tags, quotes inside tags; words found in order across runs of separators.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/calc_error.h"
#include "common/memory/server_memory.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"
#include "isam/words/html_text.h"
#include "tests/query/eval_fixture.h"

namespace qx::test {
namespace {

// Checks two built-ins that read marked-up text: one returns the elements whose path fits a
// pattern, the other the position of a series of words. Both run through small helpers that build
// the call, evaluate it and report an evaluation error as a test failure. The second fixture adds
// a Latin-1 character set to cc, because entities can only be read as characters of a set in use.
// It has to remove that set and the global list of maps again.
constexpr OperatorWord kXmlpath = make_operator(kClassBuiltin, 27, 3);
constexpr OperatorWord kLocatewords = make_operator(kClassBuiltin, 28, 3);
constexpr TypeWord kVarchar200 = make_type_word(kTypeVarchar, 0, 202);

class EvalMarkup : public EvalTest {
  protected:
    // The result type can be narrowed to test what happens when elements do not fit. The path is a
    // VARCHAR of 20 characters, so longer paths need another type.
    std::string xmlpath(const char* text, const char* path, TypeWord result = kVarchar200,
                        const char* option = "") {
        Value v = eval(op(kXmlpath, result, {vtext(text, kVarchar200), vtext(path), vtext(option)}));
        EXPECT_TRUE(v.ok) << calc_error;
        return v.as_text();
    }
    // The distance is the largest number of separator characters allowed between two words, not a
    // number of words.
    int32_t locatewords(const char* text, const char* words, int32_t distance) {
        Value v = eval(op(kLocatewords, kInt4Type, {vtext(text, kVarchar200), vtext(words), lit(distance)}));
        EXPECT_TRUE(v.ok) << calc_error;
        return v.as_int();
    }
};

TEST_F(EvalMarkup, xmlpath_delivers_each_closed_element_whose_path_matches) {
    struct Case {
        const char* text;
        const char* path;
        const char* expected;
    };
    // Elements come out in the order in which they close, so "*" gives the inner "<b>" before the
    // "<a>" around it. A closing tag also ends unclosed elements inside it, but those are not
    // delivered, and a closing tag that matches nothing open is passed over. Markup inside quotes,
    // comments and processing instructions opens nothing. Under an html root "<br>" and "<meta>"
    // stay off the path and "</P>" closes "<p>"; elsewhere "<br>" is an ordinary element.
    const Case cases[] = {
        {"<a><b>x</b><c>y</c><b>z</b></a>", "/a/b", "<b>x</b><b>z</b>"},
        {"<a><b>x</b><c>y</c></a>", "/a/*", "<b>x</b><c>y</c>"},
        {"<a><b>x</b></a>", "*", "<b>x</b><a><b>x</b></a>"},
        {"<a><b>x</b></a>", "/b", ""},
        {"<a t='<b>' u=\"</a>\">q</a>", "/a", "<a t='<b>' u=\"</a>\">q</a>"},
        {"<a><b>x</a>", "/a/b", ""},
        {"<a><b>x</a>", "/a", "<a><b>x</a>"},
        {"<a>x</q></a>", "/a", "<a>x</q></a>"},
        {"<a><b k=1/></a>", "/a/b", "<b k=1/>"},
        {"<!-- <a> --><?pi?><a>k</a>", "/a", "<a>k</a>"},
        {"<x><br></br></x>", "/x/br", "<br></br>"},
        {"<html><br></br></html>", "*br", ""},
        {"<HTML><p>a<br>b</P></HTML>", "/HTML/p", "<p>a<br>b</P>"},
        {"<html><head><meta x><title>t</title></head></html>", "/html/head/title", "<title>t</title>"},
        {"<a><b>unclosed", "*", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlpath(c.text, c.path), c.expected) << c.text << " " << c.path;
}

TEST_F(EvalMarkup, xmlpath_delivers_only_elements_that_fit_whole) {
    // Ten characters: the first element takes 8 and the second would make 16. In the second call
    // the 16 characters of the first element do not fit, yet the search goes on and delivers the
    // shorter one after it.
    const TypeWord ten = make_type_word(kTypeVarchar, 0, 12);
    EXPECT_EQ(xmlpath("<b>x</b><b>y</b>", "/b", ten), "<b>x</b>");
    EXPECT_EQ(xmlpath("<b>long text</b><b>y</b>", "/b", ten), "<b>y</b>");
}

// With "!" as the escape, "!*" and "!?" stand for the characters themselves, which no element here
// has as its name. An unescaped "?" still matches the one-letter name.
TEST_F(EvalMarkup, xmlpath_takes_the_escape_from_the_option) {
    EXPECT_EQ(xmlpath("<a><b>x</b></a>", "/a/!*", kVarchar200, "!"), "");
    EXPECT_EQ(xmlpath("<a><b>x</b></a>", "/a/?", kVarchar200, "!"), "<b>x</b>");
    EXPECT_EQ(xmlpath("<a><b>x</b></a>", "/a/!?", kVarchar200, "!"), "");
}

TEST_F(EvalMarkup, xmlpath_gives_up_past_its_limits_with_what_it_found) {
    std::string deep = "<a>x</a>";
    // The first "<a>" is complete before the nesting starts; the second lies inside 101 open
    // elements and is not reached.
    for (int i = 0; i < 101; ++i) deep += "<d>";
    deep += "<a>y</a>";
    // Built by hand because the text has 319 characters, more than the 200 the helper allows.
    Value v = eval(op(kXmlpath, kVarchar200,
                      {vtext(deep.c_str(), make_type_word(kTypeVarchar, 0, 1000)), vtext("*a"), vtext("")}));
    // Going past the limit is not an error: the evaluation succeeds with what was found up to
    // then.
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.as_text(), "<a>x</a>");
}

TEST_F(EvalMarkup, locatewords_finds_words_in_order_within_the_distance) {
    struct Case {
        const char* text;
        const char* words;
        int32_t distance;
        int32_t expected;
    };
    // The result is the position of the first word, counted from 1. Two blanks, or a comma and a
    // blank, are two separators: distance 1 rejects them and 2 accepts them. Blanks before the
    // first sought word do not matter, the words must appear in the given order, and an empty list
    // of words finds nothing.
    const Case cases[] = {
        {"the quick brown fox", "quick brown", 1, 5},
        {"the quick  brown fox", "quick brown", 1, 0},
        {"the quick, brown fox", "quick brown", 2, 5},
        {"the quick brown fox", "  brown", 1, 11},
        {"the quick brown fox", "brown quick", 1, 0},
        {"the quick brown fox", "", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(locatewords(c.text, c.words, c.distance), c.expected)
            << c.text << " / " << c.words << " / " << c.distance;
}

// Entities translate into the server's character set: Latin-1 here.
class EvalHtmlEntities : public EvalMarkup {
  protected:
    void SetUp() override {
        EvalMarkup::SetUp();
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        // copy_file refuses to overwrite, so the folder must not hold the table from an earlier
        // test.
        fs::copy_file(fs::path(QX_TEST_DATA_DIR) / "unicode" / "8859-1.TXT", folder / "8859-1.TXT");
        static const char kName[] = "8859-1.TXT";
        auto* name = static_cast<char*>(sql_malloc(sizeof kName));
        std::memcpy(name, kName, sizeof kName);
        // The length leaves out the terminating zero, although the copy contains it. The call
        // reports success with 1, not 0.
        ASSERT_EQ(charset_set_format(&cc, sizeof kName - 1, name), 1);
    }
    void TearDown() override {
        free_cc_charset(&cc);
        // The list of maps is global, so maps left in it would still be there for the next test.
        // Each one is unlinked before it is freed, because the link to the next is stored inside
        // it.
        while (Uni_MapTablesList != nullptr) {
            CharsetMap* m = Uni_MapTablesList;
            Uni_MapTablesList = m->next;
            charset_map_free(m);
        }
        EvalMarkup::TearDown();
    }
};

TEST_F(EvalHtmlEntities, locatewords_reads_entities_as_their_characters_but_blanks) {
    // Code 65 is "A", so the entity and the "B" behind it form one word. Positions count the text
    // as written: the word starts at the "&", the third character.
    EXPECT_EQ(locatewords("x &#65;B", "AB", 1), 3);
    EXPECT_EQ(locatewords("x AB", "&#65;B", 1), 3);
    EXPECT_EQ(locatewords("x &#66;&#67;  d", "BC d", 2), 3);
    EXPECT_EQ(locatewords("a&nbsp;b", "a b", 1), 1) << "no-break space: one separator";
    // The euro sign has no Latin-1 character: the entity stands for a blank and stays
    // as written, "&#" then digits.
    EXPECT_EQ(locatewords("a&#8364;b", "a b", 1), 0);
    // The "&" and the "#" are two separators, hence the distance of 2.
    EXPECT_EQ(locatewords("a&#8364;b", "a 8364", 2), 1);
}

// The named entities' table follows the character set in use: one made while another
// set was current is not read for this one.
TEST_F(EvalHtmlEntities, locatewords_reads_named_entities_in_the_character_set_now_in_use) {
    CharsetMap* current = cc.charset;
    // With no set in use, the translation below makes the table of named entities for that state;
    // its output is not looked at. The set is put back before the entity is parsed.
    cc.charset = nullptr;
    uint8_t copy[16];
    TranslateHtml(reinterpret_cast<const uint8_t*>("&eacute;"), 8, copy);
    cc.charset = current;
    uint8_t c = 0;
    // The return value is the number of bytes read, here the whole entity with its "&" and ";".
    // The character is the Latin-1 code of the accented e, 0xE9.
    EXPECT_EQ(ParseHtmlEntities(reinterpret_cast<const uint8_t*>("&eacute;"), 8, &c), 8u);
    EXPECT_EQ(c, 0xE9);
    EXPECT_EQ(locatewords("a&nbsp;b", "a b", 1), 1);
}

}  // namespace
}  // namespace qx::test
