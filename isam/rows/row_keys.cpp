// The index entries of records: keys built from records, the locked record's kept
// keys, entries made and removed for a record, the uniqueness test and the key
// comparison of IsUpd.
#include <algorithm>
#include <cstring>

#include "common/memory/server_memory.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_internal.h"
#include "isam/words/word_entries.h"
#include "values/key_lengths.h"

namespace qx {

namespace {

// Keys with this type code take no mark from their own bytes: record_key_of gives them
// kCompoundMark, and key_changed compares them over the full key length.
constexpr uint32_t kCompoundKey = 21;
constexpr uint8_t kCompoundMark = 3;

uint32_t key_length(const IsamTable* table, int index) { return type_length(table->indexes[index].type); }

}  // namespace

uint8_t record_key_of(const IsamTable* table, int index, const uint8_t* record, uint8_t* key) {
    const IndexDescriptor& d = table->indexes[index];
    // The buffer is zeroed before keyext fills it, so bytes that keyext leaves alone are the same
    // in two builds of a key. The bytewise comparisons in key_changed depend on that.
    std::memset(key, 0, key_length(table, index));
    keyext(table, index, record, key);
    const uint32_t code = type_code(d.type);
    if (code == kCompoundKey) return kCompoundMark;
    // Below this line components[0] locates the mark byte and components[1] the value, so a
    // nullable key without that pair gets mark 0 and keeps its bytes as built.
    if (!nullable_code(code) || d.components == nullptr || d.column_offset < 2) return 0;
    const uint8_t mark = key[d.components[0].key_offset];
    if (mark != 0) {
        // A set mark makes the value empty.
        const KeyComponent& value = d.components[1];
        // The clearing is cut off at the end of the key: with a key length of 10, a value at
        // offset 1 and a value type of 12 bytes, min(12, 9) clears 9 bytes.
        const uint32_t length = key_length(table, index);
        if (value.key_offset < length) {
            const uint32_t n = std::min(type_length(value.type), length - value.key_offset);
            std::memset(key + value.key_offset, 0, n);
        }
    }
    return mark;
}

// Fills the handle's own key buffers and null_marks, overwriting those of the record locked
// before. An index without a key buffer is skipped and its mark stays as it was.
void IndLock(IsamTable* table, const uint8_t* record) {
    for (int i = 0; i < table->index_count; ++i) {
        IndexDescriptor& d = table->indexes[i];
        if (d.key_buffer != nullptr) table->null_marks[i] = record_key_of(table, i, record, d.key_buffer);
    }
}

// The word index test comes first, so a path passed for a word index is ignored. The refusing
// index is named for a duplicate key alone; other codes pass through unchanged.
ResultCode entry_new(IsamTable* table, int index, const uint8_t* key, int32_t record, const KeyPath* path) {
    const ResultCode code = is_word_index(table, index) ? IndNewWords(table, index, key, record)
                            : path != nullptr           ? IndNewItemOnPath(table, index, key, record, *path)
                                                        : IndNewItem(table, index, key, record);
    if (code == kDuplicateKey) SetIsRefusingIndex(index);
    return code;
}

ResultCode entry_del(IsamTable* table, int index, const uint8_t* key, int32_t record) {
    if (is_word_index(table, index)) return IndDelWords(table, index, key, record);
    return IndDelItem(table, index, key, record);
}

// The entry is made under table->locked_record, which must already hold the record's block.
ResultCode IndNew(IsamTable* table, int index, const uint8_t* key) {
    return entry_new(table, index, key, table->locked_record);
}

ResultCode IndDel(IsamTable* table, int index, const uint8_t* key) {
    return entry_del(table, index, key, table->locked_record);
}

ResultCode IndSave(IsamTable* table, int index, const uint8_t* record) {
    auto* key = static_cast<uint8_t*>(sql_malloc(key_length(table, index) + 1));
    if (key == nullptr) return kIsamNoMemory;
    // The returned mark is dropped because IndNew works from the key bytes alone.
    record_key_of(table, index, record, key);
    const ResultCode code = IndNew(table, index, key);
    sql_free(key);
    return code;
}

// The search leaves its result in table->position, so a caller that must keep its reading position
// has to save it before calling.
ResultCode unique_free(IsamTable* table, int index, const uint8_t* key, int32_t own, KeyPath* path) {
    const ResultCode code = _BTread(table, index, key);
    if (code == kKeyNotFound) {
        // Taken directly after the search, since the path kept is that of the last one. On other
        // outcomes *path is not filled, so it may be used only when the key was not found.
        if (path != nullptr) BTkeptPath(table, index, path);
        return kOk;
    }
    if (code != 0) return code;
    // A record does not conflict with its own entry: with own 40, finding block 40 is accepted,
    // while finding block 57 gives kDuplicateKey.
    if (table->position.record == own) return kOk;
    SetIsRefusingIndex(index);
    return kDuplicateKey;
}

ResultCode IndCheck(IsamTable* table, int index, const uint8_t* record, int* found) {
    *found = 0;
    const int16_t kind = table->indexes[index].kind;
    // Other kinds return 0 with *found 0 and no search, so that answer does not prove the key
    // absent from them.
    if (kind != 0 && kind != 6) return kOk;
    auto* key = static_cast<uint8_t*>(sql_malloc(key_length(table, index) + 1));
    if (key == nullptr) return kIsamNoMemory;
    record_key_of(table, index, record, key);
    const ResultCode code = _BTread(table, index, key);
    sql_free(key);
    if (code == 0) *found = 1;
    // A missing key is a good answer here, not an error; other failures of the search are passed
    // on with *found still 0.
    return code == kKeyNotFound ? kOk : code;
}

ResultCode alloc_keys(const IsamTable* table, KeySet* set) {
    size_t total = 0;
    for (int i = 0; i < table->index_count; ++i) total += key_length(table, i) + 1;
    std::memset(set->marks, 0, sizeof set->marks);
    // Each key takes its length plus one byte, and one more byte closes the block. Key lengths 4
    // and 10 give a total of 16, 17 bytes used, and keys at offsets 0 and 5. Totals up to 511 stay
    // inline.
    if (total + 1 <= KeySet::kInlineBytes) {
        set->space = nullptr;
        std::memset(set->inline_space, 0, total + 1);
    } else {
        set->space = static_cast<uint8_t*>(sql_calloc(1, total + 1));
        // On this return the pointers in keys have not been set, so the set must not be filled.
        if (set->space == nullptr) return kIsamNoMemory;
    }
    uint8_t* space = set->space != nullptr ? set->space : set->inline_space;
    size_t at = 0;
    for (int i = 0; i < table->index_count; ++i) {
        set->keys[i] = space + at;
        at += key_length(table, i) + 1;
    }
    return kOk;
}

void free_keys(KeySet* set) {
    sql_free(set->space);
    // Forgetting the block keeps a second call from freeing it again. Pointers in keys that led
    // into it are invalid from here on.
    set->space = nullptr;
}

// The set must come from alloc_keys with the table's index count and key lengths unchanged since,
// because each key is written to the place laid out there.
void record_keys(const IsamTable* table, const uint8_t* record, KeySet* set) {
    for (int i = 0; i < table->index_count; ++i) set->marks[i] = record_key_of(table, i, record, set->keys[i]);
}

bool key_changed(const IsamTable* table, int index, const uint8_t* old_key, uint8_t old_mark,
                 const uint8_t* new_key, uint8_t new_mark) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t length = key_length(table, index);
    const uint32_t code = type_code(d.type);
    if (code == kCompoundKey) return std::memcmp(old_key, new_key, length) != 0;
    TypeWord type = d.type;
    uint32_t at = 0;
    if (nullable_code(code)) {
        // The marks decide before the values do: going from NULL to a value or back is a change
        // even when the value bytes are equal.
        if (old_mark != new_mark) return true;
        if (old_mark != 0) return false;  // both NULL
        if (d.components == nullptr || d.column_offset < 2) return std::memcmp(old_key, new_key, length) != 0;
        type = d.components[1].type;
        at = d.components[1].key_offset;
        if (at >= length) return false;
    }
    const size_t a = BTkeylen(old_key + at, type);
    const size_t b = BTkeylen(new_key + at, type);
    // The lengths are compared first, so memcmp runs over a length that both keys share: "ab"
    // against "abc" is changed by 2 != 3 alone.
    return a != b || std::memcmp(old_key + at, new_key + at, a) != 0;
}

}  // namespace qx
