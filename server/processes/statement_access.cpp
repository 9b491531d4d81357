#include "server/processes/statement_access.h"

#include "common/base/statement_codes.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/tree_layout.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {
namespace {

namespace tw = tree_wire;

bool has_select(const dd::OpenDatabaseEntry* entry, uint32_t word, int16_t column) {
    uint32_t wanted = dd::kPrivSelect;
    return dd::dd_check_access(entry, word, column, &wanted) == 0;
}

// Whether the view's stored query names the table of the database.
bool view_names(const MemoryDictionary* d, DicAddress view, int32_t database, uint32_t table) {
    const DicAddress query = dic_field32(d, view, dic::kViewQuery);
    const size_t end = dic_length(d);
    if (query < kDictionaryBase || dic_offset(query) > end || end - dic_offset(query) < tw::kQueryHeaderSize) {
        return false;
    }
    const size_t at = dic_offset(query);
    const size_t count = load_le16(d->block + at + tw::kQueryTableCount);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = at + tw::kQueryTables + tw::kTableEntrySize * i;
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
        if ((table.read_columns[(column - 1) / 32] & (1u << ((column - 1) % 32))) == 0) continue;
        any = true;
        wanted = dd::kPrivSelect;
        columns = dd::dd_check_access(entry, table.object, column, &wanted);
        if (columns != 0) break;
    }
    if (any && columns == 0) return 0;
    if (granted_through_view(entry, table.database, table.object)) return 0;
    return any ? columns : refused;
}

}  // namespace

Result32 check_statement_access(ServerProcess* process) {
    auto* c = static_cast<DictionaryConnection*>(process->dictionary_connection);
    if (c == nullptr || !c->client_rights || c->privilege_level == dd::kLevelAdministrator) return 0;
    if (process_statement_code(process) != kStmtSelect || process->query == nullptr) return 0;
    const QueryTableSet* set = process->query->table_set;
    const int16_t count = static_cast<int16_t>(process->query->table_count);
    for (int16_t i = 0; set != nullptr && i < count && i < set->count; ++i) {
        const Result32 result = check_select(c, set->entries[i]);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace qx
