/*
 * Chooses an index for one relation and builds the node that reads it. restrict_index has every
 * index scored against the restrictions, the order list and the columns used, keeps those worth
 * considering and returns the best by pairwise comparison. build_index_rel takes a scored
 * candidate, moves the restrictions that fit its columns out of the sargable list, folds them into
 * one key condition and hands that to the index node. Both halves identify a restriction's column
 * through restriction_column, so that scoring and building agree. Scores are counted up from a
 * zeroed candidate, and the equality prefix is counted again at the end because folding can change
 * the conditions.
 */
#include "client/optimiser/index_choice/index_choice.h"

#include <bit>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/joins/join_array.h"
#include "client/optimiser/state/scratch_vector.h"
#include "client/translation/tree_free.h"
#include "query/process/result_description.h"
#include "query/tree/key_matching.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_predicates.h"

namespace qx {

namespace {

// Beyond this width a single column is handled like a full-text one, and a key normally no longer
// counts as covering.
constexpr uint32_t kLongKeyBytes = 243;
// split_and compares the whole word with this one, so an AND carrying any further bit, such as a
// negation, is not split.
constexpr OperatorWord kAndWord = make_operator(kClassBoolean, 2, 2);

bool in_set(const ColumnSet& set, int column) {
    return column_bit(set, column);
}

const ExpressionNode* first_operand(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return nullptr;
    const auto* op = as<OperatorNode>(node);
    if (op_operands(op->word) == 0) return nullptr;
    return op->operands[0];
}

bool literal_operand(const ExpressionNode* node) {
    return node != nullptr && (node->kind == kExprLiteral || node->kind == kExprValueList);
}

// Column numbers start at 1 while column_types starts at 0; a number outside the table contributes
// length 0.
uint32_t column_length(const IndexChoiceInput& in, uint16_t column) {
    return column >= 1 && column <= in.column_count ? type_length(in.column_types[column - 1]) : 0;
}

bool long_text_column(const IndexChoiceInput& in, uint16_t column) {
    if (column < 1 || column > in.column_count) return false;
    const TypeWord type = in.column_types[column - 1];
    return type_code(type) == kTypeLongchar || type_length(type) > kLongKeyBytes;
}

// The column sets of the sargable chain.
struct RestrictedSets {
    ColumnSet restricted{}, equal{}, like{}, words{};
};

RestrictedSets restricted_sets(const IndexChoiceInput& in) {
    RestrictedSets s;
    if (in.sargable == nullptr) return s;
    for (const ExpressionNode* r : *in.sargable) {
        bool words = false;
        const int16_t column = restriction_column(r, in.relation, &words);
        if (column < 0) continue;
        if (words) set_column_bit(&s.words, column);
        set_column_bit(&s.restricted, column);
        if (is_comp_equal(r)) set_column_bit(&s.equal, column);
        if (is_locatable_like(r)) set_column_bit(&s.like, column);
    }
    return s;
}

// Finds the column at any position of the order list not yet taken, or -1. Marking positions as
// taken lets a column that is listed twice match two different items.
int order_position(const IndexChoiceInput& in, uint16_t column, const bool* taken) {
    for (uint16_t i = 0; i < in.order_count; ++i)
        if (!taken[i] && in.order[i].relation == in.relation && in.order[i].column == column) return i;
    return -1;
}

void score_one_column(const IndexChoiceInput& in, const RestrictedSets& s, IndexCandidate* c) {
    const uint16_t column = c->index.columns[0];
    c->fulltext = c->index.unique == 2 || long_text_column(in, column) ? 1 : 0;
    c->key_length = column_length(in, column);
    // Such an index is of use only through words(). Without that restriction all prefixes stay 0,
    // and only the flag and the key length are set.
    if (c->fulltext && !in_set(s.words, column)) return;
    // An equality locates at least as well as a LIKE, so it counts for both prefixes.
    if (in_set(s.equal, column)) c->equal_prefix = c->equal_or_like_prefix = 1;
    if (in_set(s.like, column)) c->equal_or_like_prefix = 1;
    if (in_set(s.restricted, column) || in_set(s.equal, column) || in_set(s.like, column)) c->restricted_prefix = 1;
    bool taken[256] = {};
    if (in.order_count != 0 && order_position(in, column, taken) >= 0) c->order_prefix = 1;
}

// Each run flag drops at the first column that does not fit and never rises again, which makes the
// counters lengths of leading prefixes. For an index (a, b, c) with a = 1, b LIKE 'x*' and c > 3
// the equality prefix is 1, the equality or LIKE prefix 2 and the restricted prefix 3.
void score_columns(const IndexChoiceInput& in, const RestrictedSets& s, IndexCandidate* c) {
    bool equal_run = true, like_run = true, restricted_run = true, order_run = true;
    bool taken[256] = {};
    uint16_t next_item = 0;
    for (uint16_t k = 0; k < c->index.column_count; ++k) {
        const uint16_t column = c->index.columns[k];
        const bool equal = in_set(s.equal, column);
        equal_run = equal_run && equal;
        like_run = like_run && (equal || in_set(s.like, column));
        restricted_run = restricted_run && (equal || in_set(s.restricted, column) || in_set(s.like, column));
        if (equal_run) ++c->equal_prefix;
        if (like_run) ++c->equal_or_like_prefix;
        if (restricted_run) ++c->restricted_prefix;
        if (order_run && next_item < in.order_count) {
            int at = -1;
            // With a fixed order the key column must be exactly the next item; otherwise any item
            // not yet taken will do.
            if (in.ordered) {
                if (in.order[next_item].relation == in.relation && in.order[next_item].column == column) at = next_item;
            } else {
                at = order_position(in, column, taken);
            }
            if (at >= 0) {
                taken[at] = true;
                ++next_item;
                ++c->order_prefix;
            } else if (c->order_prefix == 0 && equal) {
                // A column bound by an equality has one value throughout, so it does not disturb
                // the order of the columns behind it. For an index (a, b), a = 1 and order by b, a
                // is skipped and b gives an order prefix of 1. This holds only ahead of the first
                // order column.
                ++c->skipped;
            } else {
                order_run = false;
            }
        }
        c->key_length += column_length(in, column);
    }
}

}  // namespace

bool words_index(int16_t relation, const client::TableIndexInfo& index) {
    const OptTableEntry* entry = opt_table_entry(relation);
    return entry != nullptr && (entry->flags & kEntryWordsColumn) != 0 && index.usable == 1 && index.unique == 2 &&
           index.column_count == 1 && index.columns[0] == entry->words_column;
}

namespace {

// True when each column the statement uses is in the key, so that the index alone can supply them.
// Full-text and overlong keys are ruled out except for the relation's words index, and with an
// older server so is a key containing a Varchar column.
bool covering(const IndexChoiceInput& in, const IndexCandidate& c) {
    if (in.used == nullptr || in.no_covering) return false;
    if ((c.index.unique == 2 || c.key_length > kLongKeyBytes) && !words_index(in.relation, c.index)) return false;
    uint32_t keys[kColumnSetWords] = {};
    uint32_t used[kColumnSetWords] = {};
    for (uint16_t k = 0; k < c.index.column_count; ++k) {
        const uint16_t column = c.index.columns[k];
        if (opt_older_server() && column >= 1 && column <= in.column_count &&
            type_code(in.column_types[column - 1]) == kTypeVarchar)
            return false;
        set_column_bit(keys, column);
    }
    // Carries the used columns over into the word array a_contains_b expects. bits & (bits - 1)
    // clears the lowest set bit: value 10 in byte 1 yields column 9, then column 11. Bit 0 is left
    // out, as columns start at 1.
    for (int byte = 0; byte < static_cast<int>(sizeof in.used->bits); ++byte)
        for (unsigned bits = in.used->bits[byte]; bits != 0; bits &= bits - 1)
            if (const int column = byte * 8 + std::countr_zero(bits); column >= 1) set_column_bit(used, column);
    return a_contains_b(keys, used, kMaxSetColumns) == 1;
}

}  // namespace

// Only the first operand is examined, so a column on the right-hand side gives -1. The words flag
// may be set even when the result is -1, because the relation is compared last; read it only
// together with a valid column.
int16_t restriction_column(const ExpressionNode* restriction, int16_t relation, bool* words) {
    if (words != nullptr) *words = false;
    const ExpressionNode* first = first_operand(restriction);
    if (first == nullptr) return -1;
    if (is_words_of(first, -1)) {
        if (words != nullptr) *words = true;
        first = as<OperatorNode>(first)->operands[0];
    }
    if (first->kind != kExprColumn) return -1;
    const ColumnReference c = as<ColumnNode>(first)->column;
    return c.relation == relation ? c.column : -1;
}

// The second operand must be a single literal; a value list does not qualify. The first operand is
// not checked here, so callers pair this with restriction_column.
bool is_comp_equal(const ExpressionNode* restriction) {
    if (restriction == nullptr || restriction->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(restriction)->word;
    return op_class(w) == kClassCompare && op_code(w) == kCompEqual && !op_negated(w) && op_operands(w) == 2 &&
           literal_operand(as<OperatorNode>(restriction)->operands[1]) &&
           as<OperatorNode>(restriction)->operands[1]->kind == kExprLiteral;
}

// A pattern can position in the index only if it begins with a fixed character: 'ab*' qualifies,
// '*ab' and '?b' do not. NULL patterns and negated, ANY or row-value forms are refused.
bool is_locatable_like(const ExpressionNode* restriction) {
    if (restriction == nullptr || restriction->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(restriction);
    const OperatorWord w = op->word;
    if (op_class(w) != kClassCompare || (op_code(w) != kCompLike && op_code(w) != kCompLikeOrNull) ||
        op_operands(w) != 2 || op_negated(w) || (w & (kAnyBit | kRowValueBit)) != 0)
        return false;
    const ExpressionNode* pattern = op->operands[1];
    if (pattern == nullptr || pattern->kind != kExprLiteral) return false;
    const auto* literal = as<LiteralNode>(pattern);
    if (literal->null_flag != 0) return false;
    const uint32_t code = type_code(pattern->type);
    const uint8_t* text = literal->value;
    uint32_t length = type_length(pattern->type);
    switch (code) {
        case kTypeVarchar:
            if (length < 3) return false;
            // The value starts with its actual length in two bytes, low byte first; 3, 0 means
            // three characters. That length replaces the one of the type, so an empty pattern is
            // refused below.
            length = static_cast<uint32_t>(text[0] | (text[1] << 8));
            text += 2;
            break;
        case kTypeChar:
        case kTypeCstring: break;
        // Each character takes two bytes, low byte first, so a wildcard is its code followed by 0.
        case kTypeUnicode: return length >= 2 && !((text[0] == '*' || text[0] == '?') && text[1] == 0);
        default: return false;
    }
    return length > 0 && text[0] != '*' && text[0] != '?';
}

bool is_fulltext(const IndexCandidate& candidate) {
    return candidate.fulltext != 0;
}

// Every key column of a unique index bound by an equality leaves at most one row.
bool is_single_row(const IndexCandidate& candidate) {
    return candidate.unique != 0 && candidate.equal_prefix == candidate.index.column_count;
}

// Weight of x matching leading columns out of k: x/k + 1 - 1/x, with 0 handled apart to avoid the
// division. For k = 3 this gives 0.33, 1.17 and 1.67 for x = 1, 2, 3. A fully matched unique index
// doubles it to 3.33, and covering doubles it once more to 6.67.
long double ind_weight(const IndexCandidate& candidate, int x) {
    if (x == 0) return 0;
    const long double k = candidate.index.column_count;
    const long double lx = x;
    long double weight = lx / k + 1.0L - 1.0L / lx;
    if (candidate.unique != 0 && x == candidate.index.column_count) weight *= 2;
    if (candidate.covering != 0) weight *= 2;
    return weight;
}

namespace {

// Step 3 and 4 of the ranking: a's weight rounded to double, b's kept extended.
int cmp_weight(const IndexCandidate& a, int xa, const IndexCandidate& b, int xb) {
    const double wa = static_cast<double>(ind_weight(a, xa));
    const long double wb = ind_weight(b, xb);
    if (wb > static_cast<long double>(wa)) return -1;
    if (wb < static_cast<long double>(wa)) return 1;
    return 0;
}

}  // namespace

// Positive when a is the better one. The criteria are tried in turn and a later one decides only
// when all earlier ones tie: full text, single row, the two weights, order, covering, then the
// shorter key and finally fewer columns.
int cmp_mIndex(const IndexCandidate& a, const IndexCandidate& b) {
    if (int d = a.fulltext - b.fulltext; d != 0) return d;
    if (int d = int{is_single_row(a)} - int{is_single_row(b)}; d != 0) return d;
    if (int d = cmp_weight(a, a.equal_or_like_prefix, b, b.equal_or_like_prefix); d != 0) return d;
    if (int d = cmp_weight(a, a.restricted_prefix, b, b.restricted_prefix); d != 0) return d;
    if (int d = a.order_prefix - b.order_prefix; d != 0) return d;
    if (int d = a.covering - b.covering; d != 0) return d;
    if (b.key_length != a.key_length) return b.key_length > a.key_length ? 1 : -1;
    return int{b.index.column_count} - int{a.index.column_count};
}

// The candidates array must have room for kIndexCandidates entries; the search stops when it is
// full, so indexes further back are then not considered.
int find_matching_indexes(const IndexChoiceInput& in, IndexCandidate* candidates) {
    const RestrictedSets sets = restricted_sets(in);
    int count = 0;
    for (int i = 0; i < in.index_count && count < kIndexCandidates; ++i) {
        const client::TableIndexInfo& index = in.indexes[i];
        if (index.usable == 0 || index.column_count == 0) continue;
        // Must start zeroed, since the scoring functions only set or increment what applies.
        IndexCandidate c{};
        c.index = index;
        c.unique = index.unique == 1 ? 1 : 0;
        if (index.column_count == 1) score_one_column(in, sets, &c);
        else score_columns(in, sets, &c);
        c.covering = covering(in, c) ? 1 : 0;
        // The prefixes are judged as a share of the key: 1 of 4 columns gives 0.25. An index that
        // helps with the order or covers the statement is kept whatever its share.
        const double k = index.column_count;
        if (static_cast<double>(c.restricted_prefix) / k >= kPrefixThreshold ||
            static_cast<double>(c.equal_or_like_prefix) / k >= kPrefixThreshold || c.order_prefix != 0 ||
            c.covering != 0)
            candidates[count++] = c;
    }
    return count;
}

// A tie keeps the earlier index. The best so far is always passed as a, because cmp_weight rounds
// only that side. For a count of 0 the result is 0 as well, so callers check the count first.
int find_best_index(int count, const IndexCandidate* candidates) {
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (cmp_mIndex(candidates[best], candidates[i]) < 0) best = i;
    return best;
}

int restrict_index(const IndexChoiceInput& input, IndexCandidate* best) {
    IndexCandidate candidates[kIndexCandidates];
    const int count = find_matching_indexes(input, candidates);
    // Without candidates *best stays untouched, and only the returned 0 tells the caller.
    if (count != 0) *best = candidates[find_best_index(count, candidates)];
    return count;
}

namespace {

// The index relation reading the whole index, its record id delivered.
int16_t whole_index(const IndexCandidate& candidate, int16_t relation, uint32_t database, IndexNode** out) {
    // No key condition and a prefix of 0: nothing narrows the read.
    IndexNode* node = new_index_rel(relation, database, candidate.index.word, nullptr, 0, 0, 0);
    if (node == nullptr) return kOptNoMemory;
    node->rowid_column = static_cast<uint16_t>(kRecordIdColumnBase + relation);
    *out = node;
    return 0;
}

bool key_column(const IndexCandidate& c, int16_t column) {
    for (uint16_t k = 0; k < c.index.column_count; ++k)
        if (c.index.columns[k] == column) return true;
    return false;
}

// A comparison the data server reads as an item of the index's key.
bool key_item(const ExpressionNode* node, const IndexCandidate& c, int16_t relation) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    const uint32_t cls = op_class(op->word);
    if (cls != kClassCompare && cls != kClassQuantified) return false;
    const int16_t column = restriction_column(node, relation);
    // The bare column is required here; a words() call still standing in front of it makes the
    // item unreadable for the key.
    if (column < 0 || !key_column(c, column) || op->operands[0]->kind != kExprColumn) return false;
    for (uint32_t i = 1; i < op_operands(op->word); ++i)
        if (!literal_operand(op->operands[i])) return false;
    return true;
}

// Takes an AND tree apart from left to right: (a AND b) AND c becomes a, b, c. The AND nodes are
// freed one by one with their operands cleared first, as the operands live on in the list.
void split_and(ExpressionNode* node, std::vector<ExpressionNode*>* out) {
    if (node != nullptr && node->kind == kExprOperator && as<OperatorNode>(node)->word == kAndWord) {
        auto* op = as<OperatorNode>(node);
        split_and(op->operands[0], out);
        split_and(op->operands[1], out);
        op->operands[0] = op->operands[1] = nullptr;
        free_node(op);
        return;
    }
    out->push_back(node);
}

// Leading key columns bound by an equality of the key condition.
uint8_t equal_prefix_of(const IndexCandidate& c, const std::vector<ExpressionNode*>& items, int16_t relation) {
    uint8_t n = 0;
    // Stops at the first unbound column: for an index (a, b, c) with a = 1 and c = 2 the result is
    // 1.
    for (uint16_t k = 0; k < c.index.column_count; ++k) {
        bool bound = false;
        for (const ExpressionNode* item : items)
            bound = bound || (is_comp_equal(item) && restriction_column(item, relation) == c.index.columns[k]);
        if (!bound) break;
        ++n;
    }
    return n;
}

}  // namespace

// On a return of 0 there are three outcomes: *out holds the index node, *folded holds a condition
// that can never be true and now belongs to the caller, or both are null and the conditions are
// back in *sargable. Restrictions that become part of the key leave *sargable for good.
int16_t build_index_rel(const IndexCandidate& candidate, int16_t relation, uint32_t database,
                        std::vector<ExpressionNode*>* sargable, IndexNode** out, ExpressionNode** folded) {
    *out = nullptr;
    *folded = nullptr;
    const bool one_column = candidate.index.column_count == 1;
    ScratchVector<ExpressionNode*> scratch_taken, scratch_kept;
    std::vector<ExpressionNode*>& taken = *scratch_taken;
    std::vector<ExpressionNode*>& kept = *scratch_kept;
    for (ExpressionNode* r : *sargable) {
        bool words = false;
        const int16_t column = restriction_column(r, relation, &words);
        // At most kKeyItemsMax restrictions go into the key; the others stay in the list. A
        // one-column index takes words() restrictions exactly when it is full-text, and an index
        // of several columns takes none.
        const bool take = static_cast<int>(taken.size()) < kKeyItemsMax && column >= 0 &&
                          (one_column ? column == candidate.index.columns[0] && words == is_fulltext(candidate)
                                      : key_column(candidate, column) && !words);
        (take ? taken : kept).push_back(r);
    }
    if (taken.empty()) return whole_index(candidate, relation, database, out);
    // words() is the word index's own reading of its column
    for (ExpressionNode* r : taken) {
        auto* op = as<OperatorNode>(r);
        if (is_words_of(op->operands[0], -1)) {
            auto* words = as<OperatorNode>(op->operands[0]);
            op->operands[0] = words->operands[0];
            // The column has moved up into the comparison, so it is detached before the words()
            // node is freed.
            words->operands[0] = nullptr;
            free_expression(&words->header);
        }
    }
    *sargable = kept;
    ExpressionNode* key = append_rest_expr(&taken);
    if (key == nullptr) return kOptNoMemory;
    *sargable = kept;
    // Optimised as a condition, which may merge or replace the taken restrictions. That is why the
    // result is tested for a constant and each item is checked again below.
    if (const int16_t rc = opt_expression(&key, 1); rc != 0) {
        free_expression(key);
        return rc;
    }
    int value = 0;
    if (is_true_false_expr(key, &value) && value == 1) {
        free_expression(key);  // TRUE: the whole index
        return whole_index(candidate, relation, database, out);
    }
    if (is_false_or_maybe(key)) {
        *folded = key;
        return 0;
    }
    ScratchVector<ExpressionNode*> scratch_items;
    std::vector<ExpressionNode*>& items = *scratch_items;
    split_and(key, &items);
    bool readable = true;
    for (const ExpressionNode* item : items) readable = readable && key_item(item, candidate, relation);
    // One unreadable item is enough to give up the key: all items return to the list as ordinary
    // restrictions and no index node is built.
    if (!readable) {
        for (ExpressionNode* item : items) sargable->push_back(item);
        return 0;
    }
    // Counted while the conditions are still separate items, before they are joined into one
    // expression again.
    const uint8_t prefix = equal_prefix_of(candidate, items, relation);
    key = append_rest_expr(&items);
    if (key == nullptr) return kOptNoMemory;
    // Whether a single row is read is decided with the recounted prefix, not the one from scoring.
    // If only one of two equalities reached the key, the prefix is 1 of 2 and the node is not
    // marked as single row.
    IndexCandidate sent = candidate;
    sent.equal_prefix = prefix;
    IndexNode* node = new_index_rel(relation, database, candidate.index.word, key, prefix,
                                    static_cast<uint8_t>(candidate.skipped), is_single_row(sent) ? 1 : 0);
    if (node == nullptr) {
        // The node was not created, so the key still belongs to this function.
        free_expression(key);
        return kOptNoMemory;
    }
    node->rowid_column = static_cast<uint16_t>(kRecordIdColumnBase + relation);
    *out = node;
    return 0;
}

}  // namespace qx
