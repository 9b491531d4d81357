// Binding of expression trees against the Selection that evaluates them.
#include "query/eval/expression_binding.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/base/calc_error.h"
#include "query/eval/eval_internal.h"
#include "query/eval/expression_eval.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "values/row_layout.h"
#include "values/value_comparison.h"

namespace qx {

// Prepares an expression tree for evaluation by storing pointers and result areas in its nodes.
// prep_expression dispatches on the node kind, and the operator, conversion and composite cases
// call it again for their children. Column nodes ask the BindingSource for their place and receive
// value, indicator and collating sequence. Only when the operands of an operator are bound can its
// value list or BETWEEN bounds be sorted, because the sorting uses the sequence found in the bound
// column.
uint8_t dod_cnt[4] = {1, 0, 0, 0};
const uint8_t blkid_mark = 0;

namespace {

constexpr int16_t kDuplicateCountColumn = 255;
constexpr uint32_t kRecordIdBytes = 4;
// Compared as whole words, so an operator word with any other bit set keeps its bounds in the
// order given.
constexpr OperatorWord kBetweenWords[] = {0x38130000, 0x70130000};

ResultCode bind_pseudo_column(ColumnNode* node, uint8_t* record_id) {
    // Evaluation reads as many bytes as the node's type says, and the area behind a pseudo-column
    // has only four.
    if (type_length(node->header.type) > kRecordIdBytes) return kColumnLinkError;
    // The node points at the live record-id word, so it follows the current row without being
    // bound again.
    node->value = node->column.column == kDuplicateCountColumn ? dod_cnt : record_id;
    node->indicator = &blkid_mark;
    node->sequence = nullptr;
    return 0;
}

// The sequence of a bound column: its domain's, else the default one for UNICODE.
ResultCode bind_sequence(ColumnNode* node, const ColumnPlace& place) {
    // Only the low 12 bits tell the object kind: 0x5080 & 0xFFF is 0x080 and qualifies. Such a
    // sequence is taken whatever the column's type is.
    if (place.table_column && (place.sequence_word & 0xFFF) == kSequenceObject)
        return get_sequence(&node->sequence, place.database, place.sequence_word);
    node->sequence = nullptr;
    if (type_code(node->header.type) != kTypeUnicode) return 0;
    node->sequence = default_sequence();
    // A UNICODE column without any sequence fails to bind instead of being left with a null one.
    return node->sequence != nullptr ? ResultCode{0} : kCollationLoadFailed;
}

// Sorts the list under the sequence, dropping duplicates (a merge sort: it stays
// inside the list whatever the comparisons answer).
ResultCode resort_array(ValueListNode* list, const void* sequence) {
    const TypeWord type = list->header.type;
    const size_t width = type_length(type);
    const uint32_t n = list->count;
    // Only indexes are sorted; the values stay in place until the result is complete.
    std::vector<uint32_t> order(n), scratch(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    const auto less_or_equal = [&](uint32_t a, uint32_t b) {
        return comp_test(type, list->values + a * width, type, list->values + b * width,
                         sequence) <= 0;
    };
    // Merges runs of 1, 2, 4 and so on; a list of 5 takes three passes. Both run ends are cut to
    // n, so an odd tail is simply copied. On a tie the left entry goes first, which keeps equal
    // values in their original order.
    for (uint32_t run = 1; run < n; run *= 2) {
        for (uint32_t lo = 0; lo < n; lo += 2 * run) {
            const uint32_t mid = std::min(lo + run, n), hi = std::min(lo + 2 * run, n);
            uint32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) scratch[k++] = less_or_equal(order[i], order[j]) ? order[i++] : order[j++];
            while (i < mid) scratch[k++] = order[i++];
            while (j < hi) scratch[k++] = order[j++];
        }
        std::swap(order, scratch);
    }
    std::vector<uint8_t> sorted;
    sorted.reserve(n * width);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* v = list->values + order[i] * width;
        // Equal values are neighbours after the sort, so comparing with the last kept one is
        // enough: B, A, B sorts to A, B, B and leaves A, B with a count of 2.
        if (kept > 0 && comp_test(type, sorted.data() + (kept - 1) * width, type, v, sequence) == 0)
            continue;
        sorted.insert(sorted.end(), v, v + width);
        ++kept;
    }
    // comp_test reports failure through calc_error, not its result. Testing it before the copy
    // leaves the list and its count untouched on error.
    if (calc_error < 0) return calc_error;
    if (!sorted.empty()) std::memcpy(list->values, sorted.data(), sorted.size());
    list->count = kept;
    list->ordered = 1;
    return 0;
}

// Needs the tested operand bound already, since find_sequence reads the sequence stored in its
// column nodes. Without a sequence the list stays as it came; with one, a list that is not of a
// character type is refused.
ResultCode order_in_list(OperatorNode* node) {
    const void* sequence = find_sequence(node->operands[0]);
    if (sequence == nullptr) return 0;
    auto* list = as<ValueListNode>(node->operands[1]);
    const uint32_t code = type_code(list->header.type);
    if (code != kTypeUnicode && code != kTypeChar && code != kTypeVarchar)
        return kCollationLoadFailed;
    return resort_array(list, sequence);
}

void order_between_bounds(OperatorNode* node) {
    ExpressionNode* tested = node->operands[0];
    auto* low = node->operands[1];
    auto* high = node->operands[2];
    if (tested->kind != kExprColumn || as<ColumnNode>(tested)->sequence == nullptr) return;
    if (low->kind != kExprLiteral || high->kind != kExprLiteral) return;
    // Set for any two literal bounds under a sequence, even if one is NULL and the swap below is
    // skipped.
    node->flags |= kBetweenOrdered;
    const auto* a = as<LiteralNode>(low);
    const auto* b = as<LiteralNode>(high);
    if (a->null_flag != 0 || b->null_flag != 0) return;
    // Swaps the operand pointers, not the literals' contents: bounds 'z' and 'a' become 'a' and
    // 'z' when the sequence puts a first.
    if (comp_test(low->type, a->value, high->type, b->value, as<ColumnNode>(tested)->sequence) > 0)
        std::swap(node->operands[1], node->operands[2]);
}

// The result area of an operator or conversion: inline when it fits.
ResultCode result_area(TypeWord type, uint8_t* inline_area, uint8_t** out) {
    const uint32_t length = type_length(type);
    *out = length <= kInlineResultBytes ? inline_area : static_cast<uint8_t*>(proc_alloc(length));
    return *out != nullptr ? ResultCode{0} : kServerNoMemory;
}

}  // namespace

ResultCode get_sequence(const void** out, int32_t database, uint32_t sequence_word) {
    *out = nullptr;
    // 0xFFFF is also the initial value of ColumnPlace::database, so a place whose database was not
    // filled in ends here.
    if (database == 0xFFFF) return kServerNotImplemented;
    return load_sequence(database, sequence_word, out);
}

ResultCode place_stored_column(uint8_t* row, const TypeWord* types, int32_t count,
                               int16_t column, ColumnPlace* out) {
    if (column < 1 || column > count) return kColumnLinkError;
    RowPlacement placement;
    // Goes on past the wanted column because row_length needs the placement of all of them.
    // Database and sequence word are not set here; they are left to the caller.
    for (int32_t i = 0; i < count; ++i) {
        uint64_t value = 0, indicator = 0;
        place_column(&placement, types[i], &value, &indicator);
        if (i + 1 == column) {
            out->value_offset = static_cast<uint32_t>(value);
            out->indicator_offset = static_cast<uint32_t>(indicator);
            out->type = types[i];
        }
    }
    const uint64_t length = row_length(placement);
    if (length > UINT32_MAX) return kColumnLinkError;
    out->row = row;
    out->row_length = static_cast<uint32_t>(length);
    out->table_column = true;
    return 0;
}

ResultCode prep_column_bind_var(ColumnNode* node, const BindingSource& source) {
    // Cleared first, so that after a failed binding the evaluator finds null pointers and answers
    // kColumnLinkError.
    node->value = nullptr;
    node->indicator = nullptr;
    if (node->column.relation < 0 && source.record_id != nullptr) {
        if (uint8_t* record_id = source.record_id(source.relation))
            return bind_pseudo_column(node, record_id);
    }
    if (source.locate_column == nullptr) return kColumnLinkError;
    ColumnPlace place;
    const ResultCode found = source.locate_column(source.relation, node->column, &place);
    if (found != 0) return found;
    const uint64_t length = type_length(place.type);
    // `length` is 64-bit, so the sum cannot wrap. In a row of 12 bytes a 4-byte value at offset 8
    // just fits, while a 5-byte one reaches 13 and is refused.
    if (place.row == nullptr || type_length(node->header.type) > length ||
        place.value_offset + length > place.row_length ||
        place.indicator_offset >= place.row_length)
        return kColumnLinkError;
    // Done before the pointers are set, so a missing sequence leaves the column unbound.
    const ResultCode sequence = bind_sequence(node, place);
    if (sequence != 0) return sequence;
    node->value = place.row + place.value_offset;
    node->indicator = place.row + place.indicator_offset;
    return 0;
}

ResultCode prep_operator_expression(OperatorNode* node, const BindingSource& source) {
    ResultCode code = result_area(node->header.type, node->inline_result, &node->result);
    const uint32_t count = op_operands(node->word);
    // The operand count comes from the operator word, the room from the node itself; a word
    // claiming more operands than the node holds would make the loop read past the array.
    if (code == 0 && count > node->room) code = kCalcNotImplemented;
    for (uint32_t i = 0; code == 0 && i < count; ++i)
        code = node->operands[i] != nullptr ? prep_expression(node->operands[i], source)
                                            : kCalcNotImplemented;
    if (code != 0) return code;
    // From here on the operands are bound, which both ordering steps rely on.
    if (op_class(node->word) == kClassQuantified && count == 2 &&
        node->operands[1]->kind == kExprValueList)
        return order_in_list(node);
    for (OperatorWord word : kBetweenWords)
        if (node->word == word) order_between_bounds(node);
    return 0;
}

ResultCode prep_convert_expression(ConversionNode* node, const BindingSource& source) {
    const ResultCode code = result_area(node->header.type, node->inline_result, &node->result);
    if (code != 0) return code;
    return node->operand != nullptr ? prep_expression(node->operand, source) : kCalcNotImplemented;
}

ResultCode prep_composite_expression(CompositeNode* node, const BindingSource& source) {
    // A composite gets no result area: it has no single value, and the predicates read its
    // elements.
    for (uint16_t i = 0; i < node->count; ++i) {
        const ResultCode code = prep_expression(node->elements[i], source);
        if (code != 0) return code;
    }
    return 0;
}

ResultCode prep_expression(ExpressionNode* node, const BindingSource& source) {
    // Counts this call until it returns, on every path. The outermost call makes the depth 1, so
    // 1000 levels pass and the 1001st is refused.
    const ExpressionNesting nesting;
    if (nesting.too_deep()) return kCallStackOverflow;
    switch (node->kind) {
        case kExprColumn:
            return prep_column_bind_var(as<ColumnNode>(node), source);
        case kExprLiteral:
        case kExprValueList:
            return 0;
        case kExprOperator:
            return prep_operator_expression(as<OperatorNode>(node), source);
        case kExprConversion:
            return prep_convert_expression(as<ConversionNode>(node), source);
        case kExprComposite:
            return prep_composite_expression(as<CompositeNode>(node), source);
        default:
            return kServerNotImplemented;
    }
}

}  // namespace qx
