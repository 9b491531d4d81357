/*
 * Converts index keys between record bytes, the key buffer and the stored node item. item_form
 * picks the item layout from the index's type code and the word-index test, and sizing, building
 * and reading all branch on that choice. keyext fills a key buffer from a record, build_item packs
 * the buffer into an item, and item_to_key unpacks it again. keydata and search_keydata give the
 * same KeyRef view of an item and of a key buffer, so the two can be compared. Nothing is cached,
 * so an item must be read with the index description it was built with.
 */
#include "isam/btree/key_forms.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "isam/btree/node_format.h"
#include "values/key_lengths.h"

namespace qx {

namespace {

using namespace btfmt;

struct FormInfo {
    uint32_t overhead;  // bytes before the key, the stored key's length not counted
    int size_at;        // where the u16 item size sits; -1 fixed, -2 u8 at 8
};

// The overhead excludes the u16 length of varying text, because the n passed to ITlen for kVarchar
// and kNullVarchar already includes it. For the Unicode forms the overhead does cover the separate
// length field.
FormInfo form_info(ItemForm form) {
    switch (form) {
        case ItemForm::kFixed: return {8, -1};
        case ItemForm::kUnicode: return {12, kVarSize};
        case ItemForm::kChar: return {10, kVarSize};
        case ItemForm::kVarchar: return {10, kVarSize};
        case ItemForm::kNullUnicode: return {14, kVarSize};
        case ItemForm::kNullChar: return {11, kVarSize};
        case ItemForm::kNullVarchar: return {12, kVarSize};
        case ItemForm::kShort: return {9, -2};
        case ItemForm::kWordUnicode: return {16, kWordSize};
        case ItemForm::kWordText: return {14, kWordSize};
    }
    return {8, -1};
}

// Rounds up to a multiple of 4: 13 becomes 16 and 16 stays 16.
uint32_t round4(uint32_t n) { return (n + 3) & ~uint32_t{3}; }

uint32_t key_length(const IsamTable* table, int index) { return type_length(table->indexes[index].type); }

// Drops trailing zero bytes of a zero-padded key part of `room` bytes.
uint32_t unpadded(const uint8_t* key, uint32_t room) {
    while (room > 0 && key[room - 1] == 0) --room;
    // Reaches 0 for a part made only of zeros. A key that really ended in zero bytes cannot be
    // told from its padding, so those bytes are not counted.
    return room;
}

// The item's u16 size field where the form has one, else 0.
uint32_t stored_size(const uint8_t* item, int at) { return load_le16(item + at); }


// The value bytes of a key buffer, with the value's type and the null mark; the value
// only where the component lies inside the key.
struct KeyValue {
    // Points into the caller's key buffer. When present is false it is just the start of the
    // buffer and must not be read as a value.
    const uint8_t* value;
    TypeWord type;
    uint8_t null_mark;
    bool present;
};

// A nullable key needs two components, the mark first and the value second; with fewer there is a
// type but no value. In a 12-byte key with the value at 2 and 10 bytes long, 2 + 10 is not above
// 12, so it is present; at offset 3 it would not be. The mark is still reported when the value
// does not fit.
KeyValue value_of(const IsamTable* table, int index, const uint8_t* key) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t length = type_length(d.type);
    if (!nullable_code(type_code(d.type))) return {key, d.type, 0, true};
    if (d.components == nullptr || d.column_offset < 2) return {key, d.type, 0, false};
    const KeyComponent& mark = d.components[0];
    const KeyComponent& value = d.components[1];
    const uint8_t null_mark = mark.key_offset < length ? key[mark.key_offset] : 0;
    if (uint32_t{value.key_offset} + type_length(value.type) > length) return {key, value.type, null_mark, false};
    return {key + value.key_offset, value.type, null_mark, true};
}

// The stored length n of a value: text without trailing zeros or blanks, varying text
// with its u16 length, capped at the value's length.
uint32_t value_length(ItemForm form, const KeyValue& v) {
    // What the result counts depends on the form: kVarchar and kNullVarchar include the 2 bytes of
    // the u16 length, while kWordText leaves them out. Callers subtract 2 only for the first two.
    if (!v.present) return 0;
    const uint32_t length = type_length(v.type);
    const uint32_t code = type_code(v.type);
    switch (form) {
        case ItemForm::kUnicode:
        case ItemForm::kNullUnicode:
        case ItemForm::kWordUnicode:
            // The type is passed with the plain Unicode code, so a value that carries a nullable
            // code such as 22 is measured as Unicode text too.
            return static_cast<uint32_t>(BTkeylen(v.value, with_type_code(v.type, kTypeUnicode)));
        case ItemForm::kVarchar:
        case ItemForm::kNullVarchar:
            return static_cast<uint32_t>(BTkeylen(v.value, with_type_code(v.type, kTypeVarchar)));
        case ItemForm::kWordText:
            if (code == kTypeVarchar || code == 24) {
                // The count in the buffer is limited to the room after it: a 20-byte value
                // claiming 30 bytes yields 18.
                return length >= 2 ? std::min<uint32_t>(load_value<uint16_t>(v.value), length - 2) : 0;
            }
            if (code == kTypeLongchar || code == 26) {
                // Only the first 243 bytes are measured, which is also the ITdatasize limit for
                // codes 20 and 26. A longer value is thus indexed by its beginning instead of
                // being refused by build_item.
                return static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(v.value),
                                                          std::min<uint32_t>(length, 243)));
            }
            return static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(v.value), length));
        default:
            return static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(v.value), length));
    }
}

// The bytes of a word for the word form: varying text without its length.
const uint8_t* word_bytes(const KeyValue& v) {
    // Must test the same codes as the kWordText branch of value_length, or the pointer and the
    // length would describe different bytes.
    const uint32_t code = type_code(v.type);
    return (code == kTypeVarchar || code == 24) ? v.value + 2 : v.value;
}

}  // namespace

// keyext relies on this to decide how to read column_offset: as a component count when the result
// is 1, as a byte offset in the record when it is 0. Code 25 belongs to the second group.
int IsStructType(TypeWord type) {
    const uint32_t code = type_code(type);
    return (code >= 21 && code <= 24) || code == 26 ? 1 : 0;
}

bool is_word_index(const IsamTable* table, int index) {
    return table->version > 35 && (table->indexes[index].flags & kIndexWord) != 0;
}

ItemForm item_form(const IsamTable* table, int index) {
    const uint32_t code = type_code(table->indexes[index].type);
    // The word test comes first, so in a word index even a code that would otherwise be kFixed
    // gets a word layout.
    if (is_word_index(table, index)) {
        return code == kTypeUnicode || code == 22 ? ItemForm::kWordUnicode : ItemForm::kWordText;
    }
    switch (code) {
        case kTypeUnicode: return ItemForm::kUnicode;
        case kTypeChar:
        case kTypeLongchar: return ItemForm::kChar;
        case kTypeVarchar: return ItemForm::kVarchar;
        case 22: return ItemForm::kNullUnicode;
        case 23:
        case 26: return ItemForm::kNullChar;
        case 24: return ItemForm::kNullVarchar;
        case 25: return ItemForm::kShort;
        default: return ItemForm::kFixed;
    }
}

// Falls back to the index's own type when a nullable index lacks its two components, so callers
// can still receive a nullable code.
TypeWord value_type(const IsamTable* table, int index) {
    const IndexDescriptor& d = table->indexes[index];
    if (nullable_code(type_code(d.type)) && d.components != nullptr && d.column_offset >= 2) {
        return d.components[1].type;
    }
    return d.type;
}

uint32_t ITdatasize(TypeWord type) {
    switch (type_code(type)) {
        case 1:
        case 22: return 486;
        case 7:
        case 24: return 245;
        default: return 243;
    }
}

// For example, a kChar key of 5 bytes needs 5 + 10 = 15 and takes 16. A fixed key of 10 bytes
// needs 18 and takes 20, and n is ignored. The added bytes are why the stored lengths of padded
// text have to be recovered.
uint32_t ITlen(const IsamTable* table, int index, uint32_t n) {
    const ItemForm form = item_form(table, index);
    if (form == ItemForm::kFixed) return round4(key_length(table, index) + 8);
    return round4(n + form_info(form).overhead);
}

uint32_t newITsize(const IsamTable* table, int index) {
    const ItemForm form = item_form(table, index);
    if (form == ItemForm::kFixed) return ITlen(table, index, 0);
    uint32_t n = type_length(value_type(table, index));
    if (form == ItemForm::kWordUnicode || form == ItemForm::kWordText) {
        n = std::min(n, ITdatasize(table->indexes[index].type));
        // The cap agrees with build_item, which refuses word items above kMaxWordItem.
        return std::min(ITlen(table, index, n), kMaxWordItem);
    }
    return ITlen(table, index, std::min(n, kMaxStoredKey));
}

uint32_t min_item_size(const IsamTable* table, int index) {
    const ItemForm form = item_form(table, index);
    // Empty varying text still stores its u16 length, so the smallest n is 2: 10 + 2 gives 12
    // bytes, and 12 + 2 is rounded up to 16 for the nullable form.
    const uint32_t n = (form == ItemForm::kVarchar || form == ItemForm::kNullVarchar) ? 2 : 0;
    return ITlen(table, index, n);
}

// Resolves the form again on every call; a walk over many items is cheaper with item_sizer.
uint32_t ITsize(const IsamTable* table, int index, const uint8_t* item) {
    const ItemForm form = item_form(table, index);
    const FormInfo info = form_info(form);
    if (info.size_at == -1) return ITlen(table, index, 0);
    if (info.size_at == -2) return item[kShortSize];
    return stored_size(item, info.size_at);
}

ItemSizer item_sizer(const IsamTable* table, int index) {
    const ItemForm form = item_form(table, index);
    const FormInfo info = form_info(form);
    // ItemSizer has the offset 8 written out in the header, so a change to kShortSize must stop
    // the build here.
    static_assert(kShortSize == 8, "ItemSizer reads the u8 size at 8");
    return {info.size_at, info.size_at == -1 ? ITlen(table, index, 0) : 0};
}

// The index i is not checked against the node, so the caller keeps it in range. In the walk, an i
// equal to the number of items gives the position just after the last one.
const uint8_t* GetNodeItem(const IsamTable* table, int index, const uint8_t* node, int i) {
    const ItemSizer size = item_sizer(table, index);
    if (size.size_at == -1) return CalcNodeItem(node, i, size.fixed);
    const uint8_t* item = node + kItems;
    for (int k = 0; k < i; ++k) item += size(item);
    return item;
}

uint32_t char_item_len(const uint8_t* item) {
    const uint32_t size = load_le16(item + kVarSize);
    // The size test keeps the unsigned subtraction from wrapping when the size does not reach past
    // the key offset. With "abc", the item takes 16 bytes, 6 of them from the key on, and dropping
    // 3 zeros leaves 3.
    return size > kCharKey ? unpadded(item + kCharKey, size - kCharKey) : 0;
}
uint32_t char_mark_item_len(const uint8_t* item) {
    const uint32_t size = load_le16(item + kVarSize);
    return size > kNullCharKey ? unpadded(item + kNullCharKey, size - kNullCharKey) : 0;
}
uint32_t alpha_item_len(const uint8_t* item) {
    const uint32_t size = item[kShortSize];
    return size > kShortKey ? unpadded(item + kShortKey, size - kShortKey) : 0;
}
uint32_t char_cluster_len(const uint8_t* item) {
    const uint32_t size = load_le16(item + kWordSize);
    return size > kWordKey ? unpadded(item + kWordKey, size - kWordKey) : 0;
}

// The returned pointer refers into the item, so it is valid only while the node buffer stays in
// place and unchanged.
KeyRef keydata(const IsamTable* table, int index, const uint8_t* item) {
    const ItemForm form = item_form(table, index);
    // Lengths held in the item are cut to its size, so no read leaves the item.
    auto bounded = [&](uint32_t at, uint32_t n) { return std::min(n, ITsize(table, index, item) - std::min(ITsize(table, index, item), at)); };
    // With an item of 16 bytes and the key at 12, a stored length of 20 is cut to 16 - 12 = 4. The
    // inner minimum makes the result 0, not a wrapped number, when the item's size is below the
    // offset.
    switch (form) {
        case ItemForm::kFixed: return {item + kItemKey, key_length(table, index), 0};
        case ItemForm::kUnicode: return {item + kUniKey, bounded(kUniKey, load_le16(item + kUniLength)), 0};
        case ItemForm::kChar: return {item + kCharKey, char_item_len(item), 0};
        case ItemForm::kVarchar:
            // Skips the u16 length, so data and length cover only the text, as in search_keydata.
            return {item + kVarcharKey + 2, bounded(kVarcharKey + 2, load_le16(item + kVarcharKey)), 0};
        case ItemForm::kNullUnicode:
            return {item + kNullUniKey, bounded(kNullUniKey, load_le16(item + kNullUniLength)), item[kNullUniMark]};
        case ItemForm::kNullChar: return {item + kNullCharKey, char_mark_item_len(item), item[kNullCharMark]};
        case ItemForm::kNullVarchar:
            return {item + kNullVarKey + 2, bounded(kNullVarKey + 2, load_le16(item + kNullVarKey)), item[kNullVarMark]};
        case ItemForm::kShort: return {item + kShortKey, alpha_item_len(item), 0};
        case ItemForm::kWordUnicode:
            // Word items store no null mark, so 0 is reported here and for kWordText.
            return {item + kWordUniKey, bounded(kWordUniKey, load_le16(item + kWordUniLength)), 0};
        case ItemForm::kWordText: return {item + kWordKey, char_cluster_len(item), 0};
    }
    return {item + kItemKey, 0, 0};
}

KeyRef search_keydata(const IsamTable* table, int index, const uint8_t* key) {
    const ItemForm form = item_form(table, index);
    if (form == ItemForm::kFixed) return {key, key_length(table, index), 0};
    const KeyValue v = value_of(table, index, key);
    // A missing value becomes an empty key but keeps its mark, so a NULL still compares as NULL.
    if (!v.present) return {key, 0, v.null_mark};
    uint32_t n = value_length(form, v);
    switch (form) {
        case ItemForm::kVarchar:
        // Here n includes the u16 length: a result of 7 means 5 bytes of text starting 2 bytes
        // into the value.
        case ItemForm::kNullVarchar: return {v.value + 2, n >= 2 ? n - 2 : 0, v.null_mark};
        // Overlong words are cut to the limit here, while build_item refuses them, so a search
        // with such a key still runs. The mark is dropped because the stored word items have none
        // to compare with.
        case ItemForm::kWordUnicode: return {v.value, std::min(n, ITdatasize(table->indexes[index].type)), 0};
        case ItemForm::kWordText:
            return {word_bytes(v), std::min(n, ITdatasize(table->indexes[index].type)), 0};
        default: return {v.value, n, v.null_mark};
    }
}

// Every size check is made before the first write, so on failure neither the item nor *size has
// been changed.
ResultCode build_item(const IsamTable* table, int index, const uint8_t* key, int32_t record,
                      uint8_t* item, uint32_t* size) {
    const ItemForm form = item_form(table, index);
    const KeyValue v = value_of(table, index, key);
    uint32_t n = form == ItemForm::kFixed ? key_length(table, index) : value_length(form, v);
    const uint32_t limit = (form == ItemForm::kWordUnicode || form == ItemForm::kWordText)
                               ? ITdatasize(table->indexes[index].type)
                               : kMaxStoredKey;
    if (form != ItemForm::kFixed && n > limit) return kIndexValueTooLarge;
    const uint32_t s = ITlen(table, index, n);
    // The short form keeps its size in one byte. With 9 bytes of overhead, a key of 243 gives
    // exactly 252, while 244 gives 253, which rounds up to 256 and is refused.
    if ((form == ItemForm::kShort && s > 255) || s > 65535 ||
        ((form == ItemForm::kWordUnicode || form == ItemForm::kWordText) && s > kMaxWordItem)) {
        return kIndexValueTooLarge;
    }
    // Clears the padding too. The unpadded readers find the end of the text by its trailing zeros,
    // so leftover bytes there would become part of the key.
    std::memset(item, 0, s);
    store_le32(item + kItemRecord, static_cast<uint32_t>(record));
    store_le32(item + kItemChild, static_cast<uint32_t>(-1));
    const uint16_t s16 = static_cast<uint16_t>(s);
    switch (form) {
        // The key is copied whole, including any marks inside a compound key, and no size is
        // stored because ITlen gives the same one for the whole index.
        case ItemForm::kFixed: std::memcpy(item + kItemKey, key, n); break;
        case ItemForm::kUnicode:
            store_le16(item + kVarSize, s16);
            store_le16(item + kUniLength, static_cast<uint16_t>(n));
            std::memcpy(item + kUniKey, v.value, n);
            break;
        case ItemForm::kChar:
            store_le16(item + kVarSize, s16);
            std::memcpy(item + kCharKey, v.value, n);
            break;
        case ItemForm::kVarchar:
            store_le16(item + kVarSize, s16);
            // Stores n - 2 instead of copying the buffer's own count, so the stored length matches
            // the bytes really copied. With n below 2 the cleared length field already says empty.
            if (n >= 2) {
                store_le16(item + kVarcharKey, static_cast<uint16_t>(n - 2));
                std::memcpy(item + kVarcharKey + 2, v.value + 2, n - 2);
            }
            break;
        case ItemForm::kNullUnicode:
            store_le16(item + kVarSize, s16);
            store_le16(item + kNullUniLength, static_cast<uint16_t>(n));
            // The value bytes are stored even when the mark is set; key_compare ignores them in
            // that case.
            item[kNullUniMark] = v.null_mark;
            std::memcpy(item + kNullUniKey, v.value, n);
            break;
        case ItemForm::kNullChar:
            store_le16(item + kVarSize, s16);
            item[kNullCharMark] = v.null_mark;
            std::memcpy(item + kNullCharKey, v.value, n);
            break;
        case ItemForm::kNullVarchar:
            store_le16(item + kVarSize, s16);
            item[kNullVarMark] = v.null_mark;
            if (n >= 2) {
                store_le16(item + kNullVarKey, static_cast<uint16_t>(n - 2));
                std::memcpy(item + kNullVarKey + 2, v.value + 2, n - 2);
            }
            break;
        case ItemForm::kShort:
            // The limit of 255 checked above makes this narrowing lossless.
            item[kShortSize] = static_cast<uint8_t>(s);
            std::memcpy(item + kShortKey, v.value, n);
            break;
        case ItemForm::kWordUnicode:
            // Has to be written explicitly, since the memset left this field 0 and a new word item
            // starts with -1.
            store_le32(item + kWordCluster, static_cast<uint32_t>(-1));
            store_le16(item + kWordSize, s16);
            store_le16(item + kWordUniLength, static_cast<uint16_t>(n));
            std::memcpy(item + kWordUniKey, v.value, n);
            break;
        case ItemForm::kWordText:
            store_le32(item + kWordCluster, static_cast<uint32_t>(-1));
            store_le16(item + kWordSize, s16);
            std::memcpy(item + kWordKey, word_bytes(v), n);
            break;
    }
    *size = s;
    return kOk;
}

// Reverses build_item except for what storing dropped: trailing blanks of char keys come back as
// zeros. The caller must supply a buffer of the index's full key length.
void item_to_key(const IsamTable* table, int index, const uint8_t* item, uint8_t* key) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t length = type_length(d.type);
    std::memset(key, 0, length);
    const ItemForm form = item_form(table, index);
    const KeyRef k = keydata(table, index, item);
    // Fixed keys have neither a separate mark nor a length to restore, so the bytes go back as
    // they are. Compound keys outside word indexes take this path too.
    if (form == ItemForm::kFixed) {
        std::memcpy(key, item + kItemKey, length);
        return;
    }
    uint8_t* value = key;
    uint32_t room = length;
    uint32_t code = type_code(value_type(table, index));
    if (nullable_code(type_code(d.type))) {
        if (d.components == nullptr || d.column_offset < 2) return;
        // The mark is written before the value's position is checked, so it survives even if the
        // value lies outside the key.
        if (d.components[0].key_offset < length) key[d.components[0].key_offset] = k.null_mark;
        const uint32_t at = d.components[1].key_offset;
        if (at >= length) return;
        value = key + at;
        // Limited both by the end of the key and by the component's own length, so a long stored
        // value cannot run into bytes after it.
        room = std::min(length - at, type_length(d.components[1].type));
    }
    if (code == kTypeVarchar || code == 24) {
        if (room < 2) return;
        // The u16 length is rebuilt from the bytes that fit: 12 bytes of text with a room of 10
        // give n = 8, and both the count and the copy use 8.
        const uint32_t n = std::min(k.length, room - 2);
        store_value<uint16_t>(value, static_cast<uint16_t>(n));
        std::memcpy(value + 2, k.data, n);
        return;
    }
    std::memcpy(value, k.data, std::min(k.length, room));
}

// Does not clear the key first: bytes that no copy reaches keep what the buffer held before, so a
// caller that needs a repeatable key clears it beforehand.
void keyext(const IsamTable* table, int index, const uint8_t* record, uint8_t* key) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t key_size = type_length(d.type);
    const uint32_t record_size = table->record_length;
    if (IsStructType(d.type) == 0) {
        // Takes the smaller length, so a 10-byte column with an 8-byte key copies 8 bytes.
        const uint32_t n = std::min<uint32_t>(d.column_length, key_size);
        if (uint32_t{d.column_offset} + n <= record_size) std::memcpy(key, record + d.column_offset, n);
        return;
    }
    if (d.components == nullptr) return;
    // For these types column_offset is the number of components, not a position in the record.
    for (uint32_t i = 0; i < d.column_offset; ++i) {
        const KeyComponent& c = d.components[i];
        const uint32_t n = type_length(c.type);
        // Skips only the component that does not fit and goes on with the next. With a record of
        // 22 bytes, a 4-byte component at 20 would end at 24 and is left out.
        if (uint32_t{c.record_offset} + n > record_size || uint32_t{c.key_offset} + n > key_size) continue;
        std::memcpy(key + c.key_offset, record + c.record_offset, n);
    }
}

}  // namespace qx
