/*
 * Writes the catalogue rows of new keys and indexes and removes them again. A create reads its
 * body into locals, begins the statement, checks shape, ownership and columns, and only then
 * inserts. The SysObjects row is written first because its id goes into the rows that follow. Both
 * drops share one path, which checks each named object before drop_rows_of_each deletes anything.
 * Dependent rows are numbered from 1, and the count stored in the parent row is what a drop later
 * walks, so the two must agree.
 */
#include "datadic/ddl/keys/key_statements.h"

#include <algorithm>
#include <vector>

#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/keys/key_index_rows.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"

namespace qx::dd {
namespace {

// CREATE KEY body.
constexpr size_t kKeyTable = 72;
constexpr size_t kKeyColumn = 76;
constexpr size_t kKeyKind = 80;
constexpr size_t kKeyOnDelete = 82;
constexpr size_t kKeyOnUpdate = 83;
constexpr size_t kKeyRefCount = 84;
// Referenced tables are four-byte object words in a row, so reference i lies at 88 + 4 * i: the
// third one is at 96.
constexpr size_t kKeyRefs = 88;
// CREATE INDEX body.
constexpr size_t kIndexOwner = 72;
constexpr size_t kIndexKind = 75;
constexpr size_t kIndexDomain = 76;
constexpr size_t kIndexTable = 80;
constexpr size_t kIndexCount = 84;
// Column numbers take two bytes each, directly after the two-byte count: the third one is at 90.
constexpr size_t kIndexColumns = 86;
// DROP KEY and DROP INDEX bodies.
constexpr size_t kDropCount = 4;
constexpr size_t kDropWords = 8;

// SysKeys, SysReferences, SysIndices and SysIndexComps columns.
enum : int { kKeyType = 1, kKeyId = 2, kKeyOwnerType = 3, kKeyTableId = 4, kKeyColumnNo = 5, kKeyKindText = 6,
             kKeyReferences = 7, kKeyOnUpdateText = 8, kKeyOnDeleteText = 9 };
enum : int { kRefType = 1, kRefKeyId = 2, kRefPosition = 3, kRefTableType = 4, kRefTableId = 5 };
// kIndOwnerType tells whether kIndOwnerId is the id of a table or of a domain.
enum : int { kIndType = 1, kIndId = 2, kIndOwnerType = 3, kIndOwnerId = 4, kIndComponents = 5, kIndKindText = 6 };
enum : int { kPartType = 1, kPartIndexId = 2, kPartPosition = 3, kPartTableType = 4, kPartTableId = 5,
             kPartColumnNo = 6 };

constexpr uint16_t kForeignKey = 2;
// Indexed by the key kind of the body, so the order is fixed by the statement format. The range
// check in dd_create_key keeps the index within the array and must change together with it.
constexpr const char* kKeyTexts[] = {"Pk", "Ck", "Fk"};
// Indexed by the action bytes 0 to 3, under the same range check as the key kinds.
constexpr const char* kActionTexts[] = {"Rest", "Casc", "Null", "Def"};
constexpr uint32_t kMaxReferences = 255;
constexpr uint32_t kMaxIndexColumns = 255;

// Any byte other than 1 and 2 gives "Dup", which is why dd_create_index needs no range check on
// the index kind.
const char* index_kind_text(uint8_t kind) { return kind == 1 ? "Uni" : kind == 2 ? "Txt" : "Dup"; }

// The object of a word of the kind, or (id << 16) | -12034.
Result32 find_object(const DictionaryStatement& s, uint32_t word, uint32_t kind, DicAddress* object) {
    *object = dic::word_kind(word) == kind ? find_obj_by_ID(s.dictionary, kind, dic::word_id(word)) : 0;
    // A word of the wrong kind is answered exactly like an id the dictionary does not hold, since
    // both leave the address 0.
    return *object != 0 ? 0 : object_result(kUnknownDatabaseObject, dic::word_id(word));
}

// Invariant 1: the owner's creator or the DBA byte.
Result32 check_owner(const DictionaryStatement& s, DicAddress owner) {
    // check_change_right also hands back the object it found; the callers here already have it, so
    // it is dropped.
    DicAddress found = 0;
    return check_change_right(s, obj_word(s.dictionary, owner), &found);
}

// The words of a drop body, each an object of the kind the user may drop.
Result32 read_drop_words(const DictionaryStatement& s, StatementBody* reader, uint32_t kind,
                         std::vector<uint32_t>* words) {
    const uint16_t count = body_u16(reader, kDropCount);
    // The loop ends as soon as a read runs past the body. A count of 0 leaves the list empty and
    // is refused as a bad structure, too.
    for (uint16_t i = 0; i < count && !reader->bad; ++i) words->push_back(body_u32(reader, kDropWords + 4 * size_t{i}));
    if (reader->bad || words->empty()) return make_result(kQueryStructureBad);
    // All words are checked before the caller deletes a row, so one refused object leaves the rows
    // of the others untouched.
    for (uint32_t word : *words) {
        // DROP INDEX: a system table's index stops the statement.
        if (kind == dic::kKindIndex && is_system_object(s.database, dic::word_id(word))) {
            return object_result(kCommandPrivilegeViolation, dic::word_id(word));
        }
        DicAddress object = 0;
        Result32 result = find_object(s, word, kind, &object);
        if (result == 0) result = check_owner(s, object);
        if (result != 0) return result;
    }
    return 0;
}

std::vector<int32_t> ids_of(const std::vector<uint32_t>& words) {
    std::vector<int32_t> ids;
    for (uint32_t word : words) ids.push_back(static_cast<int32_t>(dic::word_id(word)));
    return ids;
}

// DROP KEY and DROP INDEX: the named objects of the kind, each with its rows.
Result32 drop_statement(uint8_t* body, size_t length, uint32_t kind, RowsDrop drop) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    if (reader.bad) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    std::vector<uint32_t> words;
    if (result == 0) result = read_drop_words(s, &reader, kind, &words);
    if (result != 0) return result;
    // The ids lose their kind here; the dropper passed along must therefore match the kind the
    // words were checked against.
    return drop_rows_of_each(s.dictionary, ids_of(words), drop);
}

}  // namespace

Result32 dd_create_key(uint8_t* body, size_t length, int) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint32_t table_word = body_u32(&reader, kKeyTable);
    const auto column_no = static_cast<int16_t>(body_u16(&reader, kKeyColumn));
    const uint16_t kind = body_u16(&reader, kKeyKind);
    const uint8_t on_delete = body_u8(&reader, kKeyOnDelete);
    const uint8_t on_update = body_u8(&reader, kKeyOnUpdate);
    // Only a foreign key has references; for other kinds the count in the body is ignored and refs
    // stays empty.
    const uint16_t count = kind == kForeignKey ? body_u16(&reader, kKeyRefCount) : 0;
    std::vector<uint32_t> refs;
    // Reads at most 256 words, one more than allowed, whatever the count says. A count of 300
    // stops after 256 and is refused by the range check below.
    for (uint16_t i = 0; i < count && i <= kMaxReferences && !reader.bad; ++i) {
        refs.push_back(body_u32(&reader, kKeyRefs + 4 * size_t{i}));
    }
    if (reader.bad) return make_result(kQueryStructureBad);
    if (database == kMasterDatabaseId) return make_result(kOperationNotAllowed);
    DictionaryStatement s;
    CreateHead head{};
    Result32 result = begin_create(&s, database, &head);
    if (result != 0) return result;
    // This must come before the inserts, which use kind and the actions as array indexes. The
    // actions are tested for foreign keys only, because other kinds do not store them: kind 1 with
    // action 9 passes.
    if (kind > kForeignKey || (kind == kForeignKey && (on_delete > 3 || on_update > 3)) || count > kMaxReferences) {
        return make_result(kQueryStructureBad);
    }
    DicAddress table = 0;
    result = find_object(s, table_word, dic::kKindTable, &table);
    if (result == 0) result = check_owner(s, table);
    if (result != 0) return result;
    if (owner_column(s.dictionary, table, column_no) == 0) return make_result(kIntegrityColumnNotFound);
    // Referenced tables only have to exist; unlike the key's own table, they are not checked for
    // ownership.
    for (uint32_t word : refs) {
        DicAddress referenced = 0;
        if ((result = find_object(s, word, dic::kKindTable, &referenced)) != 0) return result;
    }

    int32_t id = 0;
    // Supplies the id under which the SysKeys and SysReferences rows are stored.
    result = new_object_row(s.dictionary, "Key", kKeyCounter, head.owner, head.name, head.creator, &id);
    if (result != 0) return result;
    SystemTableAccessor* keys = open_exclusive(s.database, kSysKeys, kSysKeysError, &result);
    if (keys == nullptr) return result;
    result = insert_fresh_row(keys, [&](CatalogueRow* r) {
        put_text(r, kKeyType, "Key");
        put_int(r, kKeyId, id);
        put_text(r, kKeyOwnerType, "Tab");
        put_int(r, kKeyTableId, static_cast<int32_t>(dic::word_id(table_word)));
        put_int(r, kKeyColumnNo, column_no);
        put_text(r, kKeyKindText, kKeyTexts[kind]);
        // "Pk" and "Ck" rows end here, with the reference count and both action columns not set.
        if (kind != kForeignKey) return;
        put_int(r, kKeyReferences, count);
        put_text(r, kKeyOnUpdateText, kActionTexts[on_update]);
        put_text(r, kKeyOnDeleteText, kActionTexts[on_delete]);
    }, kSysKeysError);
    exit_table(keys);
    // After the range check refs holds exactly count words, so the positions written match the
    // count stored in SysKeys. Three references give positions 1, 2 and 3, which drop_key_rows
    // deletes again.
    if (result == 0 && !refs.empty()) {
        SystemTableAccessor* references = open_exclusive(s.database, kSysReferences, kSysKeysError, &result);
        if (references == nullptr) return result;
        for (size_t i = 0; result == 0 && i < refs.size(); ++i) {
            result = insert_fresh_row(references, [&](CatalogueRow* r) {
                put_text(r, kRefType, "Key");
                put_int(r, kRefKeyId, id);
                put_int(r, kRefPosition, static_cast<int32_t>(i + 1));
                put_text(r, kRefTableType, "Tab");
                put_int(r, kRefTableId, static_cast<int32_t>(dic::word_id(refs[i])));
            }, kSysKeysError);
        }
        exit_table(references);
    }
    if (result != 0) return result;
    return answer_new_object(s, id);
}

Result32 dd_drop_key(uint8_t* body, size_t length, int) {
    // The dropper also makes drop_rows_of_each open SysKeys and SysReferences.
    return drop_statement(body, length, dic::kKindKey, drop_key_rows);
}

Result32 dd_create_index(uint8_t* body, size_t length, int) {
    StatementBody reader = statement_reader(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint8_t owner_kind = body_u8(&reader, kIndexOwner);
    const uint8_t kind = body_u8(&reader, kIndexKind);
    const uint32_t domain_word = body_u32(&reader, kIndexDomain);
    const uint32_t table_word = body_u32(&reader, kIndexTable);
    // An index on a domain has no column list, so its count is taken as 0 without reading the body
    // there.
    const uint16_t count = owner_kind == 1 ? body_u16(&reader, kIndexCount) : 0;
    std::vector<int16_t> columns;
    // As for references, reading stops one past the limit: at most 256 columns are collected, and
    // a larger count is refused below.
    for (uint16_t i = 0; i < count && i <= kMaxIndexColumns && !reader.bad; ++i) {
        columns.push_back(static_cast<int16_t>(body_u16(&reader, kIndexColumns + 2 * size_t{i})));
    }
    if (reader.bad) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    CreateHead head{};
    Result32 result = begin_create(&s, database, &head);
    if (result != 0) return result;
    const bool on_table = owner_kind == 1;
    // Runs before the owner is looked up, because owner_kind decides which of the two words,
    // domain or table, is used.
    if (owner_kind > 1 || (on_table && (count < 1 || count > kMaxIndexColumns))) return make_result(kQueryStructureBad);
    DicAddress owner = 0;
    result = find_object(s, on_table ? table_word : domain_word, on_table ? dic::kKindTable : dic::kKindDomain, &owner);
    if (result == 0) result = check_owner(s, owner);
    if (result != 0) return result;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Searches only the columns before this one. With 3, 5, 3 the third step searches 3 and 5,
        // finds the 3 and refuses the statement.
        if (std::find(columns.begin(), columns.begin() + static_cast<long>(i), columns[i]) != columns.begin() + static_cast<long>(i)) {
            return make_result(kQueryStructureBad);
        }
        if (owner_column(s.dictionary, owner, columns[i]) == 0) return make_result(kIntegrityColumnNotFound);
    }

    int32_t id = 0;
    result = new_object_row(s.dictionary, "Ind", kIndexCounter, head.owner, head.name, head.creator, &id);
    if (result != 0) return result;
    // Taken from the object found, so that the same line serves a table and a domain.
    const auto owner_id = static_cast<int32_t>(dic::word_id(obj_word(s.dictionary, owner)));
    // Only a table's index has component rows. They go in before the SysIndices row, and their
    // table is closed before SysIndices is opened.
    if (on_table) {
        SystemTableAccessor* parts = open_exclusive(s.database, kSysIndexComps, kSysIndicesError, &result);
        if (parts == nullptr) return result;
        for (size_t i = 0; result == 0 && i < columns.size(); ++i) {
            result = insert_fresh_row(parts, [&](CatalogueRow* r) {
                put_text(r, kPartType, "Ind");
                put_int(r, kPartIndexId, id);
                // Positions follow the order of the columns in the body and start at 1, as
                // drop_index_rows expects.
                put_int(r, kPartPosition, static_cast<int32_t>(i + 1));
                put_text(r, kPartTableType, "Tab");
                put_int(r, kPartTableId, owner_id);
                put_int(r, kPartColumnNo, columns[i]);
            }, kSysIndicesError);
        }
        exit_table(parts);
        if (result != 0) return result;
    }
    SystemTableAccessor* indices = open_exclusive(s.database, kSysIndices, kSysIndicesError, &result);
    if (indices == nullptr) return result;
    result = insert_fresh_row(indices, [&](CatalogueRow* r) {
        put_text(r, kIndType, "Ind");
        put_int(r, kIndId, id);
        put_text(r, kIndOwnerType, on_table ? "Tab" : "Dom");
        put_int(r, kIndOwnerId, owner_id);
        // For a domain's index the component count is left unset.
        if (on_table) put_int(r, kIndComponents, count);
        put_text(r, kIndKindText, index_kind_text(kind));
    }, kSysIndicesError);
    exit_table(indices);
    if (result != 0) return result;
    return answer_new_object(s, id);
}

Result32 dd_drop_index(uint8_t* body, size_t length, int) {
    return drop_statement(body, length, dic::kKindIndex, drop_index_rows);
}

}  // namespace qx::dd
