// Index choice for one base table: every usable index is scored by how many of its
// leading key columns the table's sargable restrictions bind, by the order it delivers
// and by whether it covers the columns the query uses; the best one by a fixed ranking
// becomes an index relation whose key condition holds the restrictions on its key
// columns.
//
// 1. Only indexes on the table (dictionary kind 1) are scored, the first 16 of the
//    description order.
// 2. A key condition holds only comparisons of a key column with literals or value
//    lists (what the data server reads as index items), at most 50 of them; when the
//    optimised key condition is anything else, no index relation is built.
// 3. The equality prefix sent is recounted from the key condition that is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/state/opt_state.h"
#include "query/tree/tree_nodes.h"

namespace qx {

inline constexpr int kIndexCandidates = 16;
inline constexpr int kKeyItemsMax = 50;
inline constexpr double kPrefixThreshold = 0.3233333333333333;

struct IndexCandidate {
    client::TableIndexInfo index;
    uint8_t equal_or_like_prefix;
    uint8_t equal_prefix;
    uint8_t restricted_prefix;
    uint8_t order_prefix;
    uint8_t skipped;  // equality columns before the first order column
    uint32_t key_length;
    uint8_t covering;
    uint8_t fulltext;
    uint8_t unique;  // a unique index
};

// What the choice reads of one table: its columns, keys and indexes, its sargable
// restrictions, the requested order and the columns the query uses.
struct IndexChoiceInput {
    int16_t relation;  // table entry
    uint16_t column_count;
    const TypeWord* column_types;  // column c at c - 1
    const client::TableIndexInfo* indexes;
    int index_count;
    const std::vector<ExpressionNode*>* sargable;
    const ColumnReference* order;  // columns of this relation
    uint16_t order_count;
    bool ordered;               // the order list must be followed item by item
    const ColumnSet* used;      // null: unknown (no index covers)
    bool words_in_condition;    // words() of a column is restricted
    bool no_covering;           // the result is buffered from this table
};

// The column a sargable restriction restricts (words() looked through), or -1; *words
// tells whether it was a words() restriction.
int16_t restriction_column(const ExpressionNode* restriction, int16_t relation, bool* words = nullptr);
bool is_comp_equal(const ExpressionNode* restriction);
bool is_locatable_like(const ExpressionNode* restriction);
bool is_fulltext(const IndexCandidate& candidate);
// The word index on the relation's registered words column: it covers the table,
// whose words are its keys.
bool words_index(int16_t relation, const client::TableIndexInfo& index);
bool is_single_row(const IndexCandidate& candidate);
long double ind_weight(const IndexCandidate& candidate, int x);
// Positive when a is better than b, negative when worse, 0 when equal.
int cmp_mIndex(const IndexCandidate& a, const IndexCandidate& b);
int find_matching_indexes(const IndexChoiceInput& input, IndexCandidate* candidates);
int find_best_index(int count, const IndexCandidate* candidates);
// The number of candidates (0: no index qualifies); *best gets the chosen one.
int restrict_index(const IndexChoiceInput& input, IndexCandidate* best);

// Takes the restrictions of the candidate's key columns out of *sargable into a key
// condition and builds the index relation (record id delivered) on *out. *out stays
// null when the key condition folded to FALSE or MAYBE (*folded gets it then, and the
// caller applies it) or is no condition the index can read (the restrictions are put
// back). 0 or a code.
int16_t build_index_rel(const IndexCandidate& candidate, int16_t relation, uint32_t database,
                        std::vector<ExpressionNode*>* sargable, IndexNode** out, ExpressionNode** folded);

}  // namespace qx
