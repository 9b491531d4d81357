// Writing nodes and attributes back as XML text; the tree is walked over an explicit
// stack, so any depth is written in constant C stack.
#include <vector>

#include "dal/objects/object_access.h"
#include "syslib/xml/xml_records.h"

namespace qx::syslib {

namespace {

// An empty but non-null value counts as a value here, so an element holding one is written as
// "<a></a>" whatever its close_style says.
bool has_value(const XmlNodeRecord* n) {
    return n->value != nullptr && !literal_is_null(n->value);
}

// Opening part 2 and the closing part both ask this question and must get the same answer. If the
// content changed between the two calls, the brackets would no longer pair up.
bool has_content(const XmlNodeRecord* n) {
    return xml_list_count(n->children) > 0 || has_value(n);
}

// A value inside a CDATA section: each "]]>" is split so that the section holds on.
int write_cdata_value(XmlTextBuilder* out, const Literal* value) {
    const int32_t n = xml_literal_len(value);
    for (int32_t i = 0; i < n; ++i) {
        const UniChar c = xml_literal_char(value, i);
        // The split goes between "]]" and ">": for "a]]>b" the two brackets are already out when
        // ">" arrives, so the result is "a]]]]><![CDATA[>b". A reader joining both sections gets
        // the original value back.
        if (c == '>' && i >= 2 && xml_literal_char(value, i - 1) == ']' && xml_literal_char(value, i - 2) == ']') {
            if (!builder_add_text(out, "]]><![CDATA[")) return 0;
        }
        if (!builder_add(out, c)) return 0;
    }
    return 1;
}

// Whether the value is written inside a CDATA section of the node's own making.
bool value_in_cdata(XmlNodeRecord* n) {
    if (n->type == kXmlCdataNode) return true;
    // For text and element nodes this rests on the same cached xml_has_markup answer that decides
    // whether the section markers are written, so value and markers agree.
    if (n->type == kXmlTextNode && (n->name == nullptr || xml_literal_len(n->name) == 0)) return xml_has_markup(n) != 0;
    return n->type == kXmlElement && xml_has_markup(n) != 0;
}

int write_value(XmlTextBuilder* out, XmlNodeRecord* n) {
    // An empty value adds nothing and still reports success, since 0 is kept for a failed write.
    if (!has_value(n) || xml_literal_len(n->value) == 0) return 1;
    return value_in_cdata(n) ? write_cdata_value(out, n->value) : builder_add_literal(out, n->value);
}

// Opening part 1, the attributes, opening part 2 and the value.
int write_opening(XmlTextBuilder* out, XmlNodeRecord* n) {
    if (!xml_write_open1(out, n)) return 0;
    if (n->attributes != nullptr)
        for (int32_t i = 0; i < n->attributes->count; ++i) {
            const XmlAttributeRecord* a = xml_attribute_record(vm::this_object(n->attributes->items[i]));
            // A slot that yields no attribute record is skipped before the separating space is
            // written, so it leaves no gap in the tag.
            if (a == nullptr) continue;
            if (!builder_add(out, ' ') || !xml_write_attribute(out, a)) return 0;
        }
    return xml_write_open2(out, n) && write_value(out, n);
}

}  // namespace

// The answer is computed on first use and kept in the record, which is why the node is not const.
// A node with a non-empty name gets 0 without its value being looked at.
int xml_is_space(XmlNodeRecord* n) {
    if (n->is_space == kXmlUnknown)
        n->is_space = static_cast<int8_t>(n->name == nullptr || xml_literal_len(n->name) == 0
                                              ? is_xml_literal_space(n->value)
                                              : 0);
    return n->is_space;
}

int xml_has_markup(XmlNodeRecord* n) {
    if (n->has_markup == kXmlUnknown) n->has_markup = static_cast<int8_t>(has_xml_literal_markup(n->value));
    return n->has_markup;
}

// Either half may be absent: a name alone is written bare, and a value alone is written quoted
// without a separator.
int xml_write_attribute(XmlTextBuilder* out, const XmlAttributeRecord* a) {
    const bool named = a->name != nullptr && !literal_is_null(a->name);
    const bool valued = a->value != nullptr && !literal_is_null(a->value);
    if (named && !builder_add_literal(out, a->name)) return 0;
    if (!valued) return 1;
    // Going through uint8_t keeps a separator above 127 from being sign-extended where char is
    // signed.
    if (named && !builder_add(out, static_cast<UniChar>(static_cast<uint8_t>(a->separator)))) return 0;
    const int32_t n = xml_literal_len(a->value);
    int32_t quotes = 0;
    int32_t apostrophes = 0;
    for (int32_t i = 0; i < n; ++i) {
        const UniChar c = xml_literal_char(a->value, i);
        quotes += c == '"';
        apostrophes += c == '\'';
    }
    // Double quotes are the default; apostrophes are used when the value has double quotes and no
    // more apostrophes than those. So a"b becomes 'a"b' with nothing escaped, while one double
    // quote and two apostrophes keep the double quotes and escape one character.
    const UniChar quote = quotes > 0 && apostrophes <= quotes ? '\'' : '"';
    if (!builder_add(out, quote)) return 0;
    for (int32_t i = 0; i < n; ++i) {
        const UniChar c = xml_literal_char(a->value, i);
        int ok;
        if (c == quote)
            ok = builder_add_text(out, quote == '"' ? "&quot;" : "&apos;");
        else
            ok = builder_add(out, c);
        if (!ok) return 0;
    }
    return builder_add(out, quote);
}

// The tag is left open after the name so that attributes can follow.
int xml_write_open1(XmlTextBuilder* out, XmlNodeRecord* n) {
    if (n->name != nullptr && xml_literal_len(n->name) > 0)
        return builder_add(out, '<') && builder_add_literal(out, n->name);
    return xml_has_markup(n) ? builder_add_text(out, "<![CDATA[") : 1;
}

int xml_write_open2(XmlTextBuilder* out, XmlNodeRecord* n) {
    // Without content an element's ">" is held back, because xml_write_close picks the ending.
    if (!has_content(n)) return 1;
    switch (n->type) {
        case kXmlElement:
            if (!builder_add(out, '>')) return 0;
            return xml_has_markup(n) ? builder_add_text(out, "<![CDATA[") : 1;
        case kXmlDeclaration:
        case kXmlBracketSection: return builder_add_text(out, " [ ");
        default: return 1;
    }
}

int xml_write_close(XmlTextBuilder* out, XmlNodeRecord* n) {
    switch (n->type) {
        case kXmlTextNode: return xml_has_markup(n) ? builder_add_text(out, "]]>") : 1;
        case kXmlCdataNode: return builder_add_text(out, "]]>");
        case kXmlElement:
            // The start tag is still unfinished here, so each style has to supply its own ">":
            // "<br" ends as "<br/>", "<br>" or "<br></br>" for styles 0, 1 and 2.
            if (!has_content(n)) {
                if (n->close_style == 0) return builder_add_text(out, "/>");
                if (n->close_style == 1) return builder_add(out, '>');
                return builder_add_text(out, "></") && builder_add_literal(out, n->name) && builder_add(out, '>');
            }
            if (xml_has_markup(n) && !builder_add_text(out, "]]>")) return 0;
            return builder_add_text(out, "</") && builder_add_literal(out, n->name) && builder_add(out, '>');
        case kXmlEndTag: return builder_add(out, '>');
        case kXmlCommentNode: return builder_add_text(out, "-->");
        // With content, the "]" pairs with the " [ " from opening part 2.
        case kXmlDeclaration: return builder_add_text(out, has_content(n) ? "]>" : ">");
        case kXmlXmlDeclaration:
        case kXmlProcessing: return builder_add_text(out, "?>");
        case kXmlBracketSection: return builder_add_text(out, has_content(n) ? "]]>" : "]>");
        default: return 1;
    }
}

// A node's opening is written when it is pushed and its closing when its children run out, which
// gives document order. Termination relies on the tree having no cycle. On failure the text
// written so far stays in the builder.
int xml_write_node(XmlTextBuilder* out, XmlNodeRecord* root) {
    // Each entry: a node and the index of its next child to write.
    std::vector<std::pair<XmlNodeRecord*, int32_t>> stack;
    if (!write_opening(out, root)) return 0;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        // These are references into the vector, so the emplace_back below may invalidate them; the
        // index is advanced before it, and the loop then fetches them afresh.
        auto& [node, next] = stack.back();
        if (next < xml_list_count(node->children)) {
            XmlNodeRecord* child = xml_element_node(node->children->items[next++]);
            // The index has already moved on, so an empty slot is passed over once and cannot
            // stall the loop.
            if (child == nullptr) continue;
            if (!write_opening(out, child)) return 0;
            stack.emplace_back(child, 0);
            continue;
        }
        if (!xml_write_close(out, node)) return 0;
        stack.pop_back();
    }
    return 1;
}

}  // namespace qx::syslib
