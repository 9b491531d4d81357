/*
 * Builds the way one base relation of a join is read: by scan, by index plus record fetch, or from
 * the index alone. table_facts collects the columns, keys and indexes; choose_access feeds them to
 * the index choice and reports whether the chosen index can give the join order and by which
 * rearrangement of its items. That arrangement has to be settled before build_sub_join runs,
 * because that step takes the relation's node and key restrictions out of the join array. It then
 * stacks restrictions, computed columns and, where the index gives no order, a sort.
 * Statement-wide facts come from opt_global and the outermost query frame.
 */
#include "client/optimiser/joins/access_paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/state/scratch_vector.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/translation/tree_free.h"
#include "common/base/statement_codes.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/key_matching.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// An order on derived columns (computed join operands).
bool derived_order(const std::vector<ColumnReference>& order) {
    // Derived columns carry a negative relation number. One of them is enough to disqualify the
    // whole list, since no index or key of a table can contain it.
    return std::any_of(order.begin(), order.end(), [](ColumnReference c) { return c.relation < 0; });
}

// The table is not read when the chosen index holds every column the query uses of it
// (covering: never for entry 0 of a buffered result), the server is newer than 4004,
// the query uses no string built-in and the entry has no words column.
bool index_only(const JoinRelation& r, const IndexCandidate& c) {
    // The built-in flag belongs to the outermost frame, not to one relation, so a single string
    // built-in rules out index-only reading for each relation tested here.
    if (c.covering == 0 || opt_older_server() || (opt_query_stack[0].flags & kFrameStringBuiltin) != 0) return false;
    // A relation number outside the entry list gives null, and the answer is then false: the table
    // is read, which costs more but needs nothing from the entry.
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
    // Lists and other shapes with more or fewer than two operands fail here, as does a negated
    // comparison. The left operand is not looked at, because a key condition holds only
    // comparisons on key columns.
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
        // The first two bytes hold the actual length, and the text follows. The count is capped by
        // the room the type declares: with a type length of 12 and a count of 40, only 10 bytes
        // are examined.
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
    // Trailing blanks and zeros are gone by now; an embedded zero still ends the text. For the
    // bytes a, b, 0, c the length drops from 4 to 2 and the loop stops.
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0) length = i;
    // a word of letters, digits after its first letter (the numbers' own rules apart)
    if (length < 2 || length > 64 || std::isalpha(text[0]) == 0) return false;
    // A blank or hyphen inside the text fails here, so "cat dog" is not taken for one word. Bytes
    // from 0x80 up are refused before isalnum sees them, which keeps the locale from deciding
    // about them.
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= 0x80 || std::isalnum(text[i]) == 0) return false;
    return true;
}

// The candidate's key columns after no equality or skipped column cover as many items as
// the order list has.
bool order_prefix_covers(const IndexCandidate& c, const std::vector<ColumnReference>& order) {
    // The size limit also bounds the loops of modify_prefered_order and check_index, which read
    // index.columns[k] for each order item after this test.
    return !order.empty() && order.size() <= static_cast<size_t>(client::kKeyColumnsMax) &&
           c.order_prefix >= order.size() && c.skipped == 0 && c.equal_prefix == 0;
}

}  // namespace

TableFacts::TableFacts()
    : types(take_scratch<TypeWord>()),
      indexes(take_scratch<client::TableIndexInfo>()),
      keys(take_scratch<client::TableKeyInfo>()) {}

// Returning the lists in the destructor covers the early error exits too, such as those of
// build_sub_join while its local facts are alive.
TableFacts::~TableFacts() {
    give_scratch(&types);
    give_scratch(&indexes);
    give_scratch(&keys);
}

bool table_facts(int16_t relation, TableFacts* facts) {
    // The checks that can fail all come before the first write to *facts, so a false result leaves
    // the caller's lists as they were.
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
    // read once into room for as many as the index choice weighs, then kept sized exactly
    client::TableIndexInfo found[kIndexCandidates * 2];
    // There is room for 32 indexes, twice what the choice scores. A negative count becomes an
    // empty list, at which choose_access stops without an index.
    const int index_count = client::ret_table_indexes(head, found, kIndexCandidates * 2);
    facts->indexes.assign(found, found + std::max(index_count, 0));
    // The first call has no buffer and only yields the count to make room for; the second fills
    // the list, which is then cut to the number actually reported.
    facts->keys.resize(static_cast<size_t>(std::max(client::ret_table_keys(head, nullptr, 0), 0)));
    facts->keys.resize(static_cast<size_t>(
        client::ret_table_keys(head, facts->keys.data(), static_cast<int>(facts->keys.size()))));
    const int32_t columns = client::get_table_columns(database, table.object_word);
    // Zero means "type not read". The list still gets one slot per column, because its size serves
    // as the table's column count in choose_access and build_sub_join.
    facts->types.assign(static_cast<size_t>(std::max(columns, 0)), 0);
    // the index choice reads the types of key columns only
    for (const client::TableIndexInfo& index : facts->indexes) {
        if (index.usable == 0) continue;
        for (uint16_t k = 0; k < index.column_count && k < client::kKeyColumnsMax; ++k) {
            const int32_t c = index.columns[k];
            // Column numbers start at 1. With indexes on (3, 1) and (3, 5), column 3 is described
            // once, into slot 2, and skipped the second time because the slot is no longer zero.
            if (c < 1 || c > columns || facts->types[static_cast<size_t>(c - 1)] != 0) continue;
            const uint8_t* column = client::get_column_description(database, table.object_word, c);
            if (column != nullptr) facts->types[static_cast<size_t>(c - 1)] = client::ret_simple_column_type(column);
        }
    }
    return true;
}

bool unique_join_columns(const TableFacts& facts, const std::vector<ColumnReference>& order) {
    if (facts.keys.empty() || order.empty() || derived_order(order)) return false;
    std::vector<TableKey> keys;
    for (const client::TableKeyInfo& k : facts.keys) keys.push_back(TableKey{k.kind, k.column_count, k.columns});
    std::vector<TableIndexKeys> indexes;
    for (const client::TableIndexInfo& i : facts.indexes)
        if (i.usable != 0) indexes.push_back(TableIndexKeys{static_cast<uint8_t>(i.unique == 1 ? 1 : 0), i.column_count, i.columns});
    // The view points into the two local vectors, so both must be completely filled before it is
    // made: a later push_back could move their storage.
    const TableKeys view{static_cast<uint16_t>(facts.types.size()), static_cast<uint16_t>(keys.size()), keys.data(),
                         static_cast<uint16_t>(indexes.size()), indexes.data()};
    uint32_t set[kColumnSetWords] = {};
    // Only the set of columns counts: neither their sequence nor a repeated column changes the
    // result. Relation numbers are not compared, so the list must belong to the table the facts
    // describe.
    for (const ColumnReference& c : order) set_column_bit(set, c.column);
    return match_unique_key(view, set, 1) != 0;
}

AccessChoice choose_access(JoinArray* array, int i, const std::vector<ColumnReference>& order,
                           const std::vector<ColumnSet>& used, TableFacts* facts) {
    AccessChoice choice;
    const JoinRelation& r = array->relations[static_cast<size_t>(i)];
    // A relation that is not a base table leaves *facts unread, and build_sub_join allows for that
    // when it needs the column count. The returned choice then says no index and no order.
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
    // With no order passed, an index can still be chosen for its restrictions; delivers stays
    // false.
    in.order = computed ? nullptr : order.data();
    in.order_count = computed ? 0 : static_cast<uint16_t>(order.size());
    // Join columns may match the key columns in any sequence, since modify_prefered_order can
    // rearrange the list afterwards.
    in.ordered = false;
    // Statements other than SELECT pass no column set, which the index choice takes as "no index
    // covers".
    in.used = !dml && static_cast<size_t>(r.relation) < used.size() ? &used[static_cast<size_t>(r.relation)] : nullptr;
    in.no_covering = (opt_query_stack[0].flags & kFrameBuffered) != 0 && r.relation == 0;
    if (restrict_index(in, &choice.best) == 0) return choice;
    choice.has_index = true;
    if (!computed) choice.delivers = modify_prefered_order(choice.best, order, &choice.permutation);
    return choice;
}

int16_t build_sort_rel(const std::vector<ColumnReference>& order, RelationNode** relation) {
    (*relation)->join_keys = static_cast<uint8_t>(order.size());
    SortNode* sort = new_sort_rel(*relation, static_cast<uint16_t>(order.size()));
    if (sort == nullptr) return kOptNoMemory;
    for (ColumnReference c : order)
        if (append_order(sort, c) != 0) {
            // The child still belongs to the caller through *relation, which has not been changed
            // yet. It is detached first so that freeing the half-built sort does not free it as
            // well.
            sort->child = nullptr;
            free_node(sort);
            return kOptNoMemory;
        }
    sort->header.join_keys = static_cast<uint8_t>(order.size());
    *relation = &sort->header;
    return 0;
}

JoinSide prep_map(const JoinArray& array, int i, bool parked) {
    JoinSide side{};
    side.always_false = array.always_false;
    if (parked) return side;
    const JoinRelation& r = array.relations[static_cast<size_t>(i)];
    side.base = r.base;
    // This must be read while the lists are complete: build_index_rel later moves the key
    // restrictions out of sargable, and a relation restricted only by them would look
    // unrestricted.
    side.restricted = !r.sargable.empty() || !r.other.empty();
    return side;
}

int16_t build_sub_join(JoinArray* array, int i, const AccessChoice& choice, bool delivered,
                       const std::vector<ColumnReference>& order, const TableFacts& facts,
                       const std::vector<ColumnSet>& used, JoinSide* side) {
    JoinRelation& r = array->relations[static_cast<size_t>(i)];
    RelationNode* node = r.node;
    // From here the local node owns the tree. Each error exit either puts it back into r.node or
    // frees it, never both, so an empty r.node after an error means the tree is gone.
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
            // The truth value is read before build_restriction receives the expression. No index
            // is used in this case: the constant restriction goes over the scan, and a requested
            // order needs a sort.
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
            // The index takes the table's place in the tree, so it must copy the relation number
            // and result flags before the table node is freed.
            index->header.relation = node->relation;
            index->header.result_flags = node->result_flags;
            free_relation(node);
            node = &index->header;
            side->single_row = index->mode != 0;
            ordered = delivered && !order.empty();
        } else if (index != nullptr && index_only(r, choice.best)) {
            // No table is left to fetch from, so the index need not deliver the record id.
            index->rowid_column = 0;
            free_relation(node);
            side->single_row = index->mode != 0;
            ordered = delivered && !order.empty();
            if (ordered) index->header.access_flags |= kAccessIndexOrder;
            node = &index->header;
        } else if (index != nullptr) {
            // The cast relies on choose_access setting has_index for base tables only. The table
            // switches to access by record id and becomes the second input of a join without a
            // condition, driven by the index.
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
    // If no index relation could be built, the restrictions were put back into sargable and are
    // applied here over the scan.
    if (const int16_t rc = build_restrict_rel(array, i, &node); rc != 0) {
        free_relation(node);
        return rc;
    }
    if (!r.computed.empty()) {
        TableFacts own;
        const TableFacts* columns = &facts;
        // The types are empty when choose_access never described the table; the projection needs
        // the column count, so the facts are read now into a local copy.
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
    // The sort goes above the projection because its items may be derived columns, which exist
    // only from there up.
    if (!order.empty() && !ordered) {
        if (const int16_t rc = build_sort_rel(order, &node); rc != 0) {
            free_relation(node);
            return rc;
        }
    }
    node->join_keys = static_cast<uint8_t>(order.size());
    if (ordered) node->access_flags |= kAccessIndexOrder;
    side->index_order = ordered;
    // The node is handed over only on success; after an error side->node is still empty.
    side->node = node;
    return 0;
}

// Finds for each key column the order item it serves. With key columns (5, 2) and order [2, 5],
// column 5 is item 1 and column 2 is item 0, giving the permutation [1, 0]. An item is used once,
// so a repeated column needs a repeated match; any miss clears the permutation.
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

// The permutation [1, 0] turns [2, 5] into [5, 2]. Applying the same one to both sides of a join
// keeps their items paired. A size mismatch, as with a permutation cleared by a failed match,
// leaves the list unchanged.
void inherite_order(std::vector<ColumnReference>* order, const std::vector<int>& permutation) {
    if (permutation.size() != order->size()) return;
    std::vector<ColumnReference> out;
    out.reserve(order->size());
    for (int at : permutation) out.push_back((*order)[static_cast<size_t>(at)]);
    *order = std::move(out);
}

// Stricter than modify_prefered_order: items must already stand in key column sequence. For key
// columns (5, 2), [5, 2] passes and [2, 5] fails.
bool check_index(const IndexCandidate& c, const std::vector<ColumnReference>& order) {
    if (!order_prefix_covers(c, order)) return false;
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k].column != c.index.columns[k]) return false;
    return true;
}

}  // namespace qx
