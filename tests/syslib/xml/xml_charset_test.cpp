// The XML classes with named character sets: the installation's "unicode" folder holds
// the small mapping files of the test data (8859-1.TXT among them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/syslib/xml/xml_class_fixture.h"

namespace qx::test {
namespace {

class XmlCharsetTest : public XmlClassTest {
  protected:
    void SetUp() override {
        XmlClassTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
    }
};

// Bytes above 127 of a document in ISO-8859-1 become the characters of the map (0xFF is
// undefined there: "?"), and the tree written in that set gives the bytes back.
TEST_F(XmlCharsetTest, a_latin1_document_is_read_and_written_through_its_map) {
    const std::string document = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a k=\"\xE9\">caf\xE9 \xFF\xA0</a>";
    const std::string program =
        "); XMLNode a = o:getChild(1); PRINT o:getChildCount(), $len(a:getValue()), "
        "a:getValue(), a:getAttribute(0):getValue(); PRINT a:getData('iso-8859-1');";
    EXPECT_EQ(run_blob("XMLObject o = NEW XMLObject(); o:setData(", document, program),
              (Items{"2", "7", "caf\xE9 ?\xA0", "\xE9", "<a k=\"\xE9\">caf\xE9 ?\xA0</a>"}));
    // The value holds the characters themselves.
    EXPECT_EQ(run_unicode("XMLObject o = NEW XMLObject(); o:setData('" + document +
                              "'); PRINT $typeof(o:getChild(1):getValue()), o:getChild(1):getValue() = ",
                          u"caf\u00e9 ?\u00a0", ";"),
              (Items{"27", "$TRUE"}));
    // A character the map lacks is written as "?" in that set, the result is 8-bit.
    EXPECT_EQ(run_unicode("XMLNode n = NEW XMLNode('a', ", u"\u20ac\u00c9",
                          "); PRINT $typeof(n:getData('iso-8859-1')), n:getData('iso-8859-1');"),
              (Items{"12", "<a>?\xC9</a>"}));
}

// Other types are converted to UNICODE through the session's character set.
TEST_F(XmlCharsetTest, other_types_are_converted_with_the_sessions_set) {
    struct Case {
        const char* program;
        Items items;
    };
    const Case cases[] = {
        {"XMLObject o = NEW XMLObject(); o:setData(12); PRINT o:getChildCount(), o:getData();", {"1", "12"}},
        {"XMLObject o = NEW XMLObject(); o:setData(2.5); PRINT o:getChild(0):getValue();", {"2.5"}},
        {"XMLNode n = NEW XMLNode('a', 7); PRINT n:getData();", {"<a>7</a>"}},
        {"XMLNode n = NEW XMLNode('a'); n:setValue(42); n:setName('b'); PRINT n:getData('iso-8859-1');",
         {"<b>42</b>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(std::string("$charset = 'iso-8859-1'; ") + c.program), c.items) << c.program;
}

}  // namespace
}  // namespace qx::test
