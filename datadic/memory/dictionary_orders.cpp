/*
 * Maintains two sorted arrays of object addresses and searches them by bisection. dd_store_ptr is
 * the full insertion: it secures room, looks for duplicates, runs the single insertions and raises
 * the count last, because the searches take the count as the number of entries in use. Lookups try
 * the last hit stored in the dictionary before searching, and a removal clears both hits. Growing
 * reallocates the arrays, so a pointer from id_order or name_order must not be kept across
 * dd_store_ptr.
 */
#include "datadic/memory/dictionary_orders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/case_compare.h"
#include "common/text/char_classes.h"

namespace qx {

MemoryDictionary* activ_dic = nullptr;

namespace {

constexpr uint32_t kMaxObjects = UINT16_MAX;

// ID order: kind bits, then id. The word rotated puts the kind above the id, so one
// unsigned comparison orders two words.
constexpr uint32_t id_key(uint32_t word) {
    // The rotation loses no bits, so equal keys mean equal words. Were the shift 8, word 0x503 (id
    // 5, kind bits 3) would become 0x03000005, which sorts after every word of a lower kind
    // whatever its id.
    return (word >> dic::kIdShift) | (word << (32 - dic::kIdShift));
}

int compare_names(const char* owner_a, const char* name_a, const char* owner_b,
                  const char* name_b) {
    int diff = objname_diff(owner_a, owner_b);
    return diff != 0 ? diff : objname_diff(name_a, name_b);
}

// A name to search for, mapped through cupper_sql once: diff(stored) has the sign of
// objname_diff(stored, key) and reads each stored byte once, up to the first
// difference. A key too long for the buffer is compared through objname_diff.
class NameKey {
public:
    explicit NameKey(const char* key) : raw_(key) {
        size_t i = 0;
        // At most 63 characters are copied, leaving the last byte for the terminator. A
        // 63-character key still ends at key[63] and counts as mapped; with 64 characters key[63]
        // is not zero, and diff falls back to raw_.
        for (; i < sizeof text_ - 1 && key[i] != '\0'; ++i) {
            text_[i] = cupper_sql[static_cast<unsigned char>(key[i])];
        }
        mapped_ = key[i] == '\0';
        text_[i] = 0;
    }
    int diff(const char* stored) const {
        if (!mapped_) return objname_diff(stored, raw_);
        const auto* s = reinterpret_cast<const unsigned char*>(stored);
        for (size_t i = 0;; ++i) {
            int d = int{cupper_sql[s[i]]} - int{text_[i]};
            // The key's terminator ends the loop at the latest, so i stays inside text_. Stored
            // ABC against key AB differs at index 2, where text_ holds 0, and comes out positive.
            if (d != 0 || text_[i] == 0) return d;
        }
    }

private:
    const char* raw_;
    bool mapped_ = true;
    uint8_t text_[64];
};

// First entry of an array (count entries) not below the key; *equal when it matches.
// While entry mid is compared, fetch(i, end) may fetch ahead what the next step
// compares at either entry it may probe (when i < end).
template <typename Compare, typename Fetch>
uint32_t lower_bound(uint32_t count, Compare&& compare_at, Fetch&& fetch, bool* equal) {
    // Entries before low are below the key and entries from high on are not, so the loop closes in
    // on the first entry not below it. An empty array gives 0 with *equal false.
    uint32_t low = 0, high = count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        // These are the midpoints of the two halves that can follow. With low 0 and high 10, mid
        // is 5 and the next probe is 2 or 8; an empty half gives i == end.
        fetch(low + (mid - low) / 2, mid);
        fetch(mid + 1 + (high - mid - 1) / 2, high);
        if (compare_at(mid) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    *equal = low < count && compare_at(low) == 0;
    return low;
}

// lower_bound over an order array, fetching the heads of both objects the next step
// may probe, so that the block's cache misses overlap with the comparison.
template <typename Compare>
uint32_t order_position(const MemoryDictionary* d, const DicAddress* order, uint32_t count,
                        Compare&& compare_at, bool* equal) {
    auto fetch = [&](uint32_t i, uint32_t end) {
        if (i < end && order[i] != 0) __builtin_prefetch(dic_ptr(d, order[i]));
    };
    return lower_bound(count, compare_at, fetch, equal);
}

uint32_t id_position(const MemoryDictionary* d, uint32_t word, bool* equal) {
    const DicAddress* order = id_order(d);
    uint32_t key = id_key(word);
    return order_position(
        d, order, dic_count(d),
        [&](uint32_t i) {
            uint32_t at = id_key(obj_word(d, order[i]));
            return at == key ? 0 : (at < key ? -1 : 1);
        },
        equal);
}

// The name order holds the named objects first, then zeros, which sort after every key.
uint32_t name_position(const MemoryDictionary* d, const NameKey& owner, const NameKey& name,
                       bool* equal) {
    const DicAddress* order = name_order(d);
    // Objects of one owner share one copy of its name when loaded: the owner's
    // comparison is kept for the last owner address seen.
    DicAddress seen_owner = 0;
    int owner_diff = 0;
    return order_position(
        d, order, dic_count(d),
        [&](uint32_t i) {
            DicAddress object = order[i];
            // A zero counts as above the key, so the result is at most the first zero and a zero
            // never reports a match.
            if (object == 0) return 1;
            DicAddress owner_at = dic_field32(d, object, dic::kObjOwner);
            // Address 0 is compared each time: seen_owner also starts at 0, and an object without
            // an owner met first would otherwise take the initial owner_diff of 0 as a match.
            if (owner_at == 0 || owner_at != seen_owner) {
                seen_owner = owner_at;
                owner_diff = owner.diff(dic_text(d, owner_at));
            }
            return owner_diff != 0 ? owner_diff : name.diff(obj_name(d, object));
        },
        equal);
}

// Entries of the name order in use: the named objects come first, then zeros.
uint32_t named_count(const MemoryDictionary* d) {
    // Bisection works only while no zero stands between named objects, which insert_at and
    // erase_at preserve by shifting. For [a, b, 0, 0] it probes entry 2, then 1, and returns 2.
    const DicAddress* order = name_order(d);
    uint32_t low = 0, high = dic_count(d);
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (order[mid] != 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void insert_at(DicAddress* order, uint32_t used, uint32_t at, DicAddress object) {
    std::memmove(order + at + 1, order + at, (used - at) * sizeof(DicAddress));
    order[at] = object;
}

void erase_at(DicAddress* order, uint32_t used, uint32_t at) {
    std::memmove(order + at, order + at + 1, (used - at - 1) * sizeof(DicAddress));
    // Clearing the vacated entry keeps the zeros at the end that named_count relies on: [a, b, c]
    // without b becomes [a, c, 0].
    order[used - 1] = 0;
}

// Grows both arrays by 100 entries: the ID order moves to entry capacity + 100.
bool grow_orders(MemoryDictionary* d) {
    // The name order fills the first half of the allocation and the ID order the second. From
    // capacity 100 to 200, the ID order moves from entry 100 to entry 200 of 400, and entries 100
    // to 199 become the name order's new, zeroed tail.
    uint32_t capacity = dic_order_capacity(d);
    uint32_t count = dic_count(d);
    uint32_t grown = capacity + dic::kOrderGrowth;
    auto* orders = static_cast<DicAddress*>(
        dic_memory_realloc(d->orders, size_t{2} * grown * sizeof(DicAddress)));
    if (orders == nullptr) return false;
    // Must precede the memset below, which clears the start of the old ID order. Above 100 objects
    // the source and target overlap, hence memmove.
    std::memmove(orders + grown, orders + capacity, count * sizeof(DicAddress));
    std::memset(orders + capacity, 0, dic::kOrderGrowth * sizeof(DicAddress));
    std::memset(orders + grown + count, 0, (grown - count) * sizeof(DicAddress));
    d->orders = orders;
    dic_set_u32(d, dic::kOrderCapacity, grown);
    return true;
}

void remove_dependent(MemoryDictionary* d, DicAddress kind_part, uint32_t kind) {
    // Rejects 0 and any address too low to have a head before it; the subtraction below could
    // otherwise wrap or leave the block.
    if (kind_part < kDictionaryBase + dic::kKindPart) return;
    DicAddress head = kind_part - dic::kKindPart;
    uint32_t word = obj_word(d, head);
    // A removed object's bytes stay in the block, so a matching kind does not prove it is still
    // entered. The ID order must lead back to this very head, which also spares another object
    // with the same id.
    if (dic::word_kind(word) != kind || find_obj_by_ID(d, kind, dic::word_id(word)) != head) {
        return;
    }
    remove_object_from(d, kind, dic::word_id(word));
}

}  // namespace

const char* dic_text(const MemoryDictionary* d, DicAddress address) {
    return address == 0 ? "" : reinterpret_cast<const char*>(dic_ptr(d, address));
}
const char* obj_owner(const MemoryDictionary* d, DicAddress object) {
    return dic_text(d, dic_field32(d, object, dic::kObjOwner));
}
const char* obj_name(const MemoryDictionary* d, DicAddress object) {
    return dic_text(d, dic_field32(d, object, dic::kObjName));
}

DicAddress dic_store_name(MemoryDictionary* dictionary, const char* name) {
    // A longer name is cut at kNameMax. Only the characters are copied, so the terminator depends
    // on dic_alloc returning zeroed bytes.
    size_t length = strnlen(name, dic::kNameMax);
    DicAddress copy = dic_alloc(dictionary, length + 1);
    if (copy != 0) std::memcpy(dic_ptr(dictionary, copy), name, length);
    return copy;
}

ResultCode store_names(MemoryDictionary* dictionary, DicAddress object, const char* owner,
                       const char* name) {
    // The 8 extra bytes cover both terminators with 6 to spare. Getting the room for both names
    // first means a failure here leaves the object's name fields untouched.
    size_t need = strnlen(owner, dic::kNameMax) + strnlen(name, dic::kNameMax) + 8;
    if (dic_expand(dictionary, need) != kOk) return kDictionaryBlockNoMemory;
    DicAddress owner_copy = dic_store_name(dictionary, owner);
    DicAddress name_copy = dic_store_name(dictionary, name);
    dic_set_field32(dictionary, object, dic::kObjOwner, owner_copy);
    dic_set_field32(dictionary, object, dic::kObjName, name_copy);
    return kOk;
}

int insert_obj_by_ID(MemoryDictionary* dictionary, DicAddress object) {
    bool equal = false;
    uint32_t at = id_position(dictionary, obj_word(dictionary, object), &equal);
    if (equal) return 0;
    insert_at(id_order(dictionary), dic_count(dictionary), at, object);
    return 1;
}

int insert_obj_by_name(MemoryDictionary* dictionary, DicAddress object) {
    uint32_t named = named_count(dictionary);
    bool equal = false;
    uint32_t at = name_position(dictionary, NameKey(obj_owner(dictionary, object)),
                                NameKey(obj_name(dictionary, object)), &equal);
    if (equal) return 0;
    insert_at(name_order(dictionary), named, at, object);
    return 1;
}

int dd_store_ptr(MemoryDictionary* dictionary, DicAddress object, ResultCode* code) {
    uint32_t count = dic_count(dictionary);
    // The arrays grow only when full: at count 100 and capacity 100, 101 exceeds 100 and the
    // capacity becomes 200.
    if (count >= kMaxObjects ||
        (count + 1 > dic_order_capacity(dictionary) && !grow_orders(dictionary))) {
        *code = kDictionaryNoMemory;
        return 0;
    }
    bool named = dic_field32(dictionary, object, dic::kObjName) != 0;
    bool equal = false;
    if (named) {
        // Checked before either insertion, so that a duplicate name changes nothing.
        name_position(dictionary, NameKey(obj_owner(dictionary, object)),
                      NameKey(obj_name(dictionary, object)), &equal);
    }
    if (equal || insert_obj_by_ID(dictionary, object) == 0) {
        *code = kDictionaryLoadFailed;
        return 0;
    }
    // Cannot meet a duplicate, as the check above covered it, so the result is not tested.
    if (named) insert_obj_by_name(dictionary, object);
    dic_set_u16(dictionary, dic::kObjectCount, static_cast<uint16_t>(count + 1));
    return 1;
}

ResultCode remove_object_ptr(uint32_t kind, uint32_t id) {
    return activ_dic == nullptr ? kUnknownDatabaseObject : remove_object_from(activ_dic, kind, id);
}

ResultCode remove_object_from(MemoryDictionary* dictionary, uint32_t kind, uint32_t id) {
    uint32_t word = dic::object_word(kind, id);
    uint32_t count = dic_count(dictionary);
    DicAddress* ids = id_order(dictionary);
    uint32_t id_at = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (obj_word(dictionary, ids[i]) == word) id_at = i;
    }
    if (id_at == count) return kUnknownDatabaseObject;
    DicAddress* names = name_order(dictionary);
    uint32_t named = named_count(dictionary);
    for (uint32_t i = 0; i < named; ++i) {
        if (names[i] == ids[id_at]) {
            erase_at(names, named, i);
            break;
        }
    }
    // Follows the name order's erasure, whose loop reads ids[id_at]; erasing here first would put
    // the next object in that entry.
    erase_at(ids, count, id_at);
    dic_set_u16(dictionary, dic::kObjectCount, static_cast<uint16_t>(count - 1));
    dic_set_u32(dictionary, dic::kDropCount, dic_u32(dictionary, dic::kDropCount) + 1);
    // The removed object's bytes stay readable with the same word and names, so a kept hit would
    // still match and return it.
    dic_set_u32(dictionary, dic::kLastByName, 0);
    dic_set_u32(dictionary, dic::kLastById, 0);
    return kOk;
}

void remove_dependent_default(MemoryDictionary* dictionary, DicAddress kind_part) {
    remove_dependent(dictionary, kind_part, dic::kKindDefault);
}
void remove_dependent_rule(MemoryDictionary* dictionary, DicAddress kind_part) {
    remove_dependent(dictionary, kind_part, dic::kKindRule);
}

DicAddress find_obj_by_ID(MemoryDictionary* dictionary, uint32_t kind, uint32_t id) {
    uint32_t word = dic::object_word(kind, id);
    DicAddress last = dic_u32(dictionary, dic::kLastById);
    // The hit is an address, not an array position, so insertions that shift the arrays do not
    // spoil it; comparing the word confirms it is the object asked for.
    if (last != 0 && obj_word(dictionary, last) == word) return last;
    bool equal = false;
    uint32_t at = id_position(dictionary, word, &equal);
    DicAddress found = equal ? id_order(dictionary)[at] : 0;
    dic_set_u32(dictionary, dic::kLastById, found);
    return found;
}

DicAddress find_obj_by_name(MemoryDictionary* dictionary, const char* owner, const char* name) {
    NameKey owner_key(owner), name_key(name);
    DicAddress last = dic_u32(dictionary, dic::kLastByName);
    if (last != 0 && owner_key.diff(obj_owner(dictionary, last)) == 0 &&
        name_key.diff(obj_name(dictionary, last)) == 0) {
        return last;
    }
    bool equal = false;
    uint32_t at = name_position(dictionary, owner_key, name_key, &equal);
    DicAddress found = equal ? name_order(dictionary)[at] : 0;
    // A miss stores 0, so the next call goes straight to the search.
    dic_set_u32(dictionary, dic::kLastByName, found);
    return found;
}

DicAddress find_column_name(const MemoryDictionary* dictionary, DicAddress array,
                            uint32_t count, const char* name) {
    if (array == 0) return 0;
    const uint8_t* columns = dic_ptr(dictionary, array);
    // The entries are little-endian words in the block, and the array must already be in the order
    // of sort_cols_by_name.
    auto column_at = [&](uint32_t i) { return load_le32(columns + 4 * size_t{i}); };
    NameKey key(name);
    bool equal = false;
    uint32_t at = lower_bound(
        count,
        [&](uint32_t i) {
            return key.diff(dic_text(dictionary, dic_field32(dictionary, column_at(i),
                                                               dic::kColName)));
        },
        [](uint32_t, uint32_t) {}, &equal);
    return equal ? column_at(at) : 0;
}

void sort_obj_by_name(const MemoryDictionary* dictionary, DicAddress* array, uint32_t count) {
    std::sort(array, array + count, [&](DicAddress a, DicAddress b) {
        return compare_names(obj_owner(dictionary, a), obj_name(dictionary, a),
                             obj_owner(dictionary, b), obj_name(dictionary, b)) < 0;
    });
}

void sort_cols_by_name(MemoryDictionary* dictionary, DicAddress array, uint32_t count) {
    uint8_t* columns = dic_ptr(dictionary, array);
    // Sorted as host integers in a copy, since the stored words have a fixed byte order. Every
    // entry must be a real column address, as the comparison reads its name.
    std::vector<DicAddress> entries(count);
    for (uint32_t i = 0; i < count; ++i) entries[i] = load_le32(columns + 4 * size_t{i});
    auto column_name = [&](DicAddress column) {
        return dic_text(dictionary, dic_field32(dictionary, column, dic::kColName));
    };
    std::sort(entries.begin(), entries.end(), [&](DicAddress a, DicAddress b) {
        return objname_diff(column_name(a), column_name(b)) < 0;
    });
    for (uint32_t i = 0; i < count; ++i) store_le32(columns + 4 * size_t{i}, entries[i]);
}

Result32 sort_columns(MemoryDictionary* dictionary) {
    uint32_t count = dic_count(dictionary);
    const DicAddress* ids = id_order(dictionary);
    for (uint32_t i = 0; i < count; ++i) {
        DicAddress table = ids[i];
        if (dic::word_kind(obj_word(dictionary, table)) != dic::kKindTable) continue;
        uint32_t columns = uint32_t{dic_field16(dictionary, table, dic::kTabSimpleCount)} +
                           dic_field16(dictionary, table, dic::kTabCompoundCount);
        DicAddress by_name = dic_field32(dictionary, table, dic::kTabColumnsByName);
        // Comes before the address test, so a table without columns may have no by-name array.
        if (columns == 0) continue;
        if (by_name == 0) return make_result(kDictionaryLoadFailed, kSysColumnsError);
        const uint8_t* slots = dic_ptr(dictionary, by_name);
        // The slots are checked before sorting because the comparison reads through each one. A
        // failure stops here, with tables earlier in the ID order already sorted.
        for (uint32_t c = 0; c < columns; ++c) {
            if (load_le32(slots + 4 * size_t{c}) == 0) {
                return make_result(kDictionaryLoadFailed, kSysColumnsError);
            }
        }
        sort_cols_by_name(dictionary, by_name, columns);
    }
    return kOk;
}

}  // namespace qx
