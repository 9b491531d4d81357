/*
 * Answers questions about objects and columns by following an entry's slot to its dictionary and
 * searching there. dd_resolve_database comes first, turning a database number into the entry that
 * the other functions take. Names then resolve to an object word or a column number, and
 * dd_describe turns those numbers into a pointer to the record itself. Such pointers lead into the
 * dictionary block and are not copies, so they hold only as long as the block stays in place.
 */
#include "datadic/connections/dictionary_lookups.h"

#include <cstring>

#include "datadic/connections/dictionary_connection.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {

namespace {

// Compound columns are numbered from here, apart from the simple ones, though both share one
// array.
constexpr int16_t kFirstCompoundColumn = 256;

// The column address at `index` of the column array at `array`.
const uint8_t* column_at(const MemoryDictionary* d, DicAddress array, uint32_t index) {
    // Entries are 4-byte addresses, so index 3 is read at offset 12. Address 0 means there is no
    // array.
    return array == 0 ? nullptr : dic_ptr(d, dic_field32(d, array, 4 * size_t{index}));
}

}  // namespace

MemoryDictionary* entry_dictionary(const OpenDatabaseEntry* entry) {
    return entry->slot->dictionary;
}

ResultCode dd_resolve_database(DictionaryConnection* connection, OpenDatabaseEntry** entry,
                               int16_t* use_count, int32_t database_id) {
    *entry = nullptr;
    DatabaseListItem* item = find_database_item(connection, database_id);
    if (item == nullptr) return kDatabaseNotOpen;
    *entry = item->entry;
    if (use_count != nullptr) *use_count = item->use_count;
    // Side effect on a global: whatever uses the active dictionary next sees this database. A
    // failed lookup leaves the previous one active.
    activ_dic = entry_dictionary(item->entry);
    return kOk;
}

ResultCode dd_resolve_object(const OpenDatabaseEntry* entry, uint32_t* object_word,
                             const char* owner, const char* name) {
    MemoryDictionary* d = entry_dictionary(entry);
    const DicAddress object = find_obj_by_name(d, owner, name);
    *object_word = object == 0 ? 0 : obj_word(d, object);
    return object == 0 ? kUnknownDatabaseObject : kOk;
}

Result32 dd_resolve_column(const OpenDatabaseEntry* entry, int16_t* column_number,
                           uint32_t table_word, const char* column_name) {
    *column_number = 0;
    MemoryDictionary* d = entry_dictionary(entry);
    // A word of another kind is not searched for and ends as a missing table.
    const DicAddress table = dic::word_kind(table_word) != dic::kKindTable
                                 ? 0
                                 : find_obj_by_ID(d, dic::kKindTable, dic::word_id(table_word));
    if (table == 0) return make_result(kUnknownTable, kResolveTableMissing);
    // The by-name index covers simple and compound columns together, so the search needs the sum
    // of both counts.
    const uint32_t columns = uint32_t{dic_field16(d, table, dic::kTabSimpleCount)} +
                             dic_field16(d, table, dic::kTabCompoundCount);
    const DicAddress by_name = dic_field32(d, table, dic::kTabColumnsByName);
    const DicAddress column =
        by_name == 0 ? 0 : find_column_name(d, by_name, columns, column_name);
    if (column == 0) return make_result(kUnknownColumn, kResolveColumnMissing);
    *column_number = static_cast<int16_t>(dic_field16(d, column, dic::kColNumber));
    return kOk;
}

ResultCode dd_describe(const OpenDatabaseEntry* entry, uint32_t object_word,
                       int16_t column_number, const uint8_t** description) {
    *description = nullptr;
    MemoryDictionary* d = entry_dictionary(entry);
    const uint32_t kind = dic::word_kind(object_word);
    const DicAddress object = find_obj_by_ID(d, kind, dic::word_id(object_word));
    if (object == 0) return kUnknownDatabaseObject;
    if (column_number == 0) {
        *description = dic_ptr(d, object);
        return kOk;
    }
    if (kind == dic::kKindTable) {
        const uint16_t simple = dic_field16(d, object, dic::kTabSimpleCount);
        const uint16_t compound = dic_field16(d, object, dic::kTabCompoundCount);
        // Simple columns come first in the array. With 5 simple and 2 compound ones, column 5 is
        // index 4, column 256 is index 5 and 257 is index 6; 6 to 255 and 258 upwards match
        // neither branch and leave the description null.
        const DicAddress array = dic_field32(d, object, dic::kTabColumns);
        if (column_number >= 1 && column_number <= simple) {
            *description = column_at(d, array, static_cast<uint32_t>(column_number - 1));
        } else if (column_number >= kFirstCompoundColumn &&
                   column_number - kFirstCompoundColumn < compound) {
            *description = column_at(
                d, array, uint32_t{simple} + static_cast<uint32_t>(column_number - kFirstCompoundColumn));
        }
    } else if (kind == dic::kKindView) {
        const uint16_t simple = dic_field16(d, object, dic::kViewSimpleCount);
        if (column_number >= 1 && column_number <= simple) {
            const DicAddress array = dic_field32(d, object, dic::kViewColumns);
            *description = column_at(d, array, static_cast<uint32_t>(column_number - 1));
        }
    } else {
        return kUnknownDatabaseObject;
    }
    return *description != nullptr ? kOk : kIntegrityColumnNotFound;
}

void dd_database_name(const OpenDatabaseEntry* entry, char* buffer) {
    std::memcpy(buffer, entry->slot->name, kNameSize);
    // Ends the name even if the slot's bytes hold no zero. The buffer must have room for all
    // kNameSize bytes.
    buffer[kNameSize - 1] = 0;
}

}  // namespace qx::dd
