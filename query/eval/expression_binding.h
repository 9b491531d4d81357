// Binding an expression tree before its first row: column variables get pointers
// into the row buffers of the Selection that evaluates them, operators and
// conversions their result areas, value lists and literal BETWEEN bounds the order
// of the tested column's collating sequence.
//
// 1. Binding never lets evaluation read outside a row: a column that its Selection
//    does not hold, or whose TypeWord is longer than the column it is bound to, is
//    refused with kColumnLinkError (-12848); nothing is read from the row here.
// 2. Which row a column lies in (the QueryObject of a stored-row Selection, or a
//    child's ResultDescription: a join's left, then right) is the Selection's
//    business: binding asks it through a BindingSource.
// 3. Result areas longer than kInlineResultBytes come from proc_alloc and live as
//    long as the process arena.
// 4. A tree nested deeper than kMaxExpressionDepth is refused with kCallStackOverflow;
//    evaluation applies the same limit.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Where a column lies in the rows of the Selection being bound.
struct ColumnPlace {
    uint8_t* row = nullptr;  // the row buffer
    uint32_t row_length = 0;
    uint32_t value_offset = 0;
    uint32_t indicator_offset = 0;
    TypeWord type = 0;  // the column's type in that row
    // A table column of a stored row: its domain's collating sequence, if any.
    bool table_column = false;
    int32_t database = 0xFFFF;  // database handle of the dictionary
    uint32_t sequence_word = 0; // the domain's sequence word
};

// What binding asks of the Selection being bound; the Selection code fills it.
struct BindingSource {
    void* relation = nullptr;  // the Selection (`current_relation`)
    // The place of a column in the Selection's rows; kColumnLinkError when none holds it.
    ResultCode (*locate_column)(void* relation, ColumnReference column,
                                ColumnPlace* out) = nullptr;
    // The record-id word of the current stored row; null when the Selection reads no
    // stored rows (its pseudo-columns are then looked up like any other column).
    uint8_t* (*record_id)(void* relation) = nullptr;
};

// Binds a tree by kind: columns, operators, conversions and row values; literals and
// value lists need nothing; other kinds kServerNotImplemented.
ResultCode prep_expression(ExpressionNode* node, const BindingSource& source);
ResultCode prep_column_bind_var(ColumnNode* node, const BindingSource& source);
ResultCode prep_operator_expression(OperatorNode* node, const BindingSource& source);
ResultCode prep_convert_expression(ConversionNode* node, const BindingSource& source);
ResultCode prep_composite_expression(CompositeNode* node, const BindingSource& source);

// The low 12 bits of the object word of a collating sequence.
inline constexpr uint32_t kSequenceObject = 0x80;

// The collating sequence a dictionary object names; database handle 0xFFFF gives
// kServerNotImplemented.
ResultCode get_sequence(const void** out, int32_t database, uint32_t sequence_word);

// The place of column `column` (from 1) of a stored row whose columns have these
// types, laid out by the row-layout rule (values/row_layout.h).
ResultCode place_stored_column(uint8_t* row, const TypeWord* types, int32_t count,
                               int16_t column, ColumnPlace* out);

// The duplicate count of a stored row (pseudo-column 255) and the indicator of every
// record id.
extern uint8_t dod_cnt[4];
extern const uint8_t blkid_mark;

}  // namespace qx
