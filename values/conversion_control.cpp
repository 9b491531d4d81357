// The conversion control record: defaults, the setters of names and pictures, the
// character-set slot and the release operations.
#include "values/conversion_control.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "values/unicode/charset_map.h"
#include "values/date_picture.h"

namespace qx {

// Zero-initialised: pointers and blob callbacks start null, and the justifications and year base
// stay 0 until set_conversion_control_dflts runs.
ConversionControl cc{};

// The character set and collation pointers are overwritten, not closed. A record that holds an
// open character set must go through free_cc_charset first.
void set_conversion_control_dflts(ConversionControl* r) {
    r->general_flag = 1;
    r->number_justification = 0;
    r->date_justification = 1;
    r->text_justification = 1;
    r->pad_character = ' ';
    r->year_base = 1900;
    r->time_uses_ampm = 0;
    r->datetime_uses_ampm = 0;
    r->datetime_layout_mode = 0;
    r->charset = nullptr;
    r->collation = nullptr;
}

namespace {

// The count stops at the first NUL or at the given length, so a length that includes the
// terminator is harmless.
uint32_t text_length(uint32_t length, const char* text) {
    return static_cast<uint32_t>(strnlen(text, length));
}

// Splits `text` at single '+' signs into exactly `count` non-empty names. Checks first,
// so a refused text is left as it was.
bool split_names(char* text, uint32_t length, int count, char** names, uint16_t* longest) {
    const uint32_t n = text_length(length, text);
    int found = 1;
    uint32_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // name. "a+b" closes names at 1 and 3 and finds two; "a++b", "a+" and an empty text each meet
    // an empty name and are refused.
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n && text[i] != '+') continue;
        if (i == start) return false;  // empty name
        if (i < n) ++found;
        start = i + 1;
    }
    if (found != count) return false;
    text[n] = '\0';  // the last name ends at the given length
    uint16_t max = 0;
    char* p = text;
    for (int k = 0; k < count; ++k) {
        // The names are pointers into the text, not copies. The first one equals the start of the
        // buffer, which is why releasing element 0 releases them all.
        names[k] = p;
        char* plus = std::strchr(p, '+');
        if (plus != nullptr && plus < text + n) *plus = '\0';
        const size_t len = std::strlen(p);
        if (len > max) max = static_cast<uint16_t>(len);
        p += len + 1;
    }
    *longest = max;
    return true;
}

// The slot takes over the pointer itself and the old picture is not released here, so the matching
// free operation has to run before a picture is replaced.
void set_picture(char* text, char** slot, PictureLayout* layout, int mode, bool day_names) {
    *slot = text;
    picture_layout(text, layout, mode, day_names);
}

// Zero-fraction fill and pad characters: '0' or '9' give '0', a blank a blank, '*'
// itself, '_' none. -1 for any other character.
int fill_char(char c) {
    switch (c) {
        case '0':
        case '9':
            return '0';
        case ' ':
            return ' ';
        case '*':
            return '*';
        case '_':
            return 0;
        default:
            return -1;
    }
}

// These characters can start the number or close the parentheses. They also stop a quoted
// currency, which money_currency then refuses because the closing quote is not next.
bool ends_currency(char c) {
    return c == '\0' || c == '(' || c == ')' || c == '-' || c == '9' || c == '[';
}

}  // namespace

int date_set_format(ConversionControl* r, uint32_t, char* text) {
    // The layout depends on whether day names are present at this moment. Setting or freeing them
    // later does not recompute it, so install day names before the picture.
    set_picture(text, &r->date_picture, &r->date_layout, kPictureDate, r->day_names[0] != nullptr);
    return 1;
}

int date_set_month(ConversionControl* r, uint32_t length, char* text) {
    char* names[12];
    uint16_t longest = 0;
    // Splitting into a local array keeps the record's current names intact when the text is
    // refused.
    if (!split_names(text, length, 12, names, &longest)) return 0;
    std::memcpy(r->month_names, names, sizeof names);
    r->longest_month_name = longest;
    return 1;
}

int date_set_day(ConversionControl* r, uint32_t length, char* text) {
    char* names[7];
    uint16_t longest = 0;
    if (!split_names(text, length, 7, names, &longest)) return 0;
    std::memcpy(r->day_names, names, sizeof names);
    r->longest_day_name = longest;
    return 1;
}

int time_set_format(ConversionControl* r, uint32_t, char* text) {
    set_picture(text, &r->time_picture, &r->time_layout, kPictureTime, r->day_names[0] != nullptr);
    r->time_uses_ampm = r->time_layout.ampm_names > 0;
    return 1;
}

int time_set_ampm(ConversionControl* r, uint32_t length, char* text) {
    char* names[2];
    uint16_t longest = 0;
    if (!split_names(text, length, 2, names, &longest)) return 0;
    r->am_designator = names[0];
    r->pm_designator = names[1];
    r->longest_designator = longest;
    return 1;
}

int datetime_set_format(ConversionControl* r, uint32_t, char* text) {
    // The mode is read from datetime_layout_mode now, so that field must be set before the
    // picture.
    set_picture(text, &r->datetime_picture, &r->datetime_layout,
                datetime_mode(r->datetime_layout_mode), r->day_names[0] != nullptr);
    r->datetime_uses_ampm = r->datetime_layout.ampm_names > 0;
    return 1;
}

uint32_t internal_dec_set_format(NumberFormat* f, uint32_t length, const char* text) {
    const uint32_t n = text_length(length, text);
    uint32_t i = 0;
    // Reading past the end yields NUL, so a text that is too short fails the next comparison
    // instead of running beyond its length.
    auto at = [&](uint32_t p) { return p < n ? text[p] : '\0'; };
    std::memset(f, 0, sizeof *f);
    const bool suppress = at(i) == '[';
    if (suppress) ++i;
    f->flags = suppress ? 0 : kUnitsDigitAlways;
    if (at(i++) != '9') return 0;
    if (at(i) == '\0') return 0;
    // The separator is optional: "9,999.99" stores ',' while "9999.99" leaves it 0. Exactly three
    // more nines must follow in both.
    if (at(i) != '9') f->separator = at(i++);
    for (int k = 0; k < 3; ++k)
        if (at(i++) != '9') return 0;
    if (suppress && at(i++) != ']') return 0;
    // A bracket around the fraction leaves kPointAlways clear. "[9,999][.99]" uses both brackets
    // and returns 12; "9,999.99" uses neither and returns 8 with both flags set.
    const bool bracket = at(i) == '[';
    if (bracket)
        ++i;
    else
        f->flags |= kPointAlways;
    if (at(i) == '\0') return 0;
    f->point = at(i++);
    const int fill = fill_char(at(i++));
    if (fill < 0) return 0;
    f->fill = static_cast<char>(fill);
    if (at(i) == '\0') return bracket ? 0 : i;
    const int pad = fill_char(at(i));
    // A character that is no pad character stays unread, for the caller to take as a parenthesis
    // or currency. A blank does count as pad, so in "9,999.9 EUR" it belongs to the number.
    if (pad >= 0) {
        f->pad = static_cast<char>(pad);
        ++i;
    }
    if (bracket && at(i++) != ']') return 0;
    return i;
}

int32_t money_currency(char* currency, uint32_t length, const char* text) {
    const uint32_t n = text_length(length, text);
    auto at = [&](uint32_t p) { return p < n ? text[p] : '\0'; };
    uint32_t i = 0;
    const char quote = (at(0) == '"' || at(0) == '\'') ? at(0) : '\0';
    if (quote != '\0') ++i;
    char out[7] = {};
    uint32_t k = 0;
    while (!ends_currency(at(i)) && !(quote != '\0' && at(i) == quote)) {
        // Six characters at most, leaving the seventh byte of the currency as its terminator.
        if (k == 6) return -1;
        out[k++] = at(i++);
    }
    if (quote != '\0') {
        if (at(i) != quote) return -1;
        ++i;
    }
    // The destination is written only once the text is accepted. The return value includes the
    // quotes: "USD" in quotes reads 5 characters.
    std::memcpy(currency, out, sizeof out);
    return static_cast<int32_t>(i);
}

int dec_set_format(ConversionControl* r, uint32_t length, char* text) {
    const uint32_t used = internal_dec_set_format(&r->decimal_format, length, text);
    // The whole text must be consumed: "9,999.99x" uses 8 of 9 characters and is refused.
    if (used == 0 || used != text_length(length, text)) return 0;
    // The parsed format keeps no pointer into the text, so it can be released here, unlike the
    // date and time pictures.
    sql_free(text);
    return 1;
}

int money_set_format(ConversionControl* r, uint32_t length, char* text) {
    const uint32_t n = text_length(length, text);
    auto at = [&](uint32_t p) { return p < n ? text[p] : '\0'; };
    uint32_t i = 0;
    uint8_t flags = 0;
    const bool parens = at(0) == '(';
    if (parens)
        ++i;
    else
        flags |= kMinusSign;
    std::memset(r->currency, 0, sizeof r->currency);
    // A number picture may also open with its zero-suppression bracket.
    const bool first = !(at(i) == '-' || at(i) == '9' || at(i) == '[');
    if (first) {
        flags |= kCurrencyFirst;
        const int32_t k = money_currency(r->currency, n - i, text + i);
        if (k < 0) return 0;
        i += static_cast<uint32_t>(k);
        if (at(i) == '(') {
            if (!parens) return 0;
            ++i;
        } else {
            flags |= kParenthesesOuter;
        }
    }
    // The minus is optional and adds nothing to the flags, since the missing opening parenthesis
    // already set kMinusSign. It cannot be combined with parentheses.
    if (at(i) == '-') {
        if (parens) return 0;
        ++i;
    }
    const uint32_t used = internal_dec_set_format(&r->money_format, n - i, text + i);
    if (used == 0) return 0;
    i += used;
    if (first) {
        if (parens && at(i++) != ')') return 0;
    } else {
        // With the currency last, the place of the closing parenthesis decides: "(9,999.99)EUR"
        // closes before the currency and leaves kParenthesesOuter clear, while "(9,999.99EUR)"
        // sets it and must close after the currency.
        if (at(i) == ')') {
            if (!parens) return 0;
            ++i;
        } else {
            flags |= kParenthesesOuter;
        }
        const int32_t k = money_currency(r->currency, n - i, text + i);
        if (k < 0) return 0;
        i += static_cast<uint32_t>(k);
        if (parens && (flags & kParenthesesOuter) && at(i++) != ')') return 0;
    }
    if (i != n) return 0;
    // Flags are stored only after the whole picture is accepted; the currency and number format
    // have been written by then.
    r->money_flags = flags;
    sql_free(text);
    return 1;
}

int charset_set_format(ConversionControl* r, uint32_t, char* text) {
    CharsetMap* map = nullptr;
    // The slot is cleared without closing the old map, so call free_cc_charset beforehand. A
    // failed open leaves the record with no character set.
    r->charset = nullptr;
    if (Uni_Open_Charset(text, &map) != 0) return 0;
    r->charset = map;
    sql_free(text);
    return 1;
}

void free_date_format(ConversionControl* r) {
    sql_free(r->date_picture);
    r->date_picture = nullptr;
    r->date_layout = {};
}

void free_date_month(ConversionControl* r) {
    // One release covers all twelve names, because split_names placed them in a single buffer.
    sql_free(r->month_names[0]);
    std::memset(r->month_names, 0, sizeof r->month_names);
    r->longest_month_name = 0;
}

void free_date_day(ConversionControl* r) {
    sql_free(r->day_names[0]);
    std::memset(r->day_names, 0, sizeof r->day_names);
    r->longest_day_name = 0;
}

void free_time_format(ConversionControl* r) {
    sql_free(r->time_picture);
    r->time_picture = nullptr;
    r->time_layout = {};
    r->time_uses_ampm = 0;
}

void free_time_ampm(ConversionControl* r) {
    // The pm designator lies in the same buffer as the am designator, so it is only cleared, not
    // released separately.
    sql_free(r->am_designator);
    r->am_designator = nullptr;
    r->pm_designator = nullptr;
    r->longest_designator = 0;
}

void free_datetime_format(ConversionControl* r) {
    sql_free(r->datetime_picture);
    r->datetime_picture = nullptr;
    r->datetime_layout = {};
    // The am/pm flag was derived from the picture's layout and has to be reset along with it.
    r->datetime_uses_ampm = 0;
}

// The number formats live inside the record.
void free_dec_format(ConversionControl*) {}
void free_money_format(ConversionControl*) {}

void free_cc_charset(ConversionControl* r) {
    if (r->charset != nullptr) Uni_Close_Charset(r->charset);
    r->charset = nullptr;
}

}  // namespace qx
