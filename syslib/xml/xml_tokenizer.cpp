/*
 * Splits XML into events, one character at a time, and collects the current tag name, attribute
 * name and attribute value. ProcessXMLChar handles characters that continue a run directly and
 * gives the rest to process_char, which decodes them, runs the state machine and updates the
 * names. An event can name the run just finished, the class of the characters left in pending, and
 * a markup boundary. The state says what may come next, while the context remembers which run is
 * open, so a run is reported as finished only when something after it begins or the markup ends.
 */
#include "syslib/xml/xml_tokenizer.h"

#include <cstring>
#include <initializer_list>

#include "common/text/find_string.h"
#include "values/unicode/charset_map.h"
#include "values/unicode/conversion_table.h"

namespace qx::syslib {

namespace {

// Machine states.
enum : int32_t {
    kStart = 0,
    kText = 1,
    kAfterLt = 2,
    kAfterBang = 3,
    kAfterBangDash = 4,
    kAfterBracket = 5,
    kKeyword = 6,
    kAfterKeyword = 7,
    kTagName = 8,
    kInMarkup = 9,
    kAttributeName = 10,
    kAfterAttributeName = 11,
    kAfterEquals = 12,
    kAfterQuote = 13,
    kValue = 14,
    kAfterValue = 15,
    // In the three pending states a closing character has been read but is held back until the
    // next character shows whether ">" follows.
    kPendingSlash = 16,
    kPendingQuestion = 17,
    kPendingBracket = 18,
    // run_state moves from text to one mark to two marks with ++s->state, so these three values
    // must stay consecutive, as must kCdataText to kCdataBrackets.
    kCommentText = 19,
    kCommentDash = 20,
    kCommentDashes = 21,
    kCommentMoreDashes = 22,
    kCdataText = 23,
    kCdataBracket = 24,
    kCdataBrackets = 25,
    kCdataMoreBrackets = 26,
};

bool is_space(UniChar c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_quote(UniChar c) {
    return c == '"' || c == '\'';
}

bool is_separator(UniChar c) {
    return (c >= '(' && c <= ',') || c == '/' || c == '?' || c == '[' || c == ']' || c == '|';
}

// Types are stored for the first kXmlNestingTypes levels. Deeper markup is counted but reads as 7,
// a type without a closing character of its own.
int innermost(const XmlParserState* s) {
    if (s->depth <= 0) return 0;
    return s->depth <= kXmlNestingTypes ? s->nesting[s->depth - 1] : 7;
}

// The closing "/", "?" or "]" of the innermost markup: its pending state, else 0.
int32_t closing_state(const XmlParserState* s, UniChar c) {
    // "/" can close type 1 only, as in "<a/>"; within "</a" it is an ordinary separator.
    const int type = innermost(s);
    if (c == '/' && type == 1) return kPendingSlash;
    if (c == '?' && type == 4) return kPendingQuestion;
    if (c == ']' && type == 6) return kPendingBracket;
    return 0;
}

// Maps the context to the run it leaves finished: 0 is text, 1 a tag name, 2 an attribute name, 3
// a value. Context 4 follows a nested markup, when no run is open and nothing is left to report.
int closing_action(int32_t context) {
    switch (context) {
        case 0: return kXmlText;
        case 1: return kXmlTagName;
        case 2:
        case 3: return kXmlAttribute;
        default: return 0;
    }
}

// When the array is full the last place is overwritten, so pending_count never passes kXmlPending.
void set_pending(XmlParserState* s, std::initializer_list<UniChar> chars) {
    s->pending_count = 0;
    for (UniChar c : chars) {
        if (s->pending_count < kXmlPending)
            s->pending[s->pending_count++] = c;
        else
            s->pending[kXmlPending - 1] = c;
    }
}

void add_pending(XmlParserState* s, UniChar c) {
    if (s->pending_count < kXmlPending)
        s->pending[s->pending_count++] = c;
    else
        s->pending[kXmlPending - 1] = c;
}

// The class sits above the low four bits, which stay 0 here: no run is reported as finished.
int emit(XmlParserState* s, int klass, std::initializer_list<UniChar> chars) {
    set_pending(s, chars);
    return klass << 4;
}

// The finished run is read from the old context first. With the order swapped, a tag name would be
// reported as finished at its own start.
int tag_name_start(XmlParserState* s, int32_t new_context) {
    const int code = (kXmlClassTagName << 4) | closing_action(s->context);
    s->context = new_context;
    return code;
}

// In <a b="c" d="e"> the "b" reports the tag name as finished, and the "d" reports the attribute b
// with its value.
int attribute_name_start(XmlParserState* s) {
    const int action = s->context == 1 ? kXmlTagName : s->context == 4 ? 0 : kXmlAttribute;
    s->context = 2;
    return (kXmlClassAttributeName << 4) | action;
}

// After an attribute name nothing is finished yet, since the value belongs to the same attribute.
// A value straight after another value does finish an attribute.
int value_start(XmlParserState* s) {
    const int action = s->context == 1 ? kXmlTagName : s->context == 3 ? kXmlAttribute : 0;
    s->context = 3;
    return (kXmlClassValue << 4) | action;
}

// The type goes above the class bits so that the finished run fits below. In context 4 the type
// stands alone in the low bits. In "<a <b>>" the first ">" gives 1 << 8 with kXmlTagName, the
// second just 1.
int boundary(XmlParserState* s, int type) {
    if (s->context == 4) return type;
    return (type << 8) | closing_action(s->context);
}

// Leaving the outermost markup returns to text; leaving a nested one goes on inside the enclosing
// markup.
void end_markup(XmlParserState* s) {
    if (s->depth > 0) --s->depth;
    if (s->depth == 0) {
        s->context = 0;
        s->state = kText;
    } else {
        s->context = 4;
        s->state = kInMarkup;
    }
}

int end_with_boundary(XmlParserState* s, int type) {
    const int code = boundary(s, type);
    end_markup(s);
    return code;
}

// "[" after "<![" and a keyword: a CDATA section or a bracket section.
int bracket_keyword(XmlParserState* s) {
    int code;
    // The match needs pending, so it is cleared only afterwards, and the boundary is taken before
    // the context changes below. Any other keyword becomes the start of a tag name, with its
    // characters still in pending.
    if (match_string(s, "![CDATA")) {
        s->state = kCdataText;
        code = boundary(s, 8);
        s->pending_count = 0;
    } else {
        s->state = kInMarkup;
        code = tag_name_start(s, 1);
    }
    s->context = 1;
    increment_nesting(s, '[');
    return code;
}

// "<" opens a nested markup, ">" ends the innermost one; -1 for any other character.
int nested_or_end(XmlParserState* s, UniChar c) {
    if (c == '<') {
        s->state = kAfterLt;
        s->pending_count = 0;
        return 0;
    }
    if (c == '>') {
        s->pending_count = 0;
        // The type is read before end_markup drops the level. It tells "<a>" (1) from "</a>" (2).
        return end_with_boundary(s, innermost(s));
    }
    return -1;
}

// What states 8 to 15 share before their own rules: the closing characters, "<" and
// ">". -1 when none applies.
int markup_common(XmlParserState* s, UniChar c) {
    // Must come before the callers' separator rule, because "/", "?" and "]" are separators too.
    if (const int32_t closing = closing_state(s, c)) {
        s->state = closing;
        s->pending_count = 0;
        return 0;
    }
    return nested_or_end(s, c);
}

// A quote starts a value.
int open_quote(XmlParserState* s, UniChar c) {
    s->state = kAfterQuote;
    s->quote = c;
    s->pending_count = 0;
    return 0;
}

int pending_closing(XmlParserState* s, UniChar c) {
    // Read before the state changes below, since the state is the only record of which character
    // was held.
    const UniChar held = s->state == kPendingSlash ? '/' : s->state == kPendingQuestion ? '?' : ']';
    if (c == '>') {
        s->pending_count = 0;
        // "/>" gives 3, so an empty element can be told from the 1 of a plain ">".
        return end_with_boundary(s, s->state == kPendingSlash ? 3 : s->state == kPendingQuestion ? 4 : 6);
    }
    if (c == '<') {
        s->state = kAfterLt;
        const int code = tag_name_start(s, 1);
        set_pending(s, {held});
        return code;
    }
    // Not a closing after all, so the held character is released. In "<a//>" the first "/" goes
    // out here, the second is held in its place, and ">" then ends the markup with type 3.
    const int code = tag_name_start(s, 2);
    if (is_space(c)) {
        s->state = kInMarkup;
    } else if (is_quote(c)) {
        s->state = kAfterQuote;
        s->quote = c;
    } else if (const int32_t closing = closing_state(s, c)) {
        s->state = closing;
    } else {
        s->state = is_separator(c) ? kInMarkup : kAttributeName;
        set_pending(s, {held, c});
        return code;
    }
    set_pending(s, {held});
    return code;
}

// Returns 0 when there is nothing to report; the characters that belong to a class event are left
// in pending.
int run_state(XmlParserState* s, UniChar c) {
    switch (s->state) {
        case kStart:
            s->depth = 0;
            // The first character is handled as text in the same call, so none is lost.
            s->state = kText;
            [[fallthrough]];
        case kText:
            if (c == '<') {
                s->state = kAfterLt;
                set_pending(s, {'<'});
                return 0;
            }
            return emit(s, kXmlClassText, {c});
        case kAfterLt:
            if (is_space(c)) {
                // Outside markup a "<" before white space is plain text, and both characters go
                // out together. Inside markup it opens a level of type 7.
                if (s->depth == 0) {
                    s->state = kText;
                    return emit(s, kXmlClassText, {'<', c});
                }
                s->state = kInMarkup;
                s->pending_count = 0;
                const int code = tag_name_start(s, 1);
                increment_nesting(s, c);
                return code;
            }
            if (c == '!') {
                s->state = kAfterBang;
                set_pending(s, {'<', '!'});
                return 0;
            }
            {
                s->state = kTagName;
                const int code = tag_name_start(s, 1);
                // The first character belongs to the name and also picks the nesting type, so
                // names arrive as "?xml" or "/a".
                set_pending(s, {c});
                increment_nesting(s, c);
                return code;
            }
        case kAfterBang:
            if (c == '-') {
                s->state = kAfterBangDash;
                set_pending(s, {'<', '!', '-'});
                return 0;
            }
            if (c == '[') {
                s->state = kAfterBracket;
                set_pending(s, {'<', '!', '['});
                return 0;
            }
            {
                s->state = kTagName;
                const int code = tag_name_start(s, 1);
                // The "!" held back so far joins the name, as in "!DOCTYPE".
                set_pending(s, {'!', c});
                increment_nesting(s, '!');
                return code;
            }
        case kAfterBangDash:
            if (c == '-') {
                s->state = kCommentText;
                s->pending_count = 0;
                const int code = boundary(s, 9);
                increment_nesting(s, '-');
                return code;
            }
            // A single dash opens no comment. No level was counted yet, so the four characters
            // simply go back out as text.
            s->state = kText;
            return emit(s, kXmlClassText, {'<', '!', '-', c});
        case kAfterBracket:
            // White space before the keyword is skipped. A second "[" without a keyword opens a
            // bracket section named "![".
            if (is_space(c)) return 0;
            if (c == '[') {
                s->state = kInMarkup;
                const int code = tag_name_start(s, 1);
                set_pending(s, {'!', '['});
                increment_nesting(s, '[');
                return code;
            }
            s->state = kKeyword;
            set_pending(s, {'!', '[', c});
            return 0;
        case kKeyword:
            if (is_space(c)) {
                s->state = kAfterKeyword;
                return 0;
            }
            if (c == '[') return bracket_keyword(s);
            // Collected without an event, because only the "[" tells whether this is CDATA or a
            // tag name.
            add_pending(s, c);
            return 0;
        case kAfterKeyword:
            if (c == '[') return bracket_keyword(s);
            // Anything between the keyword and its "[" is dropped.
            return 0;
        case kTagName:
            if (is_space(c)) {
                s->state = kInMarkup;
                s->pending_count = 0;
                return 0;
            }
            if (is_quote(c)) return open_quote(s, c);
            if (const int code = markup_common(s, c); code >= 0) return code;
            // A separator is a name of its own. Going to kInMarkup and not kAttributeName makes
            // the next letter start another, so "(a|b)" gives five names.
            if (is_separator(c)) {
                s->state = kInMarkup;
                const int code = attribute_name_start(s);
                set_pending(s, {c});
                return code;
            }
            return emit(s, kXmlClassTagName, {c});
        case kInMarkup:
        case kAttributeName:
        case kAfterAttributeName:
        case kAfterEquals:
        case kAfterValue: {
            const int32_t here = s->state;
            if (is_quote(c)) return open_quote(s, c);
            if (is_space(c)) {
                s->pending_count = 0;
                // After a name and white space an "=" still belongs to that name, and after "="
                // the state stays as it is, so b = "c" reads like b="c".
                if (here == kAttributeName)
                    s->state = kAfterAttributeName;
                else if (here == kAfterValue)
                    s->state = kInMarkup;
                return 0;
            }
            if (const int code = markup_common(s, c); code >= 0) return code;
            // In other states "=" has no name to belong to and is treated like the start of a
            // name.
            if (c == '=' && (here == kAttributeName || here == kAfterAttributeName)) {
                s->state = kAfterEquals;
                s->pending_count = 0;
                return 0;
            }
            if (is_separator(c)) {
                s->state = kInMarkup;
                const int code = attribute_name_start(s);
                set_pending(s, {c});
                return code;
            }
            if (here == kAttributeName) return emit(s, kXmlClassAttributeName, {c});
            if (here == kAfterEquals) {
                s->state = kValue;
                // A quote of 0 marks an unquoted value, which ends at white space, a quote, "<" or
                // ">".
                s->quote = 0;
                const int code = value_start(s);
                set_pending(s, {c});
                return code;
            }
            s->state = kAttributeName;
            const int code = attribute_name_start(s);
            set_pending(s, {c});
            return code;
        }
        case kAfterQuote:
            // An empty value still sends its class with nothing in pending. append_name then ends
            // attribute_value at length 0, where the text of an earlier attribute would otherwise
            // remain.
            if (c == s->quote) {
                s->state = kAfterValue;
                s->pending_count = 0;
                return value_start(s);
            }
            {
                s->state = kValue;
                const int code = value_start(s);
                set_pending(s, {c});
                return code;
            }
        case kValue:
            if (s->quote != 0) {
                if (c == s->quote) {
                    s->state = kAfterValue;
                    s->pending_count = 0;
                    return 0;
                }
                return emit(s, kXmlClassValue, {c});
            }
            if (is_space(c)) {
                s->state = kInMarkup;
                s->pending_count = 0;
                return 0;
            }
            if (is_quote(c)) return open_quote(s, c);
            // Uses nested_or_end and not markup_common, so that a "/" after the first character
            // stays in an unquoted value: <a b=x/y> gives x/y.
            if (const int code = nested_or_end(s, c); code >= 0) return code;
            return emit(s, kXmlClassValue, {c});
        case kPendingSlash:
        case kPendingQuestion:
        case kPendingBracket:
            return pending_closing(s, c);
        case kCommentText:
        case kCdataText: {
            const UniChar mark = s->state == kCommentText ? '-' : ']';
            const int klass = s->state == kCommentText ? kXmlClassComment : kXmlClassCdata;
            if (c == mark) {
                ++s->state;
                set_pending(s, {mark});
                return 0;
            }
            return emit(s, klass, {c});
        }
        case kCommentDash:
        case kCdataBracket: {
            const bool comment = s->state == kCommentDash;
            const UniChar mark = comment ? '-' : ']';
            if (c == mark) {
                ++s->state;
                set_pending(s, {mark, mark});
                return 0;
            }
            s->state = comment ? kCommentText : kCdataText;
            // The single mark was content, so it goes out ahead of the character that followed it.
            return emit(s, comment ? kXmlClassComment : kXmlClassCdata, {mark, c});
        }
        case kCommentDashes:
        case kCommentMoreDashes:
        case kCdataBrackets:
        case kCdataMoreBrackets: {
            const bool comment = s->state == kCommentDashes || s->state == kCommentMoreDashes;
            const UniChar mark = comment ? '-' : ']';
            const int klass = comment ? kXmlClassComment : kXmlClassCdata;
            if (c == '>') {
                s->pending_count = 0;
                // The opening was already reported by a boundary event, so the end has its own
                // code without a type.
                end_markup(s);
                return comment ? kXmlComment : kXmlCdata;
            }
            if (c == mark) {
                // A third mark pushes the oldest one out as content while two stay held: "a"
                // followed by "--->" gives the comment text "a-".
                s->state = comment ? kCommentMoreDashes : kCdataMoreBrackets;
                return emit(s, klass, {mark});
            }
            s->state = comment ? kCommentText : kCdataText;
            return emit(s, klass, {mark, mark, c});
        }
        default:
            // An unknown state goes on as text.
            s->state = kText;
            return emit(s, kXmlClassText, {c});
    }
}

// The runs that make up most of a document: text, and the characters of a quoted value,
// a name, a comment or a CDATA section. The class of the character when it continues
// one (the state stays), else 0.
inline int run_class(const XmlParserState* s, UniChar c) {
    // A class returned here must match what run_state would report for the same character, with
    // the state unchanged, because both callers skip run_state then.
    switch (s->state) {
        case kText: return c != '<' ? kXmlClassText : 0;
        case kValue: return s->quote != 0 && c != s->quote ? kXmlClassValue : 0;
        case kCommentText: return c != '-' ? kXmlClassComment : 0;
        case kCdataText: return c != ']' ? kXmlClassCdata : 0;
        case kTagName:
        case kAttributeName:
            // The cut at "?" covers white space, quotes, "=", "<", ">" and the lower separators.
            // Digits, "-" and "." fall out too, but run_state gives them the same event, so 0 only
            // means the longer way.
            if (c <= '?' || c == '[' || c == ']' || c == '|') return 0;
            return s->state == kTagName ? kXmlClassTagName : kXmlClassAttributeName;
        default: return 0;
    }
}

void append_name(XmlNameBuffer* buffer, const XmlParserState* s) {
    for (int i = 0; i < s->pending_count; ++i) {
        // One place stays free for the final 0, so a longer name is cut without an error.
        if (buffer->length >= kXmlNameBuffer - 1) break;
        const UniChar c = s->pending[i];
        // Names are kept in single bytes, so a character above 255 becomes "?".
        buffer->text[buffer->length++] = c > 255 ? '?' : static_cast<char>(c);
    }
    buffer->text[buffer->length] = 0;
}

void reset_name(XmlNameBuffer* buffer) {
    // Only the length goes back; the text stays until the next append. process_char relies on this
    // when it compares a name just after resetting it.
    buffer->length = 0;
}

// The "encoding" of the XML declaration: the decoding mode, and the set's table.
int switch_encoding(XmlTokenizer* t) {
    std::memcpy(t->encoding_name, t->attribute_value.text, kXmlNameBuffer);
    t->encoding_name[kXmlEncodingName - 1] = 0;
    const char* name = t->encoding_name;
    // The text may stand anywhere in the name. Mode 1 makes charset_transformer assemble UTF-8
    // sequences from the following bytes.
    if (FindString(name, "utf-8") != nullptr) {
        t->encoding_mode = 1;
        return 0;
    }
    if (FindString(name, "ucs-2") != nullptr || FindString(name, "ucs-4") != nullptr ||
        FindString(name, "unicode") != nullptr) {
        // Mode 0 passes characters on as they come.
        t->encoding_mode = 0;
        return 0;
    }
    // Set before the table is known. If opening the set fails, the table is null and
    // charset_transformer leaves the bytes unchanged.
    t->encoding_mode = 2;
    // A table from an earlier declaration goes first, or its pointer would be overwritten below.
    if (t->table != nullptr) {
        ReleaseConversionTable(t->table);
        t->table = nullptr;
    }
    CharsetMap* map = nullptr;
    if (Uni_Open_Charset(name, &map) != 0 || map == nullptr) {
        t->error_code = Uni_Error(t->error_item, sizeof t->error_item);
        return kXmlCharsetFailed;
    }
    int16_t error = 0;
    char item[kXmlNameBuffer] = {};
    t->table = GetToUniConvTable(map, &error, item, sizeof item);
    Uni_Close_Charset(map);
    return t->table != nullptr ? 0 : kXmlCharsetFailed;
}

}  // namespace

// The character after "<" picks the type. 3 is not among them, since "/>" shows only at the end of
// the markup.
void increment_nesting(XmlParserState* s, UniChar c) {
    uint8_t type = 1;
    if (c == '/')
        type = 2;
    else if (c == '?')
        type = 4;
    else if (c == '!')
        type = 5;
    else if (c == '[')
        type = 6;
    else if (c == '-' || is_space(c))
        type = 7;
    if (s->depth >= 0 && s->depth < kXmlNestingTypes) s->nesting[s->depth] = type;
    // Counts on past the stored types, so that the closing characters of deep markup still match
    // their levels.
    ++s->depth;
}

int match_string(const XmlParserState* s, const char* text) {
    const size_t n = std::strlen(text);
    // The whole of pending has to match; a keyword that only begins with the text does not.
    if (static_cast<size_t>(s->pending_count) != n) return 0;
    for (size_t i = 0; i < n; ++i)
        if (s->pending[i] != static_cast<uint8_t>(text[i])) return 0;
    return 1;
}

// Parses one decoded character without collecting names. The characters of an event must be read
// from pending before the next call replaces them.
int xml_parser(XmlParserState* s, UniChar c) {
    if (const int klass = run_class(s, c); klass != 0) {
        s->pending[0] = c;
        s->pending_count = 1;
        return klass << 4;
    }
    return run_state(s, c);
}

UniChar charset_transformer(XmlTokenizer* t, UniChar c) {
    if (c < 0x80 || c > 0xFF) return c;
    // A named set is read one byte at a time through its table.
    if (t->encoding_mode == 2) return t->table != nullptr ? ConvertToUni(t->table, static_cast<uint8_t>(c)) : c;
    if (t->encoding_mode != 1) return c;
    const uint8_t byte = static_cast<uint8_t>(c);
    if ((byte & 0xC0) != 0x80) {
        // A lead byte starts afresh and drops an unfinished sequence. Its value gives the length:
        // 0xC3 expects 2 bytes, 0xE2 expects 3.
        t->sequence_count = 0;
        t->sequence_expected = byte >= 0xFC ? 6 : byte >= 0xF8 ? 5 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    } else if (t->sequence_count == 0) {
        return '?';  // a continuation byte without its lead byte
    }
    t->sequence[t->sequence_count++] = byte;
    // 0 stands for "no character yet"; process_char then leaves the parser alone.
    if (t->sequence_count < t->sequence_expected) return 0;
    const uint8_t* b = t->sequence;
    const int32_t n = t->sequence_count;
    t->sequence_count = 0;
    if (n == 2) {
        // For 0xC3 0xA9 this is (3 << 6) | 0x29, which is 0xE9. A result below 0x80 did not need
        // two bytes and becomes "?".
        const UniChar cp = static_cast<UniChar>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
        return cp < 0x80 ? '?' : cp;
    }
    if (n == 3) {
        // For 0xE2 0x82 0xAC this is 0x2000 | 0x80 | 0x2C, which is 0x20AC. Values that fit in two
        // bytes and surrogates become "?".
        const UniChar cp = static_cast<UniChar>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? '?' : cp;
    }
    // Sequences of four to six bytes yield a single "?" for the whole sequence.
    return '?';
}

// Passes characters on unchanged, so "&lt;" reaches the parser as four characters. Characters
// below 0x80 do not come through here, so translating them would also mean changing process_char
// and ProcessXMLChar.
UniChar entity_translator(UniChar c) {
    return c;
}

// Clears the three names only; parser state, encoding mode and table are left alone.
void capture_initializer(XmlTokenizer* t) {
    t->tag_name = XmlNameBuffer{};
    t->attribute_name = XmlNameBuffer{};
    t->attribute_value = XmlNameBuffer{};
}

namespace {

// Every character that does not continue a run of 7-bit characters.
[[gnu::noinline]] int process_char(XmlTokenizer* t, UniChar character) {
    const UniChar c = character < 0x80 ? character : entity_translator(charset_transformer(t, character));
    // Covers a NUL and an unfinished UTF-8 sequence: the parser does not see either.
    if (c == 0) {
        t->last_event = 0;
        return 0;
    }
    // A 7-bit character passes the decoding unchanged, and reaches here only when it
    // continues no run.
    int event = character < 0x80 ? run_state(&t->parser, c) : xml_parser(&t->parser, c);
    // The finished run is dealt with before the class, as one event can do both. Appending first
    // would lose the first character of the new name in the reset.
    const int action = xml_action(event);
    if (action == kXmlTagName) {
        reset_name(&t->tag_name);
        // The name "?xml" is known to be complete once its first attribute starts, so the flag is
        // set in time for "encoding".
        t->in_declaration = std::strcmp(t->tag_name.text, "?xml") == 0 ? 1 : 0;
    } else if (action == kXmlAttribute) {
        reset_name(&t->attribute_name);
        reset_name(&t->attribute_value);
        // Reached when the next attribute starts or the markup ends. With encoding="utf-8"?> the
        // switch happens at ">", so the characters after the declaration are decoded in the new
        // mode. A failure is added to the event, not put in its place.
        if (t->in_declaration && std::strcmp(t->attribute_name.text, "encoding") == 0)
            event |= switch_encoding(t);
    }
    switch (xml_class(event)) {
        case kXmlClassTagName: append_name(&t->tag_name, &t->parser); break;
        case kXmlClassAttributeName: append_name(&t->attribute_name, &t->parser); break;
        case kXmlClassValue: append_name(&t->attribute_value, &t->parser); break;
        default: break;
    }
    t->last_event = event;
    return event;
}

}  // namespace

int ProcessXMLChar(XmlTokenizer* t, UniChar character) {
    // A 7-bit character passes the decoding unchanged; within a run it is its own event.
    if (character != 0 && character < 0x80) {
        if (const int klass = run_class(&t->parser, character); klass != 0) {
            t->parser.pending[0] = character;
            t->parser.pending_count = 1;
            // Has to leave the same names, pending and last_event as process_char would. Text,
            // comment and CDATA characters have no name buffer and are found in pending only.
            XmlNameBuffer* name = klass == kXmlClassTagName         ? &t->tag_name
                                  : klass == kXmlClassAttributeName ? &t->attribute_name
                                  : klass == kXmlClassValue         ? &t->attribute_value
                                                                    : nullptr;
            if (name != nullptr) {
                // Past the limit the character is still reported but no longer stored.
                if (name->length < kXmlNameBuffer - 1) name->text[name->length++] = static_cast<char>(character);
                name->text[name->length] = 0;
            }
            t->last_event = klass << 4;
            return klass << 4;
        }
    }
    return process_char(t, character);
}

// Clearing the pointer makes a second call do nothing. If mode 2 is still set, later bytes pass
// undecoded.
void ProcessXMLDone(XmlTokenizer* t) {
    if (t->table != nullptr) ReleaseConversionTable(t->table);
    t->table = nullptr;
}

}  // namespace qx::syslib
