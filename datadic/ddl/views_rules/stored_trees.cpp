/*
 * Checks stored trees before a dictionary statement relies on them. One function runs the
 * dictionary's own walker over a query or expression to test its structure; the other goes through
 * a query's table list and tests that each table exists and may be read. Both only read the
 * caller's bytes and return 0 or the first refusal.
 */
#include "datadic/ddl/views_rules/stored_trees.h"

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_services.h"
#include "datadic/memory/tree_layout.h"

namespace qx::dd {
namespace {

namespace tw = tree_wire;

}  // namespace

Result32 check_stored_tree(StoredTree kind, const uint8_t* bytes, size_t length, uint32_t base) {
    // Refused before the copy is made, so the walker is never handed an empty buffer.
    if (length == 0) return make_result(kQueryStructureBad);
    // The walker rewrites what it checks: a copy, moved by nothing.
    std::vector<uint8_t> copy(bytes, bytes + length);
    const int16_t code = kind == StoredTree::kQuery ? dictionary_adjust_query(copy.data(), length, base, base)
                                                    : dictionary_adjust_expr(copy.data(), length, base, base);
    return code == 0 ? 0 : make_result(code);
}

Result32 check_view_tables(const DictionaryStatement& s, const uint8_t* query, size_t length) {
    if (length < tw::kQueryHeaderSize) return make_result(kQueryStructureBad);
    const size_t count = load_le16(query + tw::kQueryTableCount);
    // Bounds the loop by the bytes present: with room for two and a half entries the quotient is
    // 2, and a count of 3 is refused.
    if (count > (length - tw::kQueryTables) / tw::kTableEntrySize) return make_result(kQueryStructureBad);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = query + tw::kQueryTables + tw::kTableEntrySize * i;
        const auto database = static_cast<int32_t>(load_le32(entry + tw::kTableDatabase));
        const uint32_t word = load_le32(entry + tw::kTableObjectWord);
        const uint32_t id = dic::word_id(word);
        const Result32 unknown = make_result(kUnknownDatabaseObject, static_cast<ResultCode>(id));
        // A table of another database, or an object that is not a table, is answered like an id
        // that does not exist.
        if (database != s.database || dic::word_kind(word) != dic::kKindTable) return unknown;
        if (find_obj_by_ID(s.dictionary, dic::kKindTable, id) == 0) return unknown;
        // An administrator skips only the privilege check; the existence tests above still apply.
        if (s.level == kLevelAdministrator) continue;
        // Passed by address, so it is set afresh for each table.
        uint32_t wanted = kPrivSelect;
        if (dd_check_access(s.entry, dic::object_word(dic::kKindTable, id), 0, &wanted) != 0) {
            return make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
        }
    }
    // Also reached by a query that lists no tables.
    return 0;
}

}  // namespace qx::dd
