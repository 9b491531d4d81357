// XMLObject.setData over lenient and hostile texts and over every kind of input value,
// the serializer's forms, round trips, and documents that end in the collector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dal/objects/dal_object.h"
#include "tests/syslib/xml/xml_class_fixture.h"

namespace qx::test {
namespace {

// Each document goes through setData in a fresh run, which prints the child count and then the
// serialised text. The counts show how unclosed markup is settled: in "<a><b>t" neither element is
// ended, so a, b and the text become three siblings. The entity and encoding rows give two
// children each, the declaration and the element, and raise no error.
TEST_F(XmlClassTest, hostile_and_malformed_texts_give_their_trees) {
    struct Case {
        std::string document;
        // The second item is compared as a prefix of the object's text, and an empty one skips
        // that comparison, so a row may fix the child count alone.
        Items items;  // child count, then the object's text
    };
    std::string laughs = "<!DOCTYPE l [<!ENTITY a \"ha\">";
    // Every level names the one below it twice, so expanding &a9; would give 2^9 = 512 references
    // to a0. The expected text starts with the declarations exactly as written, which shows that
    // they are kept as markup.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " \"&a" + std::to_string(i - 1) + ";&a" +
                  std::to_string(i - 1) + ";\">";
    laughs += "]><l>&a9;</l>";
    const Case cases[] = {
        {"a < b > c", {"1", "<![CDATA[a < b > c]]>"}},
        {"<a><b>t", {"3", "<a><b>t"}},
        {"<a><!-- open", {"2", "<a> open"}},
        {"<a><![CDATA[open", {"2", "<a>open"}},
        {"<a b=\"never>closed", {"2", "<a>never>closed"}},
        {"<a <b>>x</a>", {"1", "<a><b>x</a>"}},
        {laughs, {"2", "<!DOCTYPE l [ <!ENTITY a \"ha\"><!ENTITY a1 \"&a0;&a0;\">"}},
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", {"2", ""}},
        {"<?xml version=\"1.0\" encoding=\"../../etc/passwd\"?><a>\xE9</a>", {"2", ""}},
        {"<?xml version=\"1.0\" encoding=\"no-such-set\"?><a>x</a>", {"2", ""}},
    };
    for (const Case& c : cases) {
        const Items got = run_blob("XMLObject o = NEW XMLObject(); o:setData(", c.document,
                                   "); PRINT o:getChildCount(); PRINT o:getData();");
        // Both items are indexed below, so the size must stop the test first. A run that raises an
        // error yields an item such as "!-12116" instead of the two printed values.
        ASSERT_EQ(got.size(), 2u) << c.document;
        EXPECT_EQ(got[0], c.items[0]) << c.document;
        if (!c.items[1].empty()) {
            // If the text is shorter than expected, substr returns what there is and the
            // comparison fails, so a truncated result cannot pass as a prefix.
            EXPECT_EQ(got[1].substr(0, c.items[1].size()), c.items[1]) << c.document;
        }
    }
}

TEST_F(XmlClassTest, nested_100000_deep_is_parsed_written_and_freed) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    // A small document takes the same path before the objects are counted, so whatever a first run
    // leaves allocated is already part of the baseline.
    ASSERT_EQ(run_blob("XMLObject o = NEW XMLObject(); o:setData(", "<e>", "); o := NULL; PRINT 1;"), (Items{"1"}));
    const size_t baseline = list_length(&allocated_list);
    // The length 3 is that of "<e>": child 0 is written without any nested element, which confirms
    // that the 100000 elements ended up side by side and not inside each other.
    const Items got = run_blob("XMLObject o = NEW XMLObject(); o:setData(", deep,
                               "); PRINT o:getChildCount(); PRINT $len(o:getChild(0):getData('unicode'));"
                               " o := NULL;");
    // Left open at the end: every element closed in style 1 and its children moved after it.
    EXPECT_EQ(got, (Items{"100000", "3"}));
    // The allowance of 4 covers small differences between runs; a tree that was not freed would
    // add about 100000 objects.
    EXPECT_LE(list_length(&allocated_list), baseline + 4);
}

// NULL is a valid input that empties the object: the child from '<a/>' is gone and the count is 0.
// Errors show up as "!" and the code, in place of printed values.
TEST_F(XmlClassTest, input_values_by_type) {
    EXPECT_EQ(run("XMLObject o = NEW XMLObject(); o:setData('<a/>'); o:setData($null); PRINT o:getChildCount();"),
              (Items{"0"}));
    // Other types are converted to UNICODE first; the test session has no character set,
    // so the conversion's error is raised and nothing is parsed.
    EXPECT_EQ(run("XMLObject o = NEW XMLObject(); o:setData(12);"), (Items{"!-12116"}));
    // An object as input has an error of its own, different from the conversion error of the
    // integer above.
    EXPECT_EQ(run("XMLObject o = NEW XMLObject(); o:setData(o);"), (Items{"!-12470"}));
    // The explicit length 13 is needed because a literal taken without one would end at the NUL,
    // after 8 characters. The parse itself stops at that NUL: one child is counted where <b/>
    // would have made two, and the euro sign is a value of length 1.
    EXPECT_EQ(run_unicode("XMLObject o = NEW XMLObject(); o:setData(", std::u16string(u"<a>\u20ac</a>\0<b/>", 13),
                          "); PRINT o:getChildCount(), $len(o:getChild(0):getValue());"),
              (Items{"1", "1"}));
    // A text beyond an 8-bit literal raises -10114 and ends the parse there.
    EXPECT_EQ(run_blob("XMLObject o = NEW XMLObject(); o:setData(", "<a>" + std::string(70000, 'x') + "</a><b/>",
                       "); PRINT 'not reached';"),
              (Items{"!-10114"}));
    // A blob beyond the 32000-byte window.
    std::string big = "<r>";
    // Each element takes 9 bytes plus its digits, 115897 bytes in all with the root, so the text
    // needs more than three windows. Reading k of child 8999 proves that the last one arrived
    // whole.
    for (int i = 0; i < 9000; ++i) big += "<e k=\"" + std::to_string(i) + "\"/>";
    big += "</r>";
    EXPECT_EQ(run_blob("XMLObject o = NEW XMLObject(); o:setData(", big,
                       "); PRINT o:getChild(0):getChildCount(), o:getChild(0):getChild(8999):getAttribute(0):getValue();"),
              (Items{"9000", "8999"}));
}

TEST_F(XmlClassTest, serializer_forms_by_node_type_and_close_style) {
    struct Case {
        const char* name;
        const char* value;  // null: NULL
        bool child;
        const char* expected;
    };
    // The start of the name selects the form. An empty name is plain text, which turns into a
    // CDATA section when it holds "<". Since "]]>" would end a section early, "a]]>b" is split
    // over two: the first carries "a]]" and the second ">b".
    const Case cases[] = {
        {"", "x", false, "x"},
        {"", "a<b", false, "<![CDATA[a<b]]>"},
        {"![CDATA[", "v", false, "<![CDATA[v]]>"},
        {"![CDATA[", "a]]>b", false, "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"e", nullptr, false, "<e/>"},
        {"e", "v", false, "<e>v</e>"},
        {"e", "<", false, "<e><![CDATA[<]]></e>"},
        {"e", nullptr, true, "<e><c/></e>"},
        {"/e", "", false, "</e>"},
        {"!--", " c ", false, "<!-- c -->"},
        {"!D", nullptr, false, "<!D>"},
        {"!D", "v", false, "<!D [ v]>"},
        {"?xml", nullptr, false, "<?xml?>"},
        {"?p", nullptr, false, "<?p?>"},
        {"![I", nullptr, false, "<![I]>"},
        {"![I", "v", false, "<![I [ v]]>"},
        {"[", "v", false, "<[v"},
    };
    for (const Case& c : cases) {
        // Name and value are pasted into single-quoted literals of the script, so a case must not
        // contain a single quote.
        std::string text = "XMLNode n = NEW XMLNode('" + std::string(c.name) + "', " +
                           (c.value != nullptr ? "'" + std::string(c.value) + "'" : std::string("$null")) + "); ";
        if (c.child) text += "n:appendChild(NEW XMLNode('c')); ";
        // The text from getData is the one compared; the three open and close getters must merely
        // return a value for every node type, which the size check of 4 confirms.
        text += "PRINT n:getData(), n:getOpenData1(), n:getOpenData2(), n:getCloseData();";
        const Items got = run(text);
        ASSERT_EQ(got.size(), 4u) << c.name;
        EXPECT_EQ(got[0], c.expected) << c.name;
    }
    // Close styles of an element without content, set by the parse.
    EXPECT_EQ(run("XMLObject o = NEW XMLObject(); o:setData('<a/><b></b><c>'); PRINT o:getData();"),
              (Items{"<a/><b></b><c>"}));
    // The encoding argument: NULL automatic, a named set, UCS-2 as UNICODE.
    EXPECT_EQ(run("XMLNode n = NEW XMLNode('e', 'v'); PRINT n:getData($null), $typeof(n:getData('UCS-2'));"),
              (Items{"<e>v</e>", "27"}));
}

// The whole text must come back unchanged, so the document uses what the serializer itself writes:
// single quotes around a value with a double quote in it, both <f/> and <g></g>, and references
// left undecoded. The options matter too, as a discarded comment or a merged CDATA section would
// change the result.
TEST_F(XmlClassTest, documents_in_the_serializer_form_round_trip) {
    const std::string document =
        "<?xml version=\"1.0\"?><r a=\"1\" b='x\"y'><!--k--><e>t</e><f/><g></g><![CDATA[c<d]]>"
        "<h c=\"&amp;\">&lt;</h><?p q?></r>";
    EXPECT_EQ(run_blob("XMLObject o = NEW XMLObject(); o:setOptions('DiscardComments=false;ConsolidateCDATA=false'); "
                       "o:setData(",
                       document, "); PRINT o:getData();"),
              (Items{document}));
}

// As in the nesting test, one document is parsed and dropped before the baseline is taken.
TEST_F(XmlClassTest, ten_thousand_dropped_documents_leave_the_object_count_at_its_baseline) {
    ASSERT_EQ(run("XMLObject o = NEW XMLObject(); o:setData('<a><b c=\"1\">t</b></a>'); o := NULL; PRINT 1;"),
              (Items{"1"}));
    const size_t baseline = list_length(&allocated_list);
    EXPECT_EQ(run("INTEGER i; FOR (i := 1; i <= 10000; i++) { XMLObject o = NEW XMLObject(); "
                  "o:setData('<a><b c=\"1\">t</b><d><e/></d></a>'); o := NULL; } PRINT 'done';"),
              (Items{"done"}));
    // Even a single object left behind per pass would exceed the baseline by 10000, far beyond the
    // allowance of 4.
    EXPECT_LE(list_length(&allocated_list), baseline + 4);
}

}  // namespace
}  // namespace qx::test
