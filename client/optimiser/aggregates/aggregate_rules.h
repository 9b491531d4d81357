// The rewriting of a query's upper part: pass-through projects removed, projections
// read from one index, aggregate items checked and prepared for the data server,
// COUNT(*) answered from the table, MIN and MAX from the first or last index entry,
// and a grouping without aggregates turned into a project.
//
// 1. Shortcuts never miss NULLs: COUNT from the table's row count only for COUNT(*)
//    or a column that cannot be NULL; MAX from the last index entry (alone, under a
//    key condition, or with MIN as code 7) only for a NOT NULL column, since NULL
//    keys sort last. Word indexes (kind 2) serve none of these.
// 2. The weighting byte and the weight column {-1, 255} are set on non-DISTINCT
//    items (server above 4004); the argument is not multiplied by the weight: the
//    data server already adds a weighted value as often as its duplicate count says.
// 3. The outermost query's all-rows flag is left as the translation set it, except
//    where a grouping without aggregates becomes a project on the root's own path:
//    its rows must then be distinct.
#pragma once

#include <cstdint>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Checks and prepares the items in order: 0, -12826 (two different DISTINCT
// arguments of COUNT, AVG or SUM), -12455 (DISTINCT beside a plain COUNT, AVG or SUM
// on a server up to 4004), -12825 (a composite argument outside COUNT), or the
// argument's code.
int16_t opt_column_func(uint16_t n, AggregateItem* items);

// Pass-through projects outside joins (the numbering walk): 0, -12844 (a broken
// structure) or -12593.
int16_t remove_pass_through_projects(RelationNode** root);
int16_t remove_project_on_project(RelationNode** node);
int16_t remove_project_on_binary(RelationNode** node);
int16_t remove_project_on_apply_per_gid(RelationNode** node);
// A project whose columns all pass their own column through.
bool is_pass_through_project(const ProjectNode* project);

// Columns that name base-table columns keep only their reference: 0.
int16_t remove_project_column_var(ProjectNode** project);
// A bare base relation under an all-pass-through project read from an index that
// delivers every projected column: 0 or -12593.
int16_t find_project_index(ProjectNode* project);
// Once the join trees have built the FROM parts: an apply of MIN or MAX of one column
// (or of both, code 7) whose input became an index relation reads its first or last
// entry where opt_apply_relation would have had it read so (the handler still saw the
// restriction the index relation came from). 0 or -12593.
int16_t opt_apply_index_shortcuts(RelationNode* root);
// MIN or MAX (or both, `function` 7) of the column read from the first index of the
// base relation led by it: the base relation replaced in its place, 0 or -12593.
int16_t find_apply_index(RelationNode** base, int16_t column, int16_t function);

// Words columns (words_columns.cpp). words(k) in the expression becomes k converted
// to the words type where k is its table entry's words column; the first words(k) of
// an entry registers k when the query reads the table only through words(k) and a
// word index on k alone may deliver it (the word index then covers the table): 1 when
// the expression holds words(), 0 when not, -1 without memory.
int register_words_func(ExpressionNode** expr);
// The mode-2 walk: words(k) of a registered words column in the project and apply
// columns of the subtree becomes the word its index delivers. 0 or -12593.
int16_t replace_words_column(RelationNode** relation);
// Some table entry has registered a words column.
bool words_column_registered();
// The table behind the relation has a word index on the column alone.
bool has_word_index(int16_t relation, int16_t column);

// Every index of a table head, in description order.
std::vector<client::TableIndexInfo> table_indexes(const uint8_t* head);
// Server up to 4004: the apply's child gets a project of the primary key columns of
// its table entries. 0 or -12593.
int16_t build_key_projection(RelationNode** relation);
// A comparison > or >= with two operands.
int is_comp_gr_or_gre(const ExpressionNode* expr);

}  // namespace qx
