/*
 * Builds a database's dictionary block by running the loaders one after another over the system
 * tables, then naming, sorting and preparing the objects, and last taking a cache use of the
 * system tables that have files. The work is done in a local MemoryDictionary, copied to the
 * caller's holder only when no failure stands. A failure after the block exists goes through one
 * cleanup path that undoes the steps in a fixed order. The handles in the statistics entries tie
 * the holding step to the release, which serves both that cleanup and a loaded dictionary at the
 * end of its life.
 */
#include "datadic/memory/load/dictionary_load.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/app_type.h"
#include "common/memory/slot_references.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/rule_preparation.h"

namespace qx {

namespace {

// One step of the build. A table_code of 0 passes the step's own result on unchanged.
struct Loader {
    Result32 (*load)(MemoryDictionary* dictionary);
    ResultCode table_code;
    bool optional;  // a data server without a name of its own loads on without it
};

// Gives load_systables, which also wants the database id, the one-argument form the list needs.
Result32 load_tables_of_database(MemoryDictionary* d) { return load_systables(d, dic_database(d)); }

// In the order of building: later loaders link to what earlier ones made.
constexpr Loader kLoaders[] = {
    {load_tables_of_database, 0, false},
    {load_sysviews, kSysViewsError, true},
    {load_syscolumns, kSysColumnsError, false},
    {load_syscompcol, kSysColumnComponentsError, true},
    {load_sysdomains, kSysDomainsError, false},
    {load_syscompdom, kSysDomainComponentsError, true},
    {load_sysdefaults, kSysDefaultsError, true},
    {load_sysrules, kSysRulesError, true},
    {load_syskeys, kSysKeysError, true},
    {load_sysindexes, kSysIndicesError, true},
    {load_sysvariables, kSysVariablesError, false},
};

// Owner names already in the block, as offsets from the database record.
struct CreatorTable {
    // One entry for each distinct owner name, searched from the front by assign_creator.
    std::vector<uint32_t> offsets;
};

// The address of the owner name: one already stored when its first 31 characters
// equal the name, else a new copy. 0 when the block cannot grow.
DicAddress assign_creator(MemoryDictionary* d, CreatorTable* creators, const char* name) {
    for (uint32_t offset : creators->offsets) {
        const DicAddress stored = dic_address(dic::kRecord + offset);
        if (std::strncmp(dic_text(d, stored), name, dic::kNameMax) == 0) return stored;
    }
    const DicAddress stored = dic_store_name(d, name);
    // Counted from kRecord, so that the loop above gets the address back by adding kRecord again.
    if (stored != 0) creators->offsets.push_back(static_cast<uint32_t>(dic_offset(stored) - dic::kRecord));
    return stored;
}

enum : int { kObjTypeText = 1, kObjId = 2, kObjOwnerText = 3, kObjNameText = 4, kObjCreatorId = 5 };

// Points at the local table of load_creators during its load_rows call and is null otherwise; the
// row callback has no parameter that could carry it.
CreatorTable* g_creators = nullptr;

// Gives an object its creator id, owner and name. The object is looked up by kind and id, so the
// loaders must have put it in the block before.
Result32 load_creator_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    // Asked for first, so that a failure to grow leaves this row's object untouched.
    if (ResultCode code = dic_expand(d, 64); code != 0) return code;
    char text[dic::kNameMax + 1];
    dd::get_text(row, kObjTypeText, text, sizeof text);
    const uint32_t kind = type_to_ObjectType(text);
    // A type text that maps to kind 0 skips the lookup and ends like a missing object.
    const DicAddress object =
        kind == 0 ? 0 : find_obj_by_ID(d, kind, static_cast<uint32_t>(dd::get_int(row, kObjId)));
    if (object == 0) return kUnknownDatabaseObject;
    dic_set_field32(d, object, dic::kObjCreator, static_cast<uint32_t>(dd::get_int(row, kObjCreatorId)));
    dd::get_text(row, kObjOwnerText, text, sizeof text);
    const DicAddress owner = assign_creator(d, g_creators, text);
    dd::get_text(row, kObjNameText, text, sizeof text);
    // With no owner stored the name is not stored either, so the one test below covers both
    // failures.
    const DicAddress name = owner == 0 ? 0 : dic_store_name(d, text);
    if (name == 0) return kDictionaryBlockNoMemory;
    dic_set_field32(d, object, dic::kObjOwner, owner);
    dic_set_field32(d, object, dic::kObjName, name);
    return 0;
}

Result32 load_creators(MemoryDictionary* d) {
    CreatorTable creators;
    g_creators = &creators;
    const Result32 result = load_rows(d, kSysObjects, 3, load_creator_row);
    g_creators = nullptr;
    return result;
}

// Every object has a name.
Result32 check_obj_ref(const MemoryDictionary* d) {
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        if (dic_field32(d, id_order(d)[i], dic::kObjName) == 0) return kUnknownDatabaseObject;
    }
    return 0;
}

Result32 name_objects(MemoryDictionary* d) {
    // The name order starts as a copy of the ID order: the same objects, put in their new sequence
    // further down.
    std::copy_n(id_order(d), dic_count(d), name_order(d));
    Result32 result = load_creators(d);
    if (result == 0) result = check_obj_ref(d);
    if (result != 0) return make_result(result_primary(result), kDictionaryLoadFailed);
    // Sorting waits until check_obj_ref has found a name on every object.
    sort_obj_by_name(d, name_order(d), dic_count(d));
    result = sort_columns(d);
    // Returned as it is, unlike the other failures here, which get kDictionaryLoadFailed in the
    // high part.
    if (result != 0) return result;
    const ResultCode prepared = prep_rule_expressions(d);
    return prepared == 0 ? 0 : make_result(prepared, kDictionaryLoadFailed);
}

// Closes the dictionary tables the load used, where idle in the cache.
void close_dictionary_tables(int32_t database_id) {
    // Walks every table number from the first constant to the last, both included.
    for (int table = kSysObjects; table <= kSysVariables; ++table) dd::forget_table(database_id, table);
}

// The system tables with files, each holding one use in the cache.
Result32 hold_system_tables(MemoryDictionary* d) {
    const int32_t database_id = dic_database(d);
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        const uint32_t word = obj_word(d, object);
        const int table_number = static_cast<int>(dic::word_id(word));
        uint8_t* entry = stat_entry(d, dic_field32(d, object, dic::kTabStatEntry));
        // The tests go from left to right: catalogue_table is asked only about numbers that
        // is_system_table has accepted. Views, tables without an entry and tables without a file
        // name are passed over.
        if (dic::word_kind(word) != dic::kKindTable || entry == nullptr ||
            !is_system_table(database_id, table_number) ||
            catalogue_table(table_number)->file_name[0] == '\0') {
            continue;
        }
        IsamTable* table = nullptr;
        if (Result32 result = dd::open_table(&table, database_id, table_number, 0); result != 0) {
            // Uses taken for earlier tables stay recorded in their entries, where the caller's
            // cleanup finds them.
            return result;
        }
        const SlotReference handle = alloc_slot_for_ptr(table);
        if (handle == 0) {
            // No handle records this use yet, so dd_release_system_tables would pass it by; it has
            // to be given back here.
            dd::close_table(database_id, table_number);
            return kDictionaryNoMemory;
        }
        store_le32(entry + dic::kStatTableHandle, handle);
    }
    return 0;
}

}  // namespace

void dd_release_system_tables(MemoryDictionary* dictionary) {
    MemoryDictionary* d = dictionary;
    // The test of stats lets this run on a dictionary whose build stopped early, before there were
    // statistics entries.
    for (uint32_t i = 0; d->stats != nullptr && i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        const uint32_t word = obj_word(d, object);
        uint8_t* entry = stat_entry(d, dic_field32(d, object, dic::kTabStatEntry));
        if (dic::word_kind(word) != dic::kKindTable || entry == nullptr ||
            !is_system_table(dic_database(d), static_cast<int>(dic::word_id(word)))) {
            continue;
        }
        const SlotReference handle = load_le32(entry + dic::kStatTableHandle);
        // An entry without a handle, or with one whose slot no longer leads to a table, has no use
        // to give back.
        if (handle == 0 || get_ptr_for_slot(handle) == nullptr) continue;
        dd::close_table(dic_database(d), static_cast<int32_t>(dic::word_id(word)));
        free_slot(handle);
        // Clearing the handle keeps a second call from closing the same table again.
        store_le32(entry + dic::kStatTableHandle, 0);
    }
}

Result32 dd_build_memory_dictionary(MemoryDictionary* holder, int32_t database_id) {
    MemoryDictionary d;
    // Nothing has been taken at this point, so this return needs no cleanup.
    if (dic_create(&d, database_id, true) != kOk) return kDictionaryNoMemory;
    Result32 result = 0;
    for (const Loader& loader : kLoaders) {
        result = loader.load(&d);
        // For this application type the failure of an optional loader is dropped and the loop goes
        // on; what that loader stored before failing is not removed here.
        if (result != 0 && loader.optional && sql_what_am_i == kAppUnnamedDataServer) result = 0;
        if (result != 0 && loader.table_code != 0) {
            // For example, a failure in load_syscolumns keeps its primary code and gets
            // kSysColumnsError as the table's code.
            result = make_result(result_primary(result), loader.table_code);
        }
        if (result != 0) break;
    }
    if (result == 0) result = name_objects(&d);
    if (result == 0) result = hold_system_tables(&d);
    if (result != 0) {
        // The order matters: the handles are read from the block, so the uses go back before
        // dic_free, and the cache closes only idle tables, so close_dictionary_tables comes after
        // the uses are released.
        dd_release_system_tables(&d);
        dd_free_cseq(&d);
        dic_free(&d);
        close_dictionary_tables(database_id);
        return result;
    }
    *holder = d;
    return 0;
}

}  // namespace qx
