// The checks a view's query and a rule's expression pass before any row is written:
// a stored tree is read again by every later load of the database, and a tree the load
// refuses would make the database impossible to open.
//
// 1. A stored tree is checked as the load checks it: comms' walker over a copy of its
//    own bytes, from the base address it is stored with (-12823 or -12822; without
//    the walker registered -12457). The statement's bytes are never changed.
// 2. Every table entry of a view's query names a table of this database that the
//    dictionary holds ((id << 16) | -12034).
// 3. A view's creator holds table-level SELECT, the table's creation or the DBA byte
//    on every table of its query (-551 with -12079): a right on the view lets its
//    holder read those tables. Column rights do not suffice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/ddl/objects/statement_rules.h"

namespace qx::dd {

enum class StoredTree { kQuery, kExpression };

// Invariant 1.
Result32 check_stored_tree(StoredTree kind, const uint8_t* bytes, size_t length, uint32_t base);

// Invariants 2 and 3 over the checked query's header.
Result32 check_view_tables(const DictionaryStatement& s, const uint8_t* query, size_t length);

}  // namespace qx::dd
