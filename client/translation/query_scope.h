// The name scopes of a translation: one QueryScope per SELECT block being
// read, its TableNodes (one per FROM item), the sets of referenced tables and the
// SearchContext that every condition parser works in.
//
// Invariants:
// 1. A translation runs inside one executor call on the session's thread; the scopes
//    it opens are all closed before it returns, on success and on failure, so the
//    innermost scope is a record of the running translation alone.
// 2. A TableNode owns the view or derived-table tree it holds until that tree is
//    supplied to the relation being built (`query` then null); closing a scope frees
//    what its nodes still hold.
// 3. All tables of one statement use one DbmsConnection: the first alias seen is the
//    statement's database (-12151 for another connection's table).
// 4. One scope and one table node live in static storage and are handed out zeroed
//    while free; the others come from the heap (alloc_memory).
#pragma once

#include <cstdint>

#include "client/translation/query_support.h"
#include "common/text/object_names.h"
#include "query/tree/tree_nodes.h"

namespace qx {
struct DatabaseAlias;
struct DbmsConnection;
}  // namespace qx

namespace qx::translate {

inline constexpr int kMaxScopeTables = 128;
inline constexpr int16_t kReferencedFromSubquery = int16_t(0x8000);
inline constexpr int kMaxTranslationDepth = 256;

// A set of table positions 0..127.
struct RelationSet {
    int16_t count;
    int16_t cursor;
    uint64_t bits[2];
};

void set_empty(RelationSet* set);
void set_fill(RelationSet* set, int n);
// 1 when the member was new.
int set_add(RelationSet* set, int member);
bool set_has(const RelationSet* set, int member);
// The next member after the cursor, -1 at the end; set_rewind starts again.
int set_next(RelationSet* set);
void set_rewind(RelationSet* set);
void set_remove(RelationSet* set, const RelationSet* other);

struct TableNode {
    TableNode* next;
    char name[kObjectNameSize];  // correlation name
    DatabaseAlias* alias;
    uint32_t table;      // ObjectWord (0 for a derived table)
    uint32_t privilege;  // what the statement needs of it
    int16_t position;    // bits 0-14 the position in the scope; kReferencedFromSubquery
    int16_t relation;    // >= 0 base table; -1 nested query relation; -2 merged view
    QueryHeader* query;  // view or derived tree not yet supplied, or null
    // Translation's own: the result columns of a view or derived table, the number of
    // a kept nested relation, the first base-table number of a merged view and how
    // many entries it contributes, and whether it is distinct.
    QuerySupport* support;
    int16_t nested_number;
    int16_t first_base;
    int16_t base_count;
    bool distinct;
    bool is_view;
};

struct QueryScope {
    QueryScope* previous;
    int16_t level;
    int16_t nested;    // nested relation numbers in use
    int16_t computed;  // last computed-column number handed out
    int16_t table_count;
    int16_t base_count;  // entries the QueryHeader will get
    TableNode* first;
    TableNode* last;
    // Statement-wide flag raised by a distinct view or derived table.
    bool distinct;
};

// A growing list of aggregate items (small-object memory).
struct AggregateList {
    AggregateItem* items;
    uint16_t count;
    uint16_t capacity;
};
int append_aggregate(AggregateList* list, const AggregateItem& item);
void free_aggregate_list(AggregateList* list);

struct SearchContext {
    int16_t first_computed;
    int16_t used;
    int16_t nested;
    RelationSet* referenced;
    AggregateList* aggregates;  // null where aggregates cannot appear
    int16_t mode;               // 0 none, 1 LEFT, 2 RIGHT, 3 OUTER
    TableNode* left;
    TableNode* right;
    // A LEFT join after another join of its FROM item: the tables joined before it
    // (besides left), which its ON may name when left and right supply no such column.
    TableNode* const* earlier;
    int16_t earlier_count;
    // What the ON's columns were found in: left, one of earlier (two different ones:
    // earlier_many).
    bool named_left;
    bool earlier_many;
    TableNode* named_earlier;
    const uint8_t* domain;  // rule context: the constrained domain
};

// What find_column found.
struct ColumnFound {
    ColumnReference column;
    int16_t column_id;
    int16_t level;
    TypeWord type;
    const uint8_t* domain;
    const uint8_t* composite;  // column record of a multi-component column
    TableNode* table;
};

// ---- Scopes -----------------------------------------------------------------------

QueryScope* current_scope();
// Opens a scope: level 0 when independent, else enclosing + 1. Null after -10112.
QueryScope* push_query_stack(int independent);
// Closes the innermost scope (invariant 2).
void pop_query_stack();
void close_all_scopes();

TableNode* create_table_node(const char* name, DatabaseAlias* alias, uint32_t table,
                             uint32_t privilege);
// Appends to the current scope: -129 past 128 tables, -10205 for a used name.
int add_table_node(TableNode* node);
void free_table_node(TableNode* node);
TableNode* table_at(const QueryScope* scope, int position);

// The statement's database (invariant 3) and a foreign-brand connection met.
DatabaseAlias* statement_database();
void set_statement_database(DatabaseAlias* alias);
DbmsConnection* foreign_connection();
void set_foreign_connection(DbmsConnection* connection);
// Forgets the statement's database and foreign connection.
void reset_statement();

// Depth guard: -12600 past kMaxTranslationDepth.
struct DepthGuard {
    bool ok;
    DepthGuard();
    ~DepthGuard();
};

// ---- Lookups ----------------------------------------------------------------------

// Resolves [qualifier.]name from the innermost scope outwards (the context's two
// joined tables only, in an outer-join context); checks the privilege; null after
// raising the error.
TableNode* find_column(SearchContext* context, const char* qualifier, const char* name,
                       ColumnFound* found, uint32_t privilege);
// The node that holds the relation number in the scope `levels` out.
TableNode* get_query_table(int levels, int16_t relation);
// The outermost scope's first table's alias when it has exactly one base table.
DatabaseAlias* get_query_database();
// One table named for UPDATE, DELETE and INSERT: no alias, relation 0; appended to a
// scope the caller opened. Null after raising.
TableNode* table_reference(uint32_t privilege);
// The table privilege, else each column's: -551 or -12099 raised; 1 or 0.
int check_all_column_privileges(TableNode* table, uint32_t privilege);

}  // namespace qx::translate
