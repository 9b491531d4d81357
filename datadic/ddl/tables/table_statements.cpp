/*
 * Carries out CREATE, ALTER and DROP TABLE on the system tables and the table's files. An entry
 * reads its body through the checked reader, begins the statement, checks it against the memory
 * dictionary and then starts to write; the first failing write ends the sequence with its code.
 * CREATE makes the object row first, since its id goes into the other rows and the file
 * description. DROP takes the column numbers, indexes, keys and defaults from the memory
 * dictionary, which still describes the table while its rows are being deleted.
 */
#include "datadic/ddl/tables/table_statements.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/memory/slot_references.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/domains/default_statements.h"
#include "datadic/ddl/keys/key_index_rows.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/tables/dependent_rule.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/tables/table_columns.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "isam/blobs/blob_columns.h"
#include "isam/rows/row_operations.h"
#include "trans/hooks/server_services.h"

namespace qx::dd {
namespace {

// CREATE TABLE body.
constexpr size_t kCreateCount = 72;        // u16
constexpr size_t kCreateNoFiles = 74;      // u8
// One 4-byte reference per definition: the third stands at 76 + 4 x 2 = 84.
constexpr size_t kCreateDefinitions = 76;  // references
constexpr size_t kDefinitionHead = 48;     // bytes of a definition before its components
// ALTER TABLE body.
constexpr size_t kAlterWord = 4;
constexpr size_t kAlterKind = 8;
constexpr size_t kAlterDefinition = 12;
// The same offset as an added column's definition; the kind at 8 decides how the bytes from 12 on
// are read.
constexpr size_t kRenameNumber = 12;
constexpr size_t kRenameName = 14;
enum : uint16_t { kAddColumn = 0, kRenameColumn = 2 };

// ALTER TABLE refuses ids 0 to 19; 20 is the first it accepts.
constexpr uint32_t kSystemTableLimit = 20;

// Records refer to the kind part of another object, while lookups and drop steps work with its
// head, a fixed distance before it. Where 0 stands for no object it has to be tested before the
// call, because the subtraction would turn it into another address.
DicAddress head_of(DicAddress kind_part) { return kind_part - static_cast<uint32_t>(dic::kKindPart); }

// The table of the word, or 0.
DicAddress find_table(MemoryDictionary* d, uint32_t word) {
    return dic::word_kind(word) == dic::kKindTable ? find_obj_by_ID(d, dic::kKindTable, dic::word_id(word)) : 0;
}

// The column of the table whose name is `name`, or 0.
DicAddress column_named(const MemoryDictionary* d, DicAddress table, const char* name) {
    // Plain and composite columns are in one array by name, so a name taken by either kind is
    // found.
    const uint32_t n = uint32_t{dic_field16(d, table, dic::kTabSimpleCount)} + dic_field16(d, table, dic::kTabCompoundCount);
    return find_column_name(d, dic_field32(d, table, dic::kTabColumnsByName), n, name);
}

// Makes its checks first, then holds the table's SysTables row locked while the column's rows and
// the record length are written. The row's column counts are updated last, so they rise only after
// the other steps have succeeded.
Result32 add_column(DictionaryStatement& s, StatementBody* body, DicAddress table, int32_t id) {
    std::vector<ColumnDefinition> columns(1);
    if (!read_column_definition(body, s.statement(), body_offset(kAlterDefinition), &columns[0])) {
        return make_result(kQueryStructureBad);
    }
    Result32 error = check_column_definitions(s, table, &columns);
    if (error != 0) return error;
    if (column_named(s.dictionary, table, columns[0].name) != 0) return make_result(kObjectExists);
    // A composite column adds no bytes to the record, so there is no length to check here, nor any
    // to store further down.
    if (columns[0].plain() && record_size(s, table, columns, &error) == 0) return error;

    SystemTableAccessor* tables = init_systables(s.database, kExclusiveLock, &error);
    if (tables == nullptr) return with_secondary(error, kSysTablesError);
    if (find_row(tables, 0, &id, &error) != 1) {
        error = error != 0 ? with_secondary(error, kSysTablesError) : make_result(kKeyNotFound, kSysTablesError);
    } else if ((error = lock_row(tables)) == 0) {
        auto plain = static_cast<uint16_t>(get_int_col(tables, kKeyPlainColumns, &error));
        auto composite = static_cast<uint16_t>(get_int_col(tables, kKeyCompositeColumns, &error));
        // Takes the counts by address and raises the one that applies: with 3 plain columns,
        // adding a plain one gives it number 4 and leaves `plain` at 4 for the update below.
        if (error == 0) error = insert_columns(s, id, &plain, &composite, &columns, true);
        if (error == 0 && columns[0].plain()) error = resize_isam(s, table, columns[0]);
        if (error == 0) {
            set_int_col(tables, kKeyPlainColumns, plain);
            set_int_col(tables, kKeyCompositeColumns, composite);
            error = injected_write();
            if (error == 0) error = update_row(tables);
        }
    }
    exit_systables(tables);
    return error;
}

Result32 alter_column_name(DictionaryStatement& s, StatementBody* body, uint8_t* raw, DicAddress table, int32_t id) {
    // Cut at 31 characters in the statement itself, so the patch reads the name stored.
    if (body_offset(kRenameName) + kObjectNameSize <= s.length()) raw[kRenameName + 31] = '\0';
    // The number is read as signed 16 bits, the form in which the definitions and the rows carry
    // it.
    const auto number = static_cast<int16_t>(body_u16(body, kRenameNumber));
    char name[dic::kNameMax + 1];
    body_name(body, kRenameName, name);
    if (body->bad || name[0] == '\0') return make_result(kQueryStructureBad);
    const DicAddress column = owner_column(s.dictionary, table, number);
    if (column == 0) return make_result(kIntegrityColumnNotFound);
    const DicAddress same = column_named(s.dictionary, table, name);
    // Finding the column itself is no conflict, so giving it the name it already has passes.
    if (same != 0 && same != column) return make_result(kObjectExists);
    return rename_column(s, id, number, name);
}

// DROP TABLE after its checks: rows, blobs, files, then what depends on the table.
Result32 drop_table_rows(DictionaryStatement& s, DicAddress table, int32_t id) {
    // Called after dd_drop_table has made its checks and closed the cached table. The memory
    // dictionary stays as it was throughout, and the later steps read from it what there is to
    // delete.
    MemoryDictionary* d = s.dictionary;
    Result32 error = drop_object_row(d, "Tab", id);
    if (error != 0) return error;
    char file[kTableFileNameSize] = {};
    SystemTableAccessor* tables = init_systables(s.database, kExclusiveLock, &error);
    if (tables == nullptr) return with_secondary(error, kSysTablesError);
    if (find_row(tables, 0, &id, &error) != 1) {
        error = error != 0 ? with_secondary(error, kSysTablesError) : make_result(kKeyNotFound, kSysTablesError);
    } else {
        // The file name is taken before the row is deleted, since the row is its source and the
        // files are removed only later.
        get_str_col(tables, kKeyFileName, file, sizeof file);
        if ((error = injected_write()) == 0 && (error = lock_row(tables)) == 0) error = delete_row(tables);
    }
    exit_systables(tables);
    if (error != 0) return error;
    // Blobs are found by scanning the table's rows, so this has to come before the data file is
    // deleted.
    error = drop_blobs(current_server_process(), s.database, id, table);
    // The scan opened the table again: closed before its files go.
    forget_table(s.database, id);
    // A table created without files has an empty name here, and there is nothing to delete.
    if (error == 0 && file[0] != '\0' && (error = injected_write()) == 0) error = delete_isam_table(s.database, id, file);
    if (error != 0) return error;

    // The column array holds plain + composite entries, and this count serves both loops below:
    // the one for the column rows and the one for the defaults.
    const uint32_t plain = dic_field16(d, table, dic::kTabSimpleCount);
    const uint32_t composite = dic_field16(d, table, dic::kTabCompoundCount);
    const DicAddress array = dic_field32(d, table, dic::kTabColumns);
    SystemTableAccessor* columns = open_exclusive(s.database, kSysColumns, kSysColumnsError, &error);
    if (columns == nullptr) return error;
    SystemTableAccessor* parts = open_exclusive(s.database, kSysColumnComps, kSysColumnComponentsError, &error);
    for (uint32_t i = 0; error == 0 && i < plain + composite; ++i) {
        const DicAddress column = dic_field32(d, array, 4 * size_t{i});
        const int32_t number = static_cast<int16_t>(dic_field16(d, column, dic::kColNumber));
        error = delete_keyed_row(columns, RowKey{}.text4("Tab").i32(id).i16(number), kSysColumnsError);
        // Positions run from 1, as insert_columns wrote them. A composite of two parts loses the
        // rows with positions 1 and 2; a count of 0 skips the loop.
        for (int32_t p = 1; error == 0 && p <= dic_field16(d, column, dic::kColComponentCount); ++p) {
            error = delete_keyed_row(parts, RowKey{}.text4("Tab").i32(id).i16(number).i16(p),
                                     kSysColumnComponentsError);
        }
    }
    // `parts` is null when its open failed; the loop has then not run, and `columns` still has to
    // be given back.
    if (parts != nullptr) exit_table(parts);
    exit_table(columns);

    if (error == 0 && dic_field16(d, table, dic::kTabIndexCount) != 0) error = drop_index(d, table);
    if (error == 0 && dic_field32(d, table, dic::kTabRule) != 0) {
        error = drop_dependent_rule(d, head_of(dic_field32(d, table, dic::kTabRule)));
    }
    if (error == 0 && dic_field16(d, table, dic::kTabKeyCount) != 0) error = drop_key(d, table);
    // A second pass over the same columns, this time for their defaults; 0 means the column has
    // none.
    for (uint32_t i = 0; error == 0 && i < plain + composite; ++i) {
        const DicAddress def = dic_field32(d, dic_field32(d, array, 4 * size_t{i}), dic::kColDefault);
        if (def != 0) error = drop_dependent_default(d, head_of(def));
    }
    if (error == 0) error = injected_write();
    // Grants are addressed by the object word, which joins the kind to the id, and not by the bare
    // id used for the rows above.
    if (error == 0) error = dd_drop_object_grants(s.database, dic::object_word(dic::kKindTable, static_cast<uint32_t>(id)));
    return error;
}

}  // namespace

// Reads and checks all definitions and measures the record before the first write, so a faulty
// statement is refused without leaving rows. Then come the object row, the column rows, the files
// and at last the SysTables row, which needs the file name and both column counts.
Result32 dd_create_table(uint8_t* body, size_t length, int) {
    StatementBody reader{};
    DictionaryStatement s;
    CreateHead head{};
    Result32 result = begin_user_create(body, length, &reader, &s, &head);
    if (result != 0) return result;
    const uint16_t count = body_u16(&reader, kCreateCount);
    const bool no_files = body_u8(&reader, kCreateNoFiles) != 0;
    std::vector<ColumnDefinition> columns(count);
    for (uint16_t i = 0; i < count && !reader.bad; ++i) {
        const size_t at = body_record(&reader, kCreateDefinitions + 4 * size_t{i}, kDefinitionHead);
        // A definition that cannot be used marks the reader bad, which ends the loop and lets the
        // single test after it give the answer.
        if (!reader.bad && !read_column_definition(&reader, s.statement(), at, &columns[i])) reader.bad = true;
    }
    if (reader.bad || count == 0) return make_result(kQueryStructureBad);
    result = check_column_definitions(s, 0, &columns);
    if (result != 0) return result;
    // Measured even when no files are wanted, so a record that is too long is refused in either
    // case.
    const uint32_t record_length = record_size(s, 0, columns, &result);
    if (record_length == 0) return result;

    int32_t id = 0;
    result = new_object_row(s.dictionary, "Tab", kTableCounter, head.owner, head.name, head.creator, &id);
    if (result != 0) return result;
    // Both counts start at 0 and are raised by insert_columns; the file parameters and the
    // SysTables row use the results.
    uint16_t plain = 0;
    uint16_t composite = 0;
    result = insert_columns(s, id, &plain, &composite, &columns, false);
    if (result != 0) return result;
    SystemTableAccessor* tables = init_systables(s.database, kExclusiveLock, &result);
    if (tables == nullptr) return with_secondary(result, kSysTablesError);
    char file[kTableFileNameSize] = {};
    // Without files the name stays empty and goes into the SysTables row and the answer as it is.
    if (!no_files) {
        result = unique_file_name(s.database, head.name, file);
        if (result == 0) result = create_pyhsical_table(s.database, id, head.owner, head.name, record_length, plain, file);
    }
    if (result == 0) result = injected_write();
    if (result == 0) {
        result = new_systable(tables, id, file, static_cast<int16_t>(plain), static_cast<int16_t>(composite));
    }
    // Reached whether or not the files and the row succeeded, so the accessor is given back before
    // the result is returned.
    exit_systables(tables);
    if (result != 0) return result;
    return answer_created(s.request, id, file) ? 0 : make_result(kDictionaryNoMemory);
}

Result32 dd_alter_table(uint8_t* body, size_t length, int) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint32_t word = body_u32(&reader, kAlterWord);
    const uint16_t kind = body_u16(&reader, kAlterKind);
    if (reader.bad) return make_result(kQueryStructureBad);
    const uint32_t id = dic::word_id(word);
    // Decided from the body alone, before a statement is begun on the database.
    if (database == kMasterDatabaseId || id < kSystemTableLimit) return make_result(kOperationNotAllowed);
    // Kinds 0 and 2 are carried out; 1 and anything above 2 are refused here.
    if (kind != kAddColumn && kind != kRenameColumn) return make_result(kOperationNotImplemented);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    const DicAddress table = find_table(s.dictionary, word);
    if (table == 0) return object_result(kUnknownDatabaseObject, id);
    DicAddress object = 0;
    result = check_change_right(s, word, &object);
    if (result != 0) return result;
    // The reader is passed on because the rest of the body, from offset 12, depends on the kind.
    return kind == kAddColumn ? add_column(s, &reader, table, static_cast<int32_t>(id))
                              : alter_column_name(s, &reader, body, table, static_cast<int32_t>(id));
}

Result32 dd_drop_table(uint8_t* body, size_t length, int) {
    DictionaryStatement s;
    uint32_t word = 0;
    Result32 result = begin_single_drop(body, length, &s, &word);
    if (result != 0) return result;
    const auto id = static_cast<int32_t>(dic::word_id(word));
    const DicAddress table = find_table(s.dictionary, word);
    if (table == 0) return object_result(kUnknownDatabaseObject, static_cast<uint32_t>(id));
    const char* owner = obj_owner(s.dictionary, table);
    // Stands before the check of the user's rights, so even an administrator cannot drop a table
    // of this owner. The comparison ignores case.
    if (owner != nullptr && strcasecmp(owner, "system") == 0) return make_result(kCommandPrivilegeViolation);
    DicAddress object = 0;
    result = check_change_right(s, word, &object);
    // The search through the keys is made only once the user's right is established; an error from
    // either ends the statement.
    if (result == 0) result = foreign_key(s.dictionary, id);
    if (result != 0) return result;
    // Closes the cached table and returns the uses that remain. They go out as the secondary code,
    // so a table with 3 uses is refused with 3 there, before any row is touched.
    const int uses = forget_table(s.database, id);
    if (uses > 0) return make_result(kObjectInUse, static_cast<ResultCode>(uses));
    const uint32_t stat = dic_field32(s.dictionary, table, dic::kTabStatEntry);
    if (uint8_t* entry = stat_entry(s.dictionary, stat)) {
        // The slot is freed and the handle cleared together, so nobody finds a handle to a freed
        // slot in the entry.
        const SlotReference handle = load_le32(entry + dic::kStatTableHandle);
        if (handle != 0) free_slot(handle);
        store_le32(entry + dic::kStatTableHandle, 0);
    }
    return drop_table_rows(s, table, id);
}

// Goes through the whole dictionary in id order for keys of type 2 that belong to another table
// and refer to this one. The table's own keys are skipped, so a table that refers to itself can
// still be dropped. An unknown table id gives 0.
Result32 foreign_key(MemoryDictionary* dictionary, int32_t table_id) {
    const DicAddress table = find_obj_by_ID(dictionary, dic::kKindTable, static_cast<uint32_t>(table_id));
    const uint32_t own = dic::object_word(dic::kKindTable, static_cast<uint32_t>(table_id));
    for (uint32_t i = 0; table != 0 && i < dic_count(dictionary); ++i) {
        const DicAddress key = id_order(dictionary)[i];
        if (dic::word_kind(obj_word(dictionary, key)) != dic::kKindKey || dic_ptr(dictionary, key)[dic::kKeyType] != 2 ||
            dic_field32(dictionary, key, dic::kKeyTable) == own) {
            continue;
        }
        for (uint16_t r = 0; r < dic_field16(dictionary, key, dic::kKeyRefCount); ++r) {
            // The references point at kind parts and are brought back to heads, the form in which
            // `table` was found.
            if (head_of(dic_field32(dictionary, key, dic::kKeyRefs + 4 * size_t{r})) == table) {
                return make_result(kTableReferenced);
            }
        }
    }
    return 0;
}

namespace {

// The ids of a table record's array of kind parts (indexes or keys).
std::vector<int32_t> ids_in(const MemoryDictionary* d, DicAddress table, size_t array, size_t count) {
    // `array` and `count` are offsets of fields in the table record, not values. The ids are
    // copied out, so the deletions work from a list of their own.
    std::vector<int32_t> ids;
    const DicAddress entries = dic_field32(d, table, array);
    for (uint16_t i = 0; i < dic_field16(d, table, count); ++i) {
        ids.push_back(static_cast<int32_t>(dic::word_id(obj_word(d, head_of(dic_field32(d, entries, 4 * size_t{i}))))));
    }
    return ids;
}

}  // namespace

// Deletes the rows of all the table's indexes, not of a single one; drop_key does the same for its
// keys.
Result32 drop_index(const MemoryDictionary* dictionary, DicAddress table) {
    return drop_rows_of_each(dictionary, ids_in(dictionary, table, dic::kTabIndexes, dic::kTabIndexCount), drop_index_rows);
}

Result32 drop_key(const MemoryDictionary* dictionary, DicAddress table) {
    return drop_rows_of_each(dictionary, ids_in(dictionary, table, dic::kTabKeys, dic::kTabKeyCount), drop_key_rows);
}

// Scans the whole table and deletes the blobs each row refers to; the rows themselves stay, since
// the file is deleted afterwards. A table without blob columns, or one that cannot be described,
// gives 0 without being opened.
Result32 drop_blobs(ServerProcess* process, int32_t database, int32_t table_id, DicAddress) {
    const void* description = nullptr;
    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(table_id));
    if (describe_dictionary_table(database, word, &description) != 0 || table_has_blobs(description) == 0) return 0;
    MemoryDictionary* d = find_memory_dd(database);
    IsamTable* table = nullptr;
    uint8_t* row = nullptr;
    Result32 error = open_dd_table(&table, &row, d, table_id, kExclusiveLock);
    if (error != 0) return error;
    IsamScan* scan = nullptr;
    // Rows shorter than the record length read their missing columns as NULL.
    std::memset(row, 1, table->record_length);
    int found = SeqFirst(table, &scan, row);
    while (found == 1) {
        const ResultCode code = delete_blobs_in_row(process, description, row, database);
        if (code != 0) {
            error = make_result(code);
            break;
        }
        // Filled again before each read, or a short row would show the bytes of the row before it
        // in its missing columns.
        std::memset(row, 1, table->record_length);
        found = SeqNext(scan, row);
    }
    // The loop also ends with `found` other than 1 at the normal end of the table, so SeqErr tells
    // that from a failed read. After a failed blob deletion `error` is already set and is kept.
    if (error == 0 && found != 1 && SeqErr() != 0) error = make_result(SeqErr());
    // The scan is closed before the table it runs on; it may still be null if SeqFirst did not
    // start one.
    if (scan != nullptr) SeqClose(scan);
    close_dd_table(row, d, table_id);
    return error;
}

}  // namespace qx::dd
