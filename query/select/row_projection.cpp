/*
 * Builds output rows by two routes. calc_projection computes them from the Selection's row buffer,
 * by evaluating expressions or by copying stored columns by number, and writes them through
 * put_value. move_row copies columns whose offsets and move functions were bound beforehand. The
 * row operators at the end pull a child's row into the row buffer with fetch_selection, then
 * project_row takes the first route and restrict_row the second. The row buffer must therefore be
 * loaded before calc_projection is called, and the destination must be as long as the
 * description's columns reach.
 */
#include "query/select/row_projection.h"

#include <algorithm>
#include <cstring>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "query/eval/expression_eval.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/selection_run.h"
#include "query/tree/tree_nodes.h"
#include "values/truth_value.h"

namespace qx {

namespace {

// A null node counts as no projection, so callers pass logical_node unchecked. calc_projection and
// projection_read_length both decide by this test, which keeps the bytes read and the length
// announced for them in step.
bool is_projection(const RelationNode* node) {
    return node != nullptr && (node->kind == kRelProject || node->kind == kRelProjectRef);
}

// n bytes of a value: the widths of the numeric columns without a library call, which
// costs more than the bytes of a row's few columns.
inline void copy_value(uint8_t* out, const uint8_t* value, uint32_t n) {
    // memcpy with a constant size also works on unaligned offsets, where a load through a wider
    // integer pointer would not be allowed.
    switch (n) {
        case 1:
            *out = *value;
            return;
        case 2:
            std::memcpy(out, value, 2);
            return;
        case 4:
            std::memcpy(out, value, 4);
            return;
        case 8:
            std::memcpy(out, value, 8);
            return;
        default:
            std::memcpy(out, value, n);
    }
}

// The value, its indicator, into the output column (rule 2).
void put_value(const ResultColumn& c, uint8_t indicator, const uint8_t* value,
               uint32_t value_length, uint8_t* destination) {
    // The width written comes from the output column's type, so the row layout holds whatever
    // length the value has.
    const uint32_t length = type_length(c.type);
    destination[c.indicator_offset] = indicator;
    uint8_t* out = destination + c.value_offset;
    if (indicator != 0 || value == nullptr) {
        std::memset(out, indicator, length);
        return;
    }
    // No conversion happens here. A 4-byte value for an 8-byte column gives 4 copied bytes and 4
    // zeros; an 8-byte value for a 4-byte column gives its first 4 bytes.
    const uint32_t n = std::min(length, value_length);
    copy_value(out, value, n);
    if (n < length) std::memset(out + n, 0, length - n);
}

// Stops at the first column that fails; the columns before it are already in the destination, so
// the row counts only when 0 comes back.
ResultCode project_expressions(const ResultDescription* d, uint8_t* destination) {
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (c.expression == nullptr) return kColumnLinkError;
        uint8_t indicator = 0;
        const uint8_t* value = evaluate_expr_node(c.expression, &indicator);
        // A null pointer means the evaluation failed, while SQL NULL arrives as a non-zero
        // indicator with a pointer. calc_error gives the reason when it is set.
        if (value == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
        put_value(c, indicator, value, type_length(c.expression->type), destination);
    }
    return 0;
}

// A virtual scan keeps its position in a counter reached by pointer, and reads as 0 while there is
// none; other kinds carry it in record_id.
int32_t current_record_id(const Selection* s) {
    if (s->kind == kSelVirtualScan) {
        const VirtualTableScan* scan = s->virtual_scan;
        return scan != nullptr && scan->row_counter != nullptr ? *scan->row_counter : 0;
    }
    return static_cast<int32_t>(s->record_id);
}

ResultCode project_stored(const Selection* s, uint8_t* destination) {
    const ResultDescription* d = s->description;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        // A negative relation marks a column that is not stored. The duplicate count is 1, because
        // a stored row stands for itself once; other such columns receive the record number.
        if (c.relation < 0) {
            const int32_t v = c.column == kDuplicateCountColumn ? 1 : current_record_id(s);
            put_value(c, 0, reinterpret_cast<const uint8_t*>(&v), sizeof v, destination);
            continue;
        }
        // Column numbers start at 1, so column 3 is stored_columns[2]. Number 0 or one past the
        // count would index outside the array.
        if (c.column < 1 || c.column > s->stored_column_count) return kColumnLinkError;
        const StoredColumn& stored = s->stored_columns[c.column - 1];
        // The indicator is read from the row itself, so a column in the padding of a short stored
        // row has indicator 1 and comes out NULL.
        const uint8_t indicator = s->row_buffer[stored.indicator_offset];
        put_value(c, indicator, s->row_buffer + stored.value_offset, type_length(stored.type),
                  destination);
    }
    return 0;
}

}  // namespace

ResultCode calc_projection(Selection* selection, uint8_t* destination) {
    const ResultDescription* d = selection->description;
    if (d == nullptr) return kColumnLinkError;
    // The node is tested before the kind: a scan that executes a projection evaluates expressions
    // and does not go through the stored columns.
    if (is_projection(selection->logical_node)) return project_expressions(d, destination);
    switch (selection->kind) {
        case kSelRecordAccess:
        case kSelSequentialScan:
        case kSelRestrictSeqScan:
        case kSelVirtualScan:
            return project_stored(selection, destination);
        default:
            return kServerNotImplemented;
    }
}

// Must cover what project_stored reads, since fetch_compin_part_flatout expands the row just this
// far. A column added to one loop has to be considered in the other.
uint32_t projection_read_length(const Selection* selection) {
    const uint32_t whole = static_cast<uint32_t>(selection->row_length);
    const ResultDescription* d = selection->description;
    if (d == nullptr || is_projection(selection->logical_node)) return whole;
    uint32_t end = 0;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (c.relation < 0) continue;
        // The bad number is not reported here; project_stored refuses it when the row is built.
        if (c.column < 1 || c.column > selection->stored_column_count) return whole;
        const StoredColumn& stored = selection->stored_columns[c.column - 1];
        // The indicator takes one byte, hence the + 1. With an indicator at 9 and a 4-byte value
        // at 12, the end is max(0, 10, 16) = 16.
        end = std::max({end, stored.indicator_offset + 1, stored.value_offset + type_length(stored.type)});
    }
    return std::min(end, whole);
}

void move_VARCHAR(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    const uint32_t length = type_length(column->type);
    uint16_t prefix = 0;
    std::memcpy(&prefix, source + column->source_value_offset, 2);
    uint8_t* out = destination + column->value_offset;
    if (uint32_t{prefix} + 2 > length) {  // a prefix that does not fit: empty text
        std::memset(out, 0, length);
        return;
    }
    // The 2-byte prefix travels with the text. In a column of length 12, prefix 5 copies 7 bytes
    // and clears 5; prefix 11 would need 13 bytes and is handled above.
    std::memcpy(out, source + column->source_value_offset, uint32_t{prefix} + 2);
    // The bytes past the text are 0, not what an earlier row left there.
    std::memset(out + prefix + 2, 0, length - prefix - 2);
}

void move_WORD_1(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    destination[column->value_offset] = source[column->source_value_offset];
}

void move_WORD_2(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    std::memcpy(destination + column->value_offset, source + column->source_value_offset, 2);
}

void move_WORD_4(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    std::memcpy(destination + column->value_offset, source + column->source_value_offset, 4);
}

// The length is the output column's, so the source column must be at least as long; the binding
// refuses a longer output column.
void move_BIN(const ResultColumn* column, const uint8_t* source, uint8_t* destination) {
    std::memcpy(destination + column->value_offset, source + column->source_value_offset,
                type_length(column->type));
}

// The prefixed types are tested first because they need the prefix check. Integer types of other
// lengths, 8 bytes for instance, fall through to move_BIN, which copies by type length.
MoveFunction choose_move_func(TypeWord type) {
    const uint32_t code = type_code(type);
    if (code == kTypeVarchar || code == kTypeVarbin) return move_VARCHAR;
    if (code == kTypeBoolean || code == kTypeWord || code == kTypeInt) {
        switch (type_length(type)) {
            case 1:
                return move_WORD_1;
            case 2:
                return move_WORD_2;
            case 4:
                return move_WORD_4;
            default:
                break;
        }
    }
    return move_BIN;
}

ResultCode move_row(const ResultColumn* columns, uint16_t count, const uint8_t* source,
                    uint8_t* destination) {
    for (uint16_t i = 0; i < count; ++i) {
        const ResultColumn& c = columns[i];
        const uint8_t indicator = source[c.source_indicator_offset];
        destination[c.indicator_offset] = indicator;
        // The move function is called without a null test, so set_result_column_offset must have
        // bound the columns first.
        if (indicator == 0)
            c.move(&c, source, destination);
        else  // rule 2
            std::memset(destination + c.value_offset, indicator, type_length(c.type));
    }
    return 0;
}

ResultCode project_row(Selection* selection, uint8_t* destination) {
    for (;;) {
        const ResultCode status = fetch_selection(selection->first, selection->row_buffer);
        if (status != 0) return status;
        const ResultCode code = calc_projection(selection, destination);
        if (code == 0) ++selection->rows;
        // kSkipRow from the projection drops the row and fetches the next. Any other code ends the
        // call, and just the delivered rows are counted.
        if (code != kSkipRow) return code;
    }
}

ResultCode restrict_row(Selection* selection, uint8_t* destination) {
    for (;;) {
        const ResultCode status = fetch_selection(selection->first, selection->row_buffer);
        if (status != 0) return status;
        uint8_t indicator = 0;
        const uint8_t* truth = evaluate_expr_node(selection->predicate, &indicator);
        if (truth == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
        // SQL's three-valued logic: false and unknown both reject the row. The destination is
        // untouched until a row passes.
        if (indicator != 0 || truth[0] != kTrue) continue;
        const ResultDescription* d = selection->description;
        const ResultCode code = move_row(d->columns, d->column_count, selection->row_buffer, destination);
        if (code == 0) ++selection->rows;
        if (code != kSkipRow) return code;
    }
}

}  // namespace qx
