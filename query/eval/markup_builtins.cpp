// The markup built-ins: xmlpath, which delivers the elements whose path of open
// elements matches a wildcard path, and locatewords, which finds words in order with
// HTML character entities read as the characters they stand for.
//
// xmlpath's walk:
// 1. The open elements form a path "/a/b" of at most kPathSize characters and
//    kMaxOpenElements elements; an element that would pass either limit ends the walk
//    with the result so far.
// 2. Inside a tag, text in single or double quotes neither ends the tag nor opens one.
// 3. "</name>" closes the innermost open element of that name and with it those opened
//    inside it (these are not delivered); a closing tag that names no open element is
//    ignored. "<name/>" opens and closes at once.
// 4. Names that do not start with a letter (comments, declarations) open nothing;
//    after an element named HTML (any case) the unary HTML tags open nothing either,
//    and names compare without case.
// 5. A closed element whose whole path matches is delivered once, from its "<" to its
//    closing ">", when it fits whole in what is left of the result.
#include <algorithm>
#include <cstring>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "common/text/char_classes.h"
#include "isam/words/html_text.h"
#include "query/eval/eval_internal.h"
#include "query/eval/text_operands.h"
#include "values/pattern_matching.h"

namespace qx {

namespace {

constexpr uint32_t kPathSize = 2048;
constexpr uint32_t kMaxOpenElements = 100;
constexpr uint8_t kWordClasses = kCharDigit | kCharUpper | kCharLower;

const char* const kUnaryTags[] = {"BR",    "LI",    "DT",    "DD",     "TR",      "TD",
                                  "TH",    "HR",    "IMG",   "COL",    "FRAME",   "INPUT",
                                  "TFOOT", "PARAM", "TBODY", "THEAD",  "OPTION",  "BASEFONT"};
const char* const kUnaryHeadTags[] = {"LINK", "BASE", "META", "AREA", "ISINDEX", "COLGROUP"};

uint8_t* fail(int16_t code) {
    calc_error = code;
    return nullptr;
}

bool same_span(const uint8_t* a, const uint8_t* b, uint32_t n, bool fold) {
    for (uint32_t i = 0; i < n; ++i)
        if ((fold ? sql_toupper(a[i]) : a[i]) != (fold ? sql_toupper(b[i]) : b[i])) return false;
    return true;
}

bool same_name(const uint8_t* a, uint32_t n, const char* b, bool fold) {
    return std::strlen(b) == n && same_span(a, reinterpret_cast<const uint8_t*>(b), n, fold);
}

struct OpenElement {
    uint32_t start;        // offset of its "<" in the text
    uint32_t path_length;  // the path up to and with its name
    uint32_t name_length;
};

struct XmlWalk {
    const uint8_t* text;
    uint32_t length;
    const uint8_t* pattern;
    uint32_t pattern_length;
    uint8_t escape;
    const uint8_t* table;
    TextResult* out;
    char* path;
    OpenElement* open;
    uint32_t depth = 0;
    bool html = false;
    bool in_head = false;

    const uint8_t* name_of(uint32_t i) const {
        const OpenElement& e = open[i];
        return reinterpret_cast<const uint8_t*>(path) + e.path_length - e.name_length;
    }
    bool is_unary(const uint8_t* name, uint32_t n) const {
        if (!html) return false;
        for (const char* tag : kUnaryTags)
            if (same_name(name, n, tag, true)) return true;
        if (in_head)
            for (const char* tag : kUnaryHeadTags)
                if (same_name(name, n, tag, true)) return true;
        return false;
    }
    bool matches(uint32_t path_length) const {
        const auto pl = static_cast<uint16_t>(pattern_length);
        const auto tl = static_cast<uint16_t>(path_length);
        const auto* p = reinterpret_cast<const char*>(pattern);
        return table != nullptr ? seq_like(pl, p, tl, path, table, escape) == 0
                                : strenwcmp(pl, p, tl, path, escape) == 0;
    }
    // Delivers element i (closed by the ">" at `end`) when its path matches.
    void close(uint32_t i, uint32_t end) {
        const OpenElement& e = open[i];
        const uint32_t size = end + 1 - e.start;
        if (matches(e.path_length) && size <= out->room()) out->append(text + e.start, size);
    }
    // False when the element would pass the limits of the path.
    bool push(uint32_t start, const uint8_t* name, uint32_t n) {
        const uint32_t base = depth > 0 ? open[depth - 1].path_length : 0;
        if (depth == kMaxOpenElements || base + 1 + n > kPathSize) return false;
        path[base] = '/';
        std::memcpy(path + base + 1, name, n);
        open[depth++] = {start, base + 1 + n, n};
        return true;
    }
    void update_modes() {
        in_head = false;
        for (uint32_t i = 0; i < depth; ++i) {
            const OpenElement& e = open[i];
            if (same_name(name_of(i), e.name_length, "HTML", true)) html = true;
            if (same_name(name_of(i), e.name_length, "HEAD", true)) in_head = true;
        }
    }
    // The offset of the ">" that ends the tag opened at `start`, or length for none.
    uint32_t tag_end(uint32_t start) const {
        uint8_t quote = 0;
        for (uint32_t j = start + 1; j < length; ++j) {
            const uint8_t c = text[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return j;
            }
        }
        return length;
    }
    // One tag from `start` to `end`; false ends the walk.
    bool tag(uint32_t start, uint32_t end) {
        const bool closing = start + 1 < end && text[start + 1] == '/';
        const uint32_t name_start = start + 1 + (closing ? 1 : 0);
        uint32_t name_end = name_start;
        while (name_end < end && text[name_end] != '/' && text[name_end] != '>' &&
               (ctype_sql[text[name_end]] & (kCharBlank | kCharSpaceControl)) == 0)
            ++name_end;
        const uint8_t* name = text + name_start;
        const uint32_t n = name_end - name_start;
        if (closing) {
            for (uint32_t i = depth; i > 0; --i) {
                const OpenElement& e = open[i - 1];
                if (e.name_length == n && same_span(name_of(i - 1), name, n, html)) {
                    close(i - 1, end);
                    depth = i - 1;
                    update_modes();
                    break;
                }
            }
            return true;
        }
        if (n == 0 || (ctype_sql[name[0]] & (kCharUpper | kCharLower)) == 0 || is_unary(name, n))
            return true;
        if (!push(start, name, n)) return false;
        if (text[end - 1] == '/') {
            close(depth - 1, end);
            --depth;
        }
        update_modes();
        return true;
    }
    void run() {
        for (uint32_t i = 0; i < length; ++i) {
            if (text[i] != '<') continue;
            const uint32_t end = tag_end(i);
            if (end == length || !tag(i, end)) return;
            i = end;
        }
    }
};

// One character of a text at i, an HTML entity read as its character (unless it
// stands for a blank); the characters it takes in *taken.
uint8_t character_at(const uint8_t* text, uint32_t length, uint32_t i, uint32_t* taken) {
    *taken = 1;
    if (text[i] != '&') return text[i];
    uint8_t c = 0;
    const uint32_t n = ParseHtmlEntities(text + i, length - i, &c);
    if (n == 0 || c == ' ') return text[i];
    *taken = n;
    return c;
}

bool is_separator(uint8_t c) {
    return (ctype_sql[c] & kWordClasses) == 0;
}

// The text matched from i against the sought text from j: one past the match, or -1.
// Characters are read through their entities on both sides.
int64_t match_words(const Text& text, uint32_t i, const Text& sought, uint32_t j,
                    int64_t distance, const uint8_t* table) {
    const int64_t most = std::max<int64_t>(distance, 1);
    uint32_t a = 0, b = 0;
    while (j < sought.count) {
        const uint8_t y = character_at(sought.bytes, sought.count, j, &b);
        if (is_separator(y)) {
            while (j < sought.count && is_separator(character_at(sought.bytes, sought.count, j, &b)))
                j += b;
            int64_t run = 0;
            while (i < text.count && is_separator(character_at(text.bytes, text.count, i, &a))) {
                i += a;
                ++run;
            }
            if (run == 0 || run > most) return -1;
            continue;
        }
        if (i >= text.count) return -1;
        const uint8_t x = character_at(text.bytes, text.count, i, &a);
        if (table != nullptr ? table[x] != table[y] : x != y) return -1;
        i += a;
        j += b;
    }
    return i;
}

}  // namespace

uint8_t* calc_xmlpath(OperatorNode* node, const OperandValue* v, uint8_t* indicator) {
    Text text, pattern, option;
    if (!text_of(v[0], &text) || !text_of(v[1], &pattern) || !text_of(v[2], &option) ||
        text.width != 1 || pattern.width != 1)
        return fail(kCalcNotImplemented);
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    TextResult out(result, node->header.type);
    auto* path = static_cast<char*>(sql_malloc(kPathSize));
    auto* open = static_cast<OpenElement*>(sql_malloc(kMaxOpenElements * sizeof(OpenElement)));
    if (path == nullptr || open == nullptr) {
        sql_free(path);
        sql_free(open);
        return fail(kIsamNoMemory);
    }
    XmlWalk walk{text.bytes, text.count, pattern.bytes, pattern.count,
                 option.count > 0 ? option.bytes[0] : uint8_t{0}, byte_table(node, v[0]), &out,
                 path, open};
    walk.run();
    sql_free(path);
    sql_free(open);
    return out.finish(indicator);
}

uint8_t* calc_locatewords(OperatorNode* node, const OperandValue* v, uint8_t* indicator) {
    Text text, sought;
    int64_t distance = 0;
    if (!text_of(v[0], &text) || !text_of(v[1], &sought) || text.width != 1 || sought.width != 1)
        return fail(kCalcNotImplemented);
    if (!integer_of(v[2], &distance)) return nullptr;
    uint32_t first = 0;
    uint32_t taken = 0;
    while (first < sought.count &&
           is_separator(character_at(sought.bytes, sought.count, first, &taken)))
        first += taken;
    const uint8_t* table = byte_table(node, v[0]);
    int64_t found = 0;
    if (first < sought.count)
        for (uint32_t i = 0; i < text.count && found == 0; ++i)
            if (match_words(text, i, sought, first, distance, table) >= 0) found = i + 1;
    return integer_result(node, found, indicator);
}

}  // namespace qx
