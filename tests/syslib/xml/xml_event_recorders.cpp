/*
 * Turns an XML document into a list of event strings in two independent ways, through the syslib
 * tokenizer and through libxml2's SAX callbacks, so that the lists can be compared, and makes
 * random documents from a seed. Both sides use the same prefixes ("start:", "attr:", "text:" and
 * so on) and keep their state in a recorder that lives for one call. Text is collected until
 * another event comes, so it does not matter into how many runs a parser splits it. Where the
 * parsers differ by design, the events are levelled: references are decoded and characters beyond
 * the BMP become "?".
 */
#include "tests/syslib/xml/xml_event_recorders.h"

#include <libxml/parser.h>
#include <libxml/SAX.h>

#include <cstring>
#include <functional>
#include <random>

#include "syslib/xml/xml_tokenizer.h"

namespace qx::test {

namespace {

// Encodes one character of the BMP in one to three bytes: 0xE9 becomes C3 A9 and 0x20AC becomes E2
// 82 AC. A larger code, which only a numeric reference can bring here, becomes "?" as in
// narrow_planes.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += '?';
    }
}

// Beyond the BMP the tokenizer gives "?": the same on libxml2's side.
std::string narrow_planes(const char* text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        // A lead byte F0 to F7 starts a four-byte sequence. One "?" stands for all of it: i moves
        // over three bytes here and over the fourth in the loop, so F0 9F 98 80 gives a single
        // "?". Without three more bytes in the run the byte is copied as it is.
        if (c >= 0xF0 && c < 0xF8 && i + 3 < n + 0) {
            out += '?';
            i += 3;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// References decoded the way a conforming parser does; 16-bit characters to UTF-8.
std::string decode(const std::vector<uint16_t>& chars, bool attribute) {
    std::string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        uint16_t c = chars[i];
        // A reference is replaced only when its name is known and a ";" follows within 12
        // characters. Otherwise the "&" is kept as an ordinary character and the scan goes on
        // right after it.
        if (c == '&') {
            size_t j = i + 1;
            std::string name;
            while (j < chars.size() && chars[j] != ';' && name.size() < 12) name += static_cast<char>(chars[j++]);
            if (j < chars.size() && chars[j] == ';') {
                uint32_t cp = 0;
                bool known = true;
                if (name == "lt") cp = '<';
                else if (name == "gt") cp = '>';
                else if (name == "amp") cp = '&';
                else if (name == "quot") cp = '"';
                else if (name == "apos") cp = '\'';
                else if (name.size() > 2 && name[0] == '#' && name[1] == 'x') cp = static_cast<uint32_t>(std::stoul(name.substr(2), nullptr, 16));
                else if (name.size() > 1 && name[0] == '#') cp = static_cast<uint32_t>(std::stoul(name.substr(1)));
                else known = false;
                if (known) {
                    put_utf8(out, cp);
                    // i is left on the ";", which the loop's increment then passes: "&#65;" adds
                    // "A" and the scan resumes behind it.
                    i = j;
                    continue;
                }
            }
        }
        // Attribute values have their literal tabs and line ends turned into blanks, as XML
        // prescribes. A character that came from a reference such as "&#10;" has left through the
        // continue above and stays.
        if (attribute && (c == '\t' || c == '\n' || c == '\r')) c = ' ';
        put_utf8(out, c);
    }
    return out;
}

// The vectors gather the characters of the piece being read, one vector for each class, and are
// emptied when the tokenizer reports that piece as complete.
struct OurRecorder {
    XmlEvents result;
    std::vector<uint16_t> text;
    std::vector<uint16_t> name;
    std::vector<uint16_t> attribute_name;
    std::vector<uint16_t> value;
    std::string open_tag;
    bool in_declaration_markup = false;
    // The number of open elements; text counts only while it is above zero.
    int elements = 0;
    std::string pending_text;

    void flush_text() {
        if (!pending_text.empty()) result.events.push_back("text:" + pending_text);
        pending_text.clear();
    }
    void add(const std::string& e) {
        // The waiting text goes out first, since it stood before the event that ends it.
        flush_text();
        result.events.push_back(e);
    }
    void text_run(const std::string& t) {
        // Characters outside the root, such as the line end after the XML declaration, are dropped
        // here as they are in on_chars.
        if (elements > 0) pending_text += t;
    }
    std::string narrow(const std::vector<uint16_t>& v) { return decode(v, false); }
};

// libxml2 recorder.
struct LibRecorder {
    XmlEvents result;
    std::string pending_text;
    int elements = 0;
    void flush_text() {
        if (!pending_text.empty()) result.events.push_back("text:" + pending_text);
        pending_text.clear();
    }
    void add(const std::string& e) {
        flush_text();
        result.events.push_back(e);
    }
};

// The SAX context is the recorder that libxml_events passes as user data.
LibRecorder* lib(void* ctx) {
    return static_cast<LibRecorder*>(ctx);
}

std::string s(const xmlChar* t) {
    return t != nullptr ? narrow_planes(reinterpret_cast<const char*>(t), std::strlen(reinterpret_cast<const char*>(t)))
                        : std::string();
}

void on_start(void* ctx, const xmlChar* name, const xmlChar** atts) {
    lib(ctx)->add("start:" + s(name));
    // The array holds names and values in turn up to a null pointer, and is itself null for an
    // element without attributes.
    for (int i = 0; atts != nullptr && atts[i] != nullptr; i += 2) {
        // libxml2 keeps an escaped ampersand of a value as "&#38;".
        std::string value = s(atts[i + 1]);
        // The search goes on behind the "&" just written, so a value is decoded once: "&#38;#38;"
        // ends as "&#38;" and not as "&".
        for (size_t at = value.find("&#38;"); at != std::string::npos; at = value.find("&#38;", at + 1))
            value.replace(at, 5, "&");
        lib(ctx)->add("attr:" + s(atts[i]) + "=" + value);
    }
    ++lib(ctx)->elements;
}
void on_end(void* ctx, const xmlChar* name) {
    lib(ctx)->add("end:" + s(name));
    --lib(ctx)->elements;
}
void on_chars(void* ctx, const xmlChar* ch, int len) {
    // libxml2 may deliver one stretch of text in several calls, so the pieces are joined and
    // become an event only at the next flush.
    if (lib(ctx)->elements > 0) lib(ctx)->pending_text += narrow_planes(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}
void on_cdata(void* ctx, const xmlChar* ch, int len) {
    lib(ctx)->add("cdata:" + narrow_planes(reinterpret_cast<const char*>(ch), static_cast<size_t>(len)));
}
void on_comment(void* ctx, const xmlChar* t) {
    lib(ctx)->add("comment:" + s(t));
}
// The data of the instruction is left out, as the tokenizer's side records only the target too.
void on_pi(void* ctx, const xmlChar* target, const xmlChar*) {
    lib(ctx)->add("pi:" + s(target));
}
void on_entity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    lib(ctx)->result.declares_entities = true;
}
// A reference that reaches this callback marks the document in the same way as an entity
// declaration does.
void on_reference(void* ctx, const xmlChar*) {
    lib(ctx)->result.declares_entities = true;
}
void on_error(void* ctx, const char*, ...) {
    lib(ctx)->result.failed = true;
}

}  // namespace

// Feeds the document byte by byte. One result of the tokenizer can say three things, taken in this
// order: which piece has just been completed (action), whether an empty element closes (markup),
// and to which piece the pending characters belong (class).
XmlEvents tokenizer_events(const std::string& document) {
    syslib::XmlTokenizer t{};
    if (document.find("encoding") == std::string::npos) t.encoding_mode = 1;
    OurRecorder r;
    bool skip_markup = false;  // the names and words of a declaration
    std::string tag;
    // The unsigned type keeps bytes above 127 from turning negative when they are passed on.
    for (unsigned char byte : document) {
        const int e = syslib::ProcessXMLChar(&t, byte);
        if (e == 0) continue;
        const int action = syslib::xml_action(e);
        const int klass = syslib::xml_class(e);
        // Step 2: what completes.
        if (action == syslib::kXmlTagName) {
            tag = r.narrow(r.name);
            r.name.clear();
            if (!tag.empty() && tag[0] == '/') {
                r.add("end:" + tag.substr(1));
                --r.elements;
            } else if (!tag.empty() && tag[0] == '?') {
                // The XML declaration is not a processing instruction, and libxml2 makes no
                // callback for it.
                if (tag != "?xml") r.add("pi:" + tag.substr(1));
                // Holds until the next tag name, so that version="1.0" and the like are not
                // recorded as attributes of an element.
                skip_markup = true;
            } else if (!tag.empty() && tag[0] == '!') {
                skip_markup = true;
            } else {
                skip_markup = false;
                r.add("start:" + tag);
                ++r.elements;
            }
            r.text.clear();
        } else if (action == syslib::kXmlAttribute) {
            if (!skip_markup) r.add("attr:" + r.narrow(r.attribute_name) + "=" + decode(r.value, true));
            // Emptied even when the attribute was skipped, or the words of a declaration would run
            // into the next element's first attribute.
            r.attribute_name.clear();
            r.value.clear();
        } else if (action == syslib::kXmlText) {
            if (!r.text.empty()) r.text_run(decode(r.text, false));
            r.text.clear();
        } else if (action == syslib::kXmlCdata) {
            std::string cdata;
            // References have no meaning in a CDATA section, so the characters are encoded without
            // decode: "&c" stays "&c". The same holds for comments below.
            for (uint16_t c : r.text) put_utf8(cdata, c);
            r.add("cdata:" + cdata);
            r.text.clear();
        } else if (action == syslib::kXmlComment) {
            std::string comment;
            for (uint16_t c : r.text) put_utf8(comment, c);
            r.add("comment:" + comment);
            r.text.clear();
        } else if (action >= 1 && action <= 9) {
            r.text.clear();
            r.name.clear();
        }
        // "<e0/>" has no end tag of its own, so its end event is made from the remembered name.
        // This comes after the completed piece was handled, which keeps a last attribute ahead of
        // the end.
        if (syslib::xml_markup(e) == 3 && !skip_markup) {
            r.add("end:" + tag);
            --r.elements;
        }
        // Step 3: the characters.
        const auto& p = t.parser;
        // The pending characters are stored after the vectors were emptied above; stored earlier,
        // the first characters of a new piece would be cleared with the old one.
        for (int i = 0; i < p.pending_count; ++i) {
            const uint16_t c = p.pending[i];
            if (klass == syslib::kXmlClassTagName) r.name.push_back(c);
            else if (klass == syslib::kXmlClassAttributeName) r.attribute_name.push_back(c);
            else if (klass == syslib::kXmlClassValue) r.value.push_back(c);
            else if (klass >= syslib::kXmlClassText) r.text.push_back(c);
        }
    }
    syslib::ProcessXMLDone(&t);
    // Text that no later event has pushed out is still waiting here.
    r.flush_text();
    return r.result;
}

XmlEvents libxml_events(const std::string& document) {
    xmlSAXHandler handler;
    // A callback left null is not called, so only the events set below are seen.
    std::memset(&handler, 0, sizeof handler);
    // The value 1 selects the SAX1 interface, in which startElement gets plain names and a flat
    // attribute array; the SAX2 namespace callbacks stay out of use.
    handler.initialized = 1;
    handler.startElement = on_start;
    handler.endElement = on_end;
    handler.characters = on_chars;
    // White space that libxml2 considers ignorable is recorded like other text, since the
    // tokenizer's side makes no such difference.
    handler.ignorableWhitespace = on_chars;
    handler.cdataBlock = on_cdata;
    handler.comment = on_comment;
    handler.processingInstruction = on_pi;
    handler.entityDecl = on_entity;
    handler.reference = on_reference;
    handler.error = on_error;
    handler.fatalError = on_error;
    LibRecorder r;
    // The return value is not needed: errors reach the recorder through on_error.
    xmlSAXUserParseMemory(&handler, &r, document.data(), static_cast<int>(document.size()));
    r.flush_text();
    return r.result;
}

std::string generated_document(uint32_t seed) {
    std::mt19937 g(seed);
    // Gives 0 to n - 1. The sequence of mt19937 is fixed by the standard and a plain remainder is
    // used, so a seed gives the same document with any standard library; the results of
    // uniform_int_distribution may differ between them.
    auto pick = [&](int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); };
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (pick(3) == 0) d += "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ATTLIST r k CDATA #IMPLIED>\n]>\n";
    auto text = [&]() {
        std::string t;
        const int n = 1 + pick(6);
        for (int i = 0; i < n; ++i) {
            switch (pick(9)) {
                case 0: t += "&lt;"; break;
                case 1: t += "&amp;&gt;"; break;
                case 2: t += "&quot;&apos;"; break;
                case 3: t += "&#" + std::to_string(0x41 + pick(26)) + ";"; break;
                case 4: t += "&#x" + std::string(pick(2) ? "e9" : "20AC") + ";"; break;
                case 5: put_utf8(t, 0xA0 + static_cast<uint32_t>(pick(0x700))); break;
                case 6: put_utf8(t, 0x3000 + static_cast<uint32_t>(pick(0xA000))); break;
                // The range 0x3000 to 0xCFFF ends below the surrogates at 0xD800, which are not
                // characters and would make the document malformed.
                case 7: t += "\xF0\x9F\x98\x80"; break;  // beyond the BMP
                default: t += "word "; break;
            }
        }
        return t;
    };
    int counter = 0;
    // A std::function, because the lambda has to call itself for nested elements.
    std::function<void(int)> element = [&](int depth) {
        const std::string name = "e" + std::to_string(counter++ % 7);
        d += "<" + name;
        const int attributes = pick(4);
        for (int i = 0; i < attributes; ++i) {
            const std::string value = pick(2) ? "v" + std::to_string(i) : "x&amp;y&#65;";
            // Each value ends with the kind of quote that does not delimit it, so a parser must
            // not stop at the wrong one. The number in the name keeps the attributes of an element
            // distinct, as well-formed XML demands.
            if (pick(2))
                d += " a" + std::to_string(i) + "=\"" + value + "'\"";
            else
                d += " a" + std::to_string(i) + "='" + value + "\"'";
        }
        // Ends the recursion: an element at depth 6 is always empty, and above that one in five
        // is.
        if (depth > 5 || pick(5) == 0) {
            d += "/>";
            return;
        }
        d += ">";
        const int parts = 1 + pick(5);
        for (int i = 0; i < parts; ++i) {
            switch (pick(6)) {
                case 0: d += text(); break;
                case 1: d += "<!-- c " + std::to_string(i) + " -->"; break;
                case 2: d += "<?pi data " + std::to_string(i) + "?>"; break;
                case 3: d += "<![CDATA[a<b>&c]]>"; break;
                default: element(depth + 1); break;
            }
        }
        d += "</" + name + ">";
    };
    // The outer r matches the name in the optional DOCTYPE and keeps the document at one root.
    d += "<r>";
    element(0);
    d += "</r>\n";
    return d;
}

}  // namespace qx::test
