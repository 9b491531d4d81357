#include "client/optimiser/joins/join_trees.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/translation/tree_free.h"
#include "common/base/statement_codes.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/key_matching.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// ---- One relation's access path --------------------------------------------------------

// The index chosen for a relation and the order it delivers.
struct AccessChoice {
    bool has_index = false;
    IndexCandidate best{};
    bool delivers = false;
    std::vector<int> permutation;  // key column k stands for order item permutation[k]
};

struct TableFacts {
    std::vector<TypeWord> types;
    std::vector<client::TableIndexInfo> indexes;
    std::vector<client::TableKeyInfo> keys;  // primary and candidate keys
    uint32_t database = 0;
};

bool table_facts(int16_t relation, TableFacts* facts) {
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (opt_global.dictionary == nullptr || outermost.query == nullptr || relation < 0 ||
        relation >= outermost.query->table_count)
        return false;
    const QueryTableEntry& table = outermost.query->tables[relation];
    dd::OpenDatabaseEntry* database = nullptr;
    if (vm::dd_resolve_database(opt_global.dictionary, &database, nullptr, table.database) != 0) return false;
    const uint8_t* head = nullptr;
    if (client::describe(database, table.object_word, 0, &head) != 0 || head == nullptr) return false;
    facts->database = table.database;
    // sized exactly: a table has few indexes, and a small area is quick to take and give back
    facts->indexes.resize(static_cast<size_t>(std::min(std::max(client::ret_table_indexes(head, nullptr, 0), 0),
                                                       kIndexCandidates * 2)));
    facts->indexes.resize(static_cast<size_t>(
        client::ret_table_indexes(head, facts->indexes.data(), static_cast<int>(facts->indexes.size()))));
    facts->keys.resize(static_cast<size_t>(std::max(client::ret_table_keys(head, nullptr, 0), 0)));
    facts->keys.resize(static_cast<size_t>(
        client::ret_table_keys(head, facts->keys.data(), static_cast<int>(facts->keys.size()))));
    const int32_t columns = client::get_table_columns(database, table.object_word);
    facts->types.assign(static_cast<size_t>(std::max(columns, 0)), 0);
    // the index choice reads the types of key columns only
    for (const client::TableIndexInfo& index : facts->indexes) {
        if (index.usable == 0) continue;
        for (uint16_t k = 0; k < index.column_count && k < client::kKeyColumnsMax; ++k) {
            const int32_t c = index.columns[k];
            if (c < 1 || c > columns || facts->types[static_cast<size_t>(c - 1)] != 0) continue;
            const uint8_t* column = client::get_column_description(database, table.object_word, c);
            if (column != nullptr) facts->types[static_cast<size_t>(c - 1)] = client::ret_simple_column_type(column);
        }
    }
    return true;
}

// The join columns (this relation's side of the equalities) cover a primary or
// candidate key backed by a unique index: one row per join key.
bool derived_order(const std::vector<ColumnReference>& order) {
    return std::any_of(order.begin(), order.end(), [](ColumnReference c) { return c.relation < 0; });
}

bool unique_join_columns(const TableFacts& facts, const std::vector<ColumnReference>& order) {
    if (facts.keys.empty() || order.empty() || derived_order(order)) return false;
    std::vector<TableKey> keys;
    for (const client::TableKeyInfo& k : facts.keys) keys.push_back(TableKey{k.kind, k.column_count, k.columns});
    std::vector<TableIndexKeys> indexes;
    for (const client::TableIndexInfo& i : facts.indexes)
        if (i.usable != 0) indexes.push_back(TableIndexKeys{static_cast<uint8_t>(i.unique == 1 ? 1 : 0), i.column_count, i.columns});
    const TableKeys view{static_cast<uint16_t>(facts.types.size()), static_cast<uint16_t>(keys.size()), keys.data(),
                         static_cast<uint16_t>(indexes.size()), indexes.data()};
    uint32_t set[kColumnSetWords] = {};
    for (const ColumnReference& c : order) set_column_bit(set, c.column);
    return match_unique_key(view, set, 1) != 0;
}

AccessChoice choose_access(JoinArray* array, int i, const std::vector<ColumnReference>& order,
                           const std::vector<ColumnSet>& used, TableFacts* facts) {
    AccessChoice choice;
    const JoinRelation& r = array->relations[static_cast<size_t>(i)];
    if (!r.base || !table_facts(r.relation, facts) || facts->indexes.empty()) return choice;
    const bool dml = opt_global.statement_code != kStmtSelect;
    IndexChoiceInput in{};
    in.relation = r.relation;
    in.column_count = static_cast<uint16_t>(facts->types.size());
    in.column_types = facts->types.data();
    in.indexes = facts->indexes.data();
    in.index_count = static_cast<int>(facts->indexes.size());
    in.sargable = &r.sargable;
    // an order on derived columns is one no index of the table delivers, and the
    // projection of derived columns keeps no order
    const bool computed = derived_order(order) || !r.computed.empty();
    in.order = computed ? nullptr : order.data();
    in.order_count = computed ? 0 : static_cast<uint16_t>(order.size());
    in.ordered = false;
    in.used = !dml && static_cast<size_t>(r.relation) < used.size() ? &used[static_cast<size_t>(r.relation)] : nullptr;
    in.no_covering = (opt_query_stack[0].flags & kFrameBuffered) != 0 && r.relation == 0;
    if (restrict_index(in, &choice.best) == 0) return choice;
    choice.has_index = true;
    if (!computed) choice.delivers = modify_prefered_order(choice.best, order, &choice.permutation);
    return choice;
}

// A sort over *relation, one ascending item per order column. The data server gives a
// sort its child's description, so the child carries the key count too.
int16_t build_sort_rel(const std::vector<ColumnReference>& order, RelationNode** relation) {
    (*relation)->join_keys = static_cast<uint8_t>(order.size());
    SortNode* sort = new_sort_rel(*relation, static_cast<uint16_t>(order.size()));
    if (sort == nullptr) return kOptNoMemory;
    for (ColumnReference c : order)
        if (append_order(sort, c) != 0) {
            sort->child = nullptr;
            free_node(sort);
            return kOptNoMemory;
        }
    sort->header.join_keys = static_cast<uint8_t>(order.size());
    *relation = &sort->header;
    return 0;
}

// The table is not read when the chosen index holds every column the query uses of it
// (covering: never for entry 0 of a buffered result), the server is newer than 4004,
// the query uses no string built-in and the entry has no words column.
bool index_only(const JoinRelation& r, const IndexCandidate& c) {
    if (c.covering == 0 || opt_older_server() || (opt_query_stack[0].flags & kFrameStringBuiltin) != 0) return false;
    const OptTableEntry* entry = opt_query_stack[0].entries != nullptr && r.relation >= 0 &&
                                         r.relation < static_cast<int>(opt_global.table_entry_count)
                                     ? &opt_query_stack[0].entries[r.relation]
                                     : nullptr;
    return entry != nullptr && (entry->flags & kEntryWordsColumn) == 0;
}

// A word index read by a key that is one word compared for equality delivers that
// word's entries, one (word, record) entry a row, as the rows the word search finds:
// its key column is the word. Several words in the literal (each must be in the row),
// a list or another comparison find rows, not entries: their rows are read.
bool one_word_key(const ExpressionNode* key) {
    if (key == nullptr || key->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(key);
    if (op_class(op->word) != kClassCompare || op_code(op->word) != 3 || op_negated(op->word) ||
        op_operands(op->word) != 2 || op->operands[1] == nullptr || op->operands[1]->kind != kExprLiteral)
        return false;
    const auto* literal = as<LiteralNode>(op->operands[1]);
    if (literal->null_flag != 0) return false;
    const TypeWord t = literal->header.type;
    const uint8_t* text = literal->value;
    size_t length = type_length(t);
    switch (type_code(t)) {
        case kTypeChar:
        case kTypeCstring:
            break;
        case kTypeVarchar: {
            if (length < 2) return false;
            uint16_t count = 0;
            std::memcpy(&count, text, 2);
            text += 2;
            length = std::min<size_t>(count, length - 2);
            break;
        }
        default:
            return false;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == 0)) --length;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0) length = i;
    // a word of letters, digits after its first letter (the numbers' own rules apart)
    if (length < 2 || length > 64 || std::isalpha(text[0]) == 0) return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= 0x80 || std::isalnum(text[i]) == 0) return false;
    return true;
}

// prep_map: the rank flags of relation i's entry before its input is built: a fresh
// relation is a base table when it is one, and restricted when restrictions are filed
// for it; a parked result carries none. Single-row and index order come from the
// access path once it is chosen.
JoinSide prep_map(const JoinArray& array, int i, bool parked) {
    if (parked) return JoinSide{};
    const JoinRelation& r = array.relations[static_cast<size_t>(i)];
    return JoinSide{nullptr, r.base, !r.sargable.empty() || !r.other.empty(), false, false};
}

// The access path of relation i, ordered on `order` (already in its final order);
// `delivered` tells whether the chosen index gives that order.
int16_t build_sub_join(JoinArray* array, int i, const AccessChoice& choice, bool delivered,
                       const std::vector<ColumnReference>& order, const TableFacts& facts,
                       const std::vector<ColumnSet>& used, JoinSide* side) {
    JoinRelation& r = array->relations[static_cast<size_t>(i)];
    RelationNode* node = r.node;
    r.node = nullptr;
    *side = prep_map(*array, i, false);
    bool ordered = false;
    if (choice.has_index) {
        IndexNode* index = nullptr;
        ExpressionNode* folded = nullptr;
        if (const int16_t rc =
                build_index_rel(choice.best, r.relation, facts.database, &r.sargable, &index, &folded);
            rc != 0) {
            r.node = node;
            return rc;
        }
        if (folded != nullptr) {
            const int truth = truth_of(folded);
            if (const int16_t rc = build_restriction(folded, &node); rc != 0) {
                r.node = node;
                return rc;
            }
            if ((truth == kFalse || truth == kMaybe) && node->kind == kRelRestrict) set_always_false(array, i, node);
        } else if (index != nullptr && (index->key == nullptr || one_word_key(index->key)) &&
                   choice.best.covering != 0 && words_index(r.relation, choice.best.index)) {
            // the words are the index's keys: the table is not read
            index->rowid_column = 0;
            index->header.relation = node->relation;
            index->header.result_flags = node->result_flags;
            free_relation(node);
            node = &index->header;
            side->single_row = index->mode != 0;
            ordered = delivered && !order.empty();
        } else if (index != nullptr && index_only(r, choice.best)) {
            index->rowid_column = 0;
            free_relation(node);
            side->single_row = index->mode != 0;
            ordered = delivered && !order.empty();
            if (ordered) index->header.access_flags |= kAccessIndexOrder;
            node = &index->header;
        } else if (index != nullptr) {
            auto* base = as<BaseNode>(node);
            base->access = 1;
            base->header.access_flags |= kAccessRecordAccess;
            JoinNode* fetch = new_join_rel(&index->header, node, nullptr, nullptr);
            if (fetch == nullptr) {
                base->access = 0;
                free_relation(&index->header);
                r.node = node;
                return kOptNoMemory;
            }
            side->single_row = index->mode != 0;
            ordered = delivered && !order.empty();
            if (ordered) index->header.access_flags |= kAccessIndexOrder;
            node = &fetch->header;
        }
    }
    if (const int16_t rc = build_restrict_rel(array, i, &node); rc != 0) {
        free_relation(node);
        return rc;
    }
    if (!r.computed.empty()) {
        TableFacts own;
        const TableFacts* columns = &facts;
        if (facts.types.empty() && !table_facts(r.relation, &own)) {
            free_relation(node);
            return kOptBadStructure;
        }
        if (facts.types.empty()) columns = &own;
        const ColumnSet* used_columns =
            static_cast<size_t>(r.relation) < used.size() ? &used[static_cast<size_t>(r.relation)] : nullptr;
        if (const int16_t rc = build_project_rel(array, i, used_columns, static_cast<int>(columns->types.size()), &node);
            rc != 0) {
            free_relation(node);
            return rc;
        }
    }
    if (!order.empty() && !ordered) {
        if (const int16_t rc = build_sort_rel(order, &node); rc != 0) {
            free_relation(node);
            return rc;
        }
    }
    node->join_keys = static_cast<uint8_t>(order.size());
    if (ordered) node->access_flags |= kAccessIndexOrder;
    side->index_order = ordered;
    side->node = node;
    return 0;
}

// ---- Joining ------------------------------------------------------------------------------
//
// A relation is fresh until its input is built; a join made of equalities is parked (a
// Part) until the next equality reaches one of its relations or the theta joins take it
// into the result.

struct Part {
    RelationNode* node;  // null once taken into the result
    JoinSet members;
};

struct JoinWork {
    JoinArray* array;
    const std::vector<ColumnSet>* used;
    std::vector<Part> parts;
    RelationNode* result = nullptr;  // the theta joins' result
    JoinSide current{};              // its rank flags
    JoinSet joined;                  // its relations
};

// find_derived_rel: the parked result that holds relation i, searched from the latest
// down; -1 while i is fresh.
int find_derived_rel(const JoinWork& w, int i) {
    for (auto p = static_cast<int>(w.parts.size()) - 1; p >= 0; --p)
        if (w.parts[static_cast<size_t>(p)].members.test(static_cast<size_t>(i))) return p;
    return -1;
}

// Relations a and b, with the parked results pa and pb (-1: fresh) holding them, are
// parked as one result, `node`; its index.
int park_join(JoinWork* w, int pa, int pb, int a, int b, RelationNode* node) {
    Part merged{node, {}};
    merged.members.set(static_cast<size_t>(a));
    merged.members.set(static_cast<size_t>(b));
    for (int p : {pa, pb})
        if (p >= 0) merged.members |= w->parts[static_cast<size_t>(p)].members;
    const int low = pa >= 0 && pb >= 0 ? std::min(pa, pb) : std::max(pa, pb);
    const int high = pa >= 0 && pb >= 0 ? std::max(pa, pb) : -1;
    if (low < 0) {
        w->parts.push_back(merged);
        return static_cast<int>(w->parts.size()) - 1;
    }
    w->parts[static_cast<size_t>(low)] = merged;
    if (high >= 0) w->parts.erase(w->parts.begin() + high);
    return low;
}

// The theta conditions between members, pair by pair in ascending order, and the
// complex conditions they make ready, as one condition (null: none).
ExpressionNode* ready_conditions(JoinArray* array, const JoinSet& members, int16_t* rc) {
    ExpressionNode* out = nullptr;
    JoinSet above = members;
    const auto n = static_cast<int>(array->relations.size());
    for (int a = 0; a < n && *rc == 0; ++a) {
        if (!members.test(static_cast<size_t>(a))) continue;
        above.reset(static_cast<size_t>(a));
        *rc = build_theta_expr(array, a, above, &out);
    }
    if (*rc == 0) *rc = complex_expr(array, members, &out);
    if (*rc != 0) {
        free_expression(out);
        return nullptr;
    }
    return out;
}

int16_t join_sides(const JoinSide& a, const JoinSide& b, bool a_on_tie, ExpressionNode* equal,
                   ExpressionNode* other, RelationNode** out) {
    const int rank = cmp_rel_complexity(a, b);
    const bool a_first = rank > 0 || (rank == 0 && a_on_tie);
    JoinNode* join = new_join_rel(a_first ? a.node : b.node, a_first ? b.node : a.node, equal, other);
    if (join == nullptr) return kOptNoMemory;
    *out = &join->header;
    return 0;
}

JoinSide part_side(RelationNode* node) {
    return JoinSide{node, false, false, false, false};
}

// An access flag of a join input; a sort shares its child's description, so the child
// carries the flag too.
void mark_side(RelationNode* node, uint8_t flag) {
    node->access_flags |= flag;
    if (node->kind == kRelSort && as<SortNode>(node)->child != nullptr) as<SortNode>(node)->child->access_flags |= flag;
}

// One input of an equi-join while it is built (its relation's entry).
struct EqualInput {
    int relation = -1;
    int part = -1;                       // the parked result holding it; -1: fresh
    std::vector<ColumnReference> order;  // its operands of the equalities
    TableFacts facts;
    AccessChoice choice;  // a fresh base table's index
    bool delivered = false;  // that index gives the order list
    JoinSide entry{};        // rank flags before it is built
    JoinSide side{};         // the built input
};

// link_sub_join: the parked result as an input, sorted on its order list (which
// follows its partner's). The node stays parked until the join replaces it.
int16_t link_sub_join(JoinWork* w, EqualInput* in) {
    RelationNode* node = w->parts[static_cast<size_t>(in->part)].node;
    if (const int16_t rc = build_sort_rel(in->order, &node); rc != 0) return rc;
    node->join_keys = static_cast<uint8_t>(in->order.size());
    w->parts[static_cast<size_t>(in->part)].node = node;
    in->side = part_side(node);
    return 0;
}

int16_t build_input(JoinWork* w, EqualInput* in, bool unsorted) {
    static const std::vector<ColumnReference> none;
    if (in->part >= 0) return link_sub_join(w, in);
    return build_sub_join(w->array, in->relation, in->choice, in->delivered && !unsorted, unsorted ? none : in->order,
                          in->facts, *w->used, &in->side);
}

// A failed join frees the inputs it built; parked ones are freed with their parts.
void drop_fresh_inputs(EqualInput* a, EqualInput* b) {
    for (EqualInput* in : {a, b}) {
        if (in->part < 0 && in->side.node != nullptr) free_relation(in->side.node);
        in->side.node = nullptr;
    }
}

// index_join_index: the inputs of relations a and b joined on equalities. Fresh base
// tables choose their index; b's index order is followed, else a's, and the other
// side's order list inherits it, keeping its index order only if check_index still
// finds it. The preserved side of an outer join is the first input and is sorted,
// never positioned. Beside a fresh table read to one row through a unique index
// neither input is sorted (not for an outer join, which needs its keys); that row is
// paired with every row of the other input and the equalities tested per pair.
int16_t index_join_index(JoinWork* w, const JoinPair& pair, EqualInput* a, EqualInput* b, bool* a_first,
                         bool* single_row_join) {
    JoinArray* array = w->array;
    if (a->part < 0) a->choice = choose_access(array, a->relation, a->order, *w->used, &a->facts);
    if (b->part < 0) b->choice = choose_access(array, b->relation, b->order, *w->used, &b->facts);
    std::vector<int> permutation;
    if (b->choice.delivers) permutation = b->choice.permutation;
    else if (a->choice.delivers) permutation = a->choice.permutation;
    inherite_order(&a->order, permutation);
    inherite_order(&b->order, permutation);
    a->delivered = a->choice.delivers && check_index(a->choice.best, a->order);
    b->delivered = b->choice.delivers && check_index(b->choice.best, b->order);
    a->entry.index_order = a->delivered;
    b->entry.index_order = b->delivered;
    *a_first = pair.preserved == kPreservedLower    ? true
               : pair.preserved == kPreservedHigher ? false
                                                    : cmp_rel_complexity(a->entry, b->entry) > 0;
    if ((pair.preserved & kPreservedLower) != 0) a->delivered = false;
    if ((pair.preserved & kPreservedHigher) != 0) b->delivered = false;
    const bool one_a = a->part < 0 && a->choice.has_index && is_single_row(a->choice.best);
    const bool one_b = b->part < 0 && b->choice.has_index && is_single_row(b->choice.best);
    const bool unsorted = pair.preserved == 0 && a->part < 0 && b->part < 0 &&
                          ((one_a && !b->delivered) || (one_b && !a->delivered));
    if (const int16_t rc = build_input(w, a, unsorted); rc != 0) return rc;
    if (const int16_t rc = build_input(w, b, unsorted); rc != 0) {
        drop_fresh_inputs(a, b);
        return rc;
    }
    *single_row_join = unsorted && (a->side.single_row || b->side.single_row);
    if (unsorted && !*single_row_join) {
        // the key condition gave no single-row read after all: a merge join
        int16_t rc = build_sort_rel(a->order, &a->side.node);
        if (rc == 0) rc = build_sort_rel(b->order, &b->side.node);
        if (rc != 0) {
            drop_fresh_inputs(a, b);
            return rc;
        }
    }
    for (EqualInput* in : {a, b})
        if (*single_row_join && in->side.single_row) in->side.node->result_flags |= kResultAtMostOneRow;
    return 0;
}

// build_base_join_base: relations a and b (fresh or parked) joined on the pair's
// equalities (consumed) into *result; the other conditions that became ready are the
// caller's.
int16_t build_base_join_base(JoinWork* w, int a, int b, JoinPair* pair, EqualInput* ia, EqualInput* ib,
                             RelationNode** result) {
    JoinArray* array = w->array;
    ia->relation = a;
    ib->relation = b;
    ia->part = find_derived_rel(*w, a);
    ib->part = find_derived_rel(*w, b);
    for (auto it = pair->equal.rbegin(); it != pair->equal.rend(); ++it) {
        const auto* op = as<OperatorNode>(*it);
        ia->order.push_back(as<ColumnNode>(op->operands[0])->column);
        ib->order.push_back(as<ColumnNode>(op->operands[1])->column);
    }
    ia->entry = prep_map(*array, a, ia->part >= 0);
    ib->entry = prep_map(*array, b, ib->part >= 0);
    bool a_first = false, single_row_join = false;
    if (const int16_t rc = index_join_index(w, *pair, ia, ib, &a_first, &single_row_join); rc != 0) return rc;
    if (!single_row_join)
        for (EqualInput* in : {ia, ib})
            if (in->part < 0 && unique_join_columns(in->facts, in->order))
                mark_side(in->side.node, kAccessUniqueJoinColumns);
    if ((pair->preserved & kPreservedLower) != 0) mark_side(ia->side.node, kAccessOuterSide);
    if ((pair->preserved & kPreservedHigher) != 0) mark_side(ib->side.node, kAccessOuterSide);
    ExpressionNode* equal = append_rest_expr(&pair->equal);
    // an outer join's residual is its own; what else became ready goes above it
    ExpressionNode* residual = nullptr;
    if (equal != nullptr && pair->preserved != 0 && !pair->theta.empty()) {
        residual = append_rest_expr(&pair->theta);
        if (residual == nullptr) {
            free_expression(equal);
            equal = nullptr;
        }
    }
    JoinNode* join = nullptr;
    if (equal == nullptr) {
        // no memory
    } else if (single_row_join) {
        // the data server tests a single-row join's other condition only
        const bool one_first = cmp_rel_complexity(ia->side, ib->side) > 0;
        join = new_join_rel(one_first ? ia->side.node : ib->side.node, one_first ? ib->side.node : ia->side.node,
                            nullptr, equal);
    } else {
        join = new_join_rel(a_first ? ia->side.node : ib->side.node, a_first ? ib->side.node : ia->side.node, equal,
                            residual);
    }
    if (join == nullptr) {
        free_expression(equal);
        free_expression(residual);
        drop_fresh_inputs(ia, ib);
        return kOptNoMemory;
    }
    *result = &join->header;
    return 0;
}

// build_rest_apply: relations inside one parked result already: their equalities
// (consumed) restrict it.
int16_t build_rest_apply(JoinWork* w, int part, Chain* equalities) {
    ExpressionNode* condition = append_rest_expr(equalities);
    if (condition == nullptr) return kOptNoMemory;
    return build_restriction(condition, &w->parts[static_cast<size_t>(part)].node);
}

// build_equal_join: relations a < b joined on their equality chain, parked with the
// conditions that became ready as a restriction.
int16_t build_equal_join(JoinWork* w, int a, int b) {
    JoinArray* array = w->array;
    JoinPair& pair = join_pair(array, a, b);
    // an outer join needs its keys, and its two sides apart until it is made
    if (pair.equal.empty()) return pair.preserved != 0 ? kOptNotImplemented : 0;
    const int pa = find_derived_rel(*w, a);
    const int pb = find_derived_rel(*w, b);
    if (pa >= 0 && pa == pb) return pair.preserved != 0 ? kOptNotImplemented : build_rest_apply(w, pa, &pair.equal);
    EqualInput ia, ib;
    RelationNode* joined = nullptr;
    if (const int16_t rc = build_base_join_base(w, a, b, &pair, &ia, &ib, &joined); rc != 0) return rc;
    Part& part = w->parts[static_cast<size_t>(park_join(w, pa, pb, a, b, joined))];
    int16_t rc = 0;
    ExpressionNode* ready = ready_conditions(array, part.members, &rc);
    if (rc != 0) return rc;
    return build_restriction(ready, &part.node);
}

// build_theta_join: relation r joins the result with the other conditions that become
// ready: a fresh base table is built, a parked result taken; the higher-ranked of the
// two is the first input, the new one on equal rank. A relation already in the result
// adds nothing; the first one becomes the result (its conditions wait for the next
// join or the final restriction).
int16_t build_theta_join(JoinWork* w, int r) {
    if (w->joined.test(static_cast<size_t>(r))) return 0;
    const int part = find_derived_rel(*w, r);
    JoinSide side{};
    if (part < 0) {
        TableFacts facts;
        const AccessChoice choice = choose_access(w->array, r, {}, *w->used, &facts);
        if (const int16_t rc = build_sub_join(w->array, r, choice, false, {}, facts, *w->used, &side); rc != 0)
            return rc;
        w->joined.set(static_cast<size_t>(r));
    } else {
        Part& p = w->parts[static_cast<size_t>(part)];
        side = part_side(p.node);
        p.node = nullptr;
        w->joined |= p.members;
    }
    if (w->result == nullptr) {
        w->result = side.node;
        w->current = side;
        return 0;
    }
    int16_t rc = 0;
    ExpressionNode* other = ready_conditions(w->array, w->joined, &rc);
    RelationNode* joined = nullptr;
    if (rc == 0) rc = join_sides(side, w->current, true, nullptr, other, &joined);
    if (rc != 0) {
        free_relation(side.node);
        free_expression(other);
        return rc;
    }
    w->result = joined;
    w->current = part_side(joined);
    return 0;
}

}  // namespace

int cmp_rel_complexity(const JoinSide& l, const JoinSide& r) {
    if (int d = int{r.base} - int{l.base}; d != 0) return d;
    if (int d = int{l.single_row} - int{r.single_row}; d != 0) return d;
    if (int d = int{l.restricted} - int{r.restricted}; d != 0) return d;
    return int{r.index_order} - int{l.index_order};
}

namespace {

// The candidate's key columns after no equality or skipped column cover as many items as
// the order list has.
bool order_prefix_covers(const IndexCandidate& c, const std::vector<ColumnReference>& order) {
    return !order.empty() && order.size() <= static_cast<size_t>(client::kKeyColumnsMax) &&
           c.order_prefix >= order.size() && c.skipped == 0 && c.equal_prefix == 0;
}

}  // namespace

bool modify_prefered_order(const IndexCandidate& c, const std::vector<ColumnReference>& order,
                           std::vector<int>* permutation) {
    permutation->clear();
    if (!order_prefix_covers(c, order)) return false;
    std::vector<bool> taken(order.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        int at = -1;
        for (size_t j = 0; j < order.size() && at < 0; ++j)
            if (!taken[j] && order[j].column == c.index.columns[k]) at = static_cast<int>(j);
        if (at < 0) {
            permutation->clear();
            return false;
        }
        taken[static_cast<size_t>(at)] = true;
        permutation->push_back(at);
    }
    return true;
}

void inherite_order(std::vector<ColumnReference>* order, const std::vector<int>& permutation) {
    if (permutation.size() != order->size()) return;
    std::vector<ColumnReference> out;
    out.reserve(order->size());
    for (int at : permutation) out.push_back((*order)[static_cast<size_t>(at)]);
    *order = std::move(out);
}

bool check_index(const IndexCandidate& c, const std::vector<ColumnReference>& order) {
    if (!order_prefix_covers(c, order)) return false;
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k].column != c.index.columns[k]) return false;
    return true;
}

int16_t build_join(JoinArray* array, const std::vector<ColumnSet>& used, RelationNode** result) {
    *result = nullptr;
    JoinWork w{array, &used, {}, nullptr, {}, {}};
    const auto n = static_cast<int>(array->relations.size());
    auto fail = [&w](int16_t rc) {
        for (Part& p : w.parts)
            if (p.node != nullptr) free_relation(p.node);
        if (w.result != nullptr) free_relation(w.result);
        return rc;
    };
    if (n > 1)
        if (const int16_t rc = distribute_restrict(array); rc != 0) return fail(rc);
    for (int c = 0; c < n; ++c)
        for (int i = c + 1; i < n; ++i)
            if (const int16_t rc = build_equal_join(&w, c, i); rc != 0) return fail(rc);
    for (int r = 0; r < n; ++r)
        if (const int16_t rc = build_theta_join(&w, r); rc != 0) return fail(rc);
    if (w.result == nullptr) return fail(kOptInvalidJoin);
    int16_t rc = 0;
    ExpressionNode* ready = ready_conditions(array, w.joined, &rc);
    if (rc == 0) rc = build_restriction(ready, &w.result);
    // what references no relation, or one no relation delivers, goes over the whole
    if (rc == 0 && !array->complex.empty()) {
        ExpressionNode* rest = append_rest_expr(&array->complex);
        rc = rest == nullptr ? kOptNoMemory : build_restriction(rest, &w.result);
    }
    if (rc != 0) return fail(rc);
    *result = w.result;
    return 0;
}

namespace {

// ---- The FROM parts of the statement ------------------------------------------------------

void used_relation(void* context, RelationNode* node);
void used_expression(void* context, ExpressionNode* node) {
    auto* used = static_cast<std::vector<ColumnSet>*>(context);
    if (node->kind == kExprColumn) {
        const ColumnReference c = as<ColumnNode>(node)->column;
        if (c.relation >= 0 && static_cast<size_t>(c.relation) < used->size())
            set_column_bit(&(*used)[static_cast<size_t>(c.relation)], c.column);
    }
    visit_expression_children(node, {context, used_relation, used_expression});
}
void used_relation(void* context, RelationNode* node) {
    auto* used = static_cast<std::vector<ColumnSet>*>(context);
    auto mark = [used](ColumnReference c) {
        if (c.relation >= 0 && static_cast<size_t>(c.relation) < used->size())
            set_column_bit(&(*used)[static_cast<size_t>(c.relation)], c.column);
    };
    if (node->kind == kRelSort) {
        const auto* sort = as<SortNode>(node);
        for (uint16_t i = 0; i < sort->count; ++i) mark(sort->items[i].column);
    } else if (node->kind == kRelGroup) {
        const auto* group = as<GroupNode>(node);
        for (uint16_t i = 0; i < group->count; ++i) mark(group->columns[i]);
    } else if (node->kind == kRelProject || node->kind == kRelProjectRef) {
        // an item without expression passes its own column on
        const auto* project = as<ProjectNode>(node);
        for (uint16_t i = 0; i < project->count; ++i) mark(project->specs[i].column);
    } else if (node->kind == kRelApply || node->kind == kRelApplyGid) {
        const auto* apply = as<ApplyNode>(node);
        for (uint16_t i = 0; i < apply->count; ++i) mark(apply->items[i].result);
    } else if (node->kind == kRelMinus || node->kind == kRelUnion || node->kind == kRelIntersect) {
        const auto* set = as<SetOperationNode>(node);
        for (uint16_t i = 0; i < set->count; ++i) mark(set->columns[i]);
    }
    visit_relation_children(node, {context, used_relation, used_expression});
}

// The relation indexes inside a subtree: its base and index relations and its derived
// relations.
void inner_relations(const RelationNode* node, RelationSet* set) {
    if (node == nullptr) return;
    auto include = [set](int r) {
        if (r >= 0 && r < 256) set->bits[r >> 3] |= static_cast<uint8_t>(1u << (r & 7));
    };
    switch (node->kind) {
        case kRelBase: include(as<BaseNode>(node)->object); return;
        case kRelIndex: include(as<IndexNode>(node)->object); return;
        case kRelProject:
        case kRelProjectRef:
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
        case kRelApply:
        case kRelApplyGid: include(node->relation); break;
        default: break;
    }
    visit_relation_children(const_cast<RelationNode*>(node),
                            {set, [](void* s, RelationNode* child) { inner_relations(child, static_cast<RelationSet*>(s)); },
                             nullptr});
}

int lowest(const RelationSet& set) {
    for (int r = 0; r < 256; ++r)
        if ((set.bits[r >> 3] & (1u << (r & 7))) != 0) return r;
    return 256;
}

bool from_part_node(const RelationNode* node) {
    return node->kind == kRelRestrict || node->kind == kRelJoin;
}

void collect_leaves(RelationNode* node, std::vector<RelationNode*>* leaves) {
    if (node->kind == kRelRestrict) {
        collect_leaves(as<RestrictNode>(node)->child, leaves);
    } else if (node->kind == kRelJoin) {
        collect_leaves(as<JoinNode>(node)->left, leaves);
        collect_leaves(as<JoinNode>(node)->right, leaves);
    } else {
        leaves->push_back(node);
    }
}

// Takes the restricts and joins of a FROM part apart: their conditions are kept, the
// nodes freed.
void take_apart(RelationNode* node, std::vector<ExpressionNode*>* conditions) {
    if (node->kind == kRelRestrict) {
        auto* r = as<RestrictNode>(node);
        if (r->condition != nullptr) conditions->push_back(r->condition);
        RelationNode* child = r->child;
        r->condition = nullptr;
        r->child = nullptr;
        free_node(r);
        take_apart(child, conditions);
    } else if (node->kind == kRelJoin) {
        auto* j = as<JoinNode>(node);
        for (ExpressionNode* e : {j->equal, j->other})
            if (e != nullptr) conditions->push_back(e);
        RelationNode* left = j->left;
        RelationNode* right = j->right;
        j->left = j->right = nullptr;
        j->equal = j->other = nullptr;
        free_node(j);
        take_apart(left, conditions);
        take_apart(right, conditions);
    }
}

int16_t place_joins(RelationNode** slot, const std::vector<ColumnSet>& used);

int16_t place_in_children(RelationNode* node, const std::vector<ColumnSet>& used) {
    switch (node->kind) {
        case kRelProject:
        case kRelProjectRef: return place_joins(&as<ProjectNode>(node)->child, used);
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            auto* set = as<SetOperationNode>(node);
            if (const int16_t rc = place_joins(&set->left, used); rc != 0) return rc;
            return place_joins(&set->right, used);
        }
        case kRelGroup: return place_joins(&as<GroupNode>(node)->child, used);
        case kRelApply:
        case kRelApplyGid: return place_joins(&as<ApplyNode>(node)->child, used);
        case kRelSort: return place_joins(&as<SortNode>(node)->child, used);
        case kRelQuery: return place_joins(&as<QueryNode>(node)->query.root, used);
        default: return 0;
    }
}

int16_t rebuild_from_part(RelationNode** slot, const std::vector<ColumnSet>& used) {
    std::vector<RelationNode*> leaves;
    collect_leaves(*slot, &leaves);
    // A derived table or view is taken whole, its own FROM parts rebuilt first. A FROM
    // part with another subtree (the unnesting's groupings and applies) keeps its plan.
    for (RelationNode* leaf : leaves)
        if (leaf == nullptr || (leaf->kind != kRelBase && leaf->kind != kRelProject)) return 0;
    for (RelationNode* leaf : leaves)
        if (leaf->kind != kRelBase)
            if (const int16_t rc = place_in_children(leaf, used); rc != 0) return rc;
    if (leaves.size() > 256) return 0;
    JoinArray array;
    for (RelationNode* leaf : leaves) {
        JoinRelation r{};
        r.node = leaf;
        r.base = leaf->kind == kRelBase;
        inner_relations(leaf, &r.relations);
        r.relation = r.base ? as<BaseNode>(leaf)->object : static_cast<int16_t>(lowest(r.relations));
        array.relations.push_back(r);
    }
    if (array.relations.size() > 1)
        std::stable_sort(array.relations.begin(), array.relations.end(),
                         [](const JoinRelation& a, const JoinRelation& b) { return a.relation < b.relation; });
    const size_t n = array.relations.size();
    array.pairs.resize(n * (n - 1) / 2);
    std::vector<ExpressionNode*> conditions;
    take_apart(*slot, &conditions);
    *slot = nullptr;
    set_outer_pairs(&array, conditions);
    int16_t rc = 0;
    for (ExpressionNode* condition : conditions)
        if (const int16_t filed = opt_join_expr(&array, condition); rc == 0) rc = filed;
    RelationNode* result = nullptr;
    if (rc == 0) rc = build_join(&array, used, &result);
    for (JoinRelation& r : array.relations)
        if (r.node != nullptr) free_relation(r.node);
    const int left = free_join_array(&array);
    if (rc == 0 && left != 0) rc = kOptBadStructure;
    if (rc != 0) {
        if (result != nullptr) free_relation(result);
        return rc;
    }
    *slot = result;
    return 0;
}

// A bare table read only through words() of its registered words column: its word
// index read whole, every (word, record) entry a row.
int16_t words_index_read(RelationNode** slot) {
    auto* base = as<BaseNode>(*slot);
    TableFacts facts;
    if (base->access != 0 || base->rowid_column != 0 || !table_facts(base->object, &facts)) return 0;
    for (const client::TableIndexInfo& index : facts.indexes) {
        if (!words_index(base->object, index)) continue;
        IndexNode* node = new_index_rel(base->object, facts.database, index.word, nullptr, 0, 0, 0);
        if (node == nullptr) return kOptNoMemory;
        node->header.relation = base->header.relation;
        node->header.result_flags = base->header.result_flags;
        free_relation(*slot);
        *slot = &node->header;
        return 0;
    }
    return 0;
}

int16_t place_joins(RelationNode** slot, const std::vector<ColumnSet>& used) {
    if (*slot == nullptr) return 0;
    if (from_part_node(*slot)) return rebuild_from_part(slot, used);
    if ((*slot)->kind == kRelBase) return words_index_read(slot);
    return place_in_children(*slot, used);
}

}  // namespace

int16_t build_rest_join(RelationNode** root) {
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (opt_stack_top != opt_query_stack || outermost.query == nullptr || root != &outermost.query->root) return 0;
    std::vector<ColumnSet> used(outermost.query->table_count, ColumnSet{});
    if (*root != nullptr) used_relation(&used, *root);
    return place_joins(root, used);
}

}  // namespace qx
