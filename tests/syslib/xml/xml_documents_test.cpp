// Whole documents through DAL: a corpus file parsed, walked, changed and written for
// libxml2 to read again; a large document streamed through a subclass that builds
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/install/sql_client.h"
#include "dal/objects/dal_object.h"
#include "tests/syslib/xml/xml_class_fixture.h"
#include "tests/syslib/xml/xml_event_recorders.h"

namespace qx::test {
namespace {

const char kWalker[] =
    "CLASS Walker { INTEGER elements := 0; INTEGER attributes := 0; "
    "void walk(generic n) { INTEGER i; "
    "IF ($len(n:getName()) > 0 AND $substr(n:getName(), 1, 1) <> '?' AND $substr(n:getName(), 1, 1) <> '!') { "
    "elements := elements + 1; attributes := attributes + n:getAttributeCount(); "
    "IF (n:getAttributeCount() > 1) n:getAttribute(1):setValue('changed'); } "
    "FOR (i := 0; i < n:getChildCount(); i++) walk(n:getChild(i)); } } ";

TEST_F(XmlClassTest, a_corpus_file_is_walked_changed_and_written_for_libxml2) {
    std::ifstream in("/usr/share/xml/iso-codes/iso_639-5.xml", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string document = bytes.str();
    ASSERT_FALSE(document.empty()) << "iso-codes is installed by tools/install-deps";
    const XmlEvents theirs = libxml_events(document);
    size_t elements = 0;
    size_t attributes = 0;
    size_t second_attributes = 0;  // what the walk changes
    size_t in_element = 0;
    for (const std::string& e : theirs.events) {
        if (e.rfind("start:", 0) == 0) {
            ++elements;
            in_element = 0;
        } else if (e.rfind("attr:", 0) == 0) {
            ++attributes;
            second_attributes += ++in_element == 2;
        }
    }
    // The walk changes every second attribute (the only ones with characters above 127),
    // so the document is written in 7-bit UTF-8; the document type declaration goes
    // (its words are written back apart, "( a + )", which no XML parser takes).
    const Items got = run_blob(std::string(kWalker) + "XMLObject o = NEW XMLObject(); o:setData(", document,
                               "); Walker w = NEW Walker(); w:walk(o); PRINT w:elements, w:attributes; "
                               "PRINT o:deleteChild(1):getName(); PRINT o:getData('utf-8');");
    ASSERT_EQ(got.size(), 4u) << got.at(0);
    EXPECT_EQ(got[0], std::to_string(elements));
    EXPECT_EQ(got[1], std::to_string(attributes));
    EXPECT_EQ(got[2], "!DOCTYPE");
    const XmlEvents again = libxml_events(got[3]);
    EXPECT_FALSE(again.failed);
    size_t changed = 0;
    for (const std::string& e : again.events) changed += e.find("=changed") != std::string::npos;
    EXPECT_EQ(changed, second_attributes);
    EXPECT_GT(changed, 10u);
}

// The same walk with the file functions: the corpus read by $readfile, the changed
// document written by $writefile and read again by libxml2 from the file.
TEST_F(XmlClassTest, a_document_read_and_written_by_the_file_functions) {
    const std::string corpus = "/usr/share/xml/iso-codes/iso_639-5.xml";
    const XmlEvents theirs = [&] {
        std::ifstream in(corpus, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return libxml_events(bytes.str());
    }();
    ASSERT_FALSE(theirs.events.empty()) << "iso-codes is installed by tools/install-deps";
    size_t elements = 0;
    for (const std::string& e : theirs.events) elements += e.rfind("start:", 0) == 0;
    char pattern[] = "/tmp/qx_xmlfiles_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/out.xml";
    install_sql_client();
    const Items got = run(std::string(kWalker) + "XMLObject o = NEW XMLObject(); o:setData($readfile('" + corpus +
                          "')); Walker w = NEW Walker(); w:walk(o); PRINT w:elements; o:deleteChild(1); "
                          "$writefile('" + out + "', o:getData('utf-8')); PRINT 'written';");
    uninstall_sql_client();
    std::ifstream written(out, std::ios::binary);
    std::ostringstream bytes;
    bytes << written.rdbuf();
    std::filesystem::remove_all(pattern);
    ASSERT_EQ(got, (Items{std::to_string(elements), "written"}));
    const XmlEvents again = libxml_events(bytes.str());
    EXPECT_FALSE(again.failed);
    size_t changed = 0;
    size_t elements_again = 0;
    for (const std::string& e : again.events) {
        changed += e.find("=changed") != std::string::npos;
        elements_again += e.rfind("start:", 0) == 0;
    }
    EXPECT_EQ(elements_again, elements);
    EXPECT_GT(changed, 10u);
}

TEST_F(XmlClassTest, a_subclass_streams_a_large_document_without_a_tree) {
    const std::string counter =
        "CLASS Counter extends XMLObject { INTEGER opened := 0; "
        "void openNode(generic n, generic v) { opened := opened + 1; } void closeNode(generic n) { } } ";
    ASSERT_EQ(run_blob(counter + "Counter c = NEW Counter(); c:setData(", "<r><e>x</e></r>", "); PRINT c:opened;"),
              (Items{"3"}));
    const size_t baseline = list_length(&allocated_list);
    const std::string text(1000, 'x');
    std::string document = "<r>";
    const int elements = 10500;  // more than 10 MiB
    for (int i = 0; i < elements; ++i) document += "<e>" + text + "</e>";
    document += "</r>";
    ASSERT_GT(document.size(), size_t{10} << 20);
    EXPECT_EQ(run_blob(counter + "Counter c = NEW Counter(); c:setData(", document, "); PRINT c:opened;"),
              (Items{std::to_string(1 + 2 * elements)}));
    // Only what a session declares comes and goes; no node of the document stays.
    EXPECT_LE(list_length(&allocated_list), baseline + 16);
}

}  // namespace
}  // namespace qx::test
