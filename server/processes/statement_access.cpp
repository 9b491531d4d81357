/*
 * Decides whether a client's statement may touch the tables it names, using the dictionary's
 * privilege checks. check_access sorts statements: a SELECT has its tables checked for reading, a
 * change has its target checked for the statement's own right and its other tables for reading.
 * Each check tries the right on the whole table first and falls back to columns, and for reading
 * also to views. The first refusal ends the work, and the table being checked at that moment is
 * passed back so that refused_table_name can name it.
 */
#include "server/processes/statement_access.h"

#include <cstdio>
#include <vector>

#include "common/base/statement_codes.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/tree_layout.h"
#include "query/dml/dml.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {
namespace {

namespace tw = tree_wire;

// Column 0 stands for the table or view as a whole; the callers number real columns from 1.
bool has_select(const dd::OpenDatabaseEntry* entry, uint32_t word, int16_t column) {
    uint32_t wanted = dd::kPrivSelect;
    return dd::dd_check_access(entry, word, column, &wanted) == 0;
}

// Whether the view's stored query names the table of the database.
bool view_names(const MemoryDictionary* d, DicAddress view, int32_t database, uint32_t table) {
    const DicAddress query = dic_field32(d, view, dic::kViewQuery);
    const size_t end = dic_length(d);
    // The base is tested before any offset is formed. The header is then compared with the room
    // left after the offset, so the sum of offset and size cannot overflow.
    if (query < kDictionaryBase || dic_offset(query) > end || end - dic_offset(query) < tw::kQueryHeaderSize) {
        return false;
    }
    const size_t at = dic_offset(query);
    const size_t count = load_le16(d->block + at + tw::kQueryTableCount);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = at + tw::kQueryTables + tw::kTableEntrySize * i;
        // The table count comes out of the stored query itself, so each entry is held against the
        // block's end before it is read; one that does not fit ends the search as not found.
        if (entry > end || end - entry < tw::kTableEntrySize) return false;
        if (static_cast<int32_t>(load_le32(d->block + entry + tw::kTableDatabase)) == database &&
            load_le32(d->block + entry + tw::kTableObjectWord) == table) {
            return true;
        }
    }
    return false;
}

// A view of the database the user may SELECT whose stored query names the table.
bool granted_through_view(const dd::OpenDatabaseEntry* entry, int32_t database, uint32_t table) {
    MemoryDictionary* d = dd::entry_dictionary(entry);
    const DicAddress* ids = id_order(d);
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = ids[i];
        // The id order can hold empty places (address 0), which are passed over together with
        // objects that are not views.
        if (object == 0 || dic::word_kind(obj_word(d, object)) != dic::kKindView) continue;
        if (view_names(d, object, database, table) && has_select(entry, obj_word(d, object), 0)) return true;
    }
    return false;
}

// Invariant 2 for one table.
Result32 check_select(DictionaryConnection* c, const QueryObject& table) {
    dd::OpenDatabaseEntry* entry = nullptr;
    if (dd::dd_resolve_database(c, &entry, nullptr, table.database) != kOk) return make_result(kDatabaseNotOpen);
    uint32_t wanted = dd::kPrivSelect;
    const Result32 refused = dd::dd_check_access(entry, table.object, 0, &wanted);
    if (refused == 0) return 0;
    Result32 columns = refused;
    bool any = false;
    for (int16_t column = 1; column <= 255; ++column) {
        // Bit (column - 1) % 32 of word (column - 1) / 32 marks a column as read: column 1 is bit
        // 0 of word 0, column 33 is bit 0 of word 1.
        if ((table.read_columns[(column - 1) / 32] & (1u << ((column - 1) % 32))) == 0) continue;
        any = true;
        // The wanted rights are passed by address, so they are set afresh before each call.
        wanted = dd::kPrivSelect;
        columns = dd::dd_check_access(entry, table.object, column, &wanted);
        if (columns != 0) break;
    }
    // Without a read column the loop grants nothing, and the refusal on the table stands unless a
    // view helps. If columns 2 and 5 are read and only 2 is granted, the loop stops at 5 and its
    // code is the one returned.
    if (any && columns == 0) return 0;
    if (granted_through_view(entry, table.database, table.object)) return 0;
    return any ? columns : refused;
}

bool same_table(const QueryObject& a, const QueryObject& b) {
    return a.database == b.database && a.object == b.object;
}

// The indicator of an inserted column that takes its default.
constexpr uint8_t kNoValueIndicator = 3;

// The columns (from 1) the statement gives values: UPDATE its assignments, INSERT of a
// query its targets, INSERT of values every column of the row not left to its default.
std::vector<int16_t> columns_given(const DmlState& state) {
    std::vector<int16_t> columns;
    if (state.code == kStmtUpdate) {
        for (uint16_t i = 0; i < state.assignment_count; ++i)
            columns.push_back(static_cast<int16_t>(state.assignments[i].column));
    } else if (state.code == kStmtInsert && state.mode == 1) {
        for (uint16_t i = 0; i < state.target_count; ++i)
            columns.push_back(static_cast<int16_t>(state.target_columns[i]));
    } else if (state.code == kStmtInsert && state.mode == 0 && state.row != nullptr && state.layout != nullptr) {
        // With indicators 0, 3, 0 in a row of three columns, columns 1 and 3 are given values and
        // column 2 takes its default. A missing row or layout leaves the list empty, which
        // check_target treats as a refusal.
        for (uint16_t c = 0; c < state.columns; ++c)
            if (state.row[state.layout[c].indicator_offset] != kNoValueIndicator)
                columns.push_back(static_cast<int16_t>(c + 1));
    }
    return columns;
}

// Invariant 3 for the target: the statement's right on the table; an UPDATE or INSERT
// without it needs the right on every column it gives a value.
Result32 check_target(DictionaryConnection* c, const DmlState& state) {
    dd::OpenDatabaseEntry* entry = nullptr;
    const QueryObject& target = *state.target;
    if (dd::dd_resolve_database(c, &entry, nullptr, target.database) != kOk) return make_result(kDatabaseNotOpen);
    const uint32_t right = state.code == kStmtInsert   ? dd::kPrivInsert
                           : state.code == kStmtUpdate ? dd::kPrivUpdate
                                                       : dd::kPrivDelete;
    uint32_t wanted = right;
    const Result32 refused = dd::dd_check_access(entry, target.object, 0, &wanted);
    // A DELETE gives no column a value, so the right on the table is final for it.
    if (refused == 0 || state.code == kStmtDelete) return refused;
    const std::vector<int16_t> columns = columns_given(state);
    // An empty list must return the refusal here; the loop below would find nothing to object to
    // and let the statement through.
    if (columns.empty()) return refused;
    for (const int16_t column : columns) {
        wanted = right;
        const Result32 result = dd::dd_check_access(entry, target.object, column, &wanted);
        if (result != 0) return result;
    }
    return 0;
}

// Invariants 3 and 4: the target, then every other table its query reads.
Result32 check_change(DictionaryConnection* c, ServerProcess* process, const QueryObject** refused) {
    const DmlState* state = dml_state(process);
    // A change whose state or target is missing is refused, with no table to blame.
    if (state == nullptr || state->target == nullptr) return make_result(kObjectPrivilegeViolation);
    *refused = state->target;
    const Result32 result = check_target(c, *state);
    if (result != 0) return result;
    for (const QueryTableSet* set = state->query_set; set != nullptr; set = set->next) {
        for (int16_t i = 0; i < set->count; ++i) {
            // The target has been checked for the statement's own right above, so its entry in the
            // query's sets is passed over.
            if (same_table(set->entries[i], *state->target)) continue;
            *refused = &set->entries[i];
            const Result32 read = check_select(c, set->entries[i]);
            if (read != 0) return read;
        }
    }
    *refused = nullptr;
    return 0;
}

// The check, and the table it refused (null when none is to blame).
Result32 check_access(ServerProcess* process, const QueryObject** refused) {
    *refused = nullptr;
    auto* c = static_cast<DictionaryConnection*>(process->dictionary_connection);
    // A process without a dictionary connection, one whose connection has no client rights and an
    // administrator's session all pass unchecked.
    if (c == nullptr || !c->client_rights || c->privilege_level == dd::kLevelAdministrator) return 0;
    const uint8_t code = process_statement_code(process);
    if (code == kStmtInsert || code == kStmtUpdate || code == kStmtDelete) return check_change(c, process, refused);
    if (code != kStmtSelect || process->query == nullptr) return 0;
    const QueryTableSet* set = process->query->table_set;
    const int16_t count = static_cast<int16_t>(process->query->table_count);
    // The index is held below both the query's table count and the set's own count, so a
    // disagreement between the two cannot read past the entries.
    for (int16_t i = 0; set != nullptr && i < count && i < set->count; ++i) {
        const Result32 result = check_select(c, set->entries[i]);
        if (result != 0) {
            *refused = &set->entries[i];
            return result;
        }
    }
    return 0;
}

}  // namespace

Result32 check_statement_access(ServerProcess* process) {
    const QueryObject* refused = nullptr;
    return check_access(process, &refused);
}

bool refused_table_name(ServerProcess* process, char* name, size_t size) {
    const QueryObject* refused = nullptr;
    // The refusal's table is not stored anywhere, so the whole check runs again to find it. The
    // answer is false when the statement passes now or when the refusal names no table.
    if (size == 0 || check_access(process, &refused) == 0 || refused == nullptr) return false;
    auto* c = static_cast<DictionaryConnection*>(process->dictionary_connection);
    dd::OpenDatabaseEntry* entry = nullptr;
    if (dd::dd_resolve_database(c, &entry, nullptr, refused->database) != kOk) return false;
    MemoryDictionary* d = dd::entry_dictionary(entry);
    const DicAddress object =
        d == nullptr ? 0 : find_obj_by_ID(d, dic::word_kind(refused->object), dic::word_id(refused->object));
    const char* text = object != 0 ? obj_name(d, object) : nullptr;
    if (text == nullptr || text[0] == '\0') return false;
    // The name is cut to size - 1 characters if need be and is terminated in either case.
    std::snprintf(name, size, "%s", text);
    return true;
}

}  // namespace qx
