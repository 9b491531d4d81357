#include "query/tree/tree_checker.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "query/tree/tree_layout.h"
#include "query/tree/tree_nodes.h"

namespace qx {

using namespace tree_wire;

namespace {

// A pending record: its reference in the low 32 bits, its family above.
enum : uint64_t { kQueryRecord = 0, kRelationRecord = 1, kExpressionRecord = 2 };

constexpr uint64_t pending(uint32_t reference, uint64_t family) {
    return uint64_t{reference} | family << 32;
}

// The fixed part of each relation kind and its counted items (count_at 0: none).
struct RelationShape {
    uint8_t fixed;
    uint8_t count_at;
    uint8_t item;
};

constexpr RelationShape kRelationShapes[kRelationKinds] = {
    {kBaseSize, 0, 0},
    {kIndexSize, 0, 0},
    {kJoinSize, 0, 0},
    {kRestrictSize, 0, 0},
    {kProjectHeaderSize, kProjectCount, kProjectSpecSize},
    {kProjectHeaderSize, kProjectCount, kProjectSpecSize},
    {kSetHeaderSize, kSetCount, kReferenceSize},
    {kSetHeaderSize, kSetCount, kReferenceSize},
    {kSetHeaderSize, kSetCount, kReferenceSize},
    {kGroupHeaderSize, kGroupCount, kReferenceSize},
    {kApplyHeaderSize, kApplyCount, kAggregateSize},
    {kApplyGidHeaderSize, kApplyGidCount, kAggregateSize},
    {kSortHeaderSize, kSortCount, kOrderSize},
    {kQueryNodeHeaderSize, kQueryNodeHeader + kQueryTableCount, kTableEntrySize},
};

constexpr size_t kInlineDepth = 64;

struct Room {
    uint64_t* items;
    size_t capacity;
};

// Room for at least `needed` pending records: the stack moves to the server heap
// (the inline array is never freed). Null items when that fails.
[[gnu::noinline]] Room grow(uint64_t* items, size_t capacity, size_t used, size_t needed,
                            const uint64_t* inline_items) {
    size_t wanted = capacity;
    while (wanted < needed) {
        if (wanted > SIZE_MAX / (2 * sizeof(uint64_t))) return {nullptr, 0};
        wanted *= 2;
    }
    auto* heap = static_cast<uint64_t*>(sql_malloc(wanted * sizeof(uint64_t)));
    if (heap == nullptr) return {nullptr, 0};
    std::memcpy(heap, items, used * sizeof(uint64_t));
    if (items != inline_items) sql_free(items);
    return {heap, wanted};
}

// The walk, kept in one function so that its state lives in registers (the image
// bytes may alias anything, the locals cannot). The record read next is held in
// `next`: a record's first reference goes there directly and only the others wait
// on the stack, so going down a tree costs no trip through memory.
ResultCode walk(const TreeImage& image, uint64_t first, size_t* position, bool root_at_start,
                EvaluationWords* words) {
    const uint8_t* const bytes = image.bytes;
    const size_t length = image.length;
    const int64_t base = image.base;
    // Where the next record may begin. At least 1 unless a stored tree's root may
    // stand at offset 0; every record ends after its start, so later ones never can.
    size_t end = *position;
    if (end == 0 && !root_at_start) end = 1;
    if (end > length) return kQueryStructureBad;

    size_t* const word_offsets = words != nullptr ? words->offsets : nullptr;
    const size_t word_room = words != nullptr ? words->capacity : 0;
    size_t word_count = words != nullptr ? words->count : 0;

    uint64_t inline_items[kInlineDepth];
    uint64_t* stack = inline_items;
    size_t room = kInlineDepth;
    size_t top = 0;
    uint64_t next = first;
    ResultCode rc = kOk;

    // Room for `n` more waiting records.
    auto reserve = [&](size_t n) {
        if (room - top >= n) return true;
        const Room r = grow(stack, room, top, top + n, inline_items);
        if (r.items == nullptr) {
            rc = kServerNoMemory;
            return false;
        }
        stack = r.items;
        room = r.capacity;
        return true;
    };
    auto wait = [&](const uint8_t* p, size_t field, uint64_t family) {
        stack[top++] = pending(load_le32(p + field), family);
    };
    auto wait_unless_0 = [&](const uint8_t* p, size_t field, uint64_t family) {
        const uint32_t r = load_le32(p + field);
        if (r != 0) stack[top++] = pending(r, family);
    };
    // The record read next: the one named at `field`, else the last one waiting.
    auto go = [&](const uint8_t* p, size_t field, uint64_t family) {
        next = pending(load_le32(p + field), family);
        return true;
    };
    auto go_unless_0 = [&](const uint8_t* p, size_t field, uint64_t family) {
        const uint32_t r = load_le32(p + field);
        if (r == 0) {
            if (top == 0) return false;
            next = stack[--top];
        } else {
            next = pending(r, family);
        }
        return true;
    };
    auto go_back = [&] {
        if (top == 0) return false;
        next = stack[--top];
        return true;
    };

    for (;;) {
        // Rules 1 and 3: end <= length, so one comparison bounds the offset both ways.
        const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(static_cast<uint32_t>(next)) - base);
        if (at - end >= length - end || (at & (kNodeAlignment - 1)) != 0) {
            rc = kQueryStructureBad;
            break;
        }
        const size_t off = static_cast<size_t>(at);
        const uint8_t* const p = bytes + off;
        const size_t left = length - off;
        const uint64_t family = next >> 32;

        if (family == kQueryRecord) {
            if (left < kQueryHeaderSize) {
                rc = kQueryStructureBad;
                break;
            }
            const uint64_t size =
                kQueryHeaderSize + uint64_t{load_le16(p + kQueryTableCount)} * kTableEntrySize;
            if (size > left) {
                rc = kQueryStructureBad;
                break;
            }
            end = off + static_cast<size_t>(size);
            go(p, kQueryRoot, kRelationRecord);
            continue;
        }

        if (family == kRelationRecord) {
            if (left < kRelHeaderSize) {
                rc = kQueryStructureBad;
                break;
            }
            const uint32_t kind = load_le32(p + kRelKind);
            if (kind >= kRelationKinds) {
                rc = kQueryStructureUnknown;
                break;
            }
            const RelationShape shape = kRelationShapes[kind];
            if (shape.fixed > left) {
                rc = kQueryStructureBad;
                break;
            }
            const uint32_t n = shape.count_at != 0 ? load_le16(p + shape.count_at) : 0;
            const uint64_t size = shape.fixed + uint64_t{n} * shape.item;
            if (size > left) {
                rc = kQueryStructureBad;
                break;
            }
            end = off + static_cast<size_t>(size);
            // The references after the first wait, last first, so that they are
            // read in field order.
            bool more = true;
            switch (kind) {
                case kRelBase:
                    more = go_back();
                    break;
                case kRelIndex:
                    more = go_unless_0(p, kIndexKey, kExpressionRecord);
                    break;
                case kRelJoin:
                    if (!reserve(3)) break;
                    wait_unless_0(p, kJoinOther, kExpressionRecord);
                    wait_unless_0(p, kJoinEqual, kExpressionRecord);
                    wait(p, kJoinRight, kRelationRecord);
                    more = go(p, kJoinLeft, kRelationRecord);
                    break;
                case kRelRestrict:
                    if (!reserve(1)) break;
                    wait(p, kRestrictCondition, kExpressionRecord);
                    more = go(p, kRestrictChild, kRelationRecord);
                    break;
                case kRelProject:
                case kRelProjectRef:
                    if (!reserve(n)) break;
                    for (size_t i = n; i-- > 0;)
                        wait_unless_0(p, kProjectSpecs + i * kProjectSpecSize + kSpecValue,
                                      kExpressionRecord);
                    more = go(p, kProjectChild, kRelationRecord);
                    break;
                case kRelMinus:
                case kRelUnion:
                case kRelIntersect:
                    if (!reserve(1)) break;
                    wait(p, kSetRight, kRelationRecord);
                    more = go(p, kSetLeft, kRelationRecord);
                    break;
                case kRelGroup:
                    more = go(p, kGroupChild, kRelationRecord);
                    break;
                case kRelSort:
                    more = go(p, kSortChild, kRelationRecord);
                    break;
                case kRelApply:
                case kRelApplyGid: {
                    const size_t items = kind == kRelApplyGid ? kApplyGidItems : kApplyItems;
                    if (!reserve(n)) break;
                    for (size_t i = n; i-- > 0;)
                        wait_unless_0(p, items + i * kAggregateSize + kAggregateArgument,
                                      kExpressionRecord);
                    more = go(p, kApplyChild, kRelationRecord);
                    break;
                }
                default:  // kRelQuery
                    more = go(p, kQueryNodeHeader + kQueryRoot, kRelationRecord);
                    break;
            }
            if (rc != kOk || !more) break;
            continue;
        }

        // An expression record.
        if (left < kExprHeaderSize) {
            rc = kQueryStructureBad;
            break;
        }
        const uint16_t kind = load_le16(p + kExprKind);
        const uint64_t value_length = type_length(load_le32(p + kExprType));
        uint64_t size = 0;
        uint64_t n = 0;  // references after the fixed part
        switch (kind) {
            case kExprColumn:
                size = kColumnSize;
                break;
            case kExprOuterColumn:
                size = kOuterSize;
                break;
            case kExprLiteral:
                size = kLiteralHeaderSize + value_length;
                break;
            case kExprValueList:
                // n < 2^32 and a value length < 2^20: the product cannot wrap 64 bits.
                size = left < kListHeaderSize
                           ? kListHeaderSize
                           : kListHeaderSize + uint64_t{load_le32(p + kListCount)} * value_length;
                break;
            case kExprSubquery:
                size = left < kSubqueryHeaderSize
                           ? kSubqueryHeaderSize
                           : kSubqueryHeaderSize +
                                 uint64_t{load_le16(p + kSubqueryHeader + kQueryTableCount)} *
                                     kTableEntrySize;
                break;
            case kExprOperator:
                if (left >= kOperatorHeaderSize) n = op_operands(load_le32(p + kOperatorWord));
                size = kOperatorHeaderSize + n * kReferenceSize;
                break;
            case kExprConversion:
                size = kConversionSize;
                break;
            case kExprComposite:
                if (left >= kCompositeHeaderSize) n = load_le16(p + kCompositeCount);
                size = kCompositeHeaderSize + n * kReferenceSize;
                break;
            default:  // kind 7 included: accepted nowhere
                rc = kQueryStructureUnknown;
                break;
        }
        if (rc != kOk) break;
        if (size > left) {
            rc = kQueryStructureBad;
            break;
        }
        end = off + static_cast<size_t>(size);
        bool more = true;
        switch (kind) {
            case kExprSubquery:
                more = go(p, kSubqueryHeader + kQueryRoot, kRelationRecord);
                break;
            case kExprOperator:
            case kExprComposite: {
                const size_t first_operand =
                    kind == kExprOperator ? kOperatorOperands : kCompositeElements;
                if (kind == kExprOperator) {
                    if (word_count < word_room) word_offsets[word_count] = off + kOperatorResult;
                    ++word_count;
                }
                if (n == 0) {
                    more = go_back();
                    break;
                }
                if (!reserve(n - 1)) break;
                for (size_t i = n; --i > 0;)
                    wait(p, first_operand + i * kReferenceSize, kExpressionRecord);
                more = go(p, first_operand, kExpressionRecord);
                break;
            }
            case kExprConversion:
                if (word_count < word_room) word_offsets[word_count] = off + kConversionResult;
                ++word_count;
                more = go(p, kConversionOperand, kExpressionRecord);
                break;
            default:
                more = go_back();
                break;
        }
        if (rc != kOk || !more) break;
    }

    if (stack != inline_items) sql_free(stack);
    if (rc != kOk) return rc;
    *position = end;
    if (words != nullptr) words->count = word_count;
    return kOk;
}

}  // namespace

ResultCode check_query_tree(const TreeImage& image, uint32_t reference, size_t* position,
                            EvaluationWords* words) {
    return walk(image, pending(reference, kQueryRecord), position, false, words);
}

ResultCode check_expression_tree(const TreeImage& image, uint32_t reference, size_t* position,
                                 EvaluationWords* words) {
    return walk(image, pending(reference, kExpressionRecord), position, false, words);
}

ResultCode check_stored_query_tree(const TreeImage& image, size_t* position) {
    *position = 0;
    return walk(image, pending(image.base, kQueryRecord), position, true, nullptr);
}

ResultCode check_stored_expression_tree(const TreeImage& image, size_t* position) {
    *position = 0;
    return walk(image, pending(image.base, kExpressionRecord), position, true, nullptr);
}

}  // namespace qx
