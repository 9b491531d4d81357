#include "client/translation/query_specs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/dictionary/view_spec.h"
#include "client/optimiser/driver/constant_items.h"
#include "client/translation/expression_builders.h"
#include "client/translation/renumbering.h"
#include "client/translation/search_conditions.h"
#include "client/translation/select_items.h"
#include "client/select/order_by.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_operands.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"
#include "values/token_stream.h"
#include "values/truth_value.h"

namespace qx::translate {

namespace {

constexpr OperatorWord kAnd = 0x101A0000;
constexpr int kMaxSelectItems = 254;

void free_items(std::vector<SelectItem>* items) {
    for (SelectItem& i : *items) drop_expression(i.expression);
    items->clear();
}

ExpressionNode* true_literal() {
    const uint8_t one = 1;
    return literal_expression(kBooleanType, 0, &one);
}

RelationNode* cartisian_product(RelationNode* left, RelationNode* right) {
    ExpressionNode* condition = true_literal();
    if (condition == nullptr) {
        free_relation(left);
        free_relation(right);
        return nullptr;
    }
    JoinNode* join = new_join_rel(left, right, nullptr, condition);
    if (join == nullptr) {
        free_relation(left);
        free_relation(right);
        free_expression(condition);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return &join->header;
}

// The relation a TableNode supplies: its view or derived tree once, else a base-table
// node of its number.
RelationNode* supply(TableNode* t) {
    if (t->query != nullptr) {
        RelationNode* root = t->query->root;
        t->query->root = nullptr;
        if (root != nullptr) return root;
    }
    BaseNode* base = new_base_rel(t->relation, 0, 0);
    if (base == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return &base->header;
}

RelationNode* add_product(RelationNode* relation, TableNode* t) {
    RelationNode* next = supply(t);
    if (next == nullptr) {
        free_relation(relation);
        return nullptr;
    }
    return relation == nullptr ? next : cartisian_product(relation, next);
}

bool true_boolean(const Literal* v) {
    return v != nullptr && !literal_is_null(v) && !literal_holds_reference(v) && type_code(v->type) == kTypeBoolean &&
           literal_value(v)[0] == 1;
}

// $selectdistinct, read in place through the process's pointer to it: read by name,
// a system variable comes as a copy.
bool selectdistinct() {
    if (current.process != nullptr && current.process->system.selectdistinct != nullptr)
        return true_boolean(*current.process->system.selectdistinct);
    Literal* owner = nullptr;
    int where = 0;
    Symbol* s = vm::find_symbol(0, "$selectdistinct", &owner, &where);
    if (s == nullptr) return false;
    Literal* v = vm::get_symbol_data(0, s, owner);
    const bool on = true_boolean(v);
    const bool attribute = s->kind == kSymbolInstanceAttribute || s->kind == kSymbolStaticAttribute;
    if (v != nullptr && !attribute && v != s->value) free_literal(v);
    return on;
}

bool has_column(const ExpressionNode* node) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprColumn:
        case kExprOuterColumn: return true;
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i)
                if (has_column(op->operands[i])) return true;
            return false;
        }
        case kExprComposite: {
            const auto* c = as<CompositeNode>(node);
            for (uint16_t i = 0; i < c->count; ++i)
                if (has_column(c->elements[i])) return true;
            return false;
        }
        case kExprConversion: return has_column(as<ConversionNode>(node)->operand);
        default: return false;
    }
}

// ---- Set operations -------------------------------------------------------------------

QueryHeader* query_term(int independent, int allow_order);

void free_header_only(QueryHeader* q) {
    if (q == nullptr) return;
    free_query_support(q->support);
    free_memory(q);
}

QueryHeader* binary_query(uint16_t kind, int all, QueryHeader* left, QueryHeader* right) {
    auto give_up = [&](int16_t code, const char* item) -> QueryHeader* {
        if (item != nullptr) {
            vm::i_error_with_item(code, item);
        } else if (code != kOk) {
            vm::i_error(code);
        }
        free_client_query(left);
        free_client_query(right);
        return nullptr;
    };
    const uint16_t n = left->support->item_count;
    if (right->support->item_count != n) return give_up(kQueryColumnCount, nullptr);
    for (uint16_t j = 0; j < n; ++j)
        if (left->support->descriptors[j].type != right->support->descriptors[j].type)
            return give_up(kQueryColumnType, left->support->descriptors[j].name);
    QueryNode* l = query_relation(left);
    if (l == nullptr) return give_up(kOutOfMemory, nullptr);
    QueryNode* r = query_relation(right);
    if (r == nullptr) {
        free_relation(&l->header);
        return give_up(kOutOfMemory, nullptr);
    }
    int16_t nested_left = 0;
    adjust_relation(&l->header, 0, &nested_left, Renumbering{1, 0, false, 0});
    int16_t nested_right = 0;
    adjust_relation(&r->header, 0, &nested_right, Renumbering{static_cast<int16_t>(nested_left + 1), 0, false, 0});
    SetOperationNode* set = new_binary_rel(&l->header, kind, &r->header, n);
    if (set == nullptr) {
        free_relation(&l->header);
        free_relation(&r->header);
        return give_up(kOutOfMemory, nullptr);
    }
    set->all_rows = static_cast<int16_t>(all ? 1 : 0);
    // Under ALL, an operand's own DISTINCT, which the statement's flags no longer tell.
    const auto distinct = [all](const QueryHeader* side) {
        return all && (side->select_flags & (kSelectAllRows | kSelectRowsAsSent)) == 0;
    };
    set->distinct_sides =
        (distinct(left) ? kSetDistinctLeft : 0u) | (distinct(right) ? kSetDistinctRight : 0u);
    for (uint16_t j = 0; j < n; ++j) set->columns[j] = ColumnReference{-1, static_cast<int16_t>(j + 1)};
    QueryHeader* q = new_query(&set->header, 0);
    if (q == nullptr) {
        free_relation(&set->header);
        return give_up(kOutOfMemory, nullptr);
    }
    q->select_flags = all ? kSelectAllRows : 0;
    QuerySupport* s = left->support;
    left->support = nullptr;
    s->nested_count = static_cast<int16_t>(nested_left + nested_right);
    s->computed_count = static_cast<int16_t>(n);
    for (uint16_t j = 0; j < n; ++j) {
        s->entries[j].column = ColumnReference{-1, static_cast<int16_t>(j + 1)};
        if (objname_cmp(s->descriptors[j].name, right->support->descriptors[j].name) != 0)
            s->descriptors[j].name[0] = '\0';
    }
    q->support = s;
    free_header_only(left);
    free_header_only(right);
    return q;
}

}  // namespace

bool select_distinct() { return selectdistinct(); }

QueryNode* query_relation(QueryHeader* query) {
    QuerySupport* s = query->support;
    RelationNode* root = query->root;
    RelationNode* p = root;
    if (p != nullptr && p->kind == kRelSort) p = as<SortNode>(p)->child;
    if (p != nullptr && p->kind == kRelProject && s != nullptr) {
        auto* project = as<ProjectNode>(p);
        for (uint16_t j = 0; j < s->item_count && j < project->count; ++j) {
            if (s->entries[j].column.relation == -1) continue;
            ++s->computed_count;
            const ColumnReference made{-1, s->computed_count};
            s->entries[j].column = made;
            project->specs[j].column = made;
        }
    }
    QueryNode* node = new_query_rel(root, query, -1, s != nullptr ? s->computed_count : 0);
    if (node == nullptr) return nullptr;
    query->root = nullptr;
    return node;
}

QueryHeader* create_query(QueryScope* scope, RelationNode* root, QuerySupport* support, int all_rows) {
    uint16_t n = 0;
    for (TableNode* t = scope->first; t != nullptr; t = t->next) {
        if (t->relation >= 0) ++n;
        if (t->relation == -2 && t->query != nullptr) n = static_cast<uint16_t>(n + t->query->table_count);
    }
    QueryHeader* q = new_query(root, n);
    if (q == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    uint16_t i = 0;
    for (TableNode* t = scope->first; t != nullptr; t = t->next) {
        if (t->relation >= 0) {
            q->tables[i++] = QueryTableEntry{t->alias != nullptr ? t->alias->server_database_id : 0, t->table};
        } else if (t->relation == -2 && t->query != nullptr) {
            for (uint16_t j = 0; j < t->query->table_count; ++j) q->tables[i++] = t->query->tables[j];
        }
    }
    q->support = support;
    q->select_flags = all_rows ? kSelectAllRows : 0;
    return q;
}

namespace {

// A lone SELECT block may read the ORDER BY that follows it; the right side of a set
// operation leaves it to the whole query.
QueryHeader* query_term(int independent, int allow_order) {
    DepthGuard guard;
    if (!guard.ok) return nullptr;
    if (at(kUnitLeftParen)) {
        vm::i_next_token();
        QueryHeader* q = query_expr(independent);
        if (q == nullptr) return nullptr;
        skip(kUnitRightParen);
        return q;
    }
    return q_query_spec(independent, allow_order, 1, 0, nullptr);
}

}  // namespace

QueryHeader* query_expr(int independent) {
    QueryHeader* left = query_term(independent, independent);
    while (left != nullptr) {
        uint16_t kind = 0;
        if (at(kUnitUnion)) kind = kRelUnion;
        else if (at_ext(kExtMinus)) kind = kRelMinus;
        else if (at_ext(kExtIntersect)) kind = kRelIntersect;
        else break;
        vm::i_next_token();
        const int all = at(kUnitAll) ? 1 : 0;
        if (all) vm::i_next_token();
        QueryHeader* right = query_term(independent, 0);
        if (right == nullptr) {
            free_client_query(left);
            return nullptr;
        }
        left = binary_query(kind, all, left, right);
    }
    return left;
}

// ---- FROM -----------------------------------------------------------------------------

namespace {

// Where the translation of one SELECT block stands.
struct SpecState {
    QueryScope* scope;
    RelationSet referenced;   // tables the WHERE and ON conditions name
    RelationSet supplied;     // tables already in the relation being built
    RelationSet select_refs;  // tables the select list names (no effect on placement)
    ExpressionNode* join_condition;
    bool distinct;
    int plain_joins;  // JOIN ... ON without LEFT, RIGHT or OUTER read so far
    // The outer joins of the FROM item being read, and whether one of them has no
    // comparison between its tables that names their pair (an equality, <>, or the mark
    // of a comparison by <, <=, > or >=).
    int item_outer_joins;
    bool item_keyless;
    // The outer joins of the item: the table whose rows each keeps first (both tables'
    // where `both`), and its ON as ANDed into join_condition.
    struct OuterJoinOn {
        const TableNode* kept;
        const TableNode* extended;
        bool both;
        ExpressionNode* on;
    };
    std::vector<OuterJoinOn> item_joins;
    // Those of every FROM item read so far, their ONs as tie_shared_filters left them.
    std::vector<OuterJoinOn> query_joins;
    // Inner joins that open an item before a RIGHT or two-sided join of it: their
    // tables (by position) and ONs, supplied as one operand of that join (supply_group).
    struct InnerGroup {
        RelationSet positions;
        std::vector<TableNode*> tables;
        ExpressionNode* condition;
    };
    std::vector<InnerGroup> groups;
};

void and_condition(ExpressionNode** into, ExpressionNode* more) {
    if (*into == nullptr) {
        *into = more;
        return;
    }
    *into = binary_expression(kAnd, *into, more);
}

// The correlation name: AS name, or a name written directly; empty when none.
int correlation_name(char* buffer) {
    buffer[0] = '\0';
    if (at(kUnitAs)) {
        vm::i_next_token();
        return vm::name_reference(buffer);
    }
    if (vm::token_code() == kTokenName) {
        copy_name(buffer, kObjectNameSize, token_text());
        vm::i_next_token();
    }
    return 1;
}

bool check_connection(DatabaseAlias* alias) {
    DatabaseAlias* first = statement_database();
    if (first == nullptr) {
        set_statement_database(alias);
        if (alias->connection != nullptr && !alias->connection->own_brand) {
            set_foreign_connection(alias->connection);
            return false;
        }
        return true;
    }
    if (first->connection != alias->connection) {
        vm::i_error(kMultipleConnections);
        return false;
    }
    return true;
}

// A FROM item read but not yet numbered: a table, a view (kept when parenthesised)
// or a derived table.
TableNode* read_table_primary() {
    DalProcess* p = current.process;
    if (at(kUnitLeftParen) && (vm::i_is_following_token(kUnitSelect, 0) || vm::i_is_following_token(kUnitLeftParen, 0))) {
        vm::i_next_token();
        QueryHeader* q = query_expr(1);
        if (q == nullptr) return nullptr;
        skip(kUnitRightParen);
        char name[kObjectNameSize] = {};
        if (at(kUnitAs)) vm::i_next_token();
        if (!vm::name_reference(name)) {
            free_client_query(q);
            return nullptr;
        }
        TableNode* t = create_table_node(name, nullptr, 0, kPrivilegeSelect);
        if (t == nullptr) {
            free_client_query(q);
            return nullptr;
        }
        t->query = q;
        t->relation = -1;
        t->distinct = !(q->select_flags & kSelectAllRows);
        return t;
    }
    const bool parenthesised = at(kUnitLeftParen);
    if (parenthesised) vm::i_next_token();
    char owner[kObjectNameSize] = {};
    char name[kObjectNameSize] = {};
    DatabaseAlias* alias = vm::object_reference(p->default_alias, owner, name);
    if (alias == nullptr) return nullptr;
    if (parenthesised) skip(kUnitRightParen);
    uint32_t object = 0;
    uint32_t rights = 0;
    if (!vm::use_object(alias, &object, owner, name, kObjectTable | kObjectView, &rights)) return nullptr;
    if (!check_connection(alias)) return nullptr;
    char correlation[kObjectNameSize];
    if (!correlation_name(correlation)) return nullptr;
    TableNode* t = create_table_node(correlation[0] != '\0' ? correlation : name, alias, object,
                                     kPrivilegeSelect);
    if (t == nullptr) return nullptr;
    if (object & kObjectView) {
        QueryHeader* q = client::view_query_spec(alias->entry, object, alias->database_name);
        if (q == nullptr) {
            free_table_node(t);
            return nullptr;
        }
        t->query = q;
        t->is_view = true;
        t->distinct = !(q->select_flags & kSelectAllRows);
        t->relation = parenthesised ? -1 : -2;
    }
    return t;
}

// A DISTINCT view or derived table gives what reads it distinct rows (a COUNT, a GROUP BY
// or a join above it sees each row once): its rows are grouped by all its result columns,
// a grouping without aggregates. A query of aggregates alone is one row already.
bool group_result_columns(QueryHeader* q) {
    QuerySupport* s = q->support;
    RelationNode* root = q->root;
    if (s == nullptr || root == nullptr || root->kind == kRelApply || s->composite_domain != nullptr) return true;
    std::vector<uint16_t> keys;  // the entries of distinct columns
    for (uint16_t i = 0; i < s->item_count; ++i) {
        bool seen = false;
        for (uint16_t k : keys) seen = seen || s->entries[k].column == s->entries[i].column;
        if (!seen) keys.push_back(i);
    }
    const auto n = static_cast<uint16_t>(keys.size());
    GroupNode* group = new_group_rel(root, n);
    if (group == nullptr) return false;
    ApplyNode* apply = new_apply_per_gid_rel(&group->header, n);
    ProjectNode* project = apply != nullptr ? new_project_rel(&apply->header, s->item_count) : nullptr;
    const auto column = [s](uint16_t i) {
        return column_var_expression(s->descriptors[i].type, s->entries[i].column, s->entries[i].domain);
    };
    bool made = project != nullptr;
    for (uint16_t k = 0; made && k < n; ++k) {
        const ColumnReference c = s->entries[keys[k]].column;
        group->columns[group->count++] = c;
        AggregateItem item{};
        item.function = kAggregatePass;
        item.argument = column(keys[k]);
        item.result = c;
        made = item.argument != nullptr;
        if (made) apply->items[apply->count++] = item;
    }
    for (uint16_t i = 0; made && i < s->item_count; ++i) {
        ExpressionNode* value = column(i);
        made = value != nullptr && append_project_spec(project, ProjectSpec{s->entries[i].column, value}) == kOk;
        if (!made) free_expression(value);
    }
    if (!made) {
        group->child = nullptr;
        free_relation(project != nullptr ? &project->header : apply != nullptr ? &apply->header : &group->header);
        return false;
    }
    s->computed_count = static_cast<int16_t>(s->computed_count + 1);
    group->group_id = ColumnReference{-1, s->computed_count};
    apply->group_id = group->group_id;
    q->root = &project->header;
    return true;
}

// Numbers the node and enters it into the scope.
int enter_table(SpecState* s, TableNode* t) {
    QueryScope* scope = s->scope;
    if (t->distinct) s->distinct = true;
    if (t->distinct && t->query != nullptr && !group_result_columns(t->query)) {
        free_table_node(t);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    if (t->query != nullptr && t->relation == -1) {
        QueryHeader* q = t->query;
        QueryNode* node = query_relation(q);
        if (node == nullptr) {
            free_table_node(t);
            vm::i_error(kOutOfMemory);
            return 0;
        }
        q->root = &node->header;
        int16_t count = 0;
        adjust_relation(&node->header, 0, &count, Renumbering{scope->nested, 0, false, 0});
        t->nested_number = node->relation_number;
        t->support = q->support;
        q->support = nullptr;
        t->support->nested_count = count;
        scope->nested = static_cast<int16_t>(scope->nested + count);
    } else if (t->query != nullptr) {
        QueryHeader* q = t->query;
        int16_t count = 0;
        const Renumbering shifts{static_cast<int16_t>(scope->nested - 1), scope->base_count, true,
                                 scope->computed};
        adjust_relation(q->root, 0, &count, shifts);
        adjust_query_support(q->support, shifts);
        t->support = q->support;
        q->support = nullptr;
        scope->computed = static_cast<int16_t>(scope->computed + t->support->computed_count);
        scope->nested = static_cast<int16_t>(scope->nested + count);
        t->first_base = scope->base_count;
        t->base_count = static_cast<int16_t>(q->table_count);
        scope->base_count = static_cast<int16_t>(scope->base_count + q->table_count);
    } else {
        t->relation = scope->base_count++;
    }
    if (!add_table_node(t)) {
        free_table_node(t);
        return 0;
    }
    return 1;
}

int table_specification(SpecState* s, TableNode** first_entered, int* first_mode);

// An outer join's ON that names several tables joined before it (a LEFT JOIN b ON
// a.k = b.k LEFT JOIN c ON b.k = c.k AND a.x > 2) is the join of the new table `back`
// with the first of them (front, then earlier) that an equality of it joins to `back`:
// *kept. Its conjuncts that read the others only decide which rows of `back` match each
// row of the part joined before, and are tied to that pair (tie_third_tables); the
// join trees build it over a part that holds every table they read, or refuse it.
// *refused where no equality joins such a table or a conjunct could not be tied. False
// after raising the error (*on still owned by the caller).
bool join_third_tables(ExpressionNode** on, int mode, TableNode* front, const std::vector<TableNode*>& earlier,
                       const TableNode* back, TableNode** kept, bool* refused) {
    *refused = true;
    TableNode* keyed = joins_tables(*on, front, back) ? front : nullptr;
    for (size_t i = 0; keyed == nullptr && i < earlier.size(); ++i)
        if (joins_tables(*on, earlier[i], back)) keyed = earlier[i];
    if (keyed == nullptr || mode < 1 || mode > 3) return true;
    *kept = keyed;
    bool untied = false;
    // a RIGHT join keeps the rows of the table after it
    if (!tie_third_tables(on, mode == 2 ? back : keyed, mode == 2 ? keyed : back, mode == 3, &untied)) return false;
    *refused = untied;
    return true;
}

bool base_tables_only(const TableNode* front, const std::vector<TableNode*>& earlier, const TableNode* back) {
    if (front->query != nullptr || back == nullptr || back->query != nullptr) return false;
    for (const TableNode* t : earlier)
        if (t->query != nullptr) return false;
    return true;
}

// An equality of the ON joins the front table or a table joined before the join to
// `back` (join_third_tables then makes the join with it).
bool joins_earlier_table(const ExpressionNode* on, const TableNode* front, const std::vector<TableNode*>& earlier,
                         const TableNode* back) {
    if (joins_tables(on, front, back)) return true;
    for (const TableNode* t : earlier)
        if (joins_tables(on, t, back)) return true;
    return false;
}

// A LEFT join whose ON names several tables joined before it, none of them joined to
// the new table `back` by an equality (a LEFT JOIN b ON ... LEFT JOIN c ON b.f < c.k AND
// a.v > c.w), is the join of `back` with the highest numbered of them, *kept: the join
// trees build that pair after the joins of the others it names, as a nested loop over
// the part that holds them, each of its rows kept once, NULL-extended where no row of
// `back` passes the ON. The conjuncts that read the others are tied to that pair
// (tie_third_tables) and read over that part; the join trees refuse the pair where
// its part lacks a table they read. *refused over derived tables or views, or where a
// conjunct could not be tied. False after raising the error (*on still owned by the
// caller).
bool join_by_residual(ExpressionNode** on, TableNode* front, const std::vector<TableNode*>& earlier,
                      const TableNode* back, TableNode** kept, bool* refused) {
    *refused = true;
    if (!base_tables_only(front, earlier, back)) return true;
    TableNode* highest = nullptr;
    for (TableNode* t : earlier)
        if (reads_table(*on, t) && (highest == nullptr || t->relation > highest->relation)) highest = t;
    if (reads_table(*on, front) && (highest == nullptr || front->relation > highest->relation)) highest = front;
    if (highest == nullptr) return true;
    *kept = highest;
    bool untied = false;
    if (!tie_third_tables(on, highest, back, false, &untied)) return false;
    *refused = untied;
    return true;
}

// The table of the part joined before `back` (front and earlier) that an equality of
// the ON joins to it, as join_third_tables picks it; null without one.
const TableNode* keyed_table(const ExpressionNode* on, const TableNode* front, const std::vector<TableNode*>& earlier,
                             const TableNode* back) {
    if (joins_tables(on, front, back)) return front;
    for (const TableNode* t : earlier)
        if (joins_tables(on, t, back)) return t;
    return nullptr;
}

// A RIGHT or two-sided join after outer joins of the item (base tables only) whose ON
// names several tables before it without an equality to the new table `back`, or whose
// pair with the table it names would be built before an earlier outer join of the item
// (built_after_earlier_joins), is the join of `back` with the highest numbered table
// joined before it, *kept: the join trees build that pair after every join of the part
// before it, so the whole part is one operand, NULL-extended together and kept once
// where the join keeps it. Its conjuncts that read other tables of the part are tied to
// that pair (tie_third_tables). *refused where one could not be tied. False after
// raising the error (*on still owned by the caller).
bool join_after_part(ExpressionNode** on, int mode, TableNode* front, const std::vector<TableNode*>& earlier,
                     const TableNode* back, TableNode** kept, bool* refused) {
    *refused = true;
    if ((mode != 2 && mode != 3) || !base_tables_only(front, earlier, back)) return true;
    TableNode* highest = front;
    for (TableNode* t : earlier)
        if (t->relation > highest->relation) highest = t;
    *kept = highest;
    bool untied = false;
    if (!tie_third_tables(on, mode == 2 ? back : highest, mode == 2 ? highest : back, mode == 3, &untied))
        return false;
    *refused = untied;
    return true;
}

// The tokens from `from` to `to` can be read twice: no value taken from the program, no
// subquery.
bool reads_again(const uint8_t* from, const uint8_t* to) {
    const uint8_t* resume = current.token;
    current.token = from;
    bool plain = true;
    while (plain && current.token != to && vm::token_code() != kTokenEnd) {
        const uint8_t k = vm::token_code();
        plain = k != kTokenPushedValue && k != kTokenPushedName && k != kUnitSelect;
        vm::i_next_token();
    }
    current.token = resume;
    return plain;
}

// A LEFT join whose ON names a table b joined before it (a LEFT JOIN b ON ... LEFT JOIN
// c ON b.w < c.w) is b's outer join with c, which the join trees build over the part
// that holds b and the joins before it, so that each row of that part is kept once,
// NULL-extended where no row of c passes the ON. That ON (marked) must name the pair b,
// c: an equality or <> between them, or the kept side's mark of a comparison by <, <=,
// > or >= or of filters; else the optimiser would not know which join it belongs to.
// `kept` is b, or the table an equality joins to c where the ON names several
// (join_third_tables).
bool pairs_earlier_table(const SearchContext& context, const ExpressionNode* on, const TableNode* kept,
                         const TableNode* back) {
    return context.named_earlier == nullptr || names_pair(on, kept, back);
}

// The join trees build the item's outer pairs in the order of their lower relation
// numbers. A RIGHT or two-sided join after others (base tables only) whose ON names a
// table numbered below both tables of an earlier outer join of the item would be built
// before that join, which would then pair the rows it NULL-extends (a LEFT JOIN x ON
// x.w > 1 between a LEFT JOIN b and a RIGHT JOIN c ON b.k = c.k met c's own rows).
bool built_after_earlier_joins(const SpecState* s, const TableNode* kept) {
    for (const SpecState::OuterJoinOn& j : s->item_joins)
        if (std::min(j.kept->relation, j.extended->relation) > kept->relation) return false;
    return true;
}

// Takes `target` out of the AND chain at *root (the AND above it gives way to its other
// operand); false where the chain does not hold it.
bool take_conjunct(ExpressionNode** root, const ExpressionNode* target) {
    if (*root == target) {
        *root = nullptr;
        return true;
    }
    if (*root == nullptr || (*root)->kind != kExprOperator || as<OperatorNode>(*root)->word != kAnd) return false;
    auto* op = as<OperatorNode>(*root);
    for (int i = 0; i < 2; ++i) {
        if (op->operands[i] != target) continue;
        *root = op->operands[1 - i];
        op->operands[0] = op->operands[1] = nullptr;
        free_expression(&op->header);
        return true;
    }
    return take_conjunct(&op->operands[0], target) || take_conjunct(&op->operands[1], target);
}

// The tables (back too unless null) are base tables whose columns one project passes
// on.
bool groups_as_one(const TableNode* front, const std::vector<TableNode*>& earlier, const TableNode* back) {
    int32_t columns = 0;
    const auto count = [&columns](const TableNode* t) {
        if (t->query != nullptr || t->relation < 0 || t->alias == nullptr) return false;
        const int32_t n = client::get_table_columns(t->alias->entry, t->table);
        columns += n;
        return n > 0;
    };
    if (!count(front) || (back != nullptr && !count(back))) return false;
    for (const TableNode* t : earlier)
        if (!count(t)) return false;
    return columns <= kMaxSelectItems;
}

// A RIGHT or two-sided join after inner joins only (a JOIN b ON p OUTER JOIN c ON q)
// NULL-extends the inner join's rows as one operand: its base tables and ONs (`ons`,
// ANDed into the join condition) become a group, supplied as their own restricted
// product under a project that passes every column on, as a merged view is. The ONs
// no longer travel with the WHERE conditions above the outer join. False where the
// tables are no base tables or too many columns (the caller refuses), or after raising
// an error (*raised).
// Some conjunct of the AND chain reads no column (a constant the translation left).
bool holds_constant_conjunct(const ExpressionNode* on) {
    if (on != nullptr && on->kind == kExprOperator && as<OperatorNode>(on)->word == kAnd) {
        const auto* op = as<OperatorNode>(on);
        return holds_constant_conjunct(op->operands[0]) || holds_constant_conjunct(op->operands[1]);
    }
    return !has_column(on);
}

// Each conjunct of the AND chain at *place that reads no column is computed: a TRUE one
// stays, one FALSE or unknown becomes TRUE and sets *never (the group is empty). False
// where one cannot be computed here (a subquery), or after raising an error (*raised).
bool settle_group_constants(ExpressionNode** place, bool* never, bool* raised) {
    ExpressionNode* node = *place;
    if (node->kind == kExprOperator && as<OperatorNode>(node)->word == kAnd) {
        auto* op = as<OperatorNode>(node);
        return settle_group_constants(&op->operands[0], never, raised) &&
               settle_group_constants(&op->operands[1], never, raised);
    }
    if (has_column(node)) return true;
    if (!constant_condition(node)) return false;
    ResultCode err = kOk;
    ExpressionNode* copy = dup_expression(node, &err);
    if (copy == nullptr) {
        *raised = true;
        vm::i_error(kOutOfMemory);
        return false;
    }
    uint8_t indicator = 0;
    const uint8_t* value = nullptr;
    const int16_t rc = evaluate_constant(&copy, &indicator, &value);
    const bool holds = rc == 0 && indicator == 0 && value != nullptr && value[0] == kTrue;
    drop_expression(copy);
    if (rc != 0) return false;
    if (holds) return true;
    const uint8_t yes = kTrue;
    ExpressionNode* always = literal_expression(kBooleanType, 0, &yes);
    if (always == nullptr) {
        *raised = true;
        vm::i_error(kOutOfMemory);
        return false;
    }
    drop_expression(node);
    *place = always;
    *never = true;
    return true;
}

bool group_inner_joins(SpecState* s, TableNode* front, const std::vector<TableNode*>& earlier,
                       const std::vector<ExpressionNode*>& ons, bool* raised, bool* never) {
    *raised = false;
    *never = false;
    if (ons.empty() || ons.size() > earlier.size() || !groups_as_one(front, earlier, nullptr)) return false;
    SpecState::InnerGroup g{};
    g.tables.push_back(front);
    g.tables.insert(g.tables.end(), earlier.begin(), earlier.end());
    for (const TableNode* t : g.tables) set_add(&g.positions, t->position & 0x7FFF);
    for (size_t i = 0; i < ons.size(); ++i) {
        ExpressionNode* on = ons[i];
        if (!take_conjunct(&s->join_condition, on)) {
            drop_expression(g.condition);
            return false;
        }
        // a constant of an inner ON inside the group would be filed with the query's
        // joins: it is settled here
        if (holds_constant_conjunct(on) && !settle_group_constants(&on, never, raised)) {
            drop_expression(on);
            drop_expression(g.condition);
            return false;
        }
        and_condition(&g.condition, on);
        if (g.condition == nullptr) {
            *raised = true;
            vm::i_error(kOutOfMemory);
            return false;
        }
    }
    s->groups.push_back(std::move(g));
    return true;
}

// The group's relation: its tables' product restricted by its ONs, under a project of
// every column of its tables (their own numbers, so the conditions above read them as
// they are).
RelationNode* supply_group(SpecState::InnerGroup* g) {
    RelationNode* joined = nullptr;
    for (TableNode* t : g->tables) {
        joined = add_product(joined, t);
        if (joined == nullptr) return nullptr;
    }
    RestrictNode* restrict = new_restrict_rel(joined);
    if (restrict == nullptr) {
        free_relation(joined);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    restrict->condition = g->condition;
    g->condition = nullptr;
    int32_t n = 0;
    for (TableNode* t : g->tables) n += client::get_table_columns(t->alias->entry, t->table);
    ProjectNode* project = new_project_rel(&restrict->header, static_cast<uint16_t>(n));
    if (project == nullptr) {
        free_relation(&restrict->header);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    for (TableNode* t : g->tables) {
        const int32_t count = client::get_table_columns(t->alias->entry, t->table);
        for (int32_t c = 1; c <= count; ++c) {
            client::ColumnLookup lookup{};
            lookup.column_id = static_cast<int16_t>(c);
            char name[kObjectNameSize];
            if (client::get_col_id_data(t->alias->entry, t->table, &lookup, name) != kOk) continue;
            const ColumnReference column{t->relation, static_cast<int16_t>(c)};
            ExpressionNode* value = column_var_expression(lookup.type, column, lookup.domain);
            if (value == nullptr || append_project_spec(project, ProjectSpec{column, value}) != kOk) {
                free_expression(value);
                free_relation(&project->header);
                vm::i_error(kOutOfMemory);
                return nullptr;
            }
        }
    }
    return &project->header;
}

// Adds table t to the product, or the group that holds it (all its tables supplied).
RelationNode* add_supplied(SpecState* s, RelationNode* relation, TableNode* t) {
    const int position = t->position & 0x7FFF;
    for (SpecState::InnerGroup& g : s->groups) {
        if (!set_has(&g.positions, position)) continue;
        for (const TableNode* m : g.tables) set_add(&s->supplied, m->position & 0x7FFF);
        RelationNode* grouped = supply_group(&g);
        if (grouped == nullptr) {
            free_relation(relation);
            return nullptr;
        }
        return relation == nullptr ? grouped : cartisian_product(relation, grouped);
    }
    set_add(&s->supplied, position);
    return add_product(relation, t);
}

// The inner reading of a JOIN's ON that was read again as a LEFT join's (a JOIN b ON x
// RIGHT JOIN c ON y), kept until y shows whether the LEFT reading serves. Reading it
// again took no subquery, so neither reading took computed items.
struct InnerReading {
    ExpressionNode* on = nullptr;
    bool keyless = false;  // item_keyless before the LEFT reading
    bool prefix = false;   // whether the joins before it were plain inner joins
    InnerReading() = default;
    InnerReading(const InnerReading&) = delete;
    InnerReading& operator=(const InnerReading&) = delete;
    ~InnerReading() { drop_expression(on); }
};

// A RIGHT join after a JOIN of `table` read as a LEFT join, whose ON does not reject
// the NULLs of `table`: the rows the LEFT reading adds would meet the RIGHT join's. The
// JOIN gets its inner reading back, and the inner joins that open the item are one
// operand of the RIGHT join (group_inner_joins). False where they cannot be grouped;
// *raised after raising an error.
bool regroup_left_reading(SpecState* s, InnerReading* inner, const TableNode* table, TableNode* front,
                          const std::vector<TableNode*>& earlier, std::vector<ExpressionNode*>* inner_ons,
                          bool* raised, bool* never) {
    *raised = false;
    if (inner->on == nullptr || !inner->prefix || s->item_joins.empty() || s->item_joins.back().extended != table)
        return false;
    ExpressionNode* left_on = s->item_joins.back().on;
    if (!take_conjunct(&s->join_condition, left_on)) return false;
    drop_expression(left_on);
    s->item_joins.pop_back();
    --s->item_outer_joins;
    s->item_keyless = inner->keyless;
    ExpressionNode* on = inner->on;
    inner->on = nullptr;
    and_condition(&s->join_condition, on);
    if (s->join_condition == nullptr) {
        *raised = true;
        return false;
    }
    inner_ons->push_back(on);
    return group_inner_joins(s, front, earlier, *inner_ons, raised, never);
}

// One FROM item with its joins; *first_mode (when asked) the mode of its first join, -1
// without one.
int table_specification(SpecState* s, TableNode** first_entered, int* first_mode) {
    DepthGuard guard;
    if (!guard.ok) return 0;
    TableNode* front = read_table_primary();
    if (front == nullptr) return 0;
    bool front_entered = false;
    TableNode* front_node = front;
    std::vector<TableNode*> earlier;  // the tables after the item's earlier JOINs
    const int plain_at_start = s->plain_joins;
    TableNode* read_as_left = nullptr;  // the table of an inner join read as LEFT
    // whether the item's joins so far are inner joins of tables without joins of their
    // own, and their ONs (group_inner_joins)
    bool plain_prefix = true;
    std::vector<ExpressionNode*> inner_ons;
    InnerReading inner_reading;
    for (int joins = 0;; ++joins) {
        int mode = -1;
        if (at_ext(kExtLeft)) mode = 1;
        else if (at_ext(kExtRight)) mode = 2;
        else if (at_ext(kExtOuter)) mode = 3;
        else if (at_ext(kExtJoin)) mode = 0;
        if (mode < 0) break;
        if (joins == 0 && first_mode != nullptr) *first_mode = mode;
        // A RIGHT or two-sided join after another join of the item keeps the rows of the
        // table after it and NULL-extends the join of every table before it: the join
        // trees build it over the part that holds the table its ON names, joined first.
        const bool late_keeper = (mode == 2 || mode == 3) && joins > 0;
        // An inner join's ON travels with the WHERE conditions, above the joins that
        // would NULL-extend its tables: inner joins of base tables that open the item
        // are one operand of this join (group_inner_joins), others are refused.
        bool group_never = false;
        if (late_keeper && s->plain_joins != plain_at_start) {
            bool raised = false;
            if (!plain_prefix || !group_inner_joins(s, front_node, earlier, inner_ons, &raised, &group_never)) {
                if (!raised) vm::i_error(kOptimizerNotImplemented);
                return 0;
            }
            // An inner ON never TRUE empties the group: a two-sided join over it keeps
            // the rows after it only, as a RIGHT join does, and either NULL-extends each
            // (its ON made never TRUE below); the group then holds its pairs without
            // that constant, which the optimiser would file with the whole query.
            if (group_never) mode = 2;
            // their ONs no longer travel with the WHERE conditions
            s->plain_joins = plain_at_start;
        }
        if (mode != 0) vm::i_next_token();
        if (at_ext(kExtOuter)) vm::i_next_token();
        if (at_ext(kExtJoin)) vm::i_next_token();
        if (mode == 0) ++s->plain_joins;
        const int plain_before = s->plain_joins;
        TableNode* back = nullptr;
        int back_mode = -1;
        if (mode == 0 && !front_entered) {
            // A plain join is an inner join: both tables entered once, the condition
            // added to the statement's in mode 0.
            TableNode* pending = front;
            front = nullptr;
            if (!table_specification(s, &back, &back_mode)) {
                free_table_node(pending);
                return 0;
            }
            if (!enter_table(s, pending)) return 0;
            front_entered = true;
        } else {
            if (!table_specification(s, &back, &back_mode)) {
                if (!front_entered) free_table_node(front);
                return 0;
            }
            // The join trees join the relations in the order of their numbers: after
            // another join of the item its table is joined first, the joins of the
            // table after JOIN over that. A RIGHT or two-sided join there would keep
            // the rows of the whole item's left.
            // A RIGHT or two-sided join after another is built over the table after it
            // alone, and over base tables only, in the order of their numbers.
            if ((joins > 0 && (back_mode == 2 || back_mode == 3)) ||
                (late_keeper && (back_mode != -1 || !base_tables_only(front_node, earlier, back)))) {
                vm::i_error(kOptimizerNotImplemented);
                return 0;
            }
            if (!front_entered) {
                if (!enter_table(s, front)) return 0;
                front_entered = true;
            }
            // An inner join's ON travels with the WHERE conditions, which are applied
            // above every join: on the side an outer join null-extends it would remove
            // the extended rows.
            if ((mode == 1 || mode == 3) && s->plain_joins != plain_before) {
                vm::i_error(kOptimizerNotImplemented);
                return 0;
            }
        }
        if (at_ext(kExtOn)) vm::i_next_token();
        SearchContext context{};
        const auto read_on = [&] {
            context = SearchContext{};
            context.first_computed = static_cast<int16_t>(s->scope->computed + 1);
            context.nested = s->scope->nested;
            context.referenced = &s->referenced;
            context.mode = static_cast<int16_t>(mode);
            context.left = front_node;
            context.right = back;
            if (mode != 0) {
                context.earlier = earlier.data();
                context.earlier_count = static_cast<int16_t>(earlier.size());
            }
            return on_condition(&context);
        };
        const uint8_t* on_start = current.token;
        const int32_t on_index = current.process->embedded_index;
        ExpressionNode* on = read_on();
        if (on == nullptr) return 0;
        if (group_never) {
            on = and_never_true(on);
            if (on == nullptr) return 0;
        }
        // A JOIN of one table t right before a RIGHT join whose ON rejects the NULLs of
        // t is read as a LEFT join: L LEFT JOIN t ON x holds the rows of L JOIN t ON x
        // and the rows of L without a match, t's columns NULL, which that ON pairs with
        // no row. The inner ON would otherwise travel with the WHERE conditions, above
        // the RIGHT join. Its ON is read again in LEFT mode, unless reading it had
        // effects (values taken from the program, a subquery); else inner joins of base
        // tables that open the item are grouped (group_inner_joins).
        if (mode == 0 && back_mode == -1 && at_ext(kExtRight) && reads_again(on_start, current.token)) {
            drop_expression(inner_reading.on);
            inner_reading.on = on;
            inner_reading.keyless = s->item_keyless;
            inner_reading.prefix = plain_prefix;
            current.token = on_start;
            current.process->embedded_index = on_index;
            mode = 1;
            --s->plain_joins;
            if (joins == 0 && first_mode != nullptr) *first_mode = mode;
            on = read_on();
            if (on == nullptr) return 0;
            read_as_left = back;
        } else if (late_keeper && read_as_left != nullptr &&
                   (context.named_earlier != read_as_left || !rejects_nulls_of(on, read_as_left))) {
            bool raised = false;
            if (!regroup_left_reading(s, &inner_reading, read_as_left, front_node, earlier, &inner_ons, &raised,
                                      &group_never)) {
                drop_expression(on);
                if (!raised) vm::i_error(kOptimizerNotImplemented);
                return 0;
            }
            // the joins before it are inner joins again
            if (first_mode != nullptr) *first_mode = 0;
            if (group_never) {
                on = and_never_true(on);
                if (on == nullptr) return 0;
            }
            read_as_left = nullptr;
        } else {
            read_as_left = nullptr;
        }
        // A LEFT join whose ON names a table joined before it (b in a LEFT JOIN b ON ...
        // LEFT JOIN c ON b.f = c.k) is b's outer join with c over the joins before it
        // (pairs_earlier_table). One that names the front table or another table besides
        // is the join of the table an equality of it joins to c, the conjuncts that read
        // the others tied to it (join_third_tables); without such an equality it is
        // refused.
        // A RIGHT or two-sided join after another is the outer join of the table its ON
        // joins before it with the table after it: an ON conjunct that reads other tables
        // before it only would be filed with their own join unless tied so; one that
        // filters that table is tied to this join (tie_shared_filters).
        TableNode* kept = front_node;
        if (context.named_earlier != nullptr) kept = context.named_earlier;
        bool named_two = context.named_earlier != nullptr && (context.earlier_many || context.named_left);
        const bool by_residual = named_two && mode == 1 && !joins_earlier_table(on, front_node, earlier, back);
        if (by_residual && !join_by_residual(&on, front_node, earlier, back, &kept, &named_two)) {
            drop_expression(on);
            return 0;
        }
        // a RIGHT or two-sided join that the table its ON names cannot serve: the join
        // with the last table of the part before it (join_after_part)
        const TableNode* keyed = named_two ? keyed_table(on, front_node, earlier, back) : kept;
        const bool after_part = late_keeper && !by_residual &&
                                (keyed == nullptr || !built_after_earlier_joins(s, keyed));
        if (after_part && !join_after_part(&on, mode, front_node, earlier, back, &kept, &named_two)) {
            drop_expression(on);
            return 0;
        }
        if (!by_residual && !after_part && named_two &&
            !join_third_tables(&on, mode, front_node, earlier, back, &kept, &named_two)) {
            drop_expression(on);
            return 0;
        }
        const bool refused = late_keeper && !each_conjunct_reads(on, back, kept);
        if (named_two || refused) {
            drop_expression(on);
            vm::i_error(kOptimizerNotImplemented);
            return 0;
        }
        if (late_keeper && !built_after_earlier_joins(s, kept)) {
            drop_expression(on);
            vm::i_error(kOptimizerNotImplemented);
            return 0;
        }
        earlier.push_back(back);
        if (mode != 0 || back_mode != -1) plain_prefix = false;
        else if (plain_prefix) inner_ons.push_back(on);
        if (mode != 0) {
            ++s->item_outer_joins;
            if (!joins_tables(on, kept, back)) {
                ExpressionNode* const unmarked = on;
                // a mark over NOT NULL columns holds only while no other outer join of
                // the item NULL-extends them: the item's first outer join
                const bool by_columns = s->item_outer_joins == 1;
                if (mode == 1) on = mark_kept_side(on, kept, back, false, by_columns);
                else if (mode == 2) on = mark_kept_side(on, back, kept, false, by_columns);
                else on = mark_kept_side(on, kept, back, true, by_columns);
                if (on == nullptr) return 0;
                // a comparison of the kept table with the new one under an OR or NOT
                // names their pair too (names_pair), as do the ties of a join after
                // the part before it (join_after_part)
                const bool paired_under_or = names_pair(on, kept, back);
                if (on == unmarked && !pairs_tables(on, kept, back) && !paired_under_or) s->item_keyless = true;
            }
            if (!late_keeper && !pairs_earlier_table(context, on, kept, back)) {
                drop_expression(on);
                vm::i_error(kOptimizerNotImplemented);
                return 0;
            }
            if (mode == 2) s->item_joins.push_back({back, kept, false, on});
            else s->item_joins.push_back({kept, back, mode == 3, on});
        }
        s->scope->nested = context.nested;
        s->scope->computed = static_cast<int16_t>(s->scope->computed + context.used);
        and_condition(&s->join_condition, on);
        if (s->join_condition == nullptr) return 0;
    }
    if (!front_entered && !enter_table(s, front)) return 0;
    if (first_entered != nullptr) *first_entered = front_node;
    return 1;
}

// The place in the AND chain at *root that holds `target`, or null.
ExpressionNode** place_of(ExpressionNode** root, const ExpressionNode* target) {
    if (*root == target) return root;
    if (*root == nullptr || (*root)->kind != kExprOperator || as<OperatorNode>(*root)->word != kAnd) return nullptr;
    auto* op = as<OperatorNode>(*root);
    ExpressionNode** found = place_of(&op->operands[0], target);
    return found != nullptr ? found : place_of(&op->operands[1], target);
}

// An ON conjunct that filters a table which two outer joins of the item have as a side
// is tied to its own join's pair: the optimiser would not know which join it filters.
bool tie_shared_filters(SpecState* s) {
    const auto joins_of = [s](const TableNode* t) {
        int n = 0;
        for (const SpecState::OuterJoinOn& j : s->item_joins) n += int{j.kept == t} + int{j.extended == t};
        return n;
    };
    for (SpecState::OuterJoinOn& j : s->item_joins)
        for (const TableNode* t : {j.kept, j.extended}) {
            if (joins_of(t) < 2) continue;
            ExpressionNode** place = place_of(&s->join_condition, j.on);
            if (place == nullptr) {
                vm::i_error(kOptimizerNotImplemented);
                return false;
            }
            if (!tie_filters_to_pair(place, t, j.kept, j.extended, j.both)) return false;
            j.on = *place;
        }
    return true;
}

// A constant ON conjunct is filed with the query's one outer join: beside another, it
// is tied to its own join's pair.
bool tie_constants(SpecState* s) {
    if (s->query_joins.size() < 2) return true;
    for (const SpecState::OuterJoinOn& j : s->query_joins) {
        ExpressionNode** place = place_of(&s->join_condition, j.on);
        if (place == nullptr) {
            vm::i_error(kOptimizerNotImplemented);
            return false;
        }
        if (!tie_constants_to_pair(place, j.kept, j.extended, j.both)) return false;
    }
    return true;
}

// The tables of every outer join are read by the WHERE: the marks and ties its ON got
// (mark_kept_side and the tie helpers) read columns of both, which an ON of filters
// alone does not name, and the restriction must lie over both.
void reference_outer_pairs(SpecState* s) {
    for (const SpecState::OuterJoinOn& j : s->query_joins)
        for (const TableNode* t : {j.kept, j.extended})
            if (t != nullptr) set_add(&s->referenced, t->position & 0x7FFF);
}

int from_clause(SpecState* s) {
    s->scope->base_count = 0;
    s->query_joins.clear();
    for (;;) {
        s->item_outer_joins = 0;
        s->item_keyless = false;
        s->item_joins.clear();
        if (!table_specification(s, nullptr, nullptr) || !tie_shared_filters(s)) return 0;
        s->query_joins.insert(s->query_joins.end(), s->item_joins.begin(), s->item_joins.end());
        // The optimiser pairs the tables of an outer join by a comparison between them
        // in ON form with the codes of its kept sides, and files each other ON condition
        // with the pair whose tables it reads: beside another outer join of the item, one
        // without such a comparison (only filters of its sides) would lend its
        // conditions to that one.
        if (s->item_keyless && s->item_outer_joins > 1) {
            vm::i_error(kOptimizerNotImplemented);
            return 0;
        }
        if (!at(kUnitComma)) {
            if (!tie_constants(s)) return 0;
            reference_outer_pairs(s);
            return 1;
        }
        vm::i_next_token();
    }
}

// ---- Select list ----------------------------------------------------------------------

// The name and qualifier of a column reference of this scope.
void get_names(const QueryScope* scope, ColumnReference column, char* name, char* qualifier) {
    name[0] = qualifier[0] = '\0';
    for (TableNode* t = scope->first; t != nullptr; t = t->next) {
        if (t->support != nullptr) {
            for (uint16_t i = 0; i < t->support->item_count; ++i) {
                ColumnReference r = t->support->entries[i].column;
                if (t->relation == -1) r = ColumnReference{t->nested_number, r.column};
                if (r == column) {
                    copy_name(name, kObjectNameSize, t->support->descriptors[i].name);
                    copy_name(qualifier, kObjectNameSize,
                              t->is_view && t->relation == -2 ? t->support->descriptors[i].qualifier
                                                              : t->name);
                    return;
                }
            }
        } else if (t->relation >= 0 && t->relation == column.relation && t->alias != nullptr) {
            client::get_column_name(name, t->alias->entry, t->table, column.column);
            copy_name(qualifier, kObjectNameSize, t->name);
            return;
        }
    }
}

int add_all_cols(SpecState* s, TableNode* t, std::vector<SelectItem>* items) {
    set_add(&s->select_refs, t->position & 0x7FFF);
    if (t->support != nullptr) {
        for (uint16_t i = 0; i < t->support->item_count; ++i) {
            SelectItem item{};
            ColumnReference r = t->support->entries[i].column;
            if (t->relation == -1) r = ColumnReference{t->nested_number, r.column};
            copy_name(item.name, sizeof item.name, t->support->descriptors[i].name);
            copy_name(item.qualifier, sizeof item.qualifier, t->name);
            item.column = r;
            item.domain = t->support->entries[i].domain;
            item.expression = column_var_expression(t->support->descriptors[i].type, r, item.domain);
            if (item.expression == nullptr) return 0;
            items->push_back(item);
        }
        return 1;
    }
    if (!check_all_column_privileges(t, kPrivilegeSelect)) return 0;
    const int32_t n = client::get_table_columns(t->alias->entry, t->table);
    for (int32_t c = 1; c <= n; ++c) {
        client::ColumnLookup lookup{};
        lookup.column_id = static_cast<int16_t>(c);
        SelectItem item{};
        if (client::get_col_id_data(t->alias->entry, t->table, &lookup, item.name) != kOk) continue;
        copy_name(item.qualifier, sizeof item.qualifier, t->name);
        item.column = ColumnReference{t->relation, static_cast<int16_t>(c)};
        item.domain = lookup.domain;
        item.expression = column_var_expression(lookup.type, item.column, lookup.domain);
        if (item.expression == nullptr) return 0;
        items->push_back(item);
    }
    return 1;
}

int select_list(SpecState* s, AggregateList* aggregates, std::vector<SelectItem>* items,
                const uint8_t** composite_domain) {
    QueryScope* scope = s->scope;
    int16_t next = static_cast<int16_t>(scope->computed + 1);
    int lone_composite = 0;
    for (;;) {
        if (items->size() > kMaxSelectItems) {
            vm::i_error(kTooManyColumns);
            return 0;
        }
        if (at(kUnitStar)) {
            vm::i_next_token();
            for (TableNode* t = scope->first; t != nullptr; t = t->next)
                if (!add_all_cols(s, t, items)) return 0;
        } else if (at_name() && vm::i_is_following_token(kUnitDot, 0) && [] {
                       const uint8_t* after = step_token(step_token(current.token, nullptr), nullptr);
                       return after[0] == kUnitStar;
                   }()) {
            char name[kObjectNameSize];
            copy_name(name, sizeof name, token_text());
            vm::i_next_token();
            vm::i_next_token();
            vm::i_next_token();
            TableNode* found = nullptr;
            for (TableNode* t = scope->first; t != nullptr; t = t->next)
                if (objname_cmp(t->name, name) == 0) found = t;
            if (found == nullptr) {
                vm::i_error_with_item(kUnknownTableAlias, name);
                return 0;
            }
            if (!add_all_cols(s, found, items)) return 0;
        } else {
            SearchContext context{};
            context.first_computed = next;
            context.nested = scope->nested;
            context.referenced = &s->select_refs;
            context.aggregates = aggregates;
            const uint16_t before = aggregates->count;
            ExpressionNode* e = search_condition(&context);
            if (e == nullptr) return 0;
            next = static_cast<int16_t>(next + context.used);
            scope->nested = context.nested;
            if (e->kind == kExprSubquery) {
                drop_expression(e);
                vm::i_error(kFunctionNotImplemented);
                return 0;
            }
            char alias[kObjectNameSize] = {};
            if (!correlation_name(alias)) {
                drop_expression(e);
                return 0;
            }
            if (e->kind == kExprComposite) {
                if (alias[0] != '\0') {
                    drop_expression(e);
                    vm::i_error(kCompositeAlias);
                    return 0;
                }
                auto* row = as<CompositeNode>(e);
                if (items->empty()) lone_composite = 1;
                *composite_domain = static_cast<const uint8_t*>(row->domain);
                for (uint16_t i = 0; i < row->count; ++i) {
                    SelectItem item{};
                    ExpressionNode* part = row->elements[i];
                    item.expression = part;
                    if (part->kind == kExprColumn) {
                        item.column = as<ColumnNode>(part)->column;
                        item.domain = static_cast<const uint8_t*>(as<ColumnNode>(part)->domain);
                        get_names(scope, item.column, item.name, item.qualifier);
                    } else {
                        item.column = ColumnReference{-1, next++};
                    }
                    items->push_back(item);
                }
                row->count = 0;
                free_expression(e);
            } else {
                SelectItem item{};
                item.expression = e;
                item.aggregates = static_cast<int16_t>(aggregates->count - before);
                item.domain = expression_domain(e);
                if (e->kind == kExprColumn) {
                    item.column = as<ColumnNode>(e)->column;
                } else if (e->kind == kExprOuterColumn) {
                    item.column = as<OuterColumnNode>(e)->column;
                } else {
                    item.column = ColumnReference{-1, next++};
                }
                if (alias[0] != '\0') {
                    copy_name(item.name, sizeof item.name, alias);
                    if (e->kind == kExprColumn) {
                        char ignored[kObjectNameSize];
                        get_names(scope, item.column, ignored, item.qualifier);
                    }
                } else {
                    if (e->kind == kExprColumn) get_names(scope, item.column, item.name, item.qualifier);
                    if (item.name[0] == '\0')
                        std::snprintf(item.name, sizeof item.name, "expr%ld", static_cast<long>(items->size() + 1));
                }
                if (lone_composite) lone_composite = 2;
                items->push_back(item);
            }
        }
        if (!at(kUnitComma)) break;
        vm::i_next_token();
    }
    if (lone_composite != 1 || items->empty()) *composite_domain = nullptr;
    if (items->size() > kMaxSelectItems) {
        vm::i_error(kTooManyColumns);
        return 0;
    }
    if (items->empty()) {
        vm::i_error(kNoColumnsSelected);
        return 0;
    }
    scope->computed = static_cast<int16_t>(next - 1);
    return 1;
}

// ---- WHERE, GROUP BY, HAVING ----------------------------------------------------------

bool is_true_false_expr(const ExpressionNode* e) {
    return is_literal(e) && e->type == kBooleanType && !as<LiteralNode>(e)->null_flag;
}

RelationNode* where_condition(SpecState* s, ExpressionNode* condition) {
    QueryScope* scope = s->scope;
    if (condition->type != kBooleanType) {
        drop_expression(condition);
        vm::i_error(kBooleanSearchRequired);
        return nullptr;
    }
    RelationNode* input = nullptr;
    if (s->referenced.count > 0) {
        set_rewind(&s->referenced);
        for (int m = set_next(&s->referenced); m >= 0; m = set_next(&s->referenced)) {
            if (set_has(&s->supplied, m)) continue;
            input = add_supplied(s, input, table_at(scope, m));
            if (input == nullptr) {
                drop_expression(condition);
                return nullptr;
            }
        }
    } else if (scope->table_count > 0) {
        input = add_supplied(s, nullptr, scope->first);
        if (input == nullptr) {
            drop_expression(condition);
            return nullptr;
        }
        set_add(&s->referenced, 0);
    } else if (!is_true_false_expr(condition)) {
        drop_expression(condition);
        vm::i_error(kBooleanSearchRequired);
        return nullptr;
    }
    RestrictNode* restrict = new_restrict_rel(input);
    if (restrict == nullptr) {
        free_relation(input);
        drop_expression(condition);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    restrict->condition = condition;
    return &restrict->header;
}

RelationNode* table_relation(SpecState* s, RelationNode* relation, bool* ok) {
    *ok = true;
    for (TableNode* t = s->scope->first; t != nullptr; t = t->next) {
        if (set_has(&s->supplied, t->position & 0x7FFF)) continue;
        relation = add_supplied(s, relation, t);
        if (relation == nullptr) {
            *ok = false;
            return nullptr;
        }
    }
    return relation;
}

RelationNode* group_by_clause(SpecState* s, RelationNode* relation) {
    vm::i_next_token();  // GROUP
    skip(kUnitBy);
    std::vector<ColumnReference> columns;
    for (;;) {
        char parts[3][kObjectNameSize] = {};
        int count = 0;
        if (at(kUnitDot)) vm::i_next_token();
        while (at_name() && count < 3) {
            copy_name(parts[count++], kObjectNameSize, token_text());
            vm::i_next_token();
            if (!at(kUnitDot)) break;
            vm::i_next_token();
        }
        const char* name = count > 0 ? parts[count - 1] : "";
        const char* qualifier = count > 1 ? parts[count - 2] : nullptr;
        ColumnFound found{};
        SearchContext context{};
        TableNode* t = find_column(&context, qualifier, name, &found, kPrivilegeSelect);
        if (t == nullptr) {
            free_relation(relation);
            return nullptr;
        }
        if (found.level != s->scope->level) {
            free_relation(relation);
            vm::i_error_with_item(kUnknownColumn, name);
            return nullptr;
        }
        if (found.composite != nullptr) {
            const int n = client::nr_of_comp_cols(found.composite);
            for (int i = 0; i < n; ++i)
                columns.push_back(ColumnReference{found.column.relation,
                                                  client::ret_column_id(client::comp_col_ptr(found.composite, i))});
        } else {
            columns.push_back(found.column);
        }
        if (!at(kUnitComma)) break;
        vm::i_next_token();
    }
    GroupNode* group = new_group_rel(relation, static_cast<uint16_t>(columns.size()));
    if (group == nullptr) {
        free_relation(relation);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    s->scope->computed = static_cast<int16_t>(s->scope->computed + 1);
    group->group_id = ColumnReference{-1, s->scope->computed};
    for (ColumnReference c : columns) group->columns[group->count++] = c;
    return &group->header;
}

// Plain columns of this level used outside aggregates.
void add_columns_in_expr(const ExpressionNode* e, const AggregateList* aggregates,
                         std::vector<ColumnReference>* out, std::vector<const ExpressionNode*>* nodes) {
    if (e == nullptr) return;
    switch (e->kind) {
        case kExprColumn: {
            const ColumnReference c = as<ColumnNode>(e)->column;
            for (uint16_t i = 0; i < aggregates->count; ++i)
                if (aggregates->items[i].result == c) return;
            for (ColumnReference k : *out)
                if (k == c) return;
            out->push_back(c);
            nodes->push_back(e);
            return;
        }
        case kExprOperator: {
            const auto* op = as<OperatorNode>(e);
            for (uint32_t i = 0; i < operand_count(op); ++i) add_columns_in_expr(op->operands[i], aggregates, out, nodes);
            return;
        }
        case kExprComposite: {
            const auto* c = as<CompositeNode>(e);
            for (uint16_t i = 0; i < c->count; ++i) add_columns_in_expr(c->elements[i], aggregates, out, nodes);
            return;
        }
        case kExprConversion: add_columns_in_expr(as<ConversionNode>(e)->operand, aggregates, out, nodes); return;
        default: return;  // literals, lists, subqueries (only level-0 columns are collected)
    }
}

bool ends_select_list(const uint8_t* t, int depth) {
    const uint8_t k = t[0];
    if (k == kTokenEnd) return true;
    if (depth != 0) return false;
    return k == kUnitSemicolon || k == kUnitInto || k == kUnitFor || k == kUnitFrom || k == kUnitGroup ||
           k == kUnitHaving || k == kUnitOrder || k == kUnitWhere || k == kUnitUnion || k == kUnitWith ||
           (k == kTokenExtended && (t[1] == kExtMinus || t[1] == kExtIntersect));
}

// The token that ends the select list, with the embedded values passed on the way.
const uint8_t* scan_select_list(const uint8_t* t, int32_t* values) {
    int depth = 0;
    for (;;) {
        if (ends_select_list(t, depth)) return t;
        const uint8_t k = t[0];
        if (k == kUnitLeftParen) ++depth;
        if (k == kUnitRightParen) {
            if (depth == 0) return t;
            --depth;
        }
        if (k == kTokenPushedName || k == kTokenPushedValue) ++*values;
        const uint8_t* next = step_token(t, nullptr);
        if (next == t) return t;
        t = next;
    }
}

bool is_aggregate_result(const ExpressionNode* e, const AggregateList* aggregates) {
    if (e->kind != kExprColumn) return false;
    for (uint16_t i = 0; i < aggregates->count; ++i)
        if (aggregates->items[i].result == as<ColumnNode>(e)->column) return true;
    return false;
}

}  // namespace

QueryHeader* q_query_spec(int independent, int allow_order, int16_t first_nested,
                          int16_t first_computed, AggregateList* outer_aggregates) {
    DepthGuard guard;
    if (!guard.ok) return nullptr;
    DalProcess* p = current.process;
    skip(kUnitSelect);
    int all_rows = selectdistinct() ? 0 : 1;
    if (at(kUnitAll)) {
        all_rows = 1;
        vm::i_next_token();
    } else if (at(kUnitDistinct)) {
        all_rows = 0;
        vm::i_next_token();
    }
    // Scan to the FROM clause, counting the embedded values of the select list.
    const uint8_t* select_start = current.token;
    const int32_t select_index = p->embedded_index;
    int32_t skipped_values = 0;
    const uint8_t* after_select = scan_select_list(select_start, &skipped_values);
    QueryScope* scope = push_query_stack(independent);
    if (scope == nullptr) return nullptr;
    SpecState s{};
    s.scope = scope;
    set_empty(&s.referenced);
    scope->nested = first_nested;
    scope->computed = first_computed;
    AggregateList aggregates{};
    std::vector<SelectItem> items;
    const uint8_t* composite_domain = nullptr;
    RelationNode* relation = nullptr;
    ExpressionNode* having = nullptr;
    SortNode* sort = nullptr;
    int16_t hidden = 0;
    auto give_up = [&]() -> QueryHeader* {
        if (sort != nullptr) free_relation(&sort->header);
        free_items(&items);
        free_aggregate_list(&aggregates);
        drop_expression(s.join_condition);
        for (SpecState::InnerGroup& g : s.groups) drop_expression(g.condition);
        drop_expression(having);
        free_relation(relation);
        pop_query_stack();
        return nullptr;
    };
    // The FROM clause first, with the value index past the select list's values.
    p->embedded_index = select_index + skipped_values;
    current.token = after_select;
    if (at(kUnitFrom)) {
        vm::i_next_token();
        if (!from_clause(&s)) return give_up();
    }
    const uint8_t* from_end = current.token;
    const int32_t from_end_index = p->embedded_index;
    current.token = select_start;
    p->embedded_index = select_index;
    if (!select_list(&s, &aggregates, &items, &composite_domain)) return give_up();
    current.token = from_end;
    p->embedded_index = from_end_index;
    // WHERE.
    if (at(kUnitWhere)) {
        vm::i_next_token();
        SearchContext context{};
        context.first_computed = static_cast<int16_t>(scope->computed + 1);
        context.nested = scope->nested;
        context.referenced = &s.referenced;
        context.aggregates = outer_aggregates;
        ExpressionNode* condition = search_condition(&context);
        if (condition == nullptr) return give_up();
        scope->nested = context.nested;
        scope->computed = static_cast<int16_t>(scope->computed + context.used);
        ExpressionNode* joined = s.join_condition;
        s.join_condition = nullptr;
        if (joined != nullptr) {
            condition = binary_expression(kAnd, joined, condition);
            if (condition == nullptr) return give_up();
        }
        relation = where_condition(&s, condition);
        if (relation == nullptr) return give_up();
    } else if (s.join_condition != nullptr) {
        ExpressionNode* joined = s.join_condition;
        s.join_condition = nullptr;
        relation = where_condition(&s, joined);
        if (relation == nullptr) return give_up();
    }
    bool ok = true;
    relation = table_relation(&s, relation, &ok);
    if (!ok) return give_up();
    bool grouped = false;
    ColumnReference group_id{-1, -1};
    if (at(kUnitGroup)) {
        relation = group_by_clause(&s, relation);
        if (relation == nullptr) return give_up();
        grouped = true;
        group_id = as<GroupNode>(relation)->group_id;
    }
    if (at(kUnitHaving)) {
        vm::i_next_token();
        RelationSet referenced{};
        SearchContext context{};
        context.first_computed = static_cast<int16_t>(scope->computed + 1);
        context.nested = scope->nested;
        context.referenced = &referenced;
        context.aggregates = &aggregates;
        having = search_condition(&context);
        if (having == nullptr) return give_up();
        scope->nested = context.nested;
        scope->computed = static_cast<int16_t>(scope->computed + context.used);
        if (!has_column(having)) {
            vm::i_error(kNoRowColumn);
            return give_up();
        }
        if (having->type != kBooleanType) {
            vm::i_error(kBooleanSearchRequired);
            return give_up();
        }
    }
    if (allow_order && at(kUnitOrder)) {
        sort = order_by(&items, &hidden);
        if (sort == nullptr) return give_up();
    }
    // The QuerySupport.
    const uint16_t m = static_cast<uint16_t>(items.size());
    QuerySupport* support = new_query_support(m);
    if (support == nullptr) {
        vm::i_error(kOutOfMemory);
        return give_up();
    }
    support->composite_domain = composite_domain;
    support->nested_count = static_cast<int16_t>(scope->nested - first_nested);
    support->computed_count = static_cast<int16_t>(scope->computed - first_computed);
    support->hidden_count = hidden;
    for (uint16_t i = 0; i < m; ++i) {
        ColumnDescriptor& d = support->descriptors[i];
        copy_name(d.name, sizeof d.name, items[i].name);
        copy_name(d.qualifier, sizeof d.qualifier, items[i].qualifier);
        d.type = items[i].expression->type;
        support->entries[i] = QuerySupportEntry{items[i].column, items[i].domain};
    }
    support->row_length = calc_offsets(m, support->descriptors);
    // Aggregation.
    bool project = true;
    if (aggregates.count > 0 || grouped || having != nullptr) {
        std::vector<ColumnReference> pass;
        std::vector<const ExpressionNode*> pass_nodes;
        for (const SelectItem& item : items) add_columns_in_expr(item.expression, &aggregates, &pass, &pass_nodes);
        add_columns_in_expr(having, &aggregates, &pass, &pass_nodes);
        bool only_aggregates = having == nullptr;
        for (const SelectItem& item : items)
            if (!is_aggregate_result(item.expression, &aggregates)) only_aggregates = false;
        if (only_aggregates) {
            project = false;
            pass.clear();
            pass_nodes.clear();
        }
        for (size_t i = 0; i < pass.size(); ++i) {
            AggregateItem item{};
            item.function = kAggregatePass;
            item.argument = column_var_expression(pass_nodes[i]->type, pass[i],
                                                  static_cast<const uint8_t*>(as<ColumnNode>(pass_nodes[i])->domain));
            item.result = pass[i];
            if (item.argument == nullptr || !append_aggregate(&aggregates, item)) {
                free_expression(item.argument);
                free_query_support(support);
                return give_up();
            }
        }
        ApplyNode* apply = grouped ? new_apply_per_gid_rel(relation, aggregates.count)
                                   : new_apply_rel(relation, aggregates.count);
        if (apply == nullptr) {
            free_query_support(support);
            vm::i_error(kOutOfMemory);
            return give_up();
        }
        relation = &apply->header;
        if (grouped) {
            apply->group_id = group_id;
            apply->count = aggregates.count;
        }
        // A DISTINCT item leaves the rows of the query as they are: the data server
        // orders its input by the argument and counts each value once.
        for (uint16_t i = 0; i < aggregates.count; ++i) apply->items[i] = aggregates.items[i];
        free_memory(aggregates.items);
        aggregates = AggregateList{};
    }
    if (having != nullptr) {
        RestrictNode* restrict = new_restrict_rel(relation);
        if (restrict == nullptr) {
            free_query_support(support);
            vm::i_error(kOutOfMemory);
            return give_up();
        }
        restrict->condition = having;
        having = nullptr;
        relation = &restrict->header;
    }
    if (project) {
        ProjectNode* node = new_project_rel(relation, m);
        if (node == nullptr) {
            free_query_support(support);
            vm::i_error(kOutOfMemory);
            return give_up();
        }
        relation = &node->header;
        for (SelectItem& item : items) {
            append_project_spec(node, ProjectSpec{item.column, item.expression});
            item.expression = nullptr;
        }
    }
    free_items(&items);
    if (sort != nullptr) {
        sort->child = relation;
        if (relation != nullptr) sort->header.relation = relation->relation;
        relation = &sort->header;
        sort = nullptr;
    }
    if (s.distinct) all_rows = 0;
    QueryHeader* q = create_query(scope, relation, support, all_rows);
    if (q == nullptr) {
        free_query_support(support);
        return give_up();
    }
    relation = nullptr;
    pop_query_stack();
    return q;
}

// ---- Entries --------------------------------------------------------------------------

namespace {

struct SmallObjectNodes {
    NodeAllocator saved;
    SmallObjectNodes() : saved(new_node_func()) { set_new_node_func(alloc_memory, free_memory); }
    ~SmallObjectNodes() { set_new_node_func(saved.allocate, saved.free); }
};

}  // namespace

QueryHeader* translate_query(int independent) {
    SmallObjectNodes nodes;
    reset_statement();
    QueryHeader* q = query_expr(independent);
    close_all_scopes();
    if (q == nullptr) set_statement_database(nullptr);
    return q;
}

ExpressionNode* translate_condition(SearchContext* context) {
    SmallObjectNodes nodes;
    ExpressionNode* e = search_condition(context);
    if (e != nullptr) drop_subquery_support(e);
    return e;
}

}  // namespace qx::translate
