// The XML classes in DAL: parsing into trees, the members, options, serialization and
// the collector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dal/objects/dal_object.h"
#include "tests/syslib/xml/xml_class_fixture.h"

namespace qx::test {
namespace {

// The text of a lone text run becomes the value of the element's own node: o has one child,
// a:getValue() is "x", and a:getData() writes the source text back.
TEST_F(XmlClassTest, an_element_with_attribute_and_text_becomes_one_child) {
    EXPECT_EQ(parsed("<a b=\"1\">x</a>",
                     "XMLNode a = o:getChild(0); PRINT o:getChildCount(), a:getName(), a:getValue(), "
                     "a:getAttributeCount(), a:getAttribute(0):getName(), a:getAttribute(0):getValue(); "
                     "PRINT a:getData();"),
              (Items{"1", "a", "x", "1", "b", "1", "<a b=\"1\">x</a>"}));
}

// Each case prints the number of top-level nodes and then the markup of the first one, so the
// items show both how the document was split and how a node is written. In "<a><b/>" the unclosed
// a does not take b as its child: the count is 2 and a is written alone as "<a>".
TEST_F(XmlClassTest, close_styles_and_normalisation) {
    struct Case {
        const char* document;
        const char* options;
        Items items;
    };
    // The two closing styles "<a/>" and "<a></a>" stay apart in the tree. White space between the
    // elements of r is dropped, comments go unless DiscardComments is false, and an XML
    // declaration counts as a top-level node, which makes 2 with r.
    const Case cases[] = {
        {"<a/>", "", {"1", "<a/>"}},
        {"<a></a>", "", {"1", "<a></a>"}},
        {"<a><b/>", "", {"2", "<a>"}},
        {"</x>", "", {"1", "</x>"}},
        {"<r>\n <b/>\n <c/>\n</r>", "", {"1", "<r><b/><c/></r>"}},
        {"<r><!--c--><b/></r>", "", {"1", "<r><b/></r>"}},
        {"<r><!--c--><b/></r>", "DiscardComments=false", {"1", "<r><!--c--><b/></r>"}},
        {"<r><![CDATA[a<b]]></r>", "", {"1", "<r><![CDATA[a<b]]></r>"}},
        {"<r><![CDATA[x]]><b/></r>", "ConsolidateCDATA=false", {"1", "<r><![CDATA[x]]><b/></r>"}},
        {"<?xml version=\"1.0\"?><r/>", "", {"2", "<?xml version=\"1.0\"?>"}},
    };
    // The document is streamed into the message because a failing case otherwise shows only its
    // items.
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.document, "PRINT o:getChildCount(); PRINT o:getChild(0):getData();", c.options), c.items)
            << c.document;
}

// Option names are matched without regard to case, and an unknown name such as Other is passed
// over without an error. An option that is not named keeps its value, here ConsolidateCDATA.
// getOptions writes its own spelling and order, whatever the order given to setOptions.
TEST_F(XmlClassTest, options_read_and_written) {
    EXPECT_EQ(run("XMLObject o = NEW XMLObject(); PRINT o:getOptions(); "
                     "o:setOptions('discardcomments=FALSE;StripEmptyCDATA=false;Other=false'); PRINT o:getOptions();"),
              (Items{"StripEmptyCDATA=true;ConsolidateCDATA=true;DiscardComments=true",
                     "StripEmptyCDATA=false;ConsolidateCDATA=true;DiscardComments=false"}));
}

TEST_F(XmlClassTest, node_members_and_index_errors) {
    // Adding at index 0 puts d before c, which was appended first. The attribute value holds both
    // kinds of quote (the doubled '' is one apostrophe in DAL), so it is written between
    // apostrophes with its own apostrophe as "&apos;". deleteChild hands back the removed node;
    // one child is left, so index 1 is out of range and the run ends with -16023 after the items
    // already printed.
    EXPECT_EQ(run("XMLNode n = NEW XMLNode('e', 'v'); XMLNode c = NEW XMLNode('c'); "
                     "n:appendChild(c); n:addChild(0, NEW XMLNode('d', 'w')); "
                     "n:appendAttribute(NEW XMLAttribute('k', 'a\"b''\"')); "
                     "PRINT n:getChildCount(), n:getChild(0):getName(), c:getParent():getName(); PRINT n:getData(); "
                     "PRINT n:deleteChild(0):getName(), n:getChildCount(); PRINT n:getChild(1);"),
              (Items{"2", "d", "e", "<e k='a\"b&apos;\"'>v<d>w</d><c/></e>", "d", "1", "!-16023"}));
    // A node without a value counts as space and has no markup; "<" turns both answers round, and
    // a blank with a tab turns them back.
    EXPECT_EQ(run("XMLNode n = NEW XMLNode(''); PRINT n:isSpace(), n:hasMarkup(); n:setValue('<'); "
                     "PRINT n:isSpace(), n:hasMarkup(); n:setValue(' \t'); PRINT n:isSpace(), n:hasMarkup();"),
              (Items{"$TRUE", "$FALSE", "$FALSE", "$TRUE", "$TRUE", "$FALSE"}));
    // n already holds c, so putting n under c would close a cycle in the tree. The call is refused
    // with -10150.
    EXPECT_EQ(run("XMLNode n = NEW XMLNode('a'); XMLNode c = NEW XMLNode('b'); n:appendChild(c); "
                     "c:appendChild(n);"),
              (Items{"!-10150"}));
}

TEST_F(XmlClassTest, encodings_of_the_serializers) {
    // The 'utf-8' form takes 7-bit characters: U+00E9 lies above 127 and raises -10114 instead of
    // being encoded.
    EXPECT_EQ(run_unicode("XMLNode n = NEW XMLNode('a', ", u"\u00e9", "); PRINT n:getData('utf-8');"),
              (Items{"!-10114"}));
    // The type codes tell the results apart: 27 is UNICODE, 12 the 8-bit string that getData gives
    // when no encoding is named.
    EXPECT_EQ(run("XMLNode n = NEW XMLNode('a', 'x'); PRINT $typeof(n:getData('unicode')), "
                     "$typeof(n:getData());"),
              (Items{"27", "12"}));
    // Another name is a character set: one that cannot be opened raises its error.
    const Items unknown = run("XMLNode n = NEW XMLNode('a', 'x'); PRINT n:getData('no-such-set');");
    // The size is asserted first because the next line indexes the items; a single item also means
    // that nothing was printed before the error.
    ASSERT_EQ(unknown.size(), 1u);
    // Only the form of an error item is compared, so the test does not depend on which code the
    // failed opening gives.
    EXPECT_EQ(unknown[0].substr(0, 2), "!-") << unknown[0];
}

// openNode runs while the outer setData is still parsing. The error of the inner call is not
// swallowed by the parse but ends the whole run, so its code is the only item.
TEST_F(XmlClassTest, a_second_set_data_inside_a_handler_is_refused) {
    EXPECT_EQ(run("CLASS P extends XMLObject { void openNode(generic n, generic v) { setData('<x/>'); } } "
                     "P p = NEW P(); p:setData('<a/>');"),
              (Items{"!-12982"}));
}

// Text has no name: it comes as openNode($NULL, 'x') and is closed by closeNode(''). An end tag
// passes its name with the slash, "/a", while the empty element c is closed by "/" alone.
TEST_F(XmlClassTest, an_overriding_subclass_sees_every_call_in_order) {
    EXPECT_EQ(run("CLASS P extends XMLObject { "
                     "void openNode(generic n, generic v) { PRINT 'open', n, v; } "
                     "void addAttribute(generic n, generic v) { PRINT 'attr', n, v; } "
                     "void closeNode(generic n) { PRINT 'close', n; } } "
                     "P p = NEW P(); p:setData('<a b=\"1\">x</a><c/>');"),
              (Items{"open", "a", "$NULL", "attr", "b", "1", "open", "$NULL", "x", "close", "", "close", "/a", "open", "c", "$NULL", "close", "/"}));
}

// The argument of closeNode tells which markup ended: "?" for a declaration, "--" for a comment,
// "]]" for a CDATA section kept as such, "/" for an empty element and "" for text or a "<!"
// declaration. An end tag without a start gives a closeNode and no openNode.
TEST_F(XmlClassTest, parse_calls_and_their_order_by_markup_kind) {
    const std::string printer =
        "CLASS P extends XMLObject { "
        "void openNode(generic n, generic v) { PRINT 'open', n, v; } "
        "void addAttribute(generic n, generic v) { PRINT 'attr', n, v; } "
        "void closeNode(generic n) { PRINT 'close', n; } } P p = NEW P(); ";
    struct Case {
        std::string document;
        std::string options;
        Items calls;
    };
    // An attribute without a value arrives as $NULL (the r of the DOCTYPE), one with an empty
    // value as "". With ConsolidateCDATA on, a CDATA section cannot be told from text in the
    // calls, since its name is $NULL too.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>", "", {"open", "?xml", "$NULL", "attr", "version", "1.0", "close", "?"}},
        {"<!DOCTYPE r [<!ENTITY e \"v\">]>", "",
         {"open", "!DOCTYPE", "$NULL", "attr", "r", "$NULL", "open", "!ENTITY", "$NULL", "attr", "e", "v", "close",
          "", "close", ""}},
        {"<a><!--c--></a>", "DiscardComments=false",
         {"open", "a", "$NULL", "open", "!--", "c", "close", "--", "close", "/a"}},
        {"<a><!--c--></a>", "", {"open", "a", "$NULL", "close", "/a"}},
        {"<x><![CDATA[d]]></x>", "", {"open", "x", "$NULL", "open", "$NULL", "d", "close", "", "close", "/x"}},
        {"<x><![CDATA[d]]></x>", "ConsolidateCDATA=false",
         {"open", "x", "$NULL", "open", "![CDATA[", "d", "close", "]]", "close", "/x"}},
        {"<e/>", "", {"open", "e", "$NULL", "close", "/"}},
        {"<e b=''/>", "", {"open", "e", "$NULL", "attr", "b", "", "close", "/"}},
        {"</s>", "", {"close", "/s"}},
        {"t", "", {"open", "$NULL", "t", "close", ""}},
    };
    for (const Case& c : cases) {
        // The options decide which calls the parse makes, so they have to be set before setData.
        const std::string options = c.options.empty() ? "" : "p:setOptions('" + c.options + "'); ";
        // The document goes as a typed item because a DAL literal would change it: the two
        // apostrophes of "<e b=''/>" would be read as one.
        EXPECT_EQ(run_blob(printer + options + "p:setData(", c.document, ");"), c.calls) << c.document;
    }
}

// The factories are called once for each node, attribute and text run, in document order, and the
// objects they return make up the tree that getData writes. The lone end tag also becomes a node,
// named "/s", with an empty value where a start tag has $NULL.
TEST_F(XmlClassTest, overridden_builders_make_the_tree_of_the_built_in_members) {
    EXPECT_EQ(run("CLASS Q extends XMLObject { "
                  "XMLNode newNode(generic n, generic v) { PRINT 'node', n, v; RETURN NEW XMLNode(n, v); } "
                  "XMLAttribute newAttribute(generic n, generic v) { PRINT 'attribute', n, v; "
                  "RETURN NEW XMLAttribute(n, v); } } "
                  "Q q = NEW Q(); q:setData('<a b=\"1\">x</a></s>'); PRINT q:getData();"),
              (Items{"node", "a", "$NULL", "attribute", "b", "1", "node", "$NULL", "x", "node", "/s", "",
                     "<a b=\"1\">x</a></s>"}));
}


// A change to the clone must not reach its source: after m:setValue('w') n still has "v", and the
// attribute keeps k="1" while its copy shows "2". The counts show that children and attributes
// come along, and a cloned XMLObject takes its options with it.
TEST_F(XmlClassTest, clones_copy_their_records) {
    EXPECT_EQ(run("XMLNode n = NEW XMLNode('a', 'v'); n:appendChild(NEW XMLNode('c')); "
                  "n:appendAttribute(NEW XMLAttribute('k', '1')); XMLNode m = n:clone(); m:setValue('w'); "
                  "PRINT m:getName(), m:getValue(), m:getChildCount(), m:getAttributeCount(), n:getValue(); "
                  "XMLAttribute a = n:getAttribute(0):clone(); a:setValue('2'); PRINT a:getData(), "
                  "n:getAttribute(0):getData(); "
                  "XMLObject o = NEW XMLObject(); o:setOptions('DiscardComments=false'); o:setData('<x/>'); "
                  "XMLObject p = o:clone(); PRINT p:getOptions(), p:getChildCount();"),
              (Items{"a", "w", "1", "1", "v", "k=\"2\"", "k=\"1\"",
                     "StripEmptyCDATA=true;ConsolidateCDATA=true;DiscardComments=false", "1"}));
}

}  // namespace
}  // namespace qx::test
