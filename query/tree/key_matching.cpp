/*
 * Decides from column bit sets whether a relation can yield more than one row. set_expr_cmap
 * gathers the columns a condition fixes to literals, match_unique_key looks for a unique key
 * within that set, and is_single_row_rel combines both for a restricted base table, or reads flags
 * already stored on the inputs of a join. The answers lean to caution: whatever cannot be proved
 * gives 0. match_all_columns stands apart and condenses a table's used-column set into two flags.
 */
#include "query/tree/key_matching.h"

#include "query/tree/tree_predicates.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

constexpr uint32_t kBooleanAnd = 2;

size_t words_for(uint32_t bits) {
    return (size_t{bits} + 31) / 32;
}

// A negated AND must not pass: NOT (a = 1 AND b = 2) fixes neither column, so its operands cannot
// be searched for equalities.
bool is_and(OperatorWord word) {
    return op_class(word) == kClassBoolean && op_code(word) == kBooleanAnd &&
           op_operands(word) == 2 && !op_negated(word);
}

// The set of the given columns.
void column_set(uint16_t count, const uint16_t* columns, uint32_t* set) {
    for (size_t w = 0; w < kColumnSetWords; ++w) set[w] = 0;
    for (uint16_t i = 0; i < count; ++i) set_column_bit(set, columns[i]);
}

// Compares as sets, so an index on columns (3, 1) matches a key on (1, 3). The count test comes
// first and rejects an index with extra columns cheaply.
bool same_columns(const TableIndexKeys& index, const TableKey& key) {
    if (index.column_count != key.column_count) return false;
    uint32_t index_set[kColumnSetWords];
    uint32_t key_set[kColumnSetWords];
    column_set(index.column_count, index.columns, index_set);
    column_set(key.column_count, key.columns, key_set);
    for (size_t w = 0; w < kColumnSetWords; ++w)
        if (index_set[w] != key_set[w]) return false;
    return true;
}

// A unique index on exactly the key's columns.
bool check_unique_index(const TableKeys& table, const TableKey& key) {
    for (uint16_t i = 0; i < table.index_count; ++i)
        if (table.indexes[i].unique != 0 && same_columns(table.indexes[i], key)) return true;
    return false;
}

}  // namespace

void set_column_bit(uint32_t* set, int32_t column) {
    if (column < 1 || column > static_cast<int32_t>(kMaxSetColumns)) return;
    // Column 33 becomes bit 32, which is bit 0 of word 1.
    const uint32_t bit = static_cast<uint32_t>(column - 1);
    set[bit / 32] |= 1u << (bit % 32);
}

bool test_column_bit(const uint32_t* set, int32_t column) {
    if (column < 1 || column > static_cast<int32_t>(kMaxSetColumns)) return false;
    const uint32_t bit = static_cast<uint32_t>(column - 1);
    return (set[bit / 32] >> (bit % 32) & 1u) != 0;
}

int a_contains_b(const uint32_t* a, const uint32_t* b, uint32_t bits) {
    bool empty = true;
    for (size_t w = 0; w < words_for(bits); ++w) {
        if ((b[w] & ~a[w]) != 0) return 0;
        if (b[w] != 0) empty = false;
    }
    // An empty b is refused although it lies within any set; otherwise a key described without
    // columns would make every relation look unique.
    return empty ? 0 : 1;
}

// The set may hold more than the key: {1, 2, 5} covers a key on (1, 2), while {1} does not. A key
// that fails a test does not end the search, since a later one may still match.
int match_unique_key(const TableKeys& table, const uint32_t* set, int need_index) {
    for (uint16_t k = 0; k < table.key_count; ++k) {
        const TableKey& key = table.keys[k];
        if (key.kind != kKeyPrimary && key.kind != kKeyCandidate) continue;
        uint32_t key_set[kColumnSetWords];
        column_set(key.column_count, key.columns, key_set);
        if (!a_contains_b(set, key_set, kMaxSetColumns)) continue;
        if (need_index != 0 && !check_unique_index(table, key)) continue;
        return 1;
    }
    return 0;
}

int is_index_unique(uint16_t count, const uint16_t* columns, const TableKeys& table) {
    uint32_t set[kColumnSetWords];
    column_set(count, columns, set);
    // Passes need_index as 0, so the key counts even when no unique index backs it.
    return match_unique_key(table, set, 0);
}

void match_all_columns(TableColumnMap* entry) {
    entry->result_flags &= static_cast<uint8_t>(~kResultAllColumnsUsed);
    entry->access_flags &= static_cast<uint8_t>(~kAccessNoColumnUsed);
    const uint32_t count = entry->column_count < kMaxSetColumns ? entry->column_count
                                                                 : kMaxSetColumns;
    bool all = true;
    bool none = true;
    for (size_t w = 0; w < words_for(count); ++w) {
        const uint32_t bits = count - static_cast<uint32_t>(w * 32);
        // With 40 columns the first word has 40 bits left and gets a full mask, the second has 8
        // and gets 0xFF. The test for 32 or more also avoids shifting by the full word width,
        // which C++ leaves undefined.
        const uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
        if ((entry->used[w] & mask) != mask) all = false;
        if (entry->used[w] != 0) none = false;
    }
    // A table with no columns skips the loop with both booleans true and so gets
    // kResultAllColumnsUsed.
    if (all)
        entry->result_flags |= kResultAllColumnsUsed;
    else if (none)
        entry->access_flags |= kAccessNoColumnUsed;
}

// Walks the AND tree with an explicit stack instead of recursion. For c1 = 5 AND (c2 = 7 AND c3 >
// 1) it adds columns 1 and 2; the comparison c3 > 1 is passed over. An existing bit stays set and
// does not count as added, so a second call with the same condition returns 0.
int set_expr_cmap(const ExpressionNode* condition, int16_t relation, uint32_t* set) {
    int added = 0;
    WorkStack<const ExpressionNode*> stack;
    if (condition != nullptr && !stack.push(condition)) return 0;
    while (!stack.empty()) {
        const ExpressionNode* node = stack.pop();
        if (node->kind != kExprOperator) continue;
        const auto* op = as<OperatorNode>(node);
        if (operand_count(op) != 2) continue;
        const ExpressionNode* left = op->operands[0];
        const ExpressionNode* right = op->operands[1];
        if (left == nullptr || right == nullptr) continue;
        if (is_and(op->word)) {
            // A stack that cannot grow loses columns, which only makes fewer claims.
            stack.push(right);
            stack.push(left);
        } else if (is_comp_equal(op->word) && left->kind == kExprColumn &&
                   right->kind == kExprLiteral) {
            const ColumnReference c = as<ColumnNode>(left)->column;
            if (c.relation != relation || test_column_bit(set, c.column)) continue;
            set_column_bit(set, c.column);
            // set_column_bit ignores numbers outside 1 to 256, so the bit is tested again before
            // the column is reported as added.
            if (test_column_bit(set, c.column)) added = 1;
        }
    }
    return added;
}

int is_single_row_rel(const TableKeysSource& dictionary, const QueryTableEntry* tables,
                      uint16_t table_count, const RelationNode* node) {
    while (node != nullptr) {
        switch (node->kind) {
            case kRelJoin: {
                const auto* join = as<JoinNode>(node);
                if (join->left == nullptr || join->right == nullptr) return 0;
                // The inputs are not examined here: their flags must have been set before this
                // call. If the left side has at most one row and the right side's join columns are
                // unique, that row meets at most one partner; the mirrored case works alike.
                const bool left_one = (join->left->result_flags & kResultAtMostOneRow) != 0;
                const bool right_one = (join->right->result_flags & kResultAtMostOneRow) != 0;
                const bool left_unique = (join->left->access_flags & kAccessUniqueJoinColumns) != 0;
                const bool right_unique =
                    (join->right->access_flags & kAccessUniqueJoinColumns) != 0;
                return (left_one && right_unique) || (right_one && left_unique) ? 1 : 0;
            }
            case kRelApply:
                return 1;
            case kRelRestrict: {
                const auto* restrict = as<RestrictNode>(node);
                if (restrict->child == nullptr || restrict->child->kind != kRelBase) return 0;
                const int16_t object = as<BaseNode>(restrict->child)->object;
                if (object < 0 || object >= table_count || dictionary.describe == nullptr)
                    return 0;
                TableKeys keys{};
                if (!dictionary.describe(dictionary.context, tables[object], &keys)) return 0;
                uint32_t set[kColumnSetWords] = {};
                // The return value is not needed: when no equality is found the set stays empty,
                // and match_unique_key then returns 0.
                set_expr_cmap(restrict->condition, object, set);
                return match_unique_key(keys, set, 1);
            }
            case kRelProject:
            case kRelProjectRef:
                // Descends instead of returning, since these nodes add no rows to what their child
                // yields. A null child ends the loop with 0.
                node = as<ProjectNode>(node)->child;
                break;
            case kRelSort:
                node = as<SortNode>(node)->child;
                break;
            case kRelQuery:
                node = as<QueryNode>(node)->query.root;
                break;
            default:
                return 0;
        }
    }
    return 0;
}

}  // namespace qx
