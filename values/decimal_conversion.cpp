// Packed decimals to and from integers, reals, binaries and other decimals, and the
// derivation of a decimal type from another type.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/base/conversion_cell.h"
#include "values/cell_support.h"
#include "values/engine_state.h"
#include "values/nibbles.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"
#include "values/work_buffer.h"

namespace qx {

namespace {

bool is_negative(const uint8_t* v, uint32_t n) {
    return n > 0 && (v[0] >> 4) == 9;
}

int16_t fail(uint32_t* length, int16_t code) {
    *length = 0;
    return code;
}

// Places the digits of a magnitude from the units place toward the front.
int16_t place_magnitude(uint32_t* length, int32_t scale, uint8_t* dest, uint64_t magnitude,
                        bool negative) {
    const uint32_t n = *length;
    std::memset(dest, 0, n);
    int64_t place = 2 * int64_t{n} - 1 - scale;
    for (; magnitude != 0; magnitude /= 10, --place) {
        if (place < 1) return fail(length, kDataTypeSizeOverflow);
        if (place <= 2 * int64_t{n} - 1)
            set_nibble(dest, static_cast<uint64_t>(place), magnitude % 10);
    }
    if (negative) decimal_neg(n, dest, dest);
    return 0;
}

}  // namespace

int16_t int_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    if (!cells::int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    const int64_t v = cells::load_signed(src, src_length);
    return place_magnitude(length, dest_scale, static_cast<uint8_t*>(dest),
                           static_cast<uint64_t>(v < 0 ? -v : v), v < 0);
}

int16_t word_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!cells::int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    const uint64_t v = cells::load_unsigned(src, src_length);
    return place_magnitude(length, dest_scale, static_cast<uint8_t*>(dest), v, false);
}

int16_t dec_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t src_scale,
                   const void* src) {
    const uint32_t size = *length;
    if (size != 1 && size != 2 && size != 4) return fail(length, kIllegalTypeInConversion);
    const uint32_t n = src_length;
    const auto* v = static_cast<const uint8_t*>(src);
    const bool negative = is_negative(v, n);
    WorkBuffer<256> work(n);
    if (work.get() == nullptr) return fail(length, kSizeOverflow);
    if (negative)
        decimal_neg(n, work.get(), v);
    else
        std::memcpy(work.get(), v, n);
    const int64_t units = 2 * int64_t{n} - 1 - src_scale;
    int64_t sum = 0;
    for (int64_t k = 1; k <= units; ++k) {
        if (k > 2 * int64_t{n} - 1) break;
        sum = sum * 10 + get_nibble(work.get(), static_cast<uint64_t>(k));
        if (sum > 2147483647) return fail(length, kDataTypeSizeOverflow);
    }
    const int32_t value = static_cast<int32_t>(negative ? -sum : sum);
    switch (size) {
        case 1:
            store_value(dest, static_cast<int8_t>(value));
            break;
        case 2:
            store_value(dest, static_cast<int16_t>(value));
            break;
        default:
            store_value(dest, value);
            break;
    }
    return 0;
}

int32_t exp_value(const char* text) {
    const char* e = std::strchr(text, 'E');
    if (e == nullptr) e = std::strchr(text, 'e');
    return e != nullptr ? static_cast<int32_t>(std::strtol(e + 1, nullptr, 10)) : 0;
}

double real_power(int32_t e) {
    return std::pow(10.0, e);
}

int16_t real_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    double value = 0;
    if (src_length == 4)
        value = load_value<float>(src);
    else if (src_length == 8)
        value = load_value<double>(src);
    else
        return fail(length, kInvalidFloatLiteral);
    const uint32_t n = *length;
    auto* d = static_cast<uint8_t*>(dest);
    std::memset(d, 0, n);
    char text[64];
    if (!ascii_real(text, src_length, value)) return fail(length, calc_error);

    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int digits[32];
    int k = 0;
    for (; *p != '\0' && *p != 'E' && k < 32; ++p)
        if (*p >= '0' && *p <= '9') digits[k++] = *p - '0';
    const int64_t last = 2 * int64_t{n} - 1;
    const int64_t first = last - dest_scale - exp_value(text);
    if (first < 1) return fail(length, kDataTypeSizeOverflow);
    auto digit = [&](int64_t idx) { return idx >= 0 && idx < k ? digits[idx] : 0; };
    if (first <= last) {
        for (int64_t place = first; place < last; ++place)
            set_nibble(d, static_cast<uint64_t>(place), digit(place - first));
        int round = digit(last - first) + (digit(last - first + 1) >= 5 ? 1 : 0);
        int64_t place = last;
        while (round == 10) {
            set_nibble(d, static_cast<uint64_t>(place), 0);
            if (--place < 1) return fail(length, kDataTypeSizeOverflow);
            round = get_nibble(d, static_cast<uint64_t>(place)) + 1;
        }
        set_nibble(d, static_cast<uint64_t>(place), round);
    } else if (first == last + 1) {
        const int lead = digit(0) + (digit(1) >= 5 ? 1 : 0);
        if (lead >= 5) set_nibble(d, static_cast<uint64_t>(last), 1);
    }
    if (negative && !decimal_zero(n, d)) decimal_neg(n, d, d);
    return 0;
}

int16_t dec_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t src_scale,
                    const void* src) {
    const uint32_t size = *length;
    if (size != 4 && size != 8) return fail(length, kInvalidFloatLiteral);
    const uint32_t n = src_length;
    const auto* v = static_cast<const uint8_t*>(src);
    const bool negative = is_negative(v, n);
    WorkBuffer<256> work(n);
    if (work.get() == nullptr) return fail(length, kSizeOverflow);
    if (negative)
        decimal_neg(n, work.get(), v);
    else
        std::memcpy(work.get(), v, n);
    double sum = 0;
    double weight = 1;
    for (uint32_t i = n; i-- > 0; weight *= 100) {
        const uint8_t b = work.get()[i];
        sum += ((b >> 4) * 10 + (b & 0x0F)) * weight;
    }
    sum /= real_power(src_scale);
    if (negative) sum = -sum;
    if (size == 4)
        store_value(dest, static_cast<float>(sum));
    else
        store_value(dest, sum);
    return 0;
}

int16_t dec_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    const uint32_t d = *length;
    const uint32_t n = src_length;
    const auto* v = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    const bool negative = is_negative(v, n);
    int16_t code = 0;
    if (d < n) {
        std::memmove(out, v + (n - d), d);
        code = kValueTruncated;
    } else {
        std::memmove(out + (d - n), v, n);
        std::memset(out, negative ? 0x99 : 0x00, d - n);
    }
    if (!cc.raw_decimal_binary && d > 0) {
        if (negative) decimal_neg(d, out, out);
        decimal_shl(d, out);
        out[d - 1] = static_cast<uint8_t>((out[d - 1] & 0xF0) | (negative ? 13 : 12));
    }
    return code;
}

int16_t dec_to_vbin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src) {
    if (*length < 2 || src_length > 65535) return fail(length, kBadBinarySize);
    uint32_t count = std::min(src_length, *length - 2);
    auto* out = static_cast<uint8_t*>(dest);
    store_value(out, static_cast<uint16_t>(count));
    const int16_t code = dec_to_bin(&count, dest_scale, out + 2, src_length, src_scale, src);
    *length = src_length + 2;
    return code;
}

int16_t bin_to_dec(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    const uint32_t n = *length;
    const uint32_t m = src_length;
    if (m > n) return fail(length, kBadBinarySize);
    const auto* v = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    const int sign = m > 0 ? (v[m - 1] & 0x0F) : 0;
    if (sign == 11 || sign == 12 || sign == 13) {
        std::memset(out, 0, n - m);
        std::memmove(out + (n - m), v, m);
        decimal_shr(n, out);
        if (sign != 12) decimal_neg(n, out, out);
    } else {
        const bool negative = m > 0 && (v[0] >> 4) == 9;
        std::memmove(out + (n - m), v, m);
        std::memset(out, negative ? 0x99 : 0x00, n - m);
    }
    if (decimal_check(n, out) != 0) return fail(length, kNotDecimal);
    return 0;
}

int16_t vbin_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src) {
    if (src_length < 2) return fail(length, kBadBinarySize);
    const uint16_t count = load_value<uint16_t>(src);
    if (count > src_length - 2) return fail(length, kBadBinarySize);
    return bin_to_dec(length, dest_scale, dest, count, src_scale,
                      static_cast<const uint8_t*>(src) + 2);
}

int16_t dec_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                   int32_t src_scale, const void* src) {
    const uint32_t nd = *length;
    const uint32_t ns = src_length;
    const auto* v = static_cast<const uint8_t*>(src);
    WorkBuffer<256> work(nd);
    uint8_t* out = work.get();
    if (out == nullptr) return fail(length, kSizeOverflow);
    std::memset(out, 0, nd);
    const int64_t e = 2 * int64_t{nd} - dest_scale;
    const int64_t f = 2 * int64_t{ns} - src_scale;
    const int sign = ns > 0 ? (v[0] >> 4) : 0;
    int64_t from = 0;
    int64_t to = 0;
    if (e < f) {
        for (int64_t k = 0; k <= f - e && k < 2 * int64_t{ns}; ++k)
            if (get_nibble(v, static_cast<uint64_t>(k)) != sign)
                return fail(length, kDataTypeSizeOverflow);
        from = f - e;
    } else {
        for (; to < e - f && to < 2 * int64_t{nd}; ++to)
            set_nibble(out, static_cast<uint64_t>(to), sign);
    }
    // Digits beyond the destination's scale are cut in the ten's complement form.
    for (; from < 2 * int64_t{ns} && to < 2 * int64_t{nd}; ++from, ++to)
        set_nibble(out, static_cast<uint64_t>(to), get_nibble(v, static_cast<uint64_t>(from)));
    std::memcpy(dest, out, nd);
    return 0;
}

namespace {

// Completes a DECIMAL or MONEY type from the length and scale a source needs.
TypeWord complete_decimal(TypeWord dest, int64_t need_length, int64_t need_scale) {
    int64_t length = type_length(dest);
    int64_t scale = type_scale(dest);
    if (length == 0) {
        length = need_length;
        if (scale == kScaleUnset)
            scale = need_scale;
        else if (need_scale < scale)
            length += (scale - need_scale + 1) / 2;
    } else {
        scale = std::max<int64_t>(0, need_scale - 2 * (need_length - length));
    }
    if (length <= 0) length = 1;
    while (scale >= 2 * length) ++length;
    length = std::min<int64_t>(length, kMaxTypeLength);
    scale = std::min<int64_t>(scale, kMaxScale);
    return with_type_scale(with_type_length(dest, static_cast<uint32_t>(length)),
                           static_cast<uint32_t>(scale));
}

TypeWord from_character_count(TypeWord dest, int64_t characters) {
    const int64_t c = std::max<int64_t>(0, characters - 1);
    const int64_t s = std::min<int64_t>(c, 22);
    return complete_decimal(dest, (s + c + 3) / 2, s);
}

}  // namespace

TypeWord ascii_to_dec_type(TypeWord dest, uint32_t text_length, const char* text) {
    const char point =
        type_code(dest) == kTypeMoney ? cc.money_format.point : cc.decimal_format.point;
    int64_t scale = 0;
    const char* p =
        point != '\0' ? static_cast<const char*>(std::memchr(text, point, text_length)) : nullptr;
    if (p != nullptr)
        for (++p; p < text + text_length && *p >= '0' && *p <= '9'; ++p) ++scale;
    return complete_decimal(dest, (int64_t{text_length} + 1) / 2 + 1, scale);
}

TypeWord to_dec_type(TypeWord dest, TypeWord source, const void* value) {
    if (type_length(dest) != 0 && type_scale(dest) != kScaleUnset) return dest;
    const int64_t n = type_length(source);
    const auto* v = static_cast<const char*>(value);
    switch (type_code(source)) {
        case kTypeUnicode:
            return from_character_count(dest, n / 2);
        case kTypeObjname:
        case kTypeCstring:
            if (v != nullptr)
                return ascii_to_dec_type(dest, static_cast<uint32_t>(strnlen(v, n)), v);
            return from_character_count(dest, n - 1);
        case kTypeChar:
            if (v != nullptr)
                return ascii_to_dec_type(dest, static_cast<uint32_t>(strnlen(v, n)), v);
            return from_character_count(dest, n);
        case kTypeVarchar:
            if (v != nullptr) {
                const uint32_t count =
                    std::min<uint32_t>(load_value<uint16_t>(v), n >= 2 ? n - 2 : 0);
                return ascii_to_dec_type(dest, count, v + 2);
            }
            return from_character_count(dest, n - 2);
        case kTypeBin:
            return complete_decimal(dest, n, 0);
        case kTypeVarbin:
            return complete_decimal(dest, v != nullptr ? load_value<uint16_t>(v) : n - 2, 0);
        case kTypeWord:
        case kTypeInt:
            return complete_decimal(dest, n == 1 ? 4 : n == 2 ? 6 : 11, 0);
        case kTypeReal:
            if (n == 4) return complete_decimal(dest, 15, 13);
            if (n == 8) return complete_decimal(dest, 24, 22);
            return complete_decimal(dest, 28, 26);
        case kTypeMoney:
        case kTypeDecimal:
            return complete_decimal(dest, n, type_scale(source));
        default:
            calc_error = kIllegalTypeInCalculation;
            return dest;
    }
}

// The conversion table takes these primitives as cells unchanged.
static_assert(std::is_same_v<decltype(&int_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&word_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_int), ConversionCell>);
static_assert(std::is_same_v<decltype(&real_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_real), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_bin), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_vbin), ConversionCell>);
static_assert(std::is_same_v<decltype(&bin_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&vbin_to_dec), ConversionCell>);
static_assert(std::is_same_v<decltype(&dec_to_dec), ConversionCell>);

}  // namespace qx
