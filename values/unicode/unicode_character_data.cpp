#include "values/unicode/unicode_character_data.h"

#include <cstring>

#include "common/log/protocol_log.h"
#include "common/text/hex_digits.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

constexpr int32_t kMaxDecompositionDepth = 32;
// The longest full decomposition of one character (the Unicode data's longest is 18
// units). A longer one only comes from damaged data, where fan-out could otherwise
// grow exponentially with the depth.
constexpr int32_t kMaxDecompositionUnits = 18;

// Reads a hexadecimal token at *p (after blanks); -1 when there is none. Values
// above 0x10FFFF are kept as 0x110000 so that they never wrap.
int64_t read_hex(const char*& p, const char* end) {
    while (p < end && *p == ' ') ++p;
    int64_t value = -1;
    while (p < end && hex_digit_value(*p) >= 0) {
        if (value < 0) value = 0;
        value = value * 16 + hex_digit_value(*p);
        if (value > 0x110000) value = 0x110000;
        ++p;
    }
    return value;
}

struct Field {
    const char* begin;
    const char* end;
    bool present;
    bool empty() const { return !present || begin == end; }
};

// A copy of the line without its end characters, for warnings.
void line_text(const char* line, char* out, size_t size) {
    size_t n = 0;
    while (line[n] != 0 && line[n] != '\n' && line[n] != '\r' && n + 1 < size) {
        out[n] = line[n];
        ++n;
    }
    out[n] = 0;
}

void warn(const char* format, const char* file, const char* line) {
    char text[512];
    line_text(line, text, sizeof text);
    LogFormat(kLogWarning, format, file != nullptr ? file : "", text);
}

int32_t read_decimal(const Field& f) {
    const char* p = f.begin;
    while (p < f.end && *p == ' ') ++p;
    bool negative = p < f.end && *p == '-';
    if (negative) ++p;
    int64_t value = 0;
    while (p < f.end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > 100000) value = 100000;
        ++p;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

UniCharData& chars_of(UniCollation* collation) {
    return collation->chars;
}
const UniCharData& chars_of(const UniCollation* collation) {
    return collation->chars;
}

// A character's decomposition list, or null where it stays whole: no entry, a
// compatibility entry in a canonical decomposition, or the depth limit that ends a
// cycle in the data. `pending` stands in for the table's entry of `pending_unit`.
const UniChar* list_of(const UniCharData& data, bool canonical_only, UniChar unit, int32_t depth,
                       UniChar pending_unit, const UniChar* pending) {
    if (depth >= kMaxDecompositionDepth) return nullptr;
    const UniChar* list = pending != nullptr && unit == pending_unit
                              ? pending
                              : IntStrHash_get(&data.decompositions, unit);
    if (list == nullptr || (canonical_only && Bit_get(&data.compatibility, unit))) return nullptr;
    return list;
}

// The units the full decomposition of unit holds, counted no further than budget + 1:
// at most that many leaves, each at most the depth limit down, are visited.
int32_t decomposed_units(const UniCharData& data, bool canonical_only, UniChar unit, int32_t depth,
                         int32_t budget, UniChar pending_unit, const UniChar* pending) {
    const UniChar* list = list_of(data, canonical_only, unit, depth, pending_unit, pending);
    if (list == nullptr) return 1;
    int32_t total = 0;
    for (; *list != 0 && total <= budget; ++list)
        total += decomposed_units(data, canonical_only, *list, depth + 1, budget - total,
                                  pending_unit, pending);
    return total;
}

}  // namespace

int uni_new_char_data(UniCharData* data) {
    std::memset(data, 0, sizeof *data);
    bool ok = new_IntHashtable(&data->classes, 0, 211) &&
              new_IntStrHashtable(&data->decompositions, nullptr, 4999) &&
              new_BitSet(&data->compatibility) && new_BitSet(&data->exclusions) &&
              new_IntHashtable(&data->compositions, kNoComposite, 4999) &&
              new_IntHashtable(&data->digits, -1, 211) && new_IntHashtable(&data->upper, -1, 211) &&
              new_IntHashtable(&data->lower, -1, 211) && new_StringBuffer(&data->scratch, 10);
    if (!ok) {
        uni_free_char_data(data);
        return 0;
    }
    return 1;
}

void uni_free_char_data(UniCharData* data) {
    // Tables that were never allocated hold null pointers: freeing them is harmless.
    free_IntHashtable(&data->classes);
    free_IntStrHashtable(&data->decompositions);
    free_BitSet(&data->compatibility);
    free_BitSet(&data->exclusions);
    free_IntHashtable(&data->compositions);
    free_IntHashtable(&data->digits);
    free_IntHashtable(&data->upper);
    free_IntHashtable(&data->lower);
    free_StringBuffer(&data->scratch);
}

int uni_read_exclusion_line(UniCharData* data, const char* line) {
    const char* end = line;
    while (*end != 0 && *end != '#' && *end != '\n' && *end != '\r') ++end;
    const char* p = line;
    int64_t code = read_hex(p, end);
    if (code < 0 || code > 0xFFFF) return 1;
    return Bit_set(&data->exclusions, static_cast<int32_t>(code));
}

int uni_read_unicode_data_line(UniCharData* data, const char* line, const char* file,
                               int32_t line_number) {
    (void)line_number;
    const char* end = line;
    while (*end != 0 && *end != '#' && *end != '\n' && *end != '\r') ++end;
    if (end == line) return 1;

    // Fields 0 to 13 are split at ';'; field 14 is the rest after field 13's ';'.
    Field fields[15] = {};
    const char* p = line;
    for (int i = 0; i < 15; ++i) {
        fields[i].present = true;
        fields[i].begin = p;
        if (i == 14) {
            fields[i].end = end;
            break;
        }
        const char* q = p;
        while (q < end && *q != ';') ++q;
        fields[i].end = q;
        if (q == end) break;
        p = q + 1;
    }

    const char* cp_text = fields[0].begin;
    int64_t code = read_hex(cp_text, fields[0].end);
    if (code < 0 || code > 0xFFFF) return 1;

    // The decomposition, read before anything is entered: a line naming a code point
    // above U+FFFF is skipped whole.
    UniChar decomposition[32];
    int32_t decomposition_count = 0;
    bool compatibility = false;
    bool has_decomposition = fields[5].present && !fields[5].empty();
    if (has_decomposition) {
        const char* d = fields[5].begin;
        while (d < fields[5].end && *d == ' ') ++d;
        if (d < fields[5].end && *d == '<') {
            compatibility = true;
            while (d < fields[5].end && *d != '>') ++d;
            if (d < fields[5].end) ++d;
        }
        for (;;) {
            int64_t unit = read_hex(d, fields[5].end);
            if (unit < 0) break;
            if (unit > 0xFFFF) return 1;
            if (decomposition_count < 31)
                decomposition[decomposition_count++] = static_cast<UniChar>(unit);
        }
        decomposition[decomposition_count] = 0;
    }
    int64_t mapping[3] = {-1, -1, -1};  // upper, lower, title
    for (int i = 0; i < 3; ++i) {
        const Field& f = fields[12 + i];
        if (f.empty()) continue;
        if (i == 2 && f.end - f.begin <= 3) continue;
        const char* m = f.begin;
        mapping[i] = read_hex(m, f.end);
        if (mapping[i] > 0xFFFF) return 1;
    }

    UniChar unit = static_cast<UniChar>(code);
    if (!fields[3].present) return 1;
    int32_t combining = read_decimal(fields[3]);
    if (combining < 0 || combining > 255)
        warn(" WARNING: Bad canonical class in file %s at line %s\n", file, line);
    if (IntHash_put(&data->classes, unit, combining) == 0) return 0;

    if (!fields[5].present) return 1;
    if (has_decomposition) {
        if (compatibility && Bit_set(&data->compatibility, unit) == 0) return 0;
        // A full decomposition longer than any in the Unicode data (counted with what
        // is loaded so far) is refused: the character stays whole.
        const bool too_long = decomposition_count > 0 &&
                              decomposed_units(*data, false, unit, 0, kMaxDecompositionUnits, unit,
                                               decomposition) > kMaxDecompositionUnits;
        if (decomposition_count == 0 || (!compatibility && decomposition_count > 2) || too_long) {
            warn(" WARNING: Bad decomp in file %s at line %s\n", file, line);
        }
        // An empty list would make the character vanish: it is not entered.
        if (decomposition_count > 0 && !too_long) {
            if (IntStrHash_put(&data->decompositions, unit, decomposition) == 0) return 0;
            if (!compatibility && !Bit_get(&data->exclusions, unit)) {
                uint32_t key =
                    decomposition_count == 1
                        ? decomposition[0]
                        : (static_cast<uint32_t>(decomposition[0]) << 16) | decomposition[1];
                if (IntHash_put(&data->compositions, key, unit) == 0) return 0;
            }
        }
    }

    if (!fields[6].present) return 1;
    if (!fields[6].empty() && IntHash_put(&data->digits, unit, read_decimal(fields[6])) == 0)
        return 0;

    if (mapping[0] >= 0) {
        uint32_t title = mapping[2] >= 0 ? static_cast<uint32_t>(mapping[2]) : 0;
        if (IntHash_put(&data->upper, unit,
                        static_cast<int32_t>(title << 16 | static_cast<uint32_t>(mapping[0]))) ==
            0) {
            return 0;
        }
    }
    if (mapping[1] >= 0 && IntHash_put(&data->lower, unit, static_cast<int32_t>(mapping[1])) == 0)
        return 0;
    return 1;
}

int uni_enter_hangul(UniCharData* data) {
    for (uint32_t i = 0; i < 11172; ++i) {
        UniChar syllable = static_cast<UniChar>(0xAC00 + i);
        UniChar pair[3];
        if (i % 28 == 0) {
            pair[0] = static_cast<UniChar>(0x1100 + i / 588);
            pair[1] = static_cast<UniChar>(0x1161 + (i % 588) / 28);
        } else {
            pair[0] = static_cast<UniChar>(0xAC00 + i - i % 28);
            pair[1] = static_cast<UniChar>(0x11A7 + i % 28);
        }
        pair[2] = 0;
        if (IntStrHash_put(&data->decompositions, syllable, pair) == 0) return 0;
        if (IntHash_put(&data->compositions, static_cast<uint32_t>(pair[0]) << 16 | pair[1],
                        syllable) == 0)
            return 0;
    }
    return 1;
}

int32_t getCanonicalClass(const UniCollation* collation, UniChar unit) {
    return IntHash_get(&chars_of(collation).classes, unit);
}

int32_t getPairwiseComposition(const UniCollation* collation, UniChar first, UniChar second) {
    return IntHash_get(&chars_of(collation).compositions,
                       static_cast<uint32_t>(first) << 16 | second);
}

namespace {

int decompose(const UniCharData& data, bool canonical_only, UniChar unit, StringBuffer* out,
              int32_t depth) {
    // A cycle in the data ends at the depth limit with the unit itself.
    const UniChar* list = list_of(data, canonical_only, unit, depth, 0, nullptr);
    if (list == nullptr) return SB_append(out, unit);
    // The list lives in the table's buffer, which no put moves while decomposing.
    for (; *list != 0; ++list) {
        if (decompose(data, canonical_only, *list, out, depth + 1) == 0) return 0;
    }
    return 1;
}

// Inserts unit into out in canonical order: after the last unit, counted back over
// units of higher class, whose class is at most the unit's.
int insert_ordered(UniCollation* collation, StringBuffer* out, UniChar unit) {
    int32_t c = getCanonicalClass(collation, unit);
    if (c == 0) return SB_append(out, unit);
    int32_t k = out->count;
    while (k > 0 && getCanonicalClass(collation, out->units[k - 1]) > c) --k;
    return SB_insert(out, k, unit);
}

}  // namespace

int getRecursiveDecomposition(UniCollation* collation, bool canonical_only, UniChar unit,
                              StringBuffer* out) {
    const UniCharData& data = chars_of(collation);
    // The loader refuses a line whose decomposition is too long with what it knows then;
    // one that grew through later lines is caught here and stays whole as well.
    if (decomposed_units(data, canonical_only, unit, 0, kMaxDecompositionUnits, 0, nullptr) >
        kMaxDecompositionUnits)
        return SB_append(out, unit);
    return decompose(data, canonical_only, unit, out, 0);
}

int internalNormalize(UniCollation* collation, int form, const StringBuffer* in,
                      StringBuffer* out) {
    UniCharData& data = chars_of(collation);
    data.last_form = form;
    out->count = 0;
    if (in->count <= 0) return 1;
    bool canonical_only = (form & 1) == 0;
    for (int32_t i = 0; i < in->count; ++i) {
        data.scratch.count = 0;
        if (getRecursiveDecomposition(collation, canonical_only, in->units[i], &data.scratch) == 0)
            return 0;
        for (int32_t k = 0; k < data.scratch.count; ++k) {
            if (insert_ordered(collation, out, data.scratch.units[k]) == 0) return 0;
        }
    }
    if ((form & 2) == 0 || out->count == 0) return 1;

    UniChar starter = out->units[0];
    int32_t last_class = getCanonicalClass(collation, starter) != 0 ? 256 : 0;
    int32_t starter_position = 0;
    int32_t write = 1;
    for (int32_t read = 1; read < out->count; ++read) {
        UniChar unit = out->units[read];
        int32_t c = getCanonicalClass(collation, unit);
        int32_t composite = getPairwiseComposition(collation, starter, unit);
        if (composite == kNoComposite || (last_class != 0 && last_class >= c)) {
            out->units[write] = unit;
            last_class = c;
            if (c == 0) {
                starter = unit;
                starter_position = write;
            }
            ++write;
        } else {
            starter = static_cast<UniChar>(composite);
            out->units[starter_position] = starter;
        }
    }
    out->count = write;
    return 1;
}

namespace {

int32_t source_count(int32_t byte_size, const UniChar* source) {
    int32_t limit = byte_size > 0 ? byte_size / 2 : 0;
    int32_t n = 0;
    while (n < limit && source[n] != 0) ++n;
    return n;
}

// Clears the destination behind the first `count` units up to byte_size bytes.
void clear_behind(int32_t byte_size, UniChar* destination, int32_t count) {
    int64_t from = static_cast<int64_t>(count) * 2;
    if (byte_size > from)
        std::memset(reinterpret_cast<char*>(destination) + from, 0,
                    static_cast<size_t>(byte_size - from));
}

UniChar mapped(const IntHashtable& table, UniChar unit) {
    int32_t value = IntHash_get(&table, unit);
    return value == -1 ? unit : static_cast<UniChar>(value & 0xFFFF);
}

bool has_case_or_digit(const UniCharData& data, UniChar unit) {
    return IntHash_get(&data.upper, unit) != -1 || IntHash_get(&data.lower, unit) != -1 ||
           IntHash_get(&data.digits, unit) != -1;
}

}  // namespace

int Uni_normalize(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence, int form) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr || destination == nullptr || source == nullptr) return 0;
    int32_t count = source_count(byte_size, source);
    // The source is wrapped, not copied: capacity 0 keeps it from being freed.
    StringBuffer in = {count, 0, const_cast<UniChar*>(source)};
    StringBuffer out;
    if (new_StringBuffer(&out, count + 8) == 0) return 0;
    int ok = internalNormalize(collation, form, &in, &out);
    if (ok != 0 && out.count <= byte_size / 2) {
        std::memcpy(destination, out.units, static_cast<size_t>(out.count) * sizeof(UniChar));
    } else {
        ok = 0;
    }
    free_StringBuffer(&out);
    return ok;
}

void Uni_to_Upper(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr) return;
    int32_t n = source_count(byte_size, source);
    for (int32_t i = 0; i < n; ++i) destination[i] = mapped(collation->chars.upper, source[i]);
    clear_behind(byte_size, destination, n);
}

void Uni_to_Lower(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr) return;
    int32_t n = source_count(byte_size, source);
    for (int32_t i = 0; i < n; ++i) destination[i] = mapped(collation->chars.lower, source[i]);
    clear_behind(byte_size, destination, n);
}

void Uni_to_Title(int32_t byte_size, UniChar* destination, const UniChar* source,
                  CollationSequence* sequence) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr) return;
    const UniCharData& data = collation->chars;
    int32_t n = source_count(byte_size, source);
    bool word_start = true;
    for (int32_t i = 0; i < n; ++i) {
        UniChar unit = source[i];
        UniChar result = unit;
        if (word_start) {
            int32_t value = IntHash_get(&data.upper, unit);
            if (value != -1) {
                UniChar title = static_cast<UniChar>(static_cast<uint32_t>(value) >> 16);
                result = title != 0 ? title : static_cast<UniChar>(value & 0xFFFF);
            }
        } else {
            result = mapped(data.lower, unit);
        }
        word_start = !has_case_or_digit(data, unit);
        destination[i] = result;
    }
    clear_behind(byte_size, destination, n);
}

void Uni_to_Digits(int32_t byte_size, UniChar* destination, const UniChar* source,
                   CollationSequence* sequence) {
    UniCollation* collation = Uni_SetSequence(sequence);
    if (collation == nullptr) return;
    int32_t n = source_count(byte_size, source);
    for (int32_t i = 0; i < n; ++i) {
        UniChar unit = source[i];
        int32_t value = unit >= 256 ? IntHash_get(&collation->chars.digits, unit) : -1;
        destination[i] = value >= 0 && value <= 9 ? static_cast<UniChar>('0' + value) : unit;
    }
    clear_behind(byte_size, destination, n);
}

}  // namespace qx
