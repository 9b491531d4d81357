// Index keys and the item forms that hold them: which form an index uses, item sizes,
// finding the i-th item of a node, the stored lengths of text keys, building an item
// from a key buffer and the key buffer from an item, and keyext (record -> key).
//
// Key-buffer form: what keyext builds from a record, the index's key length bytes;
// for the nullable types (22 to 24, 26) the null mark sits at the first component's
// key offset and the value at the second's. Stored text keys lose their trailing
// zero bytes (char keys also their trailing blanks), so readers recover the length.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "values/type_word.h"

namespace qx {

// The item forms of the node format.
enum class ItemForm : uint8_t {
    kFixed,         // numbers and compound keys: the key, key length bytes
    kUnicode,       // 1
    kChar,          // 6 (and 20 outside word indexes)
    kVarchar,       // 7
    kNullUnicode,   // 22
    kNullChar,      // 23 (and 26 outside word indexes)
    kNullVarchar,   // 24
    kShort,         // 25
    kWordUnicode,   // word form of 1 and 22
    kWordText,      // word form of 6, 7, 20, 23, 24, 25, 26
};

// A key value as comparisons see it: its bytes (text without the u16 length of
// varying text), their count and the null mark (0 for keys without one).
struct KeyRef {
    const uint8_t* data;
    uint32_t length;
    uint8_t null_mark;
};

// Codes 21 to 24 and 26: 1, else 0.
int IsStructType(TypeWord type);
// Word index: format version above 35 and flag 2.
bool is_word_index(const IsamTable* table, int index);
ItemForm item_form(const IsamTable* table, int index);
// Whether the form's items all have one size.
inline bool fixed_form(ItemForm form) { return form == ItemForm::kFixed; }
// The value part of a key: for the nullable types the second component.
TypeWord value_type(const IsamTable* table, int index);
// Key data size of a word item: 486 for codes 1 and 22, 245 for 7 and 24, else 243.
uint32_t ITdatasize(TypeWord type);
// The item size for a stored key of n bytes (fixed forms: their one size).
uint32_t ITlen(const IsamTable* table, int index, uint32_t n);
// The largest item the index can produce.
uint32_t newITsize(const IsamTable* table, int index);
// The smallest item of the form.
uint32_t min_item_size(const IsamTable* table, int index);
// The size of a stored item.
uint32_t ITsize(const IsamTable* table, int index, const uint8_t* item);
// The sizes of one index's items with the form resolved once, for walks over a node:
// ITsize without the per-item look-up.
struct ItemSizer {
    int size_at;     // -1 every item `fixed` bytes, -2 a u8 size at 8, else a u16 size here
    uint32_t fixed;
    uint32_t operator()(const uint8_t* item) const {
        if (size_at == -1) return fixed;
        if (size_at == -2) return item[8];
        return static_cast<uint32_t>(item[size_at]) | static_cast<uint32_t>(item[size_at + 1]) << 8;
    }
};
ItemSizer item_sizer(const IsamTable* table, int index);
// The i-th item of a node's payload: fixed items by arithmetic, others by walking.
const uint8_t* GetNodeItem(const IsamTable* table, int index, const uint8_t* node, int i);
inline const uint8_t* CalcNodeItem(const uint8_t* node, int i, uint32_t size) {
    return node + 8 + static_cast<uint32_t>(i) * size;
}

// Stored lengths of the zero-padded forms: 6, 23, 25 and the word form.
uint32_t char_item_len(const uint8_t* item);
uint32_t char_mark_item_len(const uint8_t* item);
uint32_t alpha_item_len(const uint8_t* item);
uint32_t char_cluster_len(const uint8_t* item);

// The key of a stored item, and the search key of a key buffer.
KeyRef keydata(const IsamTable* table, int index, const uint8_t* item);
KeyRef search_keydata(const IsamTable* table, int index, const uint8_t* key);

// Builds the item {record, right child -1, key part} for the key buffer into `item`
// (room for kMaxWordItem bytes); its size in *size. -11003 when the key is larger
// than its form can hold.
ResultCode build_item(const IsamTable* table, int index, const uint8_t* key, int32_t record,
                      uint8_t* item, uint32_t* size);
// The key-buffer form of a stored item (key length bytes, zeroed first).
void item_to_key(const IsamTable* table, int index, const uint8_t* item, uint8_t* key);
// Copies the index's components from the record (record_length bytes) into the key
// buffer (the index's key length), each only where it lies within both.
void keyext(const IsamTable* table, int index, const uint8_t* record, uint8_t* key);

}  // namespace qx
