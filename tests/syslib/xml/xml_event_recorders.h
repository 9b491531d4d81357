// Test fixtures shared by the comparison, the fuzz target and the benchmark: the
// element, attribute, text, CDATA, comment and processing-instruction events of a
// document as our tokenizer gives them and as libxml2's SAX parser reports them, in one
// form; and the seeded writer of generated documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

struct XmlEvents {
    std::vector<std::string> events;
    bool declares_entities = false;  // libxml2 side: the internal subset declares one
    bool failed = false;             // libxml2 side: not well-formed
};

// Our events: ProcessXMLChar over the bytes (UTF-8 when the document declares no
// encoding), the five predefined entities and character references decoded in text
// and attribute values, attribute values normalised as XML requires, adjacent text
// joined; characters beyond 0xFFFF are "?" (the tokenizer's 16-bit characters).
XmlEvents tokenizer_events(const std::string& document);
// libxml2's SAX parse of the same bytes: no DTD loading, no default attributes, no
// entity substitution beyond the predefined ones.
XmlEvents libxml_events(const std::string& document);

// A generated document of the seed: nesting, attributes in both quote kinds, text with
// the predefined entities and character references, comments, processing
// instructions, CDATA, UTF-8 text in every plane, sometimes an internal subset.
std::string generated_document(uint32_t seed);

}  // namespace qx::test
