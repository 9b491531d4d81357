// Building index descriptors from descriptions: the checks, the code changes, the
// flags and kinds (the rules of index_description.h), and freeing descriptors.
#include <cstring>

#include "isam/btree/key_forms.h"
#include "isam/btree/node_format.h"
#include "isam/descriptors/collations.h"
#include "isam/descriptors/index_description.h"
#include "isam/table/table_memory.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

// Bits 5 and 6 of a text type ask for kIndexWord and kIndexWordForced; DuplistFlags turns them
// into flags.
constexpr TypeWord kBit5 = 0x20;
constexpr TypeWord kBit6 = 0x40;
constexpr TypeWord kBits5To11 = 0xFE0;
constexpr uint32_t kCharToShortLimit = 244;  // code-6 keys below this become 25
constexpr uint32_t kLongKey = 41;
constexpr uint32_t kCompound = 21;
constexpr uint8_t kComponentKind = 4;

// Long text codes are left out because DuplistFlags treats them apart, so fixed_key_code has to
// name them itself.
bool text_code(uint32_t code) {
    return code == kTypeUnicode || code == kTypeChar || code == kTypeVarchar || (code >= 22 && code <= 25);
}
// Clears bits 5 to 11 before setting 5 and 6, so whatever stood in bits 7 to 11 is lost: 0xFE0
// becomes 0x60.
TypeWord word_bits(TypeWord type) {
    return (type & ~kBits5To11) | kBit5 | kBit6;
}

// The nullable code of a compound of a null mark and a value; 0 when it stays 21.
uint32_t nullable_code_of(const IndexDescription* components) {
    const TypeWord mark = components[0].type;
    // The null mark must be a one-byte kTypeWord; any other first component leaves the index an
    // ordinary compound.
    if (type_code(mark) != kTypeWord || type_length(mark) != 1) return 0;
    switch (type_code(components[1].type)) {
        case kTypeUnicode: return kTypeNullUnicode;
        case kTypeChar: return kTypeNullChar;
        case kTypeVarchar: return kTypeNullVarchar;
        case kTypeLongchar: return kTypeNullLongchar;
        default: return 0;
    }
}

// Rules 1 and 2 for one index and its components.
ResultCode check_description(const IsamTable* table, const IndexDescription* d) {
    const uint32_t code = type_code(d->type);
    const uint32_t key_length = type_length(d->type);
    // Compound keys accept only kinds 6 and 7; other codes accept 0 to 7.
    if (d->kind > 7 || (code == kCompound && d->kind != 6 && d->kind != 7)) return kBadIndexKind;
    if (IsStructType(d->type) == 0) {
        if (uint32_t{d->offset} + key_length > table->record_length) return kIndexValueTooLarge;
        if (fixed_key_code(code) && key_length > btfmt::kMaxStoredKey) return kIndexValueTooLarge;
        return kOk;
    }
    const uint16_t n = d->offset;
    // In a struct description offset is the number of components, which follow directly as d[1] to
    // d[n].
    if (n == 0 || (nullable_code(code) && n != 2)) return kBadIndexTypes;
    for (uint16_t i = 1; i <= n; ++i) {
        const IndexDescription& c = d[i];
        if (IsStructType(c.type) != 0) return kBadIndexTypes;
        if (c.kind != kComponentKind) return kBadIndexKind;
        const uint32_t length = type_length(c.type);
        // A component's offset is its place in the record and its length field its place in the
        // key. With a key of 20 bytes, a 4-byte component may start at 16 but not at 17.
        if (uint32_t{c.offset} + length > table->record_length || uint32_t{c.length} + length > key_length) {
            return kIndexValueTooLarge;
        }
    }
    // The code is still the one given, so a mark and value pair that build_one later turns into a
    // nullable code must pass this limit as well.
    if (code == kCompound && key_length > btfmt::kMaxStoredKey) return kIndexValueTooLarge;
    return kOk;
}

// Whether a collation pointer is held already by a descriptor of the table (indexes
// before `end`) or a component.
bool collation_taken(const IsamTable* table, int end, const void* collation) {
    for (int i = 0; i < end; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        if (d.collation == collation) return true;
        // The slot being built is searched too. While its own collation is taken, column_offset is
        // already set but components is still null, hence the null test.
        const int n = IsStructType(d.type) != 0 && d.components != nullptr ? d.column_offset : 0;
        for (int j = 0; j < n; ++j) {
            if (d.components[j].collation == collation) return true;
        }
    }
    return false;
}

// Takes the description's collation for the descriptor slot (rule 5); a pointer some
// descriptor holds already is copied, so that each closes its own.
ResultCode take_collation(const IsamTable* table, int end, IndexDescription* d, const void** slot) {
    *slot = nullptr;
    void* given = d->collation;
    if (given == nullptr) return kOk;
    if (collation_taken(table, end, given)) {
        void* copy = nullptr;
        const ResultCode code = copy_collation(d->type, given, &copy);
        if (code != 0) return code;
        *slot = copy;
        // The first holder keeps the original; this description's pointer is spent.
        d->collation = nullptr;
        return kOk;
    }
    *slot = given;
    // From here the slot owns the collation, even if the open below fails.
    d->collation = nullptr;
    // A Unicode sequence must open, or the table it is stored in never would.
    if (unicode_collation(d->type)) {
        auto* sequence = static_cast<CollationSequence*>(given);
        // An open is tried only when Uni_SetSequence returns null; its code becomes the result,
        // and 0 lets the build go on.
        if (Uni_SetSequence(sequence) == nullptr) return Uni_OpenSequence(sequence);
    }
    return kOk;
}

// Fills one slot from a description that check_description has passed. Each allocation or
// collation goes into the slot as soon as it exists, so after an early return FreeIndDesc finds it
// there.
ResultCode build_one(IsamTable* table, int slot_index, IndexDescription* d) {
    IndexDescriptor& slot = table->indexes[slot_index];
    std::memset(&slot, 0, sizeof slot);
    slot.root = -1;
    TypeWord type = d->type;
    uint32_t code = type_code(type);
    const uint32_t key_length = type_length(type);
    const bool composite = IsStructType(type) != 0;
    // A char key of 243 bytes becomes code 25 and one of 244 stays as it is. Only the index type
    // changes, not the types of components.
    if (code == kTypeChar && key_length < kCharToShortLimit) type = with_type_code(type, 25);
    if (composite && code == kCompound && d->offset == 2) {
        // A one-byte mark followed by a varchar, for example, turns code 21 into kTypeNullVarchar.
        // Later steps use the new code, so it is settled before slot.type is set.
        const uint32_t converted = nullable_code_of(d + 1);
        if (converted != 0) type = with_type_code(type, converted);
    }
    code = type_code(type);
    slot.type = type;
    slot.kind = d->kind;
    slot.collation_block = d->collation_block;
    slot.column_offset = d->offset;
    slot.column_length = d->length;
    ResultCode result = take_collation(table, slot_index + 1, d, &slot.collation);
    if (result != 0) return result;
    slot.key_buffer = static_cast<uint8_t*>(table_alloc(key_length > 0 ? key_length : 1, 1));
    if (slot.key_buffer == nullptr) return kIsamNoMemory;
    TypeWord measure = type;
    if (composite) {
        const uint16_t n = d->offset;
        slot.components = static_cast<KeyComponent*>(table_alloc(n, sizeof(KeyComponent)));
        if (slot.components == nullptr) return kIsamNoMemory;
        for (uint16_t i = 0; i < n; ++i) {
            IndexDescription& c = d[1 + i];
            KeyComponent& k = slot.components[i];
            k = KeyComponent{c.offset, c.length, c.type, c.collation_block, nullptr, c.kind};
            result = take_collation(table, slot_index + 1, &c, &k.collation);
            if (result != 0) return result;
        }
        if (nullable_code(code)) {
            KeyComponent& value = slot.components[1];
            // The length of a nullable key is judged by its value alone, without the mark. For
            // nullable Unicode, a value of 486 bytes stays whole and one of 487 gets the word
            // bits.
            measure = value.type;
            if (type_length(value.type) > whole_key_limit(type)) {
                // Index and value type are changed together so that they agree. DuplistFlags then
                // sees the bits and sets both word flags.
                slot.type = word_bits(slot.type);
                value.type = word_bits(value.type);
            }
        }
    }
    slot.flags = DuplistFlags(&slot.type, measure);
    // Forced word keys cannot keep kind 0 or 6, which become 2 and 7; other kinds stay.
    if ((slot.flags & kIndexWordForced) != 0) {
        if (slot.kind == 0) slot.kind = 2;
        if (slot.kind == 6) slot.kind = 7;
    }
    return kOk;
}

}  // namespace

bool fixed_key_code(uint32_t code) {
    return !text_code(code) && code != kTypeLongchar && code != kTypeNullLongchar;
}

// The greatest length in bytes at which a text key is kept whole; one byte more makes it a word
// key.
uint32_t whole_key_limit(TypeWord type) {
    switch (type_code(type)) {
        case kTypeUnicode:
        case kTypeNullUnicode: return 486;
        case kTypeVarchar:
        case kTypeNullVarchar: return 245;
        default: return 243;
    }
}

int16_t DuplistFlags(TypeWord* type, TypeWord measure) {
    const uint32_t code = type_code(*type);
    int16_t flags = 0;
    if (text_code(code)) {
        // Bits already present decide alone and the length is not compared with the limit. If only
        // bits among 7 to 11 are set, no word flag results and the key can still be marked long
        // below.
        if ((*type & kBits5To11) != 0) {
            if ((*type & kBit5) != 0) flags = static_cast<int16_t>(flags | kIndexWord);
            if ((*type & kBit6) != 0) flags = static_cast<int16_t>(flags | kIndexWordForced);
        } else if (type_length(measure) > whole_key_limit(*type)) {
            *type = word_bits(*type);
            flags = kIndexWord | kIndexWordForced;
        }
    }
    // These codes get both word flags whatever their length or earlier bits.
    if (code == kTypeLongchar || code == 26) {
        *type = word_bits(*type);
        flags = kIndexWord | kIndexWordForced;
    }
    // The long key flag excludes the word flags. A key of 41 bytes gets it and one of 40 does not;
    // a 300-byte char key already has the word flags and does not.
    if (flags == 0 && type_length(measure) >= kLongKey) flags = kIndexLongKey;
    return flags;
}

// Counts index and component entries together: a plain index and a compound of 3 make 1 + 4 = 5.
// The array must really hold the entries its offsets announce, since BuildIndex walks it here
// before checking it.
int description_entries(const IndexDescription* descriptions, int count) {
    int entries = 0;
    const IndexDescription* d = descriptions;
    for (int i = 0; i < count; ++i) {
        const int n = IsStructType(d->type) != 0 ? d->offset : 0;
        entries += 1 + n;
        d += 1 + n;
    }
    return entries;
}

// Gives the number of item entries the table needs, which write_descriptors holds against the
// limit.
int table_entries(const IsamTable* table) {
    int entries = 0;
    for (int i = 0; i < table->index_count && i < kTableIndexes; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        entries += 1 + (IsStructType(d.type) != 0 ? d.column_offset : 0);
    }
    return entries;
}

// Appends descriptors after the existing ones but leaves index_count as it is; raising it is up to
// the caller.
ResultCode BuildIndex(IsamTable* table, int count, IndexDescription* descriptions) {
    const int first = table->index_count;
    const int entries = description_entries(descriptions, count);
    ResultCode result = first + count > kTableIndexes ? kTooManyIndices : kOk;
    const IndexDescription* d = descriptions;
    // All descriptions are checked before the first slot is touched, so a bad last one costs no
    // partial build.
    for (int i = 0; i < count && result == 0; ++i) {
        result = check_description(table, d);
        d += 1 + (IsStructType(d->type) != 0 ? d->offset : 0);
    }
    IndexDescription* next = descriptions;
    int touched = 0;  // slots built or being built; a failed one holds what it took
    while (result == 0 && touched < count) {
        result = build_one(table, first + touched, next);
        next += 1 + (IsStructType(next->type) != 0 ? next->offset : 0);
        ++touched;
    }
    if (result != 0) {
        // Only the new slots are released: with 3 indexes before and 2 touched, slots 3 and 4 are
        // cleared and 0 to 2 stay.
        FreeIndDesc(table, first, touched);
        CloseIndSeq(descriptions, entries);
    }
    return result;
}

void FreeIndDesc(IsamTable* table, int first, int count) {
    for (int i = first; i < first + count && i < kTableIndexes; ++i) {
        IndexDescriptor& d = table->indexes[i];
        CloseColSeq(d.type, const_cast<void*>(d.collation));
        if (d.components != nullptr) {
            // The type and the component count are read from the descriptor, so it may be cleared
            // only after the collations are closed.
            const int n = IsStructType(d.type) != 0 ? d.column_offset : 0;
            for (int j = 0; j < n; ++j) CloseColSeq(d.components[j].type, const_cast<void*>(d.components[j].collation));
            table_free(d.components);
        }
        table_free(d.key_buffer);
        std::memset(&d, 0, sizeof d);
        d.root = -1;
    }
}

}  // namespace qx
