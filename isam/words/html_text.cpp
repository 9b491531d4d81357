// HTML copies of texts and the named entities (html_text.h).
#include "isam/words/html_text.h"

#include <cstring>

#include "common/text/char_classes.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

struct HtmlEntity {
    const char* name;
    uint16_t code_point;
};

// Must stay in byte order of the names, capitals before small letters and a prefix before longer
// names, or the binary search in find_entity misses entries.
constexpr HtmlEntity kEntities[] = {
#define QX_HTML_ENTITY(name, code_point) {name, code_point},
#include "isam/words/html_entities.inc"
#undef QX_HTML_ENTITY
};
// kHtmlEntities bounds both the binary search and Translations::characters, so it must match the
// included list.
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == kHtmlEntities);

// The translations of the entities and the character set they were made for.
struct Translations {
    bool made = false;
    const CharsetMap* map = nullptr;
    // Checked besides the address, as a different map may come to lie where the old one was.
    char map_name[32] = {};
    uint8_t characters[kHtmlEntities] = {};
};
Translations translations;

bool is_letter(uint8_t c) {
    return (ctype_sql[c] & (kCharUpper | kCharLower)) != 0;
}
bool is_letter_or_digit(uint8_t c) {
    return (ctype_sql[c] & (kCharUpper | kCharLower | kCharDigit)) != 0;
}

// The code point in the server's character set; a blank without a single byte.
uint8_t translate(uint32_t code_point) {
    // The conversion takes one 16-bit unit, so code points above 0xFFFF become a blank, as does 0.
    if (code_point == 0 || code_point > 0xFFFF || cc.charset == nullptr) return ' ';
    const uint16_t unit = static_cast<uint16_t>(code_point);
    uint8_t bytes[8];
    uint32_t count = sizeof(bytes);
    const UniRequest request{cc.charset, kUniNoEscapes | kUniNoExceptions | kUniSingle};
    // Anything but exactly one byte gives a blank, so a reference fills one place in the copy.
    if (Uni_2_Charset(&unit, 1, bytes, &count, &request) != 0 || count != 1) return ' ';
    return bytes[0];
}

// The index of the named entity; -1 when none (binary search in byte order).
int find_entity(const uint8_t* name, uint32_t length) {
    int low = 0;
    int high = kHtmlEntities - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const char* candidate = kEntities[mid].name;
        const size_t n = std::strlen(candidate);
        int c = std::memcmp(candidate, name, n < length ? n : length);
        // Both agree over the shorter length, and the shorter one sorts first: candidate "sub"
        // against the name "sube" gives -1, and the search goes on above it.
        if (c == 0) c = n < length ? -1 : (n > length ? 1 : 0);
        if (c == 0) return mid;
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return -1;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A numeric reference's body ("#123", "#x7A"): its code point, or -1.
int64_t numeric_reference(const uint8_t* body, uint32_t length) {
    // body[0] is the "#" the caller has tested. "#x7A" is read from index 2 and gives 7 * 16 + 10
    // = 122; "#x" has no digits left and gives -1.
    const bool hex = length > 1 && (body[1] == 'x' || body[1] == 'X');
    const uint32_t from = hex ? 2 : 1;
    if (from >= length) return -1;
    int64_t value = 0;
    for (uint32_t i = from; i < length; ++i) {
        const int digit = hex ? hex_value(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
        if (digit < 0) return -1;
        value = value * (hex ? 16 : 10) + digit;
        // Testing after each digit keeps the value from overflowing, however many digits follow.
        if (value > 0x10FFFF) return -1;
    }
    return value;
}

// A short tag at text[0] == '<': the characters it takes, 0 when it is none.
uint32_t short_tag(const uint8_t* text, uint32_t left) {
    // "<p>" returns 3 and "</h1>" returns 5; "<div>" returns 0, because its third letter stands
    // where ">" is needed.
    uint32_t at = 1;
    if (at < left && text[at] == '/') ++at;
    if (at >= left || !is_letter(text[at])) return 0;
    ++at;
    if (at < left && is_letter_or_digit(text[at])) ++at;
    return at < left && text[at] == '>' ? at + 1 : 0;
}

}  // namespace

void InitTokenList() {
    const CharsetMap* map = cc.charset;
    // A null map is a state of its own: its table is made once, filled with blanks, and replaced
    // when a map is set.
    if (translations.made && translations.map == map &&
        (map == nullptr || std::strncmp(translations.map_name, map->name, sizeof(translations.map_name)) == 0)) {
        return;
    }
    for (int i = 0; i < kHtmlEntities; ++i) translations.characters[i] = translate(kEntities[i].code_point);
    translations.map = map;
    if (map != nullptr) std::memcpy(translations.map_name, map->name, sizeof(translations.map_name));
    translations.made = true;
}

bool is_html_entity(const uint8_t* name, uint32_t length) {
    return length > 0 && length <= kMaxEntityName && find_entity(name, length) >= 0;
}

uint32_t ParseHtmlEntities(const uint8_t* text, uint32_t left, uint8_t* character) {
    // The body between "&" and ";": 2 to 8 characters.
    uint32_t end = 0;
    // The first ";" decides. At index 3, as in "&lt;", it leaves a body of 2; the last index
    // looked at is 9, for a body of 8.
    for (uint32_t i = 1; i < left && i <= kMaxEntityName + 1; ++i) {
        if (text[i] == ';') {
            end = i;
            break;
        }
    }
    if (end < 3) return 0;
    const uint8_t* body = text + 1;
    const uint32_t length = end - 1;
    // A malformed number or an unknown name still takes the whole reference and leaves a blank:
    // "&foo;" returns 6.
    if (body[0] == '#') {
        const int64_t code_point = numeric_reference(body, length);
        *character = code_point < 0 ? ' ' : translate(static_cast<uint32_t>(code_point));
    } else {
        const int found = find_entity(body, length);
        if (found >= 0) InitTokenList();  // the table of the character set now in use
        *character = found < 0 ? ' ' : translations.characters[found];
    }
    return end + 1;
}

// The copy needs room for `length` bytes: each step writes one byte and takes at least one. What
// is written is not looked at again, so where "&lt;" translates to "<", the text "&lt;p>" becomes
// "<p>" and that tag stays.
uint32_t TranslateHtml(const uint8_t* text, uint32_t length, uint8_t* copy) {
    InitTokenList();
    uint32_t out = 0;
    for (uint32_t i = 0; i < length;) {
        const uint8_t c = text[i];
        const uint32_t left = length - i;
        if (c == '&' && left >= 3) {
            uint8_t character = ' ';
            const uint32_t taken = ParseHtmlEntities(text + i, left, &character);
            if (taken > 0) {
                copy[out++] = character;
                i += taken;
                continue;
            }
        } else if (c == '<' && left >= 3) {
            const uint32_t taken = short_tag(text + i, left);
            if (taken > 0) {
                copy[out++] = ' ';
                i += taken;
                continue;
            }
        }
        copy[out++] = c;
        ++i;
    }
    return out;
}

}  // namespace qx
