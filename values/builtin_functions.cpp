// The built-in functions (see builtin_functions.h). Operands are never written:
// a NULL operand of a concatenation reads as an empty value, and the trim set is
// prepared in a copy.
#include "values/builtin_functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text/char_classes.h"
#include "values/blob_reference.h"
#include "values/calc.h"
#include "values/unicode/collation.h"
#include "values/conversion_matrix.h"
#include "values/key_lengths.h"
#include "values/text_number.h"
#include "values/unicode/unicode_character_data.h"
#include "values/value_comparison.h"
#include "values/work_buffer.h"

namespace qx {

namespace {

const uint8_t* bytes(const void* p) {
    return static_cast<const uint8_t*>(p);
}
uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

// The result's length in bytes from the source, the rest zero.
void copy_value(TypeWord result_type, void* result, TypeWord source_type, const void* source) {
    // With a 4-byte source and a 10-byte result, 4 bytes are copied and 6 zeroed; a longer source
    // is cut. No conversion takes place, so the source must already be in the result's
    // representation.
    const uint32_t n = type_length(result_type);
    const uint32_t m = std::min(n, type_length(source_type));
    std::memmove(result, source, m);
    std::memset(bytes(result) + m, 0, n - m);
}

// Writes a counted text into a VARCHAR result, cut to its capacity.
void store_counted(TypeWord result_type, void* result, const uint8_t* text, uint32_t length) {
    // The type length includes the 2-byte count, so a length of 12 holds 10 bytes of text. A
    // length below 2 gives 0 instead of wrapping around.
    const uint32_t capacity = type_length(result_type) >= 2 ? type_length(result_type) - 2 : 0;
    length = std::min(length, capacity);
    std::memmove(bytes(result) + 2, text, length);
    store_value<uint16_t>(result, static_cast<uint16_t>(length));
}

// The count of a VARCHAR value, never beyond its capacity.
uint32_t varchar_count(TypeWord type, const void* value) {
    // A stored count of 500 in a type of length 12 reads as 10, which keeps later reads inside the
    // value.
    const uint32_t capacity = type_length(type) >= 2 ? type_length(type) - 2 : 0;
    return std::min<uint32_t>(load_value<uint16_t>(value), capacity);
}

// Narrows the text from one side while its outer byte belongs to the set. With the set "ab", a
// left trim of "abacus" skips a, b, a and leaves "cus".
void trim(bool left, TypeWord result_type, void* result, TypeWord text_type, const void* text,
          TypeWord set_type, const void* set) {
    if (type_code(text_type) != kTypeVarchar || type_code(set_type) != kTypeVarchar) {
        calc_error = kCalcNotImplemented;
        return;
    }
    const uint32_t text_length = varchar_count(text_type, text);
    const uint8_t* t = bytes(text) + 2;
    const uint32_t set_length = varchar_count(set_type, set);
    WorkBuffer<256> work(set_length + 1);
    uint8_t* s = work.get();
    if (s == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    std::memcpy(s, bytes(set) + 2, set_length);
    trailing_zero_to_space(set_length, reinterpret_cast<char*>(s));
    // An empty set removes nothing; in a longer one the order of the bytes does not matter.
    auto removed = [&](uint8_t c) {
        if (set_length <= 1) return set_length == 1 && c == s[0];
        return std::memchr(s, c, set_length) != nullptr;
    };
    uint32_t begin = 0, end = text_length;
    // A right trim drops zero bytes whether or not the set has them: "x", a space and two zeros,
    // trimmed with a space, leave "x". A left trim drops them only if the set does.
    if (left) {
        while (begin < end && removed(t[begin])) ++begin;
    } else {
        while (end > 0 && (t[end - 1] == 0 || removed(t[end - 1]))) --end;
    }
    store_counted(result_type, result, t + begin, end - begin);
}

// Operands of the Unicode functions in aligned, zero-ended copies of at least the
// result's size, so that no function reads past the operand.
struct UnicodeWork {
    // Sized for the longer of operand and result, because the Unicode functions are given the
    // result's size while the operand may be shorter; the 2 extra bytes are for the closing zero.
    WorkBuffer<512> source;
    WorkBuffer<512> destination;
    UnicodeWork(uint32_t source_length, uint32_t result_length)
        : source(std::max(source_length, result_length) + 2), destination(result_length + 2) {}
};

// Returns the caller's own sequence, or null when Uni_SetSequence returns null, which
// unicode_function reports as kUnicodeNotInitialized.
CollationSequence* open_sequence(const void* collating) {
    auto* sequence = static_cast<CollationSequence*>(const_cast<void*>(collating));
    return Uni_SetSequence(sequence) != nullptr ? sequence : nullptr;
}

// Works between private copies and writes the result last, so operand and result may share a
// buffer. Lengths are in bytes, and form matters to normalization alone.
void unicode_function(uint32_t opcode, TypeWord result_type, void* result, TypeWord source_type,
                      const void* source, const void* collating, int form) {
    CollationSequence* sequence = open_sequence(collating);
    if (sequence == nullptr) {
        calc_error = kUnicodeNotInitialized;
        return;
    }
    const uint32_t n = type_length(result_type), m = type_length(source_type);
    UnicodeWork work(m, n);
    if (work.source.get() == nullptr || work.destination.get() == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    // For a 6-byte operand and a 10-byte result the buffer has 12 bytes, and the last 6 stay zero.
    // Clearing must come before the copy.
    std::memset(work.source.get(), 0, std::max(m, n) + 2);
    std::memcpy(work.source.get(), source, m);
    // The destination starts as the result's present content, so positions the function leaves
    // alone keep their bytes when all n are copied back.
    std::memcpy(work.destination.get(), result, n);
    auto* src = reinterpret_cast<const UniChar*>(work.source.get());
    auto* dst = reinterpret_cast<UniChar*>(work.destination.get());
    const auto size = static_cast<int32_t>(n);
    switch (opcode) {
        case kBiUpper:
            Uni_to_Upper(size, dst, src, sequence);
            break;
        case kBiLower:
            Uni_to_Lower(size, dst, src, sequence);
            break;
        case kBiInitcap:
            Uni_to_Title(size, dst, src, sequence);
            break;
        default:
            if (!Uni_normalize(size, dst, src, sequence, form)) {
                calc_error = kSizeOverflow;
                return;
            }
    }
    std::memcpy(result, dst, n);
}

bool alphanumeric(uint8_t c) {
    return (ctype_sql[c] & (kCharDigit | kCharUpper | kCharLower)) != 0;
}

// For kBiInitcap a byte is raised at the start and after anything but a letter or digit, and
// lowered elsewhere: "o'neil 2nd" becomes "O'Neil 2nd", the n staying small because a digit
// precedes it.
void map_bytes(uint32_t opcode, uint8_t* dest, const uint8_t* source, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = source[i];
        bool upper = opcode == kBiUpper;
        if (opcode == kBiInitcap) upper = i == 0 || !alphanumeric(source[i - 1]);
        dest[i] = static_cast<uint8_t>(upper ? sql_toupper(c) : sql_tolower(c));
    }
}

void case_function(uint32_t opcode, TypeWord result_type, void* result, TypeWord operand_type,
                   const void* operand, const void* collating) {
    const uint32_t n = type_length(result_type);
    switch (type_code(operand_type)) {
        case kTypeUnicode:
            unicode_function(opcode, result_type, result, operand_type, operand, collating, 0);
            break;
        case kTypeChar:
            map_bytes(opcode, bytes(result), bytes(operand),
                      std::min(n, type_length(operand_type)));
            break;
        case kTypeVarchar: {
            const uint32_t capacity = n >= 2 ? n - 2 : 0;
            // The count is held to both capacities: 15 bytes from a type of length 22 going into
            // one of length 12 become 10.
            const uint32_t count = std::min(varchar_count(operand_type, operand), capacity);
            // Work from a copy: the operand and the result may be the same buffer.
            WorkBuffer<256> copy(count + 1);
            if (copy.get() == nullptr) {
                calc_error = kSizeOverflow;
                return;
            }
            std::memcpy(copy.get(), bytes(operand) + 2, count);
            store_value<uint16_t>(result, static_cast<uint16_t>(count));
            map_bytes(opcode, bytes(result) + 2, copy.get(), count);
            break;
        }
        default:
            calc_error = kCalcNotImplemented;
    }
}

// CHAR and Unicode values are measured by their key lengths, VARCHAR by its stored count, and
// types without a case of their own by the declared length.
int32_t length_of(TypeWord type, const void* value) {
    const uint32_t n = type_length(type);
    switch (type_code(type)) {
        case kTypeUnicode:
            return static_cast<int32_t>(unicode_keylen(value, n));
        case kTypeChar:
            return static_cast<int32_t>(alpha_keylen(static_cast<const char*>(value), n));
        case kTypeVarchar:
            return load_value<uint16_t>(value);
        case kTypeLongchar: {
            const auto& reference = *static_cast<const BlobReference*>(value);
            // The length in the reference includes the file header, so 1040 with a header size of
            // 16 gives 1024.
            return static_cast<int32_t>(blob_ref_length(reference) -
                                        blob_ref_header_size(reference));
        }
        default:
            return static_cast<int32_t>(n);
    }
}

// Null means there is no conversion for the pair. The range test must precede the lookup, which
// uses the codes as an index.
ConversionCell cell_for(TypeWord from, TypeWord to) {
    const uint32_t f = type_code(from), t = type_code(to);
    if (f == 0 || f > kConversionCodes || t == 0 || t > kConversionCodes) return nullptr;
    return convfunc[convfunc_index(f, t)];
}

int16_t run_cell(TypeWord result_type, void* result, TypeWord source_type, const void* source) {
    const ConversionCell cell = cell_for(source_type, result_type);
    if (cell == nullptr) return kIllegalConversion;
    uint32_t length = type_length(result_type);
    return cell(&length, static_cast<int32_t>(type_scale(result_type)), result,
                type_length(source_type), static_cast<int32_t>(type_scale(source_type)), source);
}

// Checks a printf format: literal text, "%%", and exactly one conversion of the
// value's kind with flags from "-+ #0" and decimal width and precision up to 65535.
bool printf_format_allowed(const char* f, bool real) {
    // print_number passes snprintf a single value, so a second conversion would read an argument
    // that is not there. "%5d%%" passes for an integer, "%d %d" does not.
    int conversions = 0;
    for (const char* p = f; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        // Part 0 reads the width, part 1 the precision if a point follows: "%-8.3f" yields 8 and
        // 3. A star is refused, as it would consume an argument of its own.
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != '.') break;
                ++p;
            }
            long number = 0;
            while (*p >= '0' && *p <= '9') {
                number = number * 10 + (*p++ - '0');
                if (number > 65535) return false;
            }
        }
        // strchr also finds the closing zero of a string, so an unfinished format must be refused
        // before the search in kinds.
        if (*p == '\0') return false;
        const char* kinds = real ? "eEfFgGaA" : "diuxXoc";
        if (std::strchr(kinds, *p) == nullptr) return false;
        ++conversions;
    }
    return conversions == 1;
}

void print_number(TypeWord result_type, void* result, TypeWord value_type, const void* value,
                  const char* format) {
    const uint32_t code = type_code(value_type), width = type_length(value_type);
    const bool real = code == kTypeReal;
    if (real ? (width != 4 && width != 8) : (width != 1 && width != 2 && width != 4)) {
        calc_error = kIllegalTypeInConversion;
        return;
    }
    if (!printf_format_allowed(format, real)) {
        calc_error = kIllegalConversion;
        return;
    }
    const uint32_t capacity = type_length(result_type) >= 2 ? type_length(result_type) - 2 : 0;
    WorkBuffer<256> text(size_t{capacity} + 1);
    if (text.get() == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    char* out = reinterpret_cast<char*>(text.get());
    int printed;
    if (real) {
        const double v = width == 4 ? load_value<float>(value) : load_value<double>(value);
        printed = std::snprintf(out, size_t{capacity} + 1, format, v);
    } else {
        // Narrow integers are widened according to their code: the byte 0xFF is -1 as kTypeInt and
        // 255 as kTypeWord.
        int32_t v;
        if (width == 1)
            v = code == kTypeInt ? load_value<int8_t>(value) : load_value<uint8_t>(value);
        else if (width == 2)
            v = code == kTypeInt ? load_value<int16_t>(value) : load_value<uint16_t>(value);
        else
            v = load_value<int32_t>(value);
        printed = std::snprintf(out, size_t{capacity} + 1, format, v);
    }
    if (printed < 0) {
        calc_error = kIllegalConversion;
        return;
    }
    // snprintf returns the length the full text would need. With capacity 4, "12345" gives 5, so
    // "1234" is stored and kValueTruncated reported along with it.
    uint32_t length = static_cast<uint32_t>(printed);
    if (length > capacity) {
        length = capacity;
        calc_error = kValueTruncated;
    }
    store_counted(result_type, result, text.get(), length);
}

}  // namespace

// Numbers are printed with the text as a printf format. For the other accepted types it is
// installed in cc during one conversion, since the conversion cells get no format argument.
void bi_to_varchar(TypeWord result_type, void* result, TypeWord value_type, const void* value,
                   const void* format) {
    const uint32_t code = type_code(value_type);
    const bool picture =
        (code >= kTypeTime && code <= kTypeDatetime) || code == kTypeMoney || code == kTypeDecimal;
    const bool number = code == kTypeWord || code == kTypeInt || code == kTypeReal;
    if (!picture && !number) {
        calc_error = kCalcNotImplemented;
        return;
    }
    const uint32_t length = load_value<uint16_t>(format);
    auto* text = static_cast<char*>(sql_malloc(size_t{length} + 1));
    if (text == nullptr) {
        calc_error = kTransNoMemory;
        return;
    }
    std::memcpy(text, bytes(format) + 2, length);
    text[length] = '\0';
    if (number) {
        print_number(result_type, result, value_type, value, text);
        sql_free(text);
        return;
    }
    // The session's formats are put back by struct copy; the copy shares their texts,
    // so nothing here may free a text of cc.
    const ConversionControl saved = cc;
    int accepted;
    // Records who owns the text after the setter: an accepted money or decimal format is already
    // freed, otherwise the free at the end is due. Losing this distinction means a double free or
    // a leak.
    bool setter_freed = false;
    switch (code) {
        case kTypeTime:
            accepted = time_set_format(&cc, length, text);
            break;
        case kTypeDate:
            accepted = date_set_format(&cc, length, text);
            break;
        case kTypeDatetime:
            accepted = datetime_set_format(&cc, length, text);
            break;
        case kTypeMoney:
            accepted = money_set_format(&cc, length, text);
            setter_freed = accepted != 0;
            break;
        default:
            accepted = dec_set_format(&cc, length, text);
            setter_freed = accepted != 0;
            break;
    }
    if (accepted)
        calc_error = run_cell(result_type, result, value_type, value);
    else
        calc_error = kIllegalConversion;
    // Put back after a refusal as well, and before the text is freed here, so that cc does not
    // keep a format pointing to released memory.
    cc = saved;
    if (!setter_freed) sql_free(text);
}

// NULL handling splits the opcodes into three groups: concatenation treats NULL as empty, kBiNvl
// picks the first operand that is not NULL, and the rest give NULL if either operand is.
void b_bi_calc(OperatorWord op, TypeWord result_type, uint8_t* result_null, void* result,
               TypeWord first_type, uint8_t first_null, const void* first, TypeWord second_type,
               uint8_t second_null, const void* second, const void* collating) {
    const uint32_t opcode = op_code(op);
    if (opcode == kBiConcat) {
        *result_null = 0;
        // A NULL operand reads as empty: a zero count for a counted type, else no bytes
        // (a zeroed reference for a blob).
        static constexpr uint8_t kEmpty[64] = {};
        // Replaces both pointer and type, since the length goes to math_add inside the type: 2
        // leaves room for just the zero count, 0 says there are no bytes.
        auto empty = [](TypeWord t, const void** v) {
            const uint32_t c = type_code(t);
            *v = kEmpty;
            return (c == kTypeVarchar || c == kTypeVarbin) ? with_type_length(t, 2)
                                                           : with_type_length(t, 0);
        };
        if (first_null != 0) first_type = empty(first_type, &first);
        if (second_null != 0) second_type = empty(second_type, &second);
        math_add(result_type, result, first_type, first, second_type, second);
        return;
    }
    // If both are NULL, the larger of the two flags is passed on and the result is not written.
    if (opcode == kBiNvl) {
        if (first_null == 0) {
            copy_value(result_type, result, first_type, first);
            *result_null = 0;
        } else if (second_null == 0) {
            copy_value(result_type, result, second_type, second);
            *result_null = 0;
        } else {
            *result_null = std::max(first_null, second_null);
        }
        return;
    }
    *result_null = std::max(first_null, second_null);
    // kBiConcat and kBiNvl have already returned, so they are absent from this list. For accepted
    // opcodes a NULL operand is no error, and the result bytes stay as they are.
    if (*result_null != 0) {
        // Refused opcodes are refused whatever the operands.
        if (opcode != kBiGreatest && opcode != kBiLeast && opcode != kBiLtrim &&
            opcode != kBiRtrim && opcode != kBiToChar && opcode != kBiNormalize)
            calc_error = kCalcNotImplemented;
        return;
    }
    switch (opcode) {
        case kBiGreatest:
        case kBiLeast: {
            const int32_t c = comp_test(first_type, first, second_type, second, collating);
            // On a tie c is 0 and the second operand is taken, for both opcodes.
            const bool take_first = opcode == kBiGreatest ? c > 0 : c < 0;
            if (take_first)
                copy_value(result_type, result, first_type, first);
            else
                copy_value(result_type, result, second_type, second);
            break;
        }
        case kBiLtrim:
        case kBiRtrim:
            trim(opcode == kBiLtrim, result_type, result, first_type, first, second_type, second);
            break;
        case kBiToChar:
            bi_to_varchar(result_type, result, first_type, first, second);
            break;
        case kBiNormalize:
            if (type_code(first_type) != kTypeUnicode) {
                calc_error = kCalcNotImplemented;
                break;
            }
            unicode_function(kBiNormalize, result_type, result, first_type, first, collating,
                             load_value<int32_t>(second));
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
}

// Takes no NULL flags, so an accepted opcode reads its operand as a value.
void u_bi_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
               const void* operand, const void* collating) {
    switch (op_code(op)) {
        case kBiAscii:
            store_value<uint16_t>(result, bytes(operand)[0]);
            break;
        case kBiChr:
            bytes(result)[0] = bytes(operand)[0];
            break;
        case kBiUpper:
        case kBiLower:
        case kBiInitcap:
            case_function(op_code(op), result_type, result, operand_type, operand, collating);
            break;
        case kBiWords: {
            const ConversionCell cell = cell_for(operand_type, result_type);
            // calc_error takes the cell's return code whatever it is, so a success overwrites an
            // earlier error.
            calc_error = cell == nullptr ? kIllegalConversion
                                         : run_cell(result_type, result, operand_type, operand);
            break;
        }
        case kBiLength:
            store_value<int32_t>(result, length_of(operand_type, operand));
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
}

}  // namespace qx
