// Packed decimals to and from text under the decimal format and the money format.
#include <cstring>
#include <type_traits>

#include "common/text/char_classes.h"
#include "common/base/conversion_cell.h"
#include "values/engine_state.h"
#include "values/nibbles.h"
#include "values/packed_decimal.h"
#include "values/work_buffer.h"

namespace qx {

namespace {

bool is_blank(char c) {
    return (ctype_sql[static_cast<unsigned char>(c)] & (kCharSpaceControl | kCharBlank)) != 0;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

uint32_t skip_blanks(const char* t, uint32_t i, uint32_t n) {
    while (i < n && is_blank(t[i])) ++i;
    return i;
}

// Only blanks may follow, up to the end or a zero byte.
bool only_blanks_left(const char* t, uint32_t i, uint32_t n) {
    i = skip_blanks(t, i, n);
    return i >= n || t[i] == '\0';
}

// Text written into a bounded buffer; a full buffer fails every further character.
struct Out {
    char* dest;
    uint32_t capacity;
    uint32_t used = 0;
    bool put(char c) {
        if (used >= capacity) return false;
        dest[used++] = c;
        return true;
    }
    bool put(const char* s) {
        for (; *s; ++s)
            if (!put(*s)) return false;
        return true;
    }
    void finish() {
        if (used < capacity) dest[used] = '\0';
    }
};

}  // namespace

uint32_t from_ascii(uint32_t n, uint32_t scale, uint8_t* dest, uint32_t text_length,
                    const char* text, const NumberFormat& format) {
    std::memset(dest, 0, n);
    const char* t = text;
    const uint32_t len = text_length;
    uint32_t pos = 0;
    auto at = [&](uint32_t p) { return p < len ? t[p] : '\0'; };
    if (!(is_digit(at(0)) || (at(0) == format.point && format.point != '\0'))) {
        calc_error = kInvalidDecimalLiteral;
        return 0;
    }

    // Integer part; its digits are collected in place (separators skipped later).
    const uint32_t int_start = pos;
    while (is_digit(at(pos))) ++pos;
    const uint32_t first_run = pos - int_start;
    if (format.separator != '\0' && first_run >= 1 && first_run <= 3) {
        while (at(pos) == format.separator && format.separator != format.point) {
            if (!(is_digit(at(pos + 1)) && is_digit(at(pos + 2)) && is_digit(at(pos + 3)))) {
                calc_error = kInvalidDecimalLiteral;
                return 0;
            }
            pos += 4;
        }
    }
    const uint32_t int_end = pos;

    uint32_t frac_start = pos;
    uint32_t frac_end = pos;
    if (format.point != '\0' && at(pos) == format.point) {
        frac_start = ++pos;
        while (is_digit(at(pos))) ++pos;
        frac_end = pos;
    }

    const int64_t units = 2 * int64_t{n} - 1 - scale;
    // Fraction digits, the first right after the units place.
    int64_t place = units + 1;
    for (uint32_t p = frac_start; p < frac_end; ++p, ++place) {
        if (place > 2 * int64_t{n} - 1) {
            calc_error = kScaleTooLarge;
            break;
        }
        const int digit = t[p] - '0';
        if (place < 1) {
            if (digit != 0) {
                std::memset(dest, 0, n);
                calc_error = kDataTypeSizeOverflow;
                return 0;
            }
            continue;
        }
        set_nibble(dest, static_cast<uint64_t>(place), digit);
    }
    // Integer digits from the units place toward the front.
    place = units;
    for (uint32_t p = int_end; p-- > int_start;) {
        if (!is_digit(t[p])) continue;
        const int digit = t[p] - '0';
        if (place < 1) {
            if (digit != 0) {
                std::memset(dest, 0, n);
                calc_error = kDataTypeSizeOverflow;
                return 0;
            }
        } else {
            set_nibble(dest, static_cast<uint64_t>(place), digit);
        }
        --place;
    }
    return pos;
}

int16_t to_ascii(uint32_t* length, char* dest, uint32_t n, uint32_t scale, const uint8_t* value,
                 const NumberFormat& format) {
    Out out{dest, *length};
    const int64_t last = 2 * int64_t{n} - 1;
    const int64_t units = last - scale;
    auto digit_at = [&](int64_t k) { return k >= 1 && k <= last ? get_nibble(value, k) : 0; };
    bool ok = true;

    int64_t first = 1;
    while (first <= units && digit_at(first) == 0) ++first;
    if (first > units && (format.flags & kUnitsDigitMask) == kUnitsDigitAlways)
        first = units;  // the units digit prints even when 0
    for (int64_t k = first; k <= units && ok; ++k) {
        ok = out.put(static_cast<char>('0' + digit_at(k)));
        const int64_t remaining = units - k;
        if (ok && format.separator != '\0' && remaining > 0 && remaining % 3 == 0)
            ok = out.put(format.separator);
    }

    const bool point_always = (format.flags & kPointAlways) != 0;
    int64_t last_nonzero = -1;
    for (int64_t j = 0; j < scale; ++j)
        if (digit_at(units + 1 + j) != 0) last_nonzero = j;
    bool point = false;
    int64_t places = 0;
    if (ok && (last_nonzero >= 0 || point_always)) {
        point = true;
        ok = out.put(format.point);
        if (ok && last_nonzero < 0 && format.fill != '\0') {
            ok = out.put(format.fill);
            places = 1;
        }
        for (int64_t j = 0; ok && j <= last_nonzero; ++j) {
            ok = out.put(static_cast<char>('0' + digit_at(units + 1 + j)));
            places = j + 1;
        }
    }
    // The pad fills the fraction places only behind a printed point.
    if (ok && point && format.pad != '\0')
        for (; ok && places < scale; ++places) ok = out.put(format.pad);
    if (ok && out.used == 0) ok = out.put('0');
    if (!ok) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    out.finish();
    *length = out.used;
    return 0;
}

int16_t ascii_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    calc_error = 0;
    const auto* t = static_cast<const char*>(src);
    const uint32_t n = *length;
    auto* d = static_cast<uint8_t*>(dest);
    uint32_t i = skip_blanks(t, 0, src_length);
    bool negative = false;
    if (i < src_length && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        i = skip_blanks(t, i + 1, src_length);
    }
    const uint32_t used = from_ascii(n, static_cast<uint32_t>(dest_scale), d, src_length - i, t + i,
                                     cc.decimal_format);
    if (used == 0 || calc_error < 0) {
        *length = 0;
        return calc_error < 0 ? calc_error : (calc_error = kInvalidDecimalLiteral);
    }
    if (negative) decimal_neg(n, d, d);
    if (!only_blanks_left(t, i + used, src_length)) {
        *length = 0;
        return calc_error = kInvalidDecimalLiteral;
    }
    return calc_error;
}

int16_t ascii_to_money(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t, const void* src) {
    calc_error = 0;
    const auto* t = static_cast<const char*>(src);
    const uint32_t len = src_length;
    const uint32_t n = *length;
    auto* d = static_cast<uint8_t*>(dest);
    auto fail = [&]() {
        *length = 0;
        return calc_error = kInvalidDecimalLiteral;
    };
    auto at = [&](uint32_t p) { return p < len ? t[p] : '\0'; };

    // The currency without its leading blanks, compared up to its first blank.
    const char* currency = cc.currency;
    while (*currency == ' ') ++currency;
    uint32_t key = 0;
    while (currency[key] != '\0' && currency[key] != ' ' && key < 6) ++key;
    // 1: matched, 0: absent, -1: partial match.
    auto match_currency = [&](uint32_t* i) {
        if (key == 0 || at(*i) != currency[0]) return 0;
        for (uint32_t k = 0; k < key; ++k)
            if (at(*i + k) != currency[k]) return -1;
        *i += key;
        return 1;
    };

    uint32_t i = skip_blanks(t, 0, len);
    bool negative = false;
    bool open = false;
    bool closed = false;
    if (at(i) == '(') {
        negative = open = true;
        i = skip_blanks(t, i + 1, len);
    }
    const bool currency_first = (cc.money_flags & kCurrencyFirst) != 0;
    if (currency_first) {
        if (match_currency(&i) < 0) return fail();
        i = skip_blanks(t, i, len);
    }
    if (at(i) == '-' || at(i) == '(') {
        if (negative) return fail();
        negative = true;
        if (at(i) == '(') open = true;
        i = skip_blanks(t, i + 1, len);
    } else if (at(i) == '+') {
        i = skip_blanks(t, i + 1, len);
    }
    const uint32_t used = from_ascii(n, static_cast<uint32_t>(dest_scale), d, i < len ? len - i : 0,
                                     t + i, cc.money_format);
    if (used == 0 || calc_error < 0) {
        *length = 0;
        return calc_error < 0 ? calc_error : (calc_error = kInvalidDecimalLiteral);
    }
    if (negative) decimal_neg(n, d, d);
    i = skip_blanks(t, i + used, len);
    if (at(i) == ')') {
        if (!open) return fail();
        closed = true;
        i = skip_blanks(t, i + 1, len);
    }
    if (!currency_first) {
        if (match_currency(&i) < 0) return fail();
        i = skip_blanks(t, i, len);
    }
    if (open && !closed) {
        if (at(i) != ')') return fail();
        i = skip_blanks(t, i + 1, len);
    }
    if (!only_blanks_left(t, i, len)) return fail();
    return calc_error;
}

int16_t dec_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t src_scale,
                     const void* src) {
    const auto* v = static_cast<const uint8_t*>(src);
    auto* out = static_cast<char*>(dest);
    const uint32_t n = src_length;
    if (n == 0 || (v[0] >> 4) != 9)
        return to_ascii(length, out, n, static_cast<uint32_t>(src_scale), v, cc.decimal_format);
    if (*length == 0) return kDataTypeSizeOverflow;
    WorkBuffer<256> work(n);
    if (work.get() == nullptr) {
        *length = 0;
        return kSizeOverflow;
    }
    decimal_neg(n, work.get(), v);
    out[0] = '-';
    uint32_t rest = *length - 1;
    const int16_t rc = to_ascii(&rest, out + 1, n, static_cast<uint32_t>(src_scale), work.get(),
                                cc.decimal_format);
    *length = rc == 0 ? rest + 1 : 0;
    return rc;
}

int16_t money_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src) {
    const auto* v = static_cast<const uint8_t*>(src);
    const uint32_t n = src_length;
    const bool negative = n > 0 && (v[0] >> 4) == 9;
    WorkBuffer<256> work(n);
    if (work.get() == nullptr) {
        *length = 0;
        return kSizeOverflow;
    }
    if (negative)
        decimal_neg(n, work.get(), v);
    else
        std::memcpy(work.get(), v, n);

    const uint8_t flags = cc.money_flags;
    const bool minus = (flags & kMinusSign) != 0;
    const bool outer = (flags & kParenthesesOuter) != 0;
    char currency[8] = {};
    std::memcpy(currency, cc.currency, sizeof cc.currency);
    Out out{static_cast<char*>(dest), *length};
    bool ok = true;
    bool opened = false;
    bool closed = false;
    if (flags & kCurrencyFirst) {
        if (negative && !minus && outer) ok = opened = out.put('(');
        ok = ok && out.put(currency);
    }
    if (ok && negative && !opened) {
        ok = out.put(minus ? '-' : '(');
        opened = !minus;
    }
    if (ok) {
        uint32_t rest = out.capacity - out.used;
        ok = to_ascii(&rest, out.dest + out.used, n, static_cast<uint32_t>(src_scale), work.get(),
                      cc.money_format) == 0;
        out.used += rest;
    }
    if (ok && !(flags & kCurrencyFirst)) {
        if (negative && !minus && !outer) ok = closed = out.put(')');
        ok = ok && out.put(currency);
    }
    if (ok && negative && !minus && !closed) ok = out.put(')');
    if (!ok) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    out.finish();
    *length = out.used;
    return 0;
}

// The conversion table takes these primitives as cells unchanged.
static_assert(std::is_same_v<decltype(&ascii_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_money), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&money_to_ascii), ConversionCell>);

}  // namespace qx
