// The tokenizer fed character by character: event codes and the characters they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syslib/xml/xml_tokenizer.h"

namespace qx::test {
namespace {

using syslib::XmlTokenizer;

// Every event other than 0 as "hex:chars" (chars only with a class).
std::vector<std::string> events(const std::string& text, XmlTokenizer* t = nullptr) {
    // Serves callers that pass no tokenizer. One that is passed in keeps its state, so the caller
    // can look at it afterwards.
    XmlTokenizer own{};
    if (t == nullptr) t = &own;
    std::vector<std::string> out;
    // The unsigned type keeps bytes above 0x7F from reaching the tokenizer as negative numbers.
    for (unsigned char c : text) {
        const int e = syslib::ProcessXMLChar(t, c);
        if (e == 0) continue;
        char code[16];
        std::snprintf(code, sizeof code, "%X", e);
        std::string s = code;
        // The class is the second hex digit from the right. 0x60 prints a colon even without
        // characters, as "60:" for b="", whereas 0x10B has class 0 and prints the bare code.
        if (syslib::xml_class(e) != 0) {
            s += ":";
            for (int i = 0; i < t->parser.pending_count; ++i) s += static_cast<char>(t->parser.pending[i]);
        }
        out.push_back(s);
    }
    // Runs after the last character, on a caller's tokenizer too. Nothing it does is added to the
    // list, which holds just the events that the characters themselves gave.
    syslib::ProcessXMLDone(t);
    return out;
}

// The separator is one space, but an event may carry a space of its own: "< b" gives "30:<  30:b",
// where the first of the two spaces belongs to the event.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + e;
    return s;
}

struct EventCase {
    const char* text;
    const char* expected;
};

TEST(XmlTokenizer, event_codes_and_characters_of_the_markup_kinds) {
    // The third digit from the right tells which markup ended: 10B a start tag, 20A an end tag,
    // 30A an empty element, 40B an instruction, 50B a declaration. Characters that might begin an
    // end mark are held back until the next one decides: in "a]]b]]>" the first "]]" comes out
    // together with b, as "40:]]b".
    const EventCase cases[] = {
        // Element with attribute and text, then its end tag.
        {"<a b=\"1\">x</a>", "1C:a 2A:b 60:1 10B 30:x 1C:/ 10:a 20A"},
        {"<a/>", "1C:a 30A"},
        {"<?p w?>", "1C:? 10:p 2A:w 40B"},
        {"<!D w>", "1C:!D 2A:w 50B"},
        {"<!-- c- -->", "90C 50:  50:c 50:-  E"},
        {"<![CDATA[a]]b]]>", "80C 40:a 40:]]b D"},
        {"< b", "30:<  30:b"},
        {"&amp;", "30:& 30:a 30:m 30:p 30:;"},
        {"<a b='>'>", "1C:a 2A:b 60:> 10B"},
        {"<a b=1 c>", "1C:a 2A:b 60:1 2B:c 10B"},
        {"<!-x", "30:<!-x"},
        {"<a\"v\">", "1C:a 6A:v 10B"},
        {"<a b=\"\">", "1C:a 2A:b 60: 10B"},
        {"<a ---->", "1C:a 2A:- 20:- 20:- 20:- 10B"},
    };
    for (const EventCase& c : cases) EXPECT_EQ(joined(events(c.text)), c.expected) << c.text;
}

TEST(XmlTokenizer, nested_declarations_end_at_their_own_depth) {
    XmlTokenizer t{};
    const std::string doc = "<!DOCTYPE x [<!ENTITY e \"v\">]>";
    // The depth is taken right after each event. The ENTITY declaration ends inside DOCTYPE and
    // leaves 1, and the outer one leaves 0. The "]" between the two ends makes the outer one a
    // full 0x50B, unlike the bare 5 below.
    std::vector<std::pair<int, int>> ends;  // (event, depth after it)
    for (unsigned char c : doc) {
        const int e = syslib::ProcessXMLChar(&t, c);
        if (syslib::xml_markup(e) == 5) ends.emplace_back(e, t.parser.depth);
    }
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], std::make_pair(0x50B, 1));
    EXPECT_EQ(ends[1], std::make_pair(0x50B, 0));
    // A markup that ends right after a nested one: its type alone (context 4).
    EXPECT_EQ(joined(events("<!X <!Y>>")), "1C:!X 1A:!Y 50A 5");
}

TEST(XmlTokenizer, deep_nesting_counts_unrecorded_levels_as_type_7) {
    std::string doc;
    // The space ends the name but no ">" follows, so each "<" opens a markup inside the previous
    // tag and the depth grows by one each time.
    for (int i = 0; i < 205; ++i) doc += "<a ";
    XmlTokenizer t{};
    for (unsigned char c : doc) syslib::ProcessXMLChar(&t, c);
    EXPECT_EQ(t.parser.depth, 205);
    EXPECT_EQ(syslib::xml_markup(syslib::ProcessXMLChar(&t, '>')), 7);
    // The first ">" above took the depth from 205 to 204, and these four take it to 200. The next
    // one therefore closes level 200, the deepest whose type was stored, and returns that type
    // alone, 1 for an element.
    for (int i = 204; i > 200; --i) syslib::ProcessXMLChar(&t, '>');
    EXPECT_EQ(syslib::ProcessXMLChar(&t, '>'), 1) << "level 200 has its recorded type";
}

// The text is longer than the 20 slots. Slot 18 keeps q, while slot 19 takes r and is then
// overwritten by each later letter until z, so the count stays at 20.
TEST(XmlTokenizer, pending_characters_keep_the_last_in_slot_20) {
    XmlTokenizer t{};
    for (unsigned char c : std::string("<![abcdefghijklmnopqrstuvwxyz")) syslib::ProcessXMLChar(&t, c);
    EXPECT_EQ(t.parser.pending_count, 20);
    EXPECT_EQ(t.parser.pending[19], 'z');
    EXPECT_EQ(t.parser.pending[18], 'q');
}

TEST(XmlTokenizer, name_buffers_keep_47_characters_and_mark_wide_ones) {
    XmlTokenizer t{};
    std::string name(60, 'n');
    for (unsigned char c : "<" + name) syslib::ProcessXMLChar(&t, c);
    // The buffer is already full, so this character must neither lengthen the name nor disturb its
    // terminator. The second tokenizer has room for it and stores "?".
    syslib::ProcessXMLChar(&t, 0x263A);
    EXPECT_EQ(t.tag_name.length, 47);
    EXPECT_EQ(std::string(t.tag_name.text), std::string(47, 'n'));
    XmlTokenizer u{};
    for (unsigned char c : std::string("<a")) syslib::ProcessXMLChar(&u, c);
    syslib::ProcessXMLChar(&u, 0x263A);
    EXPECT_STREQ(u.tag_name.text, "a?");
}

TEST(XmlTokenizer, declared_encodings_switch_the_decoding) {
    struct Case {
        const char* declaration;
        int mode;
        bool failed;
    };
    // Encoding names match in any letter case. Mode 1 is UTF-8 and 0 takes characters as they
    // come, which is also the state before a declaration. An unknown name leaves mode 2 without a
    // table. An instruction other than xml changes nothing, whatever its encoding attribute says.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 1, false},
        {"<?xml encoding='uTf-8'?>", 1, false},
        {"<?xml encoding=\"ucs-2\"?>", 0, false},
        {"<?xml encoding=\"UNICODE\"?>", 0, false},
        {"<?xml encoding=\"../../etc/passwd\"?>", 2, true},
        {"<?xml encoding=\"no-such-set\"?>", 2, true},
        {"<?other encoding=\"utf-8\"?>", 0, false},
    };
    for (const Case& c : cases) {
        XmlTokenizer t{};
        int all = 0;
        // The results are combined because the failure flag may come with any character. The other
        // bits get mixed up in the process, so the flag is the one part of the sum that is tested.
        for (unsigned char ch : std::string(c.declaration)) all |= syslib::ProcessXMLChar(&t, ch);
        EXPECT_EQ(t.encoding_mode, c.mode) << c.declaration;
        EXPECT_EQ((all & syslib::kXmlCharsetFailed) != 0, c.failed) << c.declaration;
        if (c.failed) {
            EXPECT_NE(t.error_code, 0) << c.declaration;
            EXPECT_EQ(t.table, nullptr);
        }
        syslib::ProcessXMLDone(&t);
    }
}

TEST(XmlTokenizer, utf8_sequences_decode_or_become_question_marks) {
    struct Case {
        std::vector<int> bytes;
        std::vector<int> chars;
    };
    // Values that do not fit the form become one "?" per sequence. C1 81 would decode to 0x41,
    // which takes a single byte, ED A0 80 to the surrogate 0xD800, and F0 9F 98 80 to 0x1F600,
    // beyond 16 bits. An ASCII byte inside a sequence is returned at once and the sequence goes
    // on: after C3 and x, A9 still completes 0xE9.
    const Case cases[] = {
        {{0xC3, 0xA9}, {0xE9}},
        {{0xE2, 0x82, 0xAC}, {0x20AC}},
        {{0xF0, 0x9F, 0x98, 0x80}, {'?'}},
        {{0xC1, 0x81}, {'?'}},                        // overlong
        {{0xE0, 0x81, 0x81}, {'?'}},                  // overlong
        {{0xED, 0xA0, 0x80}, {'?'}},                  // a surrogate
        {{0x80}, {'?'}},                              // no lead byte
        {{0xC3, 'x', 0xA9}, {'x', 0xE9}},             // ASCII inside a sequence
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {'?'}},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {'?'}},
        {{0xC3, 0xA9, 0xA9}, {0xE9, '?'}},
    };
    for (const Case& c : cases) {
        XmlTokenizer t{};
        // The mode is set by hand because the transformer is called directly here, without a
        // declaration to switch it.
        t.encoding_mode = 1;
        std::vector<int> got;
        for (int b : c.bytes) {
            // A result of 0 means that the sequence needs more bytes, so it is not recorded as a
            // character.
            const UniChar u = syslib::charset_transformer(&t, static_cast<UniChar>(b));
            if (u != 0) got.push_back(u);
            EXPECT_LE(t.sequence_count, 6);
        }
        EXPECT_EQ(got, c.chars) << c.bytes.front();
    }
}

TEST(XmlTokenizer, hostile_texts_give_events_and_open_nothing) {
    // Billion laughs and an external entity: declarations and text, nothing expanded.
    std::string laughs = "<!DOCTYPE l [<!ENTITY a \"ha\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " \"&a" + std::to_string(i - 1) + ";&a;\">";
    laughs += "<!ENTITY x SYSTEM \"file:///etc/passwd\">]><l>&a9;&x;</l>";
    const auto ev = events(laughs);
    size_t text = 0;
    // Each text event is "30:" plus its characters, so 3 is taken off its size. The total must be
    // 7, for "&a9;" and "&x;"; replacing either reference would change it.
    for (const auto& e : ev)
        if (e.rfind("30:", 0) == 0) text += e.size() - 3;
    EXPECT_EQ(text, std::string("&a9;&x;").size()) << "references stay as they came";
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    XmlTokenizer t{};
    for (unsigned char c : deep) syslib::ProcessXMLChar(&t, c);
    // Depth counts markup opened inside other markup, not open elements. That is why 100000
    // unclosed "<e>" leave 0, while 205 times "<a " in the nesting test leaves 205.
    EXPECT_EQ(t.parser.depth, 0) << "each element ends at its own >";
}

}  // namespace
}  // namespace qx::test
