/*
 * Turns the bytes of an index definition and the table's column data into the IndexDescription
 * array of a new index. index_desc_cnt checks the column numbers and settles how many entries are
 * needed; prep_index_desc repeats that check, insists on the same count, clears the entries and
 * fills them as one entry or as a composite key. In a composite key entry 0 stands for the whole
 * key and each column adds two entries, a NULL mark and a value, whose key offsets lay_out_key
 * assigns. Types must be final before that layout runs, because the sizes come from them.
 * Collation copies hang on the entries, and a failure releases them through CloseIndSeq.
 */
#include "query/index/index_keys.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "isam/btree/key_forms.h"
#include "isam/descriptors/collations.h"
#include "query/columns/projection_work.h"
#include "query/eval/expression_binding.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

constexpr uint32_t kCharShortLimit = 243;  // CHAR keys up to this become code 25
constexpr uint32_t kTypeShortChar = 25;
constexpr uint32_t kTypeCompound = 21;
constexpr TypeWord kNullMarkType = 0x100C;  // code 12, one byte
constexpr uint16_t kUnplaced = 0xFFFF;
constexpr uint32_t kMaxCompositeKey = 560;
constexpr TypeWord kBits5To11 = TypeWord{0x7F} << 5;
constexpr TypeWord kWordBits = (TypeWord{1} << 5) | (TypeWord{1} << 6);
constexpr uint8_t kUniqueKind = 0;
constexpr uint8_t kNonUniqueKind = 2;
constexpr uint8_t kCompoundUniqueKind = 6;
constexpr uint8_t kCompoundKind = 7;
constexpr uint8_t kComponentKind = 4;

// Bits 5 and 6 mark a word form on text keys only; a number keeps its scale there.
bool word_form_of(TypeWord t) {
    switch (type_code(t)) {
        case kTypeUnicode:
        case kTypeChar:
        case kTypeShortChar:
        case kTypeVarchar:
        case kTypeLongchar:
        case kTypeNullUnicode:
        case kTypeNullChar:
        case kTypeNullVarchar:
        case kTypeNullLongchar: return (t & kWordBits) != 0;
        default: return false;
    }
}

// Clears bits 5 to 11 (mask 0xFE0) before setting bits 5 and 6 (0x60), so whatever the field held
// before does not survive beside the word mark.
TypeWord word_form(TypeWord t) {
    return (t & ~kBits5To11) | kWordBits;
}

uint16_t column_count(const uint8_t* definition) {
    return load_le16(definition + index_def::kCount);
}
// k counts from 0, but the number it returns counts from 1, which is why callers subtract 1 to
// index the column arrays. The third column (k = 2) is read at byte 86 + 4 = 90 of the definition.
uint16_t column_at(const uint8_t* definition, int k) {
    return load_le16(definition + index_def::kColumns + 2 * k);
}
// Without a nullability array a column counts as nullable, so a single column then takes the
// three-entry form with a NULL mark.
bool allows_null(const IndexTable& table, uint16_t column) {
    const uint8_t* nulls = table.columns->nulls_allowed;
    return nulls == nullptr || nulls[column - 1] != 0;
}

bool binary_code(uint32_t code) {
    return code == kTypeBin || code == kTypeVarbin || code == kTypeLongbin;
}

// The column's collation as a heap block of its own: the domain's sequence, else for a
// Unicode column the server's default one, opened.
ResultCode column_collation(const uint8_t* definition, const IndexTable& table, uint16_t column, TypeWord type,
                            void** out) {
    *out = nullptr;
    const int32_t database = static_cast<int32_t>(load_le32(definition + index_def::kDatabase));
    const uint32_t* sequences = table.columns->sequences;
    const uint32_t word = sequences != nullptr ? sequences[column - 1] : 0;
    const void* source = nullptr;
    if (database != 0 && word != 0 && (word & kSequenceObject) != 0) {
        const ResultCode code = get_sequence(&source, database, word);
        if (code != 0) return code;
    }
    const bool unicode = type_code(type) == kTypeUnicode;
    // A Unicode column cannot do without a sequence, so a missing default is an error here. Other
    // types without a domain sequence leave with a null collation and success.
    if (source == nullptr && unicode) {
        source = default_sequence();
        if (source == nullptr) return kCollationLoadFailed;
    }
    if (source == nullptr) return 0;
    void* copy = sql_malloc(kCollationSequenceSize);
    if (copy == nullptr) return kServerNoMemory;
    std::memcpy(copy, source, kCollationSequenceSize);
    *out = copy;
    // The block is already stored in *out at this point, so when Uni_OpenSequence fails the entry
    // still holds it and the CloseIndSeq in prep_index_desc can reach it.
    if (!unicode) return 0;
    return Uni_OpenSequence(static_cast<CollationSequence*>(copy));
}

// The key of one NOT NULL column: a single entry with the value's offset in the record and its
// length, without a NULL mark. No layout pass is needed, as the value is the whole key.
ResultCode simple_key(const uint8_t* definition, const IndexTable& table, IndexDescription* d) {
    const uint16_t column = column_at(definition, 0);
    TypeWord type = table.columns->types[column - 1];
    const uint32_t code = type_code(type);
    if (binary_code(code)) return kBadIndexTypes;
    if (code == kTypeChar && type_length(type) <= kCharShortLimit) type = with_type_code(type, kTypeShortChar);
    const uint8_t unique = definition[index_def::kUnique];
    *d = IndexDescription{static_cast<uint16_t>(table.stored[column - 1].value_offset),
                          static_cast<uint16_t>(type_length(type)), type, -1, nullptr,
                          unique == kIndexUnique ? kUniqueKind : kNonUniqueKind};
    // Tests the column's own code, taken before a short CHAR was changed to code 25. Codes from
    // kTypeWord to kTypeDecimal keep their type even in a text index.
    if (unique == kIndexText && (code < kTypeWord || code > kTypeDecimal)) d->type = word_form(d->type);
    return column_collation(definition, table, column, type, &d->collation);
}

// The nullable index code of a one-column key and the limit of its value.
uint32_t nullable_form(uint32_t code, uint32_t* limit) {
    switch (code) {
        case kTypeUnicode: *limit = 486; return kTypeNullUnicode;
        case kTypeChar: *limit = 243; return kTypeNullChar;
        case kTypeVarchar: *limit = 245; return kTypeNullVarchar;
        case kTypeLongchar: *limit = 243; return kTypeNullLongchar;
        default: *limit = 243; return kTypeCompound;
    }
}

// Types that lay_out_key places in its two-byte pass whatever their length, so a VARCHAR of 31
// bytes still starts at an even offset.
bool even_code(uint32_t code) {
    return code == kTypeUnicode || code == kTypeVarchar || code == kTypeTime || code == kTypeDate ||
           code == kTypeDatetime || code == kTypeMoney || code == kTypeDecimal;
}

uint32_t round_up(uint32_t v, uint32_t m) {
    return (v + m - 1) / m * m;
}

ResultCode composite_key(const uint8_t* definition, const IndexTable& table, IndexDescription* d) {
    const uint16_t n = column_count(definition);
    const uint8_t unique = definition[index_def::kUnique];
    for (int k = 0; k < n; ++k) {
        const uint32_t code = type_code(table.columns->types[column_at(definition, k) - 1]);
        if (binary_code(code) || (code == kTypeLongchar && n > 1)) return kBadIndexTypes;
    }
    // Entry 0 carries 2n in its first field, the number of part entries behind it. The parts start
    // as kUnplaced, which is how lay_out_key tells those still waiting for an offset.
    TypeWord index_type = make_type_word(kTypeCompound, 0, 0);
    if (unique == kIndexText) index_type |= kWordBits;
    d[0] = IndexDescription{static_cast<uint16_t>(2 * n), kUnplaced, index_type, -1, nullptr,
                            unique == kIndexUnique ? kCompoundUniqueKind : kCompoundKind};
    for (int k = 0; k < n; ++k) {
        const uint16_t column = column_at(definition, k);
        const StoredColumn& stored = table.stored[column - 1];
        d[1 + 2 * k] = IndexDescription{static_cast<uint16_t>(stored.indicator_offset), kUnplaced, kNullMarkType, -1,
                                        nullptr, kComponentKind};
        d[2 + 2 * k] = IndexDescription{static_cast<uint16_t>(stored.value_offset), kUnplaced,
                                        table.columns->types[column - 1], -1, nullptr, kComponentKind};
    }
    for (int k = 0; k < n; ++k) {
        IndexDescription& value = d[2 + 2 * k];
        const ResultCode code = column_collation(definition, table, column_at(definition, k), value.type,
                                                 &value.collation);
        if (code != 0) return code;
    }
    // One nullable column gets a nullable code of its own instead of the compound one, where
    // nullable_form has one. A value longer than the limit switches both entries to the word form:
    // a CHAR of 300 exceeds 243 and switches, a VARCHAR of 245 is at its limit and stays.
    if (n == 1) {
        IndexDescription& value = d[2];
        uint32_t limit = 0;
        const uint32_t code = nullable_form(type_code(value.type), &limit);
        d[0].type = with_type_code(d[0].type, code);
        if (code == kTypeNullLongchar) d[0].type |= kWordBits;
        if (type_length(value.type) > limit) {
            d[0].type = word_form(d[0].type);
            value.type = word_form(value.type);
        }
    }
    // Runs after the word-form changes above, since a word-form part takes ITdatasize bytes in the
    // layout. The 560-byte limit applies to several columns; a single long value was handled by
    // its word form.
    const uint32_t length = lay_out_key(d, n);
    if (length > kMaxCompositeKey && n > 1) return kIndexValueTooLarge;
    return 0;
}

}  // namespace

// Places the parts in passes of falling alignment, so wide values come first and little padding is
// needed. For a four-byte and a two-byte integer, the pass for 4 puts the first at 0, the pass for
// 2 puts the second at 4, and the pass for 1 puts the two NULL marks at 6 and 7; the length is 8.
uint32_t lay_out_key(IndexDescription* d, int columns) {
    const int parts = 2 * columns;
    uint32_t align = 4;
    for (int k = 0; k < columns; ++k) {
        const TypeWord t = d[2 + 2 * k].type;
        const uint32_t code = type_code(t);
        if (code >= kTypeWord && code <= kTypeReal && type_length(t) == 8) align = 8;
    }
    uint32_t offset = 0;
    uint32_t length = 0;
    for (uint32_t m = align; m >= 1; m /= 2) {
        for (int i = 1; i <= parts; ++i) {
            IndexDescription& c = d[i];
            // In part entries the length field holds the offset within the key, and kUnplaced
            // means not yet given. Skipping placed parts keeps a later pass from moving them.
            if (c.length != kUnplaced) continue;
            const uint32_t code = type_code(c.type);
            const uint32_t size = type_length(c.type);
            if (m == 2 && even_code(code)) {
                offset = round_up(offset, 2);
                // The last pass (m = 1) takes whatever is left, so no part stays unplaced.
                length = round_up(length, 2);
            } else if (size == m || m == 1) {
                offset = round_up(offset, m);
                length = round_up(length, m);
            } else {
                continue;
            }
            c.length = static_cast<uint16_t>(offset);
            // offset follows the bytes a part occupies, length the declared sizes. The two can
            // part ways after a word-form value, and it is length that ends up in entry 0's type
            // and in the result.
            offset += word_form_of(c.type) ? ITdatasize(c.type) : size;
            length += size;
        }
    }
    length = round_up(length, align);
    d[0].type = with_type_length(d[0].type, length);
    d[0].length = 0;
    return length;
}

ResultCode index_desc_cnt(const uint8_t* definition, const IndexTable& table, int* count) {
    const uint16_t n = column_count(definition);
    const uint16_t simple = table.columns->column_count;
    for (int k = 0; k < n; ++k) {
        const uint16_t column = column_at(definition, k);
        if (column < 1 || column > simple) {
            *count = 3;
            return kServerNotImplemented;
        }
    }
    // An empty column list has to be refused here: 2n + 1 would give 1, and prep_index_desc would
    // then build a simple key from a column the definition does not have.
    if (n == 0) {
        *count = 3;
        return kServerNotImplemented;
    }
    *count = n == 1 && !allows_null(table, column_at(definition, 0)) ? 1 : 2 * n + 1;
    return 0;
}

ResultCode prep_index_desc(const uint8_t* definition, const IndexTable& table, IndexDescription* descriptions,
                           int count) {
    int expected = 0;
    ResultCode code = index_desc_cnt(definition, table, &expected);
    if (code == 0 && expected != count) code = kServerNotImplemented;
    if (code != 0) return code;
    // The null collations matter for the failure path: CloseIndSeq walks all count entries,
    // including those the builder never reached.
    for (int i = 0; i < count; ++i) descriptions[i] = IndexDescription{0, 0, 0, -1, nullptr, 0};
    code = count == 1 ? simple_key(definition, table, descriptions) : composite_key(definition, table, descriptions);
    if (code != 0) CloseIndSeq(descriptions, count);
    return code;
}

}  // namespace qx
