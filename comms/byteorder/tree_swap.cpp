/*
 * Gives the walk its knowledge of record layouts: a routine finds the size of the record at an
 * offset, claims it, queues its child references and converts the remaining fields. Counts and
 * kinds that decide a size or a branch are read before they are swapped, since the reads expect
 * source order. References are queued in reverse of the order their pieces take in the image,
 * because the stack returns the last one first. The stored-tree entry points at the end queue a
 * root and run both passes.
 */
#include "comms/byteorder/tree_swap.h"

#include "comms/images/statement_layout.h"
#include "datadic/memory/tree_layout.h"
#include "query/tree/tree_nodes.h"
#include "values/operator_word.h"

namespace qx {

using namespace tree_wire;

namespace {

// The fields of a QueryHeader at `at` (embedded or a piece): its references queued.
void query_fields(SwapWalk& w, size_t at) {
    // Kept in a local because, once the converting pass has swapped the field, reading it again
    // would give the wrong count.
    const uint16_t n = w.read16(at + kQueryTableCount);
    // Tests the bounds without claiming: the routines here that lead to this point have moved
    // position_ past these bytes, so a second claim would be refused.
    if (!w.inside(at, kQueryHeaderSize + uint64_t{n} * kTableEntrySize)) return;
    w.reference(at + kQueryRoot, SwapPiece::kRelation, false);
    w.swap2(at + kQueryTableCount);
    w.swap2(at + kQuerySelectFlags);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t entry = at + kQueryTables + size_t{i} * kTableEntrySize;
        w.swap4(entry + kTableDatabase);
        w.word(entry + kTableObjectWord, DO_SWAP_OBJECT_ID);
    }
}

// A relation record of `fixed` bytes and n items of `item` bytes, the count at `count`.
bool claim_counted(SwapWalk& w, size_t at, size_t fixed, size_t count, size_t item,
                   uint16_t* n) {
    // The fixed part must be inside before its count can be read; the claim then covers it and the
    // items together.
    if (!w.inside(at, fixed)) return false;
    *n = w.read16(at + count);
    return w.claim(at, fixed + uint64_t{*n} * item);
}

}  // namespace

void SWAP_QUERY_HEADER(SwapWalk& w, size_t at) {
    if (!w.inside(at, kQueryHeaderSize)) return;
    const uint16_t n = w.read16(at + kQueryTableCount);
    if (!w.claim(at, kQueryHeaderSize + uint64_t{n} * kTableEntrySize)) return;
    query_fields(w, at);
}

void SWAP_EMBEDDED_QUERY(SwapWalk& w, size_t at) {
    query_fields(w, at);
}

void SWAP_RELATION_TYPE(SwapWalk& w, size_t at) {
    if (!w.inside(at, kRelHeaderSize)) return;
    const uint32_t kind = w.read32(at + kRelKind);
    switch (kind) {
        case kRelBase: SWAP_BASE_TYPE(w, at); break;
        case kRelIndex: SWAP_BASE_INDEX_TYPE(w, at); break;
        case kRelJoin: SWAP_JOIN_TYPE(w, at); break;
        case kRelRestrict: SWAP_RESTRICT_TYPE(w, at); break;
        case kRelProject:
        case kRelProjectRef: SWAP_PROJECT_TYPE(w, at); break;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: SWAP_BIN_RELATION_TYPE(w, at); break;
        case kRelGroup: SWAP_GROUP_TYPE(w, at); break;
        case kRelApply: SWAP_APPLY_TYPE(w, at); break;
        case kRelApplyGid: SWAP_APPLY_per_GID_TYPE(w, at); break;
        case kRelSort: SWAP_SORT_TYPE(w, at); break;
        case kRelQuery: SWAP_QUERY_RELATION_TYPE(w, at); break;
        default:
            w.fail(kQueryStructureUnknown);
            return;
    }
    // The common header is converted once the member has claimed the record. If the member failed,
    // the sticky status makes both calls do nothing.
    w.word(at, SWAP_REL_PROPERTY_TYPE);
    w.swap4(at + kRelKind);
}

void SWAP_BASE_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kBaseSize)) return;
    w.swap2(at + kBaseObject);
    w.swap2(at + kBaseRowidColumn);
    w.swap2(at + kBaseAccess);
}

void SWAP_BASE_INDEX_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kIndexSize)) return;
    w.reference(at + kIndexKey, SwapPiece::kExpression, true);
    // The explicit 8 replaces word()'s default of 4, so the bounds check covers the whole global
    // object id.
    w.word(at + kIndexDatabase, DO_SWAP_GLOBAL_OBJECT_ID, 8);
    w.swap2(at + kIndexObject);
    w.swap2(at + kIndexRowidColumn);
}

void SWAP_JOIN_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kJoinSize)) return;
    // Popped in the opposite order: the left relation with its whole subtree, then the right one,
    // then the kJoinEqual and kJoinOther expressions. The image must hold them in that order or
    // claim() refuses it. Either expression may be 0, but both relations are required.
    w.reference(at + kJoinOther, SwapPiece::kExpression, true);
    w.reference(at + kJoinEqual, SwapPiece::kExpression, true);
    w.reference(at + kJoinRight, SwapPiece::kRelation, false);
    w.reference(at + kJoinLeft, SwapPiece::kRelation, false);
}

void SWAP_RESTRICT_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kRestrictSize)) return;
    // Queued before the child, so the child's whole subtree must precede the condition in the
    // image.
    w.reference(at + kRestrictCondition, SwapPiece::kExpression, false);
    w.reference(at + kRestrictChild, SwapPiece::kRelation, false);
}

void SWAP_PROJECT_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kProjectHeaderSize, kProjectCount, kProjectSpecSize, &n)) return;
    // Counts down so that the stack yields the child first and then the values in ascending order:
    // with n = 3 the queuing order is 2, 1, 0, child. With n = 0 the loop is not entered. A value
    // reference of 0 is accepted and queues nothing.
    for (uint16_t i = n; i-- > 0;)
        w.reference(at + kProjectSpecs + size_t{i} * kProjectSpecSize + kSpecValue,
                    SwapPiece::kExpression, true);
    w.reference(at + kProjectChild, SwapPiece::kRelation, false);
    w.word(at + kProjectReference, SWAP_COLUMN_VAR_TYPE);
    w.swap2(at + kProjectCount);
    // Ascending order is fine here, since converting these words queues nothing.
    for (uint16_t i = 0; i < n; ++i)
        w.word(at + kProjectSpecs + size_t{i} * kProjectSpecSize + kSpecColumn,
               SWAP_COLUMN_VAR_TYPE);
}

void SWAP_BIN_RELATION_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kSetHeaderSize, kSetCount, kReferenceSize, &n)) return;
    w.reference(at + kSetRight, SwapPiece::kRelation, false);
    w.reference(at + kSetLeft, SwapPiece::kRelation, false);
    w.swap2(at + kSetCount);
    w.swap2(at + kSetAllRows);
    w.swap4(at + kSetDistinctSides);
    // These column references lie inside the record and are covered by its claim, unlike a
    // kColumnRefs piece, which is reached through a reference and claimed separately.
    for (uint16_t i = 0; i < n; ++i)
        w.word(at + kSetColumns + size_t{i} * kReferenceSize, SWAP_COLUMN_VAR_TYPE);
}

void SWAP_GROUP_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kGroupHeaderSize, kGroupCount, kReferenceSize, &n)) return;
    w.reference(at + kGroupChild, SwapPiece::kRelation, false);
    w.word(at + kGroupId, SWAP_COLUMN_VAR_TYPE);
    w.swap2(at + kGroupCount);
    for (uint16_t i = 0; i < n; ++i)
        w.word(at + kGroupColumns + size_t{i} * kReferenceSize, SWAP_COLUMN_VAR_TYPE);
}

// Leaves out the argument reference, which the callers have already rewritten in target order
// through reference().
void SWAP_COLUMN_FUNC_TYPE(SwapWalk& w, size_t at) {
    w.swap2(at + kAggregateFunction);
    w.word(at + kAggregateResult, SWAP_COLUMN_VAR_TYPE);
    w.word(at + kAggregateWeight, SWAP_COLUMN_VAR_TYPE);
}

void SWAP_APPLY_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kApplyHeaderSize, kApplyCount, kAggregateSize, &n)) return;
    for (uint16_t i = n; i-- > 0;)
        w.reference(at + kApplyItems + size_t{i} * kAggregateSize + kAggregateArgument,
                    SwapPiece::kExpression, true);
    w.reference(at + kApplyChild, SwapPiece::kRelation, false);
    w.swap2(at + kApplyCount);
    for (uint16_t i = 0; i < n; ++i)
        SWAP_COLUMN_FUNC_TYPE(w, at + kApplyItems + size_t{i} * kAggregateSize);
}

void SWAP_APPLY_per_GID_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kApplyGidHeaderSize, kApplyGidCount, kAggregateSize, &n)) return;
    for (uint16_t i = n; i-- > 0;)
        w.reference(at + kApplyGidItems + size_t{i} * kAggregateSize + kAggregateArgument,
                    SwapPiece::kExpression, true);
    // The child is taken at the same offset as in the plain apply record, while the group id, the
    // count and the items have constants of their own.
    w.reference(at + kApplyChild, SwapPiece::kRelation, false);
    w.word(at + kApplyGidId, SWAP_COLUMN_VAR_TYPE);
    w.swap2(at + kApplyGidCount);
    for (uint16_t i = 0; i < n; ++i)
        SWAP_COLUMN_FUNC_TYPE(w, at + kApplyGidItems + size_t{i} * kAggregateSize);
}

void SWAP_SORT_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kSortHeaderSize, kSortCount, kOrderSize, &n)) return;
    w.reference(at + kSortChild, SwapPiece::kRelation, false);
    w.swap2(at + kSortCount);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t item = at + kSortItems + size_t{i} * kOrderSize;
        w.word(item + kOrderColumn, SWAP_COLUMN_VAR_TYPE);
        w.word(item + kOrderSequenceWord, DO_SWAP_OBJECT_ID);
    }
}

void SWAP_QUERY_RELATION_TYPE(SwapWalk& w, size_t at) {
    if (!w.inside(at, kQueryNodeHeaderSize)) return;
    // This count sizes the claim and is read again by query_fields, so it must stay unconverted
    // until SWAP_EMBEDDED_QUERY runs.
    const uint16_t n = w.read16(at + kQueryNodeHeader + kQueryTableCount);
    if (!w.claim(at, kQueryNodeHeaderSize + uint64_t{n} * kTableEntrySize)) return;
    w.swap2(at + kQueryNodeRelation);
    w.swap2(at + kQueryNodeComputed);
    w.swap4(at + kQueryNodeSpare);
    SWAP_EMBEDDED_QUERY(w, at + kQueryNodeHeader);
}

void SWAP_EXPRESSION_TYPE(SwapWalk& w, size_t at) {
    if (!w.inside(at, kExprHeaderSize)) return;
    const uint16_t kind = w.read16(at + kExprKind);
    // Decoded before the switch because literals and value lists take their size from it; the word
    // itself is converted only at the end.
    const TypeWord type = read_type_word(w.context(), w.bytes() + at + kExprType);
    const uint64_t length = type_length(type);
    switch (kind) {
        case kExprColumn:
            SWAP_COLUMN_VAR_BIND_TYPE(w, at);
            break;
        case kExprOuterColumn:
            SWAP_COLUMN_CONST_TYPE(w, at);
            break;
        case kExprLiteral:
            if (w.claim(at, kLiteralHeaderSize + length)) w.value(at + kLiteralValue, type);
            break;
        case kExprValueList: {
            if (!w.inside(at, kListHeaderSize)) return;
            const uint32_t n = w.read32(at + kListCount);
            // n < 2^32 and length < 2^20: no wrap in 64 bits.
            if (!w.claim(at, kListHeaderSize + uint64_t{n} * length)) return;
            w.swap4(at + kListOrdered);
            w.swap4(at + kListCount);
            w.value(at + kListValues, type, n);
            break;
        }
        case kExprSubquery: {
            // Only the common expression header has been tested so far, so the larger fixed part
            // needs its own test before the count is read.
            if (!w.inside(at, kSubqueryHeaderSize)) return;
            const uint16_t n = w.read16(at + kSubqueryHeader + kQueryTableCount);
            if (!w.claim(at, kSubqueryHeaderSize + uint64_t{n} * kTableEntrySize)) return;
            SWAP_EMBEDDED_QUERY(w, at + kSubqueryHeader);
            break;
        }
        case kExprOperator:
            SWAP_OPERATOR_TYPE(w, at);
            break;
        case kExprConversion:
            SWAP_CONVERT_TYPE(w, at);
            break;
        case kExprComposite:
            SWAP_COMPOSITE_TYPE(w, at);
            break;
        default:
            w.fail(kQueryStructureUnknown);  // kind 7 included: accepted nowhere
            return;
    }
    w.swap2(at + kExprKind);
    w.word(at + kExprType, SWAP_DATA_TYPE);
}

void SWAP_COLUMN_VAR_BIND_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kColumnSize)) return;
    w.word(at + kColumnReference, SWAP_COLUMN_VAR_TYPE);
}

void SWAP_COLUMN_CONST_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kOuterSize)) return;
    w.swap2(at + kOuterLevel);
    w.word(at + kOuterReference, SWAP_COLUMN_VAR_TYPE);
}

void SWAP_OPERATOR_TYPE(SwapWalk& w, size_t at) {
    if (!w.inside(at, kOperatorHeaderSize)) return;
    // The operand count is packed in the operator word, so it must be decoded as found, before
    // SWAP_OPERATOR_TYPE_NR converts it. Two operands claim the header plus 2 * kReferenceSize
    // bytes.
    const uint32_t n = op_operands(read_operator_word(w.context(), w.bytes() + at + kOperatorWord));
    if (!w.claim(at, kOperatorHeaderSize + uint64_t{n} * kReferenceSize)) return;
    // Operand 0 ends on top of the stack and is walked first. A zero operand fails the walk,
    // unlike a zero value in a project record.
    for (uint32_t i = n; i-- > 0;)
        w.reference(at + kOperatorOperands + size_t{i} * kReferenceSize, SwapPiece::kExpression,
                    false);
    w.word(at + kOperatorWord, SWAP_OPERATOR_TYPE_NR);
    // clear32 writes only when converting, so the checking pass still leaves the image as it came.
    if (w.clear_evaluation()) w.clear32(at + kOperatorResult);
}

void SWAP_CONVERT_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kConversionSize)) return;
    w.reference(at + kConversionOperand, SwapPiece::kExpression, false);
    if (w.clear_evaluation()) w.clear32(at + kConversionResult);
}

void SWAP_DB_VARIABLE_TYPE(SwapWalk& w, size_t at) {
    if (!w.claim(at, kVariableSize)) return;
    w.word(at + kVariableObjectWord, DO_SWAP_OBJECT_ID);
}

void SWAP_COMPOSITE_TYPE(SwapWalk& w, size_t at) {
    uint16_t n = 0;
    if (!claim_counted(w, at, kCompositeHeaderSize, kCompositeCount, kReferenceSize, &n)) return;
    // Elements follow the operator's pattern: queued from the last down, and none may be 0.
    for (uint16_t i = n; i-- > 0;)
        w.reference(at + kCompositeElements + size_t{i} * kReferenceSize, SwapPiece::kExpression,
                    false);
    w.swap4(at + kCompositeDomain);
    w.swap2(at + kCompositeCount);
}

void SWAP_COMPONENT_TYPE(SwapWalk& w, size_t at) {
    using namespace statement_body;
    // Taken before the swap because it selects how the word is converted: 1 as a data type, 0 and
    // 2 as an object id. With another kind the word keeps its bytes, and that is not a failure.
    const uint16_t kind = w.read16(at + kComponentKind);
    w.swap2(at + kComponentKind);
    if (kind == 1)
        w.word(at + kComponentWord, SWAP_DATA_TYPE);
    else if (kind == 0 || kind == 2)
        w.word(at + kComponentWord, DO_SWAP_OBJECT_ID);
}

void SWAP_COLUMN_TYPE(SwapWalk& w, size_t at) {
    using namespace statement_body;
    if (!w.inside(at, kColumnDefFixedSize)) return;
    const uint16_t m = w.read16(at + kColumnDefCount);
    // With m = 3 the claim is 48 + 3 * 2 = 54 bytes. The numbers lie inside the record, so no
    // kNumbers piece is queued for them.
    if (!w.claim(at, kColumnDefFixedSize + uint64_t{m} * 2)) return;
    w.swap2(at + kColumnDefHalf0);
    SWAP_COMPONENT_TYPE(w, at + kColumnDefComponent);
    w.swap2(at + kColumnDefHalf44);
    w.swap2(at + kColumnDefCount);
    for (uint16_t i = 0; i < m; ++i) w.swap2(at + kColumnDefNumbers + 2 * size_t{i});
}

namespace {

// The adjustment goes into a copy of the context, so the caller's factor is untouched. The lambda
// runs once per pass on a fresh walk whose position_ is 0, so the root may begin anywhere in the
// image, and the pieces it leads to must follow it.
ResultCode stored_tree(const SwapContext& s, uint8_t* bytes, size_t length, uint32_t base,
                       size_t at, uint32_t adjustment, bool clear_evaluation, SwapPiece piece) {
    SwapContext context = s;
    context.baseAdjustmentFactor = adjustment;
    return run_swap_passes(context, {bytes, length, base}, clear_evaluation,
                           [&](SwapWalk& w) { w.start(at, piece); });
}

}  // namespace

ResultCode SWAP_QUERY_TYPE(const SwapContext& s, uint8_t* bytes, size_t length, uint32_t base,
                           size_t at, uint32_t adjustment, bool clear_evaluation) {
    return stored_tree(s, bytes, length, base, at, adjustment, clear_evaluation,
                       SwapPiece::kQuery);
}

// Differs from SWAP_QUERY_TYPE only in the root piece. Subqueries met on the way are handled
// inside their expression record, not as kQuery pieces.
ResultCode SWAP_EXPRESSION_TREE(const SwapContext& s, uint8_t* bytes, size_t length,
                                uint32_t base, size_t at, uint32_t adjustment,
                                bool clear_evaluation) {
    return stored_tree(s, bytes, length, base, at, adjustment, clear_evaluation,
                       SwapPiece::kExpression);
}

}  // namespace qx
