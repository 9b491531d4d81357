// The name registry's directories and entries. The numbered invariants are those of
// name_registry.h.
#include "server/registry/name_registry.h"

#include <cstring>
#include <initializer_list>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace registry {

namespace {

// Keeps named entries, each with a kind, an id, a sub id and optional data, and finds them by ids
// or by name. An entry is one page-store block; two lists of sorted directories, one keyed by ids
// and one by name hashes, hold items that refer to it. A lookup picks a directory by its bounds,
// searches its items and then compares the entry itself, because different entries can share a
// key. Storing first deletes an entry with the same ids, and deleting takes the items out of both
// lists before the block is freed. Blocks are pinned while read or written and must be released
// afterwards.
struct Key {
    int32_t first;
    int32_t second;
};

// Orders by first and uses second only on a tie, both signed: (1, 9) comes before (2, 0).
bool operator<(Key a, Key b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}
bool operator==(Key a, Key b) {
    return a.first == b.first && a.second == b.second;
}

// The two ends of the key order. Swapped, they are the bounds of an empty directory, for which
// in_dir answers false whatever the key.
constexpr Key kLowest{INT32_MIN, INT32_MIN};
constexpr Key kHighest{INT32_MAX, INT32_MAX};

// A directory's block is an array of these in ascending key order. Equal keys are allowed, so only
// the entry handle tells such items apart.
struct Item {
    uint32_t entry;
    Key key;
};
static_assert(sizeof(Item) == 12);

// Start of an entry's block. The name with its NUL follows directly, then data_length bytes of
// data.
struct EntryHeader {
    uint8_t kind;
    uint8_t data_offset;  // name length + 1, capped at 255; the data follows the NUL
    uint16_t data_length;
    int32_t id;
    int32_t sub_id;
};
static_assert(sizeof(EntryHeader) == 12);

// The bounds repeat the keys of the first and last item, so a directory can be chosen without
// pinning its items. Whoever changes the items must keep low, high and count in step.
struct Directory {
    // Changes when the directory grows, because growing moves the items to a new block.
    VirtualMemoryHandle items;
    Key low;
    Key high;
    uint16_t capacity;
    uint16_t count;
};

// Directories in ascending key order with no overlap. An existing list has at least one directory,
// which find_dir relies on.
struct DirectoryList {
    uint16_t count;
    // double_dir may move this array, so references to its elements do not survive a split.
    Directory* dirs;
};

// Null before creation and again after the last item has been deleted; lists_ready makes the lists
// anew for the next store.
DirectoryList* id_dir_list = nullptr;
DirectoryList* name_dir_list = nullptr;

ResultCode vm_error() {
    const ResultCode code = result_primary(VM_Error());
    // Callers treat 0 as success, so a failure for which the page store reports no code still gets
    // one.
    return code != 0 ? code : kTransNoMemory;
}

// Kind goes in the top 8 bits above the low 24 bits of the sub id: kind 2, id 7, sub id 5 give {7,
// 0x02000005}. Sub ids that differ only in their top byte share a key, so lookups compare the
// entry's full fields.
Key id_key(int kind, int32_t id, int32_t sub_id) {
    return Key{id, static_cast<int32_t>(static_cast<uint32_t>(kind) << 24 |
                                        (static_cast<uint32_t>(sub_id) & 0xFFFFFF))};
}

// The low 4 bits of the kind sit above 28 bits of the odd hash, so kinds 1 and 17 give the same
// key for a name. Callers must compare kind and name in the entry.
Key name_key(int kind, const char* name) {
    uint32_t even, odd;
    name_hashes(name, &even, &odd);
    return Key{static_cast<int32_t>(even),
               static_cast<int32_t>((odd & 0x0FFFFFFF) | static_cast<uint32_t>(kind) << 28)};
}

// Pins the items of a directory; unpin with release().
Item* items_of(const Directory& dir) {
    return static_cast<Item*>(VM_Deref(dir.items));
}
// Pass true when the block was written while pinned, false after mere reading.
void release(VirtualMemoryHandle handle, bool modified) {
    VM_SetPageSwappable(handle, modified ? 1 : 0);
}

ResultCode new_directory(Directory* dir, uint16_t capacity) {
    dir->items = VM_Alloc(capacity * static_cast<int32_t>(sizeof(Item)));
    if (dir->items == 0) return vm_error();
    dir->capacity = capacity;
    dir->count = 0;
    dir->low = kHighest;  // empty: the lowest key above the highest
    dir->high = kLowest;
    return kOk;
}

// The holder is set only when everything has been allocated, so a failure leaves it unchanged. The
// new list starts with one empty directory.
ResultCode create_list(DirectoryList** holder) {
    auto* list = static_cast<DirectoryList*>(sql_calloc(1, sizeof(DirectoryList)));
    if (list == nullptr) return kTransNoMemory;
    list->dirs = static_cast<Directory*>(sql_calloc(1, sizeof(Directory)));
    if (list->dirs == nullptr) {
        sql_free(list);
        return kTransNoMemory;
    }
    const ResultCode code = new_directory(&list->dirs[0], kDirectoryCapacity);
    if (code != 0) {
        sql_free(list->dirs);
        sql_free(list);
        return code;
    }
    list->count = 1;
    *holder = list;
    return kOk;
}

// Frees the directories but not the entries their items refer to; those have to be deleted before.
void free_list(DirectoryList** holder) {
    DirectoryList* list = *holder;
    if (list == nullptr) return;
    for (int i = 0; i < list->count; ++i) VM_Free(list->dirs[i].items);
    sql_free(list->dirs);
    sql_free(list);
    *holder = nullptr;
}

// The first directory whose highest key is not below the key; the last when the key
// lies above all.
int find_dir(const DirectoryList* list, Key key) {
    // With highest keys 10, 20 and 30, key 15 gives directory 1. Key 40 ends the search at 3,
    // which becomes 2, so a new largest key goes into the last directory.
    int low = 0;
    int high = list->count;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (list->dirs[middle].high < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < list->count ? low : list->count - 1;
}

// find_dir also answers for keys that lie in a gap between directories or beyond the last, so
// lookups test the bounds before pinning anything.
bool in_dir(const Directory& dir, Key key) {
    return !(key < dir.low) && !(dir.high < key);
}

// The first item with a key not below the key.
int find_dir_item(const Item* items, int count, Key key) {
    // Among equal keys this finds the first: in 5, 8, 8, 9 key 8 gives 1. A key above all items
    // gives count, which is a valid place to insert.
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (items[middle].key < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Splits directory d in two (invariant 2). 0, 1 when it cannot be split, or an error.
ResultCode double_dir(DirectoryList* list, int d) {
    Directory& dir = list->dirs[d];
    // All items have the same key, and equal keys must stay together.
    if (dir.low == dir.high) return 1;
    Item* items = items_of(dir);
    if (items == nullptr) return vm_error();
    // The bounds differ, so there are at least two items and split - 1 is valid. The split then
    // moves right past equal keys, since scan_key looks in one directory only: keys 1, 2, 2, 2, 5,
    // 6 start at 3 and split at 4.
    int split = dir.count / 2;
    while (split < dir.count && items[split].key == items[split - 1].key) ++split;
    // The run of equal keys reaches the end, so nothing would be left for the upper half.
    if (split >= dir.count) {
        release(dir.items, false);
        return 1;
    }
    const int moved = dir.count - split;
    Directory upper{};
    // The upper half gets kDirectoryCapacity free places on top of the items moved into it.
    ResultCode code = new_directory(&upper, static_cast<uint16_t>(moved + kDirectoryCapacity));
    if (code != 0) {
        release(dir.items, false);
        return code;
    }
    // From here on dir may refer to the old array, so the code goes through list->dirs[d]. The
    // items pointer stays good, as it points into the pinned block.
    auto* dirs = static_cast<Directory*>(
        sql_realloc(list->dirs, (static_cast<size_t>(list->count) + 1) * sizeof(Directory)));
    if (dirs == nullptr) {
        release(list->dirs[d].items, false);
        VM_Free(upper.items);
        return kTransNoMemory;
    }
    list->dirs = dirs;
    Item* target = items_of(upper);
    if (target == nullptr) {
        release(list->dirs[d].items, false);
        VM_Free(upper.items);
        return vm_error();
    }
    std::memcpy(target, items + split, static_cast<size_t>(moved) * sizeof(Item));
    upper.count = static_cast<uint16_t>(moved);
    upper.low = target[0].key;
    upper.high = list->dirs[d].high;
    release(upper.items, true);
    Directory& lower = list->dirs[d];
    lower.count = static_cast<uint16_t>(split);
    // Read from the items before they are released; the lower half keeps its block and capacity.
    lower.high = items[split - 1].key;
    release(lower.items, true);
    // Opens a gap behind d: with 4 directories and d = 1, directories 2 and 3 move to 3 and 4.
    std::memmove(&list->dirs[d + 2], &list->dirs[d + 1],
                 static_cast<size_t>(list->count - d - 1) * sizeof(Directory));
    list->dirs[d + 1] = upper;
    ++list->count;
    return kOk;
}

// Grows a directory by kDirectoryCapacity items within one page-store block.
ResultCode grow_dir(Directory& dir) {
    const int capacity = dir.capacity + kDirectoryCapacity;
    // Items must fit one block, so a directory that can neither be split nor grown fails the
    // insertion.
    if (capacity * static_cast<int>(sizeof(Item)) > kPageSize) return kTransNoMemory;
    const VirtualMemoryHandle grown = VM_Alloc(capacity * static_cast<int32_t>(sizeof(Item)));
    if (grown == 0) return vm_error();
    Item* from = items_of(dir);
    Item* to = from == nullptr ? nullptr : static_cast<Item*>(VM_Deref(grown));
    if (to == nullptr) {
        if (from != nullptr) release(dir.items, false);
        VM_Free(grown);
        return vm_error();
    }
    std::memcpy(to, from, dir.count * sizeof(Item));
    release(grown, true);
    // The old block is let go only after the copy, so a failure above leaves the directory
    // unchanged.
    release(dir.items, false);
    VM_Free(dir.items);
    dir.items = grown;
    dir.capacity = static_cast<uint16_t>(capacity);
    return kOk;
}

ResultCode add_dir_item(DirectoryList* list, Key key, uint32_t entry) {
    int d = find_dir(list, key);
    if (list->dirs[d].count == list->dirs[d].capacity) {
        // 1 stands for "not split": a directory below kDirectorySplitItems grows at once, a larger
        // one only if double_dir cannot split it.
        ResultCode code = 1;
        if (list->dirs[d].count >= kDirectorySplitItems) {
            code = double_dir(list, d);
            if (code < 0) return code;
            // The key may now belong to the upper half. One that falls between the halves stays
            // with the lower.
            if (code == 0 && !(key < list->dirs[d + 1].low)) ++d;
        }
        if (code == 1 && (code = grow_dir(list->dirs[d])) != 0) return code;
    }
    Directory& dir = list->dirs[d];
    Item* items = items_of(dir);
    if (items == nullptr) return vm_error();
    // Goes in before items of equal key, so the item added last is visited first.
    const int at = find_dir_item(items, dir.count, key);
    std::memmove(items + at + 1, items + at, static_cast<size_t>(dir.count - at) * sizeof(Item));
    items[at] = Item{entry, key};
    ++dir.count;
    // The count is already raised, so the first item of an empty directory passes both tests and
    // sets both bounds.
    if (at == 0) dir.low = key;
    if (at == dir.count - 1) dir.high = key;
    release(dir.items, true);
    return kOk;
}

// Removes the item (key, entry); 1 when removed, 0 when absent, or an error.
ResultCode del_dir_item(DirectoryList** holder, Key key, uint32_t entry) {
    DirectoryList* list = *holder;
    if (list == nullptr) return 0;
    const int d = find_dir(list, key);
    Directory& dir = list->dirs[d];
    if (!in_dir(dir, key)) return 0;
    Item* items = items_of(dir);
    if (items == nullptr) return vm_error();
    // Starts at the first item with the key and passes over other entries that share it.
    int at = find_dir_item(items, dir.count, key);
    while (at < dir.count && items[at].key == key && items[at].entry != entry) ++at;
    if (at >= dir.count || !(items[at].key == key)) {
        release(dir.items, false);
        return 0;
    }
    std::memmove(items + at, items + at + 1, static_cast<size_t>(dir.count - at - 1) * sizeof(Item));
    --dir.count;
    // An emptied directory needs no bounds, as it is removed below.
    if (dir.count > 0) {
        dir.low = items[0].key;
        dir.high = items[dir.count - 1].key;
    }
    release(dir.items, true);
    if (dir.count == 0) {
        // Must precede the memmove, after which dir refers to the next directory.
        VM_Free(dir.items);
        std::memmove(&list->dirs[d], &list->dirs[d + 1],
                     static_cast<size_t>(list->count - d - 1) * sizeof(Directory));
        // A list does not stay behind without directories: it is freed and the holder cleared,
        // which callers have to expect after any deletion.
        if (--list->count == 0) {
            sql_free(list->dirs);
            sql_free(list);
            *holder = nullptr;
        }
    }
    return 1;
}

// The pointer is good only while the entry's block is pinned.
const char* entry_name(const EntryHeader* entry) {
    return reinterpret_cast<const char*>(entry + 1);
}

// Calls visit(entry handle, pinned header) for every item with the key until it
// answers true; the found entry handle, or 0.
template <typename Visit>
uint32_t scan_key(DirectoryList* list, Key key, ResultCode* error, Visit visit) {
    *error = kOk;
    if (list == nullptr) return 0;
    const Directory& dir = list->dirs[find_dir(list, key)];
    if (!in_dir(dir, key)) return 0;
    Item* items = items_of(dir);
    if (items == nullptr) {
        *error = vm_error();
        return 0;
    }
    uint32_t found = 0;
    // Equal keys lie side by side in one directory, so the scan can stop at the first different
    // key.
    for (int at = find_dir_item(items, dir.count, key); at < dir.count && items[at].key == key; ++at) {
        auto* entry = static_cast<EntryHeader*>(VM_Deref(items[at].entry));
        if (entry == nullptr) {
            *error = vm_error();
            break;
        }
        const bool match = visit(entry);
        // The entry is unpinned right after the visit, so visit has to copy out what it wants to
        // keep.
        release(items[at].entry, false);
        if (match) {
            found = items[at].entry;
            break;
        }
    }
    release(dir.items, false);
    return found;
}

// 0 with an error of kOk means there is no such entry; otherwise the search itself failed.
uint32_t find_by_id(int kind, int32_t id, int32_t sub_id, ResultCode* error) {
    return scan_key(id_dir_list, id_key(kind, id, sub_id), error, [&](const EntryHeader* e) {
        return e->kind == kind && e->id == id && e->sub_id == sub_id;
    });
}

// If only the first list can be made it stays, empty, and the next call makes the other.
bool lists_ready() {
    if (id_dir_list == nullptr && create_list(&id_dir_list) != 0) return false;
    if (name_dir_list == nullptr && create_list(&name_dir_list) != 0) return false;
    return true;
}

}  // namespace

// Characters at positions 0, 2, 4 feed one hash, those at 1, 3, 5 the other: "abc" gives even
// 0x673 and odd 0x62.
void name_hashes(const char* name, uint32_t* even, uint32_t* odd) {
    uint32_t h[2] = {0, 0};
    for (size_t i = 0; name[i] != '\0'; ++i) {
        uint32_t& value = h[i & 1];
        // The character is sign-extended: byte 0xE4 counts as -28. Stored keys depend on this, so
        // store and lookup must hash alike.
        value = (value << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
        // Folds the top 4 bits back into bits 4 to 7 and clears them: 0x12345678 becomes
        // 0x02345668. Both hashes thus stay within 28 bits.
        const uint32_t g = value & 0xF0000000u;
        if (g != 0) value = value ^ (g >> 24) ^ g;
    }
    *even = h[0];
    *odd = h[1];
}

ResultCode dsdb_store(int kind, int32_t id, int32_t sub_id, const char* name, int32_t data_length,
                      const void* data) {
    const size_t length = std::strlen(name);
    if (length > kRegistryNameMax || data_length < 0 || data_length > 0xFFFF) {
        return kBadParameterValue;
    }
    // Storing ids that exist replaces their entry; with none to delete this gives 0.
    ResultCode code = dsdb_delete(kind, id, sub_id);
    if (code != 0) return code;
    // Has to follow the deletion, which may have freed a list along with its last item.
    if (!lists_ready()) return kTransNoMemory;
    // Header, name, NUL and data share one block: a name of 10 characters with 20 bytes of data
    // takes 12 + 10 + 1 + 20 = 43 bytes.
    const int64_t size = static_cast<int64_t>(sizeof(EntryHeader)) + length + 1 + data_length;
    if (size > kPageSize) return kBadParameterValue;
    const VirtualMemoryHandle handle = VM_Alloc(static_cast<int32_t>(size));
    if (handle == 0) return vm_error();
    auto* entry = static_cast<EntryHeader*>(VM_Deref(handle));
    if (entry == nullptr) {
        VM_Free(handle);
        return vm_error();
    }
    entry->kind = static_cast<uint8_t>(kind);
    // 11 for a name of 10 characters. From 254 characters on it is 255, so dsdb_load finds the
    // data by the name's length instead.
    entry->data_offset = static_cast<uint8_t>(length + 1 > 255 ? 255 : length + 1);
    entry->data_length = static_cast<uint16_t>(data_length);
    entry->id = id;
    entry->sub_id = sub_id;
    char* text = reinterpret_cast<char*>(entry + 1);
    std::memcpy(text, name, length + 1);
    if (data_length > 0) std::memcpy(text + length + 1, data, static_cast<size_t>(data_length));
    release(handle, true);
    const Key by_id = id_key(kind, id, sub_id);
    if ((code = add_dir_item(id_dir_list, by_id, handle)) != 0) {
        VM_Free(handle);
        return code;
    }
    if ((code = add_dir_item(name_dir_list, name_key(kind, name), handle)) != 0) {
        // Takes the id item back, so that no list refers to the block freed next.
        del_dir_item(&id_dir_list, by_id, handle);
        VM_Free(handle);
        return code;
    }
    return kOk;
}

ResultCode dsdb_store_id_name(int kind, int32_t id, int32_t sub_id, const char* name) {
    return dsdb_store(kind, id, sub_id, name, 0, nullptr);
}

ResultCode dsdb_delete(int kind, int32_t id, int32_t sub_id) {
    ResultCode code;
    const uint32_t handle = find_by_id(kind, id, sub_id, &code);
    if (handle == 0) return code;
    auto* entry = static_cast<EntryHeader*>(VM_Deref(handle));
    if (entry == nullptr) return vm_error();
    // The name key comes from the stored name, so it is worked out while the entry is still
    // pinned.
    const Key by_name = name_key(kind, entry_name(entry));
    release(handle, false);
    code = del_dir_item(&name_dir_list, by_name, handle);
    if (code < 0) return code;
    code = del_dir_item(&id_dir_list, id_key(kind, id, sub_id), handle);
    if (code < 0) return code;
    // The block goes last, when neither list refers to it.
    VM_Free(handle);
    return kOk;
}

// Searches by name when one is given, otherwise by the exact ids. The parameters are input and
// output at once: id, sub_id and data_length are read first and overwritten only on a match.
int dsdb_load(int kind, int32_t* id, int32_t* sub_id, char* name, size_t name_size,
              int32_t* data_length, void* data, ResultCode* error) {
    const int32_t want_id = id != nullptr ? *id : 0;
    const int32_t want_sub = sub_id != nullptr ? *sub_id : 0;
    const bool by_name = name != nullptr && name[0] != '\0';
    auto fill = [&](const EntryHeader* e) {
        if (id != nullptr) *id = e->id;
        if (sub_id != nullptr) *sub_id = e->sub_id;
        const char* text = entry_name(e);
        const size_t length = std::strlen(text);
        // A name that does not fit is left out without an error.
        if (name != nullptr && name_size > length) std::memcpy(name, text, length + 1);
        if (data_length != nullptr) {
            // Without a buffer only the stored length is reported. With one, data_length gives its
            // room: 10 bytes of room for 25 stored bytes copies 10 and reports 10.
            if (data == nullptr) {
                *data_length = e->data_length;
            } else {
                const int32_t copied = *data_length < e->data_length ? *data_length : e->data_length;
                if (copied > 0) std::memcpy(data, text + length + 1, static_cast<size_t>(copied));
                *data_length = copied;
            }
        }
    };
    ResultCode code;
    uint32_t found;
    if (by_name) {
        found = scan_key(name_dir_list, name_key(kind, name), &code, [&](const EntryHeader* e) {
            if (e->kind != kind || std::strcmp(entry_name(e), name) != 0) return false;
            // In a search by name an id or sub id of 0 matches any value.
            if ((want_id != 0 && e->id != want_id) || (want_sub != 0 && e->sub_id != want_sub)) {
                return false;
            }
            fill(e);
            return true;
        });
    } else {
        found = scan_key(id_dir_list, id_key(kind, want_id, want_sub), &code,
                         [&](const EntryHeader* e) {
                             if (e->kind != kind || e->id != want_id || e->sub_id != want_sub) {
                                 return false;
                             }
                             fill(e);
                             return true;
                         });
    }
    if (error != nullptr) *error = code;
    return found != 0 ? 1 : 0;
}

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size) {
    if (size > 0) name[0] = '\0';
    ResultCode code;
    // Stands unless the visit finds the entry; an error of the scan takes precedence over it at
    // the end.
    ResultCode result = kUnknownDatabaseObject;
    scan_key(id_dir_list, id_key(kind, id, sub_id), &code, [&](const EntryHeader* e) {
        if (e->kind != kind || e->id != id || e->sub_id != sub_id) return false;
        const char* text = entry_name(e);
        const size_t length = std::strlen(text);
        // Strictly less, to leave room for the NUL: a size of 8 takes names of up to 7 characters.
        if (length < size) {
            std::memcpy(name, text, length + 1);
            result = kOk;
        } else {
            result = ENAMETOOLONG;
        }
        return true;
    });
    return code != 0 ? code : result;
}

ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id) {
    *id = 0;
    int32_t sub = 0;
    ResultCode code;
    char copy[kRegistryNameMax + 1];
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kRegistryNameMax) {
        return kUnknownDatabaseObject;
    }
    // dsdb_load writes the found name back through its parameter, so it works on a copy.
    std::strcpy(copy, name);
    // Id and sub id are both 0 here, so the name and kind alone decide.
    const int found = dsdb_load(kind, id, &sub, copy, sizeof(copy), nullptr, nullptr, &code);
    if (sub_id != nullptr) *sub_id = found ? sub : 0;
    if (!found) *id = 0;
    return found ? kOk : code != 0 ? code : kUnknownDatabaseObject;
}

ResultCode dsdb_delete_all() {
    for (DirectoryList** holder : {&id_dir_list, &name_dir_list}) {
        // Deletes the first entry over and over. Each deletion also shortens the other list, and
        // the loop ends when the holder becomes null with the last item.
        while (*holder != nullptr) {
            const Directory& dir = (*holder)->dirs[0];
            if (dir.count == 0) {  // the first, never-filled directory
                free_list(holder);
                break;
            }
            Item* items = items_of(dir);
            if (items == nullptr) return vm_error();
            const uint32_t entry_handle = items[0].entry;
            release(dir.items, false);
            auto* entry = static_cast<EntryHeader*>(VM_Deref(entry_handle));
            if (entry == nullptr) return vm_error();
            // Copied because dsdb_delete frees the entry these values come from.
            const EntryHeader header = *entry;
            release(entry_handle, false);
            const ResultCode code = dsdb_delete(header.kind, header.id, header.sub_id);
            if (code != 0) return code;
        }
    }
    return kOk;
}

// 0 when the list does not exist at the moment.
int id_directories() {
    return id_dir_list != nullptr ? id_dir_list->count : 0;
}
int name_directories() {
    return name_dir_list != nullptr ? name_dir_list->count : 0;
}

}  // namespace registry

// Registers the services only once both lists exist. Call it with no lists in place, since
// create_list overwrites the holder without looking at it.
ResultCode dsdb_init() {
    ResultCode code = registry::create_list(&registry::id_dir_list);
    if (code == 0 && (code = registry::create_list(&registry::name_dir_list)) != 0) {
        registry::free_list(&registry::id_dir_list);
    }
    if (code != 0) return code;
    NameRegistryServices services;
    services.get_name = registry::dsdb_get_name;
    services.get_id = registry::dsdb_get_id;
    services.store_id_name = registry::dsdb_store_id_name;
    services.remove = registry::dsdb_delete;
    register_name_registry(services);
    return kOk;
}

void dsdb_exit() {
    // Withdrawn first, so the services are no longer registered while the entries go.
    unregister_name_registry();
    registry::dsdb_delete_all();
    // Clears up what the deletion left, such as a list that was never filled; a null holder is
    // fine.
    registry::free_list(&registry::id_dir_list);
    registry::free_list(&registry::name_dir_list);
}

}  // namespace qx
