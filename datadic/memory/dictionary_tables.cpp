/*
 * Opens and closes the files behind dictionary tables and keeps a slot handle to the open table in
 * its statistics entry. open_dd_table describes the table through set_dd_table, opens it, records
 * the handle and, if asked, allocates a zeroed row buffer. close_dd_table frees that buffer and
 * drops the handle once close_table returns 0. The bulk closers work on a whole database, with or
 * without a dictionary in memory.
 */
#include "datadic/memory/dictionary_tables.h"

#include <cstring>

#include "common/memory/slot_references.h"
#include "common/text/strings.h"
#include "datadic/cache/table_cache.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/open_dictionaries.h"

namespace qx::dd {

namespace {

// The file name of a statistics entry: 8 characters, zero-padded to 10 bytes.
constexpr size_t kEntryFileNameSize = 10;

int32_t database_of(const MemoryDictionary* d) {
    return static_cast<int32_t>(dic_u32(d, dic::kDatabaseId));
}

DicAddress table_object(const MemoryDictionary* d, int32_t table_number) {
    // The const is cast away because the lookup records its last hit in the dictionary, even for
    // callers that only read.
    return find_obj_by_ID(const_cast<MemoryDictionary*>(d), dic::kKindTable,
                          static_cast<uint32_t>(table_number));
}

uint8_t* table_entry(const MemoryDictionary* d, DicAddress table) {
    return d->stats == nullptr ? nullptr : stat_entry(d, dic_field32(d, table, dic::kTabStatEntry));
}

void clear_table_handle(uint8_t* entry) {
    const SlotReference handle = load_le32(entry + dic::kStatTableHandle);
    if (handle != 0) free_slot(handle);
    // Zeroing the field after freeing keeps a second call from freeing the same slot again.
    store_le32(entry + dic::kStatTableHandle, 0);
}

}  // namespace

Result32 set_dd_table(const MemoryDictionary* dictionary, int32_t table_number, FileDescriptorBlock* fdb) {
    const DicAddress table = table_object(dictionary, table_number);
    const uint8_t* entry = table == 0 ? nullptr : table_entry(dictionary, table);
    if (entry == nullptr) return make_result(kUnknownTable);
    char file[kEntryFileNameSize];
    // Copies 9 bytes and leaves the tenth for a zero, so the name is terminated whatever the entry
    // holds.
    std::memcpy(file, entry + dic::kStatBaseName, sizeof file - 1);
    file[sizeof file - 1] = '\0';
    char display[kFdbDescriptionSize];
    // Built at every open of the table: bounded copies, no formatter.
    max_strcpy(sizeof display, display, obj_owner(dictionary, table));
    max_strcat(sizeof display, display, ".");
    max_strcat(sizeof display, display, obj_name(dictionary, table));
    return make_result(table_descriptor(fdb, file, database_of(dictionary), table_number, display));
}

Result32 open_dd_table(IsamTable** table, uint8_t** row, MemoryDictionary* dictionary, int32_t table_number,
                       int lock_mode) {
    // Cleared first, so that every error return leaves the caller a null row.
    if (row != nullptr) *row = nullptr;
    FileDescriptorBlock fdb;
    if (Result32 described = set_dd_table(dictionary, table_number, &fdb); described != 0) return described;
    const int32_t database = database_of(dictionary);
    Result32 result = open_described_table(table, database, table_number, lock_mode, &fdb);
    // A table reported as in use is treated as open, and the code below goes on with *table.
    if (result_primary(result) == kObjectInUse) result = 0;
    if (result != 0) return result;
    uint8_t* entry = table_entry(dictionary, table_object(dictionary, table_number));
    const SlotReference kept = load_le32(entry + dic::kStatTableHandle);
    // A handle that still leads to this table is kept, so repeated opens share one slot.
    if (kept == 0 || get_ptr_for_slot(kept) != *table) {
        // A table closed behind the entry's back left a handle to its old files.
        clear_table_handle(entry);
        store_le32(entry + dic::kStatTableHandle, alloc_slot_for_ptr(*table));
    }
    if (row != nullptr) *row = static_cast<uint8_t*>(dic_memory_alloc((*table)->record_length));
    // Both failures, no slot and no row buffer, are handled together and undo the open just made;
    // the close gets a null row because the buffer is already freed.
    if (load_le32(entry + dic::kStatTableHandle) == 0 || (row != nullptr && *row == nullptr)) {
        if (row != nullptr) {
            dic_memory_free(*row);
            *row = nullptr;
        }
        close_dd_table(nullptr, dictionary, table_number);
        return make_result(kDictionaryNoMemory);
    }
    if (row != nullptr) std::memset(*row, 0, (*table)->record_length);
    return 0;
}

int close_dd_table(uint8_t* row, MemoryDictionary* dictionary, int32_t table_number) {
    dic_memory_free(row);
    const int left = close_table(database_of(dictionary), table_number);
    const DicAddress table = table_object(dictionary, table_number);
    uint8_t* entry = table == 0 ? nullptr : table_entry(dictionary, table);
    // While other opens remain the handle must stay, as they still use the same table.
    if (entry != nullptr && left == 0) clear_table_handle(entry);
    return left;
}

void close_all_dic_tables(MemoryDictionary* dictionary) {
    MemoryDictionary* d = dictionary;
    const int32_t database = database_of(d);
    // Must come before the loop: afterwards cached_table tells which tables are really gone, and
    // only their handles are cleared. A table still cached keeps its handle.
    forget_database_tables(database);
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        const uint32_t word = obj_word(d, object);
        if (dic::word_kind(word) != dic::kKindTable) continue;
        uint8_t* entry = table_entry(d, object);
        if (entry == nullptr || load_le32(entry + dic::kStatTableHandle) == 0) continue;
        if (cached_table(database, static_cast<int32_t>(dic::word_id(word))) == nullptr) clear_table_handle(entry);
    }
}

Result32 close_all_dd_tables(int32_t database) {
    if (MemoryDictionary* d = find_memory_dd(database)) {
        close_all_dic_tables(d);
    } else {
        forget_database_tables(database);
    }
    return 0;
}

Result32 user_table_names(int32_t database, int32_t table, FileDescriptorBlock* fdb) {
    const MemoryDictionary* d = find_memory_dd(database);
    if (d == nullptr) return make_result(kUnknownTable, static_cast<ResultCode>(table));
    return set_dd_table(d, table, fdb);
}

// On success *object receives the object's word, kind and id packed together, not its address; on
// failure it is left unwritten.
Result32 find_user_object(int32_t database, const char* owner, const char* name, uint32_t* object) {
    MemoryDictionary* d = find_memory_dd(database);
    const DicAddress found = d == nullptr ? 0 : find_obj_by_name(d, owner, name);
    if (found == 0) return make_result(kUnknownDatabaseObject);
    *object = obj_word(d, found);
    return 0;
}

}  // namespace qx::dd
