// One relation's access path for the join trees: the table facts the index choice reads,
// the index chosen and the order it gives, and the path built from them (a scan, or an
// index relation joined to the table by record id, or the index alone), with the
// relation's restrictions, computed join columns and a sort on its order list above it.
#pragma once

#include <cstdint>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/index_choice/index_choice.h"
#include "client/optimiser/joins/join_array.h"
#include "client/optimiser/joins/join_trees.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// The index chosen for a relation and the order it delivers.
struct AccessChoice {
    bool has_index = false;
    IndexCandidate best{};
    bool delivers = false;
    std::vector<int> permutation;  // key column k stands for order item permutation[k]
};

// What the index choice and the key tests read of one table; its lists' storage comes
// from the scratch pool and goes back to it.
struct TableFacts {
    TableFacts();
    ~TableFacts();
    TableFacts(const TableFacts&) = delete;
    TableFacts& operator=(const TableFacts&) = delete;

    std::vector<TypeWord> types;
    std::vector<client::TableIndexInfo> indexes;
    std::vector<client::TableKeyInfo> keys;  // primary and candidate keys
    uint32_t database = 0;
};

// The facts of table entry `relation` of the outermost query; false when it cannot be
// described.
bool table_facts(int16_t relation, TableFacts* facts);
// The join columns (this relation's side of the equalities) cover a primary or
// candidate key backed by a unique index: one row per join key.
bool unique_join_columns(const TableFacts& facts, const std::vector<ColumnReference>& order);
// The index restrict_index chooses for base relation i, asked for `order`, and whether
// it gives that whole order (modify_prefered_order).
AccessChoice choose_access(JoinArray* array, int i, const std::vector<ColumnReference>& order,
                           const std::vector<ColumnSet>& used, TableFacts* facts);
// build_sort_rel: a sort over *relation, one ascending item per order column. The data
// server gives a sort its child's description, so the child carries the key count too.
int16_t build_sort_rel(const std::vector<ColumnReference>& order, RelationNode** relation);
// prep_map: the rank flags of relation i's entry before its input is built: the
// array's false flag; a fresh relation is a base table when it is one, and restricted
// when restrictions are filed for it; a parked result carries no other. Single-row and index order come from the
// access path once it is chosen.
JoinSide prep_map(const JoinArray& array, int i, bool parked);
// build_sub_join: the access path of relation i, ordered on `order` (already in its
// final order); `delivered` tells whether the chosen index gives that order. The
// relation's node is taken from the array; *side describes the path. 0 or a code.
int16_t build_sub_join(JoinArray* array, int i, const AccessChoice& choice, bool delivered,
                       const std::vector<ColumnReference>& order, const TableFacts& facts,
                       const std::vector<ColumnSet>& used, JoinSide* side);

}  // namespace qx
