/*
 * Keeps the stack of name scopes a running translation works in and resolves table and column
 * names against it. Blocks push a scope, table nodes are created and then linked into the
 * innermost one, and column lookups walk from there outward; popping a scope frees the tables
 * linked to it. The stack head, the statement's database and foreign connection and the nesting
 * depth are file-level state, so a scope must be pushed before tables are added. Small helpers
 * beside this keep sets of table positions as bits and a growing list of aggregates.
 */
#include "client/translation/query_scope.h"

#include <cstdio>
#include <cstring>

#include "client/dictionary/dictionary_accessors.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/dictionary_errors.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"

namespace qx::translate {

namespace {

// Invariant 1: the running translation's own records.
QueryScope* innermost = nullptr;
// Neither this alias nor the connection below is freed here; reset_statement only forgets them and
// leaves the scopes and the depth alone.
DatabaseAlias* statement_alias = nullptr;
DbmsConnection* foreign = nullptr;
int depth = 0;

// One record of a kind in static storage, handed out zeroed while it is free; others
// come from the heap. A SELECT block over one table then allocates neither its scope
// nor its table node.
template <typename T>
struct StaticRecord {
    // Old contents stay here after give_back and are cleared by the next take.
    T record{};
    bool taken = false;

    // Null can come only from the heap path, when the static record is already out. Whatever is
    // taken must go back through give_back of the same StaticRecord, not straight to free_memory.
    T* take() {
        if (taken) return static_cast<T*>(calloc_memory(1, sizeof(T)));
        taken = true;
        record = T{};
        return &record;
    }
    // The address alone tells the two origins apart: the static record is just marked free, any
    // other pointer goes to the heap.
    void give_back(T* given) {
        if (given == &record)
            taken = false;
        else
            free_memory(given);
    }
};

// With two scopes open at once, the first holds this record and the second is on the heap; the
// same goes for a second table node.
StaticRecord<QueryScope> scope_record;
StaticRecord<TableNode> table_record;

}  // namespace

// ---- RelationSet ----------------------------------------------------------------------

void set_empty(RelationSet* set) {
    *set = RelationSet{};
}

void set_fill(RelationSet* set, int n) {
    set_empty(set);
    for (int i = 0; i < n && i < kMaxScopeTables; ++i) set_add(set, i);
}

// Returns 1 only when the member is new, so count stays equal to the number of set bits.
// Out-of-range and duplicate members give 0 and change nothing. Member 70 is bit 6 of word 1.
int set_add(RelationSet* set, int member) {
    if (member < 0 || member >= kMaxScopeTables || set_has(set, member)) return 0;
    set->bits[member / 64] |= uint64_t{1} << (member % 64);
    ++set->count;
    return 1;
}

bool set_has(const RelationSet* set, int member) {
    if (member < 0 || member >= kMaxScopeTables) return false;
    return (set->bits[member / 64] >> (member % 64)) & 1;
}

// Returns the members in ascending order, one for each call, and -1 at the end until set_rewind.
// The cursor lives in the set itself, so two loops over the same set would disturb each other.
int set_next(RelationSet* set) {
    for (int at = set->cursor; at < kMaxScopeTables; at = (at / 64 + 1) * 64) {
        // The mask drops the members below the cursor. With 3 and 70 in the set, the first call
        // returns 3 and leaves the cursor at 4; the next finds word 0 empty from bit 4 on, jumps
        // to 64 and returns 64 + 6 = 70.
        const uint64_t rest = set->bits[at / 64] & (~uint64_t{0} << (at % 64));
        if (rest != 0) {
            const int m = at / 64 * 64 + __builtin_ctzll(rest);
            set->cursor = static_cast<int16_t>(m + 1);
            return m;
        }
    }
    set->cursor = kMaxScopeTables;
    return -1;
}

void set_rewind(RelationSet* set) {
    set->cursor = 0;
}

void set_remove(RelationSet* set, const RelationSet* other) {
    set->bits[0] &= ~other->bits[0];
    set->bits[1] &= ~other->bits[1];
    // Counted afresh, because the other set may hold members that were not in this one. The cursor
    // is left where it was.
    set->count = static_cast<int16_t>(__builtin_popcountll(set->bits[0]) +
                                      __builtin_popcountll(set->bits[1]));
}

// ---- Aggregates -----------------------------------------------------------------------

int append_aggregate(AggregateList* list, const AggregateItem& item) {
    // The capacity goes 0, 8, 16 and so on, doubling each time the array is full.
    if (list->count == list->capacity) {
        const uint16_t grown = static_cast<uint16_t>(list->capacity == 0 ? 8 : list->capacity * 2);
        auto* items = static_cast<AggregateItem*>(
            realloc_memory(list->items, sizeof(AggregateItem) * grown));
        // The result is held apart until it is known to be good, so a failure leaves the list's
        // pointer and count as they were. No error is raised here, and the item's argument still
        // belongs to the caller.
        if (items == nullptr) return 0;
        list->items = items;
        list->capacity = grown;
    }
    list->items[list->count++] = item;
    return 1;
}

// The list owns the argument expressions of its items, so they are freed before the array; the
// list is then empty and can be used again.
void free_aggregate_list(AggregateList* list) {
    for (uint16_t i = 0; i < list->count; ++i) free_expression(list->items[i].argument);
    free_memory(list->items);
    *list = AggregateList{};
}

// ---- Scopes ---------------------------------------------------------------------------

QueryScope* current_scope() {
    return innermost;
}

QueryScope* push_query_stack(int independent) {
    QueryScope* scope = scope_record.take();
    if (scope == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    scope->previous = innermost;
    // Levels count outward nesting: a block inside level 1 gets 2. An independent block starts
    // again at 0 but is still linked to the scope around it, so that popping returns there.
    scope->level = static_cast<int16_t>(independent || innermost == nullptr ? 0 : innermost->level + 1);
    innermost = scope;
    return scope;
}

void free_table_node(TableNode* node) {
    if (node == nullptr) return;
    // A query and its node may share one support. The node then lets go of its pointer first, so
    // the support is not released a second time through the node.
    if (node->query != nullptr && node->query->support == node->support) node->support = nullptr;
    free_client_query(node->query);
    free_query_support(node->support);
    table_record.give_back(node);
}

void pop_query_stack() {
    QueryScope* scope = innermost;
    if (scope == nullptr) return;
    // The scope is unlinked before its tables are freed, so current_scope already gives the outer
    // one while that happens.
    innermost = scope->previous;
    for (TableNode* t = scope->first; t != nullptr;) {
        // The link is read before the node is freed, since the node's memory is gone afterwards.
        TableNode* next = t->next;
        free_table_node(t);
        t = next;
    }
    scope_record.give_back(scope);
}

void close_all_scopes() {
    while (innermost != nullptr) pop_query_stack();
}

// The node starts zeroed and belongs to the caller until add_table_node links it; from then on
// popping the scope frees it.
TableNode* create_table_node(const char* name, DatabaseAlias* alias, uint32_t table,
                             uint32_t privilege) {
    TableNode* node = table_record.take();
    if (node == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    copy_name(node->name, sizeof node->name, name);
    node->alias = alias;
    node->table = table;
    node->privilege = privilege;
    return node;
}

// Needs an open scope. On 0 the node is not linked and the caller still has to free it, as
// table_reference does.
int add_table_node(TableNode* node) {
    QueryScope* scope = innermost;
    if (scope->table_count >= kMaxScopeTables) {
        vm::i_error(kTooManyTables);
        return 0;
    }
    for (TableNode* t = scope->first; t != nullptr; t = t->next) {
        // Nodes with an empty name skip the duplicate test, so several of them can stand in one
        // scope.
        if (node->name[0] != '\0' && objname_cmp(t->name, node->name) == 0) {
            vm::i_error_with_item(kTableAliasExists, node->name);
            return 0;
        }
    }
    // Positions are handed out from 0 in list order, and the count moves on only after both checks
    // have passed.
    node->position = scope->table_count++;
    if (scope->last != nullptr)
        scope->last->next = node;
    else
        scope->first = node;
    scope->last = node;
    return 1;
}

TableNode* table_at(const QueryScope* scope, int position) {
    // The top bit of a 16-bit position is ignored in the comparison: 0x8002 matches position 2.
    for (TableNode* t = scope->first; t != nullptr; t = t->next)
        if ((t->position & 0x7FFF) == position) return t;
    return nullptr;
}

DatabaseAlias* statement_database() {
    return statement_alias;
}
void set_statement_database(DatabaseAlias* alias) {
    statement_alias = alias;
}
DbmsConnection* foreign_connection() {
    return foreign;
}
void set_foreign_connection(DbmsConnection* connection) {
    foreign = connection;
}
void reset_statement() {
    statement_alias = nullptr;
    foreign = nullptr;
}

// The test is made before the increment, so exactly kMaxTranslationDepth nested guards are ok and
// the next one raises the error. The depth is raised even then, because the destructor lowers it
// in either case. The caller has to test ok and stop by itself.
DepthGuard::DepthGuard() : ok(depth < kMaxTranslationDepth) {
    ++depth;
    if (!ok) vm::i_error(kCallStackOverflow);
}
DepthGuard::~DepthGuard() {
    --depth;
}

// ---- Lookups --------------------------------------------------------------------------

namespace {

// The column of a view's or derived table's result by name: its entry, or -1.
int result_column(const QuerySupport* support, const char* name) {
    if (support == nullptr) return -1;
    for (uint16_t i = 0; i < support->item_count; ++i)
        if (objname_cmp(support->descriptors[i].name, name) == 0) return i;
    return -1;
}

// Without a context, with mode 0 or with no left table, each table of the block is a candidate;
// otherwise only the two sides of the join are.
bool is_candidate(const SearchContext* context, const TableNode* t) {
    if (context == nullptr || context->mode == 0 || context->left == nullptr) return true;
    return t == context->left || t == context->right;
}

bool is_earlier(const SearchContext* context, const TableNode* t) {
    if (context == nullptr) return false;
    for (int16_t i = 0; i < context->earlier_count; ++i)
        if (context->earlier[i] == t) return true;
    return false;
}

// Base table column: fills found; 0 or the lookup's code.
int16_t table_column(TableNode* t, const char* name, ColumnFound* found) {
    DictionaryColumn column{};
    int16_t code = vm::dd_resolve_column(t->alias->entry, t->table, &column, name);
    if (code != kOk) return code;
    client::ColumnLookup lookup{};
    lookup.column_id = column.column_id;
    code = client::get_col_id_data(t->alias->entry, t->table, &lookup, nullptr);
    if (code != kOk) return code;
    // The lookup's number takes precedence in the reference; when it is 0 the dictionary column id
    // stands in. The id itself is kept apart in column_id, which the privilege check uses.
    found->column = ColumnReference{t->relation, lookup.number != 0 ? lookup.number : column.column_id};
    found->column_id = column.column_id;
    found->type = lookup.type;
    found->domain = lookup.domain;
    found->composite = lookup.composite;
    return kOk;
}

// Asks for the right on the whole table first (column 0) and on the single column only if that is
// refused. A privilege of 0, or a node without a table or an open dictionary entry, passes
// unchecked.
int check_column_privilege(TableNode* t, int16_t column_id, uint32_t privilege, const char* name) {
    if (t->table == 0 || t->alias == nullptr || t->alias->entry == nullptr || privilege == 0) return 1;
    uint32_t wanted = privilege;
    if (result_primary(vm::dd_check_access(t->alias->entry, t->table, 0, &wanted)) == kOk) return 1;
    // Set again because the call above took it by address.
    wanted = privilege;
    const int16_t code = result_primary(vm::dd_check_access(t->alias->entry, t->table, column_id, &wanted));
    if (code == kOk) return 1;
    // A refusal on the table (no column entry grants it) names the table.
    if (code == kColumnPrivilegeViolation)
        vm::i_error_with_item(kColumnPrivilegeViolation, name);
    else
        vm::i_error_with_item(kObjectPrivilegeViolation, t->name);
    return 0;
}

}  // namespace

// The first table that has the column wins, in list order within a scope and from the innermost
// scope outward. Returns null with an error raised; a privilege refusal ends the search at once
// instead of trying further tables.
TableNode* find_column(SearchContext* context, const char* qualifier, const char* name,
                       ColumnFound* found, uint32_t privilege) {
    *found = ColumnFound{};
    bool qualifier_seen = false;
    bool hidden = false;  // the qualifier names a table of this block the ON cannot name
    for (QueryScope* scope = innermost; scope != nullptr; scope = scope->previous) {
        // In the innermost scope the tables of the ON's join first, then those joined
        // before it.
        for (int pass = 0; pass < (scope == innermost ? 2 : 1); ++pass) {
            for (TableNode* t = scope->first; t != nullptr; t = t->next) {
                if (qualifier != nullptr && qualifier[0] != '\0') {
                    if (objname_cmp(t->name, qualifier) != 0) continue;
                    // Set before the ON restriction is applied, so a table the ON cannot name
                    // still stops the search from going on to outer scopes.
                    qualifier_seen = true;
                }
                if (scope == innermost) {
                    const bool joined = is_candidate(context, t), earlier = !joined && is_earlier(context, t);
                    if (pass == 0 && !joined && !earlier && qualifier != nullptr && qualifier[0] != '\0')
                        hidden = true;
                    // Pass 0 takes the join's own tables and pass 1 the earlier ones, so a column
                    // found in both resolves to the join's table.
                    if (pass == 0 ? !joined : !earlier) continue;
                }
                if (t->support != nullptr) {
                    const int i = result_column(t->support, name);
                    if (i < 0) continue;
                    const QuerySupportEntry& e = t->support->entries[i];
                    found->column = e.column;
                    // For relation -1 the reference is built from the node's nested number,
                    // keeping only the column part of the support's entry.
                    if (t->relation == -1) found->column = ColumnReference{t->nested_number, e.column.column};
                    // Result columns are numbered from 1, so entry 0 becomes column 1.
                    found->column_id = static_cast<int16_t>(i + 1);
                    found->type = t->support->descriptors[i].type;
                    found->domain = e.domain;
                } else {
                    if (table_column(t, name, found) != kOk) continue;
                    if (!check_column_privilege(t, found->column_id, privilege, name)) return nullptr;
                }
                found->level = scope->level;
                found->table = t;
                if (context != nullptr && scope == innermost && context->earlier_count > 0) {
                    // Two different earlier tables named through the same context set
                    // earlier_many; naming one of them twice does not.
                    if (pass == 1 && context->named_earlier != nullptr && context->named_earlier != t)
                        context->earlier_many = true;
                    if (pass == 1) context->named_earlier = t;
                    if (t == context->left) context->named_left = true;
                }
                return t;
            }
        }
        // An inner table of that name hides outer ones of the same name, even when it lacks the
        // column.
        if (qualifier_seen) break;
    }
    if (qualifier != nullptr && qualifier[0] != '\0' && !qualifier_seen) {
        vm::i_error_with_item(kUnknownTableAlias, qualifier);
        return nullptr;
    }
    // Room for qualifier, dot and name, plus the explanation appended for a hidden table.
    char text[2 * kObjectNameSize + 160];
    if (qualifier != nullptr && qualifier[0] != '\0')
        std::snprintf(text, sizeof text, "%s.%s", qualifier, name);
    else
        copy_name(text, sizeof text, name);
    if (hidden)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%s",
                      " (an ON condition names the table after its JOIN and the tables joined before it, "
                      "not those of another join's right side)");
    vm::i_error_with_item(kUnknownColumn, text);
    return nullptr;
}

// Goes the given number of scopes outward and returns the last table in the list whose relation is
// not above the one asked for. With relations 0, 2 and 5, asking for 3 gives the table at 2. Null
// when the levels run past the outermost scope.
TableNode* get_query_table(int levels, int16_t relation) {
    QueryScope* scope = innermost;
    for (int i = 0; i < levels && scope != nullptr; ++i) scope = scope->previous;
    if (scope == nullptr) return nullptr;
    TableNode* found = nullptr;
    for (TableNode* t = scope->first; t != nullptr; t = t->next)
        if (t->relation <= relation) found = t;
    return found;
}

DatabaseAlias* get_query_database() {
    QueryScope* scope = innermost;
    if (scope == nullptr) return nullptr;
    while (scope->previous != nullptr) scope = scope->previous;
    // Only the outermost block decides, and only when its base count is exactly 1; otherwise there
    // is no single database to name.
    if (scope->base_count != 1 || scope->first == nullptr) return nullptr;
    return scope->first->alias;
}

// Stops at the first column that is refused, so one error is raised however many columns lack the
// right.
int check_all_column_privileges(TableNode* table, uint32_t privilege) {
    if (table->table == 0 || table->alias == nullptr || table->alias->entry == nullptr) return 1;
    const dd::OpenDatabaseEntry* entry = table->alias->entry;
    uint32_t wanted = privilege;
    if (result_primary(vm::dd_check_access(entry, table->table, 0, &wanted)) == kOk) return 1;
    // Failing the table, every column on its own: a column entry refusing it names the
    // column, a user without column entries is refused the table.
    const int32_t n = client::get_table_columns(entry, table->table);
    for (int32_t c = 1; c <= n; ++c) {
        wanted = privilege;
        const int16_t code =
            result_primary(vm::dd_check_access(entry, table->table, static_cast<int16_t>(c), &wanted));
        if (code == kOk) continue;
        if (code != kColumnPrivilegeViolation) {
            vm::i_error_with_item(kObjectPrivilegeViolation, table->name);
            return 0;
        }
        char column[kObjectNameSize];
        client::get_column_name(column, entry, table->table, c);
        vm::i_error_with_item(kColumnPrivilegeViolation, column);
        return 0;
    }
    return 1;
}

// Reads one table or view name, checks its use and links an unnamed node into the innermost scope,
// which then owns it. The returned pointer is therefore valid only until that scope is popped.
TableNode* table_reference(uint32_t privilege) {
    DalProcess* p = current.process;
    char owner[kObjectNameSize] = {};
    char name[kObjectNameSize] = {};
    DatabaseAlias* alias = vm::object_reference(p->default_alias, owner, name);
    if (alias == nullptr) return nullptr;
    uint32_t object = 0;
    uint32_t rights = 0;
    if (!vm::use_object(alias, &object, owner, name, kObjectTable | kObjectView, &rights)) return nullptr;
    TableNode* node = create_table_node("", alias, object, privilege);
    if (node == nullptr) return nullptr;
    node->relation = 0;
    if (!add_table_node(node)) {
        free_table_node(node);
        return nullptr;
    }
    // With this count, get_query_database answers with this table's alias when the scope is the
    // outermost one.
    if (innermost != nullptr) innermost->base_count = 1;
    return node;
}

}  // namespace qx::translate
