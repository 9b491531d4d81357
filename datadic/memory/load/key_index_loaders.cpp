// Keys with their references, and indexes with their columns and uniqueness.
#include <algorithm>
#include <string_view>
#include <vector>

#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"

namespace qx {

namespace {

// Row columns of SysKeys, SysReferences, SysIndices and SysIndexComps.
enum : int { kKeyId = 2, kKeyTableId = 4, kKeyColumnNo = 5, kKeyKindText = 6, kKeyReferences = 7,
             kKeyOnUpdateText = 8, kKeyOnDeleteText = 9 };
enum : int { kRefKeyId = 2, kRefPosition = 3, kRefTableId = 5 };
enum : int { kIndId = 2, kIndOwnerType = 3, kIndOwnerId = 4, kIndComponents = 5,
             kIndKindText = 6, kIndFirstStat = 7 };
enum : int { kPartIndexId = 2, kPartPosition = 3, kPartColumnNo = 6 };

// Turns the text of an update or delete action into its stored code. The match is exact, and any
// other text, an empty one included, gives 15.
uint8_t key_action(const char* text) {
    const std::string_view action(text);
    if (action == "Rest") return 0;
    if (action == "Casc") return 1;
    if (action == "Null") return 2;
    if (action == "Def") return 3;
    return 15;
}

// A 0 in this field means that the column takes no NULL.
void clear_nulls(MemoryDictionary* d, DicAddress column) {
    dic_set_field16(d, column, dic::kColType + dic::kCompNulls, 0);
}

// Creates a key and counts it in its table. The reference slots stay unfilled until
// load_key_reference, and the table's array of keys is made later by sort_key_obj.
Result32 load_this_syskey(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const int32_t refs = dd::get_int(row, kKeyReferences);
    if (refs < 0 || refs > 255) return kDictionaryLoadFailed;
    const uint32_t table_id = static_cast<uint32_t>(dd::get_int(row, kKeyTableId));
    const DicAddress table = find_obj_by_ID(d, dic::kKindTable, table_id);
    if (table == 0) return kUnknownTable;
    // Each reference takes a 4-byte address, so a key with 3 references has kKeySize + 12 bytes.
    const size_t size = dic::kKeySize + 4 * static_cast<size_t>(refs);
    DicAddress key = 0;
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kKeyId));
    if (Result32 result = new_loaded_object(d, dic::kKindKey, id, size, &key); result != 0) return result;
    char text[8];
    dd::get_text(row, kKeyKindText, text, sizeof text);
    // 'P' gives 0, 'C' gives 1 and any other letter 2. Code below and is_index_unique depend on
    // these numbers.
    const uint8_t kind = text[0] == 'P' ? 0 : text[0] == 'C' ? 1 : 2;
    uint8_t* head = dic_ptr(d, key);
    head[dic::kKeyType] = kind;
    // Only keys of type 2 carry actions, so the action columns are not read for the others.
    if (kind == 2) {
        dd::get_text(row, kKeyOnDeleteText, text, sizeof text);
        head[dic::kKeyOnDelete] = key_action(text);
        dd::get_text(row, kKeyOnUpdateText, text, sizeof text);
        head[dic::kKeyOnUpdate] = key_action(text);
    }
    const int32_t column_no = dd::get_int(row, kKeyColumnNo);
    dic_set_field16(d, key, dic::kKeyRefCount, static_cast<uint16_t>(refs));
    // The table is kept as an object word, which sort_key_obj sorts by and set_table_runs resolves
    // to the table.
    dic_set_field32(d, key, dic::kKeyTable, dic::object_word(dic::kKindTable, table_id));
    dic_set_field16(d, key, dic::kKeyColumn, static_cast<uint16_t>(column_no));
    // This count is also the length of the table's run in the array of keys, so it must grow by
    // one for each key.
    dic_set_field16(d, table, dic::kTabKeyCount,
                    static_cast<uint16_t>(dic_field16(d, table, dic::kTabKeyCount) + 1));
    // Only a key of type 0 goes on to make its columns refuse NULL.
    if (kind != 0) return 0;
    const DicAddress column = owner_column(d, table, column_no);
    if (column == 0) return 0;
    const uint16_t parts = dic_field16(d, column, dic::kColComponentCount);
    // A simple column is marked itself; for a compound column the mark goes on each of its
    // components instead.
    if (parts == 0) clear_nulls(d, column);
    for (uint16_t i = 0; i < parts; ++i) {
        const DicAddress part = dic_field32(d, column, dic::kColComponents + 4 * size_t{i});
        if (part != 0) clear_nulls(d, part);
    }
    return 0;
}

Result32 load_key_reference(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const DicAddress key =
        find_obj_by_ID(d, dic::kKindKey, static_cast<uint32_t>(dd::get_int(row, kRefKeyId)));
    if (key == 0) return kUnknownTable;
    const int32_t position = dd::get_int(row, kRefPosition);
    // Positions count from 1 up to the number declared by the key's row, which is the number of
    // slots in the object.
    if (position < 1 || position > dic_field16(d, key, dic::kKeyRefCount)) return kDictionaryLoadFailed;
    const DicAddress table =
        find_obj_by_ID(d, dic::kKindTable, static_cast<uint32_t>(dd::get_int(row, kRefTableId)));
    if (table == 0) return kUnknownTable;
    // Position 1 fills slot 0. The slot leads to the kind part of the referenced table, not to its
    // start.
    dic_set_field32(d, key, dic::kKeyRefs + 4 * static_cast<size_t>(position - 1),
                    table + static_cast<uint32_t>(dic::kKindPart));
    return 0;
}

// The objects of one kind in the ID order (kind bits then id).
std::vector<DicAddress> objects_of(const MemoryDictionary* d, uint32_t kind) {
    // A copy of the addresses, so that callers can sort it without disturbing the ID order that
    // find_obj_by_ID and the other loops use.
    std::vector<DicAddress> objects;
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        if (dic::word_kind(obj_word(d, object)) == kind) objects.push_back(object);
    }
    return objects;
}

// Writes the sorted objects' kind parts into one block array and gives each table the
// run of its own (`table_word` of each object, the table's array field).
Result32 set_table_runs(MemoryDictionary* d, const std::vector<DicAddress>& sorted,
                        size_t table_word, size_t array_field) {
    // With nothing to place, no array is made and the tables' fields stay as they were.
    if (sorted.empty()) return 0;
    // One array serves all tables; each table gets only the address of its first element and knows
    // the length from its own count.
    const DicAddress array = dic_alloc(d, 4 * sorted.size());
    if (array == 0) return kDictionaryNoMemory;
    uint32_t previous = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        dic_set_field32(d, array, 4 * i, sorted[i] + static_cast<uint32_t>(dic::kKindPart));
        const uint32_t word = dic_field32(d, sorted[i], table_word);
        // A new run starts where the table word changes, so equal words must stand next to each
        // other. For words A, A, B table A gets the array's start and B the start plus 8. The test
        // of i makes the first element open a run whatever its word is.
        if (i > 0 && word == previous) continue;
        previous = word;
        const DicAddress table = find_obj_by_ID(d, dic::word_kind(word), dic::word_id(word));
        if (table == 0) return kUnknownTable;
        dic_set_field32(d, table, array_field, array + 4 * static_cast<uint32_t>(i));
    }
    return 0;
}

// Orders the table words by kind bits, then id.
bool table_word_less(uint32_t a, uint32_t b) {
    // Kind and id are compared through their accessors, so the order does not rest on how the two
    // are packed in the word.
    if (dic::word_kind(a) != dic::word_kind(b)) return dic::word_kind(a) < dic::word_kind(b);
    return dic::word_id(a) < dic::word_id(b);
}

// Groups the keys by table and, within a table, by column number. The sort is stable, so keys on
// the same column keep their ID order.
Result32 sort_key_obj(MemoryDictionary* d) {
    std::vector<DicAddress> keys = objects_of(d, dic::kKindKey);
    std::stable_sort(keys.begin(), keys.end(), [d](DicAddress a, DicAddress b) {
        const uint32_t ta = dic_field32(d, a, dic::kKeyTable), tb = dic_field32(d, b, dic::kKeyTable);
        if (ta != tb) return table_word_less(ta, tb);
        return dic_field16(d, a, dic::kKeyColumn) < dic_field16(d, b, dic::kKeyColumn);
    });
    return set_table_runs(d, keys, dic::kKeyTable, dic::kTabKeys);
}

// Creates an index on a table or on a domain. Only one on a table gets kind 1, a column list and a
// place in its table's count.
Result32 load_this_sysindex(MemoryDictionary* d, const dd::CatalogueRow* row) {
    char text[8];
    dd::get_text(row, kIndOwnerType, text, sizeof text);
    const bool on_table = type_to_ObjectType(text) == dic::kKindTable;
    // The component count is read only for a table's index; one on a domain is made without column
    // slots.
    const int32_t columns = on_table ? dd::get_int(row, kIndComponents) : 0;
    if (columns < 0 || columns > 255) return kDictionaryLoadFailed;
    const uint32_t owner_id = static_cast<uint32_t>(dd::get_int(row, kIndOwnerId));
    const DicAddress table = on_table ? find_obj_by_ID(d, dic::kKindTable, owner_id) : 0;
    if (on_table && table == 0) return kUnknownTable;
    // Each column is a 2-byte number, so 3 columns add 6 bytes. load_index_column fills them in
    // later.
    const size_t size = dic::kIndexSize + 2 * static_cast<size_t>(columns);
    DicAddress index = 0;
    const uint32_t id = static_cast<uint32_t>(dd::get_int(row, kIndId));
    if (Result32 result = new_loaded_object(d, dic::kKindIndex, id, size, &index); result != 0) {
        return result;
    }
    // Copies twelve row columns in a row, 7 to 18, into consecutive 4-byte fields. This is done
    // for both sorts of index.
    for (int i = 0; i < 12; ++i) {
        dic_set_field32(d, index, dic::kIdxStats + 4 * static_cast<size_t>(i),
                        static_cast<uint32_t>(dd::get_int(row, kIndFirstStat + i)));
    }
    if (!on_table) {
        dic_set_field32(d, index, dic::kIdxTarget, dic::object_word(dic::kKindDomain, owner_id));
        return 0;
    }
    dd::get_text(row, kIndKindText, text, sizeof text);
    uint8_t* head = dic_ptr(d, index);
    head[dic::kIdxKind] = 1;
    // Anything but "Txt" and "Uni" starts as 0, and check_indices may still raise that to 1.
    head[dic::kIdxUnique] = std::string_view(text) == "Txt" ? 2 : std::string_view(text) == "Uni" ? 1 : 0;
    dic_set_field32(d, index, dic::kIdxTableWord, dic::object_word(dic::kKindTable, owner_id));
    dic_set_field16(d, index, dic::kIdxColumnCount, static_cast<uint16_t>(columns));
    // As with keys, this count is the length of the table's run in the array of indexes.
    dic_set_field16(d, table, dic::kTabIndexCount,
                    static_cast<uint16_t>(dic_field16(d, table, dic::kTabIndexCount) + 1));
    return 0;
}

Result32 load_index_column(MemoryDictionary* d, const dd::CatalogueRow* row) {
    const DicAddress index =
        find_obj_by_ID(d, dic::kKindIndex, static_cast<uint32_t>(dd::get_int(row, kPartIndexId)));
    if (index == 0) return kUnknownDatabaseObject;
    const int32_t position = dd::get_int(row, kPartPosition);
    // Refuses columns for an index on a domain, which has no slots, and positions outside the
    // declared count, which would be written past the object's slots.
    if (dic_ptr(d, index)[dic::kIdxKind] != 1 || position < 1 ||
        position > dic_field16(d, index, dic::kIdxColumnCount)) {
        return kDictionaryLoadFailed;
    }
    dic_set_field16(d, index, dic::kIdxColumns + 2 * static_cast<size_t>(position - 1),
                    static_cast<uint16_t>(dd::get_int(row, kPartColumnNo)));
    return 0;
}

// Groups the table indexes by table and, within a table, by their own id, then numbers them and
// hands out the runs.
Result32 sort_ind_obj(MemoryDictionary* d) {
    std::vector<DicAddress> indexes;
    for (DicAddress index : objects_of(d, dic::kKindIndex)) {
        // Indexes on domains have no table word and belong to no table's run.
        if (dic_ptr(d, index)[dic::kIdxKind] == 1) indexes.push_back(index);
    }
    std::stable_sort(indexes.begin(), indexes.end(), [d](DicAddress a, DicAddress b) {
        const uint32_t ta = dic_field32(d, a, dic::kIdxTableWord);
        const uint32_t tb = dic_field32(d, b, dic::kIdxTableWord);
        if (ta != tb) return table_word_less(ta, tb);
        return table_word_less(obj_word(d, a), obj_word(d, b));
    });
    uint16_t position = 0;
    for (size_t i = 0; i < indexes.size(); ++i) {
        const bool same = i > 0 && dic_field32(d, indexes[i], dic::kIdxTableWord) ==
                                       dic_field32(d, indexes[i - 1], dic::kIdxTableWord);
        // The number starts again at 0 with each table: indexes on tables A, A, B get 0, 1, 0. It
        // equals the index's place in its table's run.
        position = same ? static_cast<uint16_t>(position + 1) : 0;
        dic_set_field16(d, indexes[i], dic::kIdxPosition, position);
    }
    return set_table_runs(d, indexes, dic::kIdxTableWord, dic::kTabIndexes);
}

// The column numbers a key covers: its column, or that compound column's components.
std::vector<uint16_t> key_columns(const MemoryDictionary* d, DicAddress table, DicAddress key) {
    const uint16_t number = dic_field16(d, key, dic::kKeyColumn);
    const DicAddress column = owner_column(d, table, number);
    const uint16_t parts = column == 0 ? 0 : dic_field16(d, column, dic::kColComponentCount);
    // For a simple column, or when the column is not found, the key's own number is the whole
    // answer.
    if (parts == 0) return {number};
    std::vector<uint16_t> numbers;
    for (uint16_t i = 0; i < parts; ++i) {
        const DicAddress part = dic_field32(d, column, dic::kColComponents + 4 * size_t{i});
        // A missing component is kept as 0 so that the list has one number for each component.
        numbers.push_back(part == 0 ? 0 : dic_field16(d, part, dic::kColNumber));
    }
    return numbers;
}

}  // namespace

// Returns 1 when some key of type 0 or 1 has all its columns among those of the index. Order and
// extra columns do not matter: a key on 1 and 2 is covered by an index on 2, 5, 1 but not by one
// on 1 alone. The table's run of keys must be in place.
int is_index_unique(const MemoryDictionary* d, DicAddress table, DicAddress index) {
    const uint16_t count = dic_field16(d, index, dic::kIdxColumnCount);
    const DicAddress keys = dic_field32(d, table, dic::kTabKeys);
    for (uint16_t k = 0; keys != 0 && k < dic_field16(d, table, dic::kTabKeyCount); ++k) {
        // The array holds kind-part addresses, so the offset added by set_table_runs is taken off
        // again to reach the key's start.
        const DicAddress key = dic_field32(d, keys, 4 * size_t{k}) - static_cast<uint32_t>(dic::kKindPart);
        // Keys of type 2 say nothing about uniqueness in this table.
        if (dic_ptr(d, key)[dic::kKeyType] > 1) continue;
        bool covered = true;
        for (uint16_t number : key_columns(d, table, key)) {
            bool found = false;
            for (uint16_t i = 0; i < count && !found; ++i) {
                found = dic_field16(d, index, dic::kIdxColumns + 2 * size_t{i}) == number;
            }
            covered = covered && found;
        }
        if (covered) return 1;
    }
    return 0;
}

namespace {

// Marks a table index as unique when a key makes it so.
Result32 check_indices(MemoryDictionary* d) {
    for (DicAddress index : objects_of(d, dic::kKindIndex)) {
        uint8_t* head = dic_ptr(d, index);
        // Indexes on domains have no columns to compare, and a "Txt" index must keep its 2.
        if (head[dic::kIdxKind] != 1 || head[dic::kIdxUnique] == 2) continue;
        const uint32_t word = dic_field32(d, index, dic::kIdxTableWord);
        const DicAddress table = find_obj_by_ID(d, dic::word_kind(word), dic::word_id(word));
        if (table == 0) return kUnknownTable;
        // The mark is only ever raised: an index declared "Uni" keeps its 1 even when no key
        // covers it.
        if (is_index_unique(d, table, index) == 1) dic_ptr(d, index)[dic::kIdxUnique] = 1;
    }
    return 0;
}

}  // namespace

Result32 load_syskeys(MemoryDictionary* dictionary) {
    int64_t read = 0, in_file = 0;
    Result32 result = load_counted_rows(dictionary, kSysKeys, 5, load_this_syskey, &read, &in_file);
    if (result != 0) return result;
    // Fewer or more rows read than the file holds counts as a failure, even though each row loaded
    // without error.
    if (read != in_file) return kSysKeysError;
    result = sort_key_obj(dictionary);
    // The references come after all keys, since each row looks up its key by id and writes into a
    // slot that the key's row made room for.
    return result != 0 ? result : load_rows(dictionary, kSysReferences, 3, load_key_reference);
}

Result32 load_sysindexes(MemoryDictionary* dictionary) {
    int64_t read = 0, in_file = 0;
    Result32 result =
        load_counted_rows(dictionary, kSysIndices, 3, load_this_sysindex, &read, &in_file);
    if (result != 0) return result;
    if (read != in_file) return kSysIndicesError;
    // Sorting needs only the table words and ids, so it can run before the columns are loaded.
    if (result = sort_ind_obj(dictionary); result != 0) return result;
    if (result = load_rows(dictionary, kSysIndexComps, 3, load_index_column); result != 0) {
        return result;
    }
    // Comes last because it compares the index columns just loaded with the key runs made by
    // load_syskeys. Whatever code it fails with, the caller sees kIndexTableUnknown.
    return check_indices(dictionary) != 0 ? kIndexTableUnknown : 0;
}

}  // namespace qx
