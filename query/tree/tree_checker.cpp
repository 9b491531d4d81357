#include "query/tree/tree_checker.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "datadic/memory/tree_layout.h"
#include "query/tree/tree_nodes.h"

namespace qx {

using namespace tree_wire;

namespace {

// A pending record: its reference in the low 32 bits, its family above.
enum : uint64_t { kQueryRecord = 0, kRelationRecord = 1, kExpressionRecord = 2 };

constexpr uint64_t pending(uint32_t reference, uint64_t family) {
    return uint64_t{reference} | family << 32;
}

// The fixed part of each relation kind, before its counted items.
constexpr uint8_t kRelationFixed[kRelationKinds] = {
    kBaseSize,          kIndexSize,         kJoinSize,        kRestrictSize,
    kProjectHeaderSize, kProjectHeaderSize, kSetHeaderSize,   kSetHeaderSize,
    kSetHeaderSize,     kGroupHeaderSize,   kApplyHeaderSize, kApplyGidHeaderSize,
    kSortHeaderSize,    kQueryNodeHeaderSize,
};

// The fixed part of each expression kind (kind 7 is refused before it matters).
constexpr uint8_t kExpressionFixed[kExpressionKinds] = {
    kColumnSize,         kOuterSize,      kLiteralHeaderSize, kListHeaderSize,      kSubqueryHeaderSize,
    kOperatorHeaderSize, kConversionSize, 0,                  kCompositeHeaderSize,
};

// No fixed part is longer: a record with this much of the image left has its fixed
// part inside, and only a record nearer the end needs fixed_part_inside.
constexpr size_t kLongestFixedPart = kQueryNodeHeaderSize;

constexpr bool no_fixed_part_is_longer() {
    for (uint8_t f : kRelationFixed)
        if (f > kLongestFixedPart) return false;
    for (uint8_t f : kExpressionFixed)
        if (f > kLongestFixedPart) return false;
    return kQueryHeaderSize <= kLongestFixedPart;
}
static_assert(no_fixed_part_is_longer());

// Whether the record's header and fixed part lie inside the `left` bytes. A kind
// outside the format passes here; the walk refuses it.
bool fixed_part_inside(const uint8_t* p, size_t left, uint64_t family) {
    if (family == kQueryRecord) return left >= kQueryHeaderSize;
    if (family == kRelationRecord) {
        if (left < kRelHeaderSize) return false;
        const uint32_t kind = load_le32(p + kRelKind);
        return kind >= kRelationKinds || kRelationFixed[kind] <= left;
    }
    if (left < kExprHeaderSize) return false;
    const uint16_t kind = load_le16(p + kExprKind);
    return kind >= kExpressionKinds || kExpressionFixed[kind] <= left;
}

// The most references a record of a fixed shape leaves waiting (an operator's).
constexpr size_t kMostWaitingOfFixedShape = 7;

constexpr size_t kInlineDepth = 64;

// The walk's helpers must not become calls: a call would take the walk's state out
// of registers.
#define QX_INLINE __attribute__((always_inline))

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

// The walk, kept in one function with few live values so that its state stays in
// registers (the image bytes may alias anything, the locals cannot). One dispatch
// per record, on its kind, reads its size and its references. The record read next
// is held in `next`: a record's first reference goes there directly and only the
// others wait on the stack, so going down a tree costs no trip through memory.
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
    size_t word_count = words != nullptr ? words->count : 0;

    uint64_t inline_items[kInlineDepth];
    uint64_t* stack = inline_items;
    size_t room = kInlineDepth;
    size_t top = 0;
    uint64_t next = first;

    auto done = [&](ResultCode rc) QX_INLINE {
        if (stack != inline_items) sql_free(stack);
        if (rc != kOk) return rc;
        *position = end;
        if (words != nullptr) words->count = word_count;
        return kOk;
    };
    auto evaluation_word = [&](size_t at) QX_INLINE {
        if (words != nullptr && word_count < words->capacity) words->offsets[word_count] = at;
        ++word_count;
    };
    // Room for `n` more waiting records.
    auto reserve = [&](size_t n) QX_INLINE {
        if (room - top >= n) return true;
        const Room r = grow(stack, room, top, top + n, inline_items);
        if (r.items == nullptr) return false;
        stack = r.items;
        room = r.capacity;
        return true;
    };
    auto wait = [&](const uint8_t* p, size_t field, uint64_t family) QX_INLINE {
        stack[top++] = pending(load_le32(p + field), family);
    };
    auto wait_unless_0 = [&](const uint8_t* p, size_t field, uint64_t family) QX_INLINE {
        const uint32_t r = load_le32(p + field);
        if (r != 0) stack[top++] = pending(r, family);
    };
    // The record read next: the one named at `field`, else the last one waiting
    // (false: none is left, the walk is over).
    auto go = [&](const uint8_t* p, size_t field, uint64_t family) QX_INLINE {
        next = pending(load_le32(p + field), family);
    };
    auto go_back = [&]() QX_INLINE {
        if (top == 0) return false;
        next = stack[--top];
        return true;
    };
    auto go_unless_0 = [&](const uint8_t* p, size_t field, uint64_t family) QX_INLINE {
        const uint32_t r = load_le32(p + field);
        if (r == 0) return go_back();
        next = pending(r, family);
        return true;
    };

    for (;;) {
        // Rules 1 and 3: end <= length, so one comparison bounds the offset both ways.
        const uint64_t at =
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<uint32_t>(next)) - base);
        if (at - end >= length - end || (at & (kNodeAlignment - 1)) != 0)
            return done(kQueryStructureBad);
        const size_t off = static_cast<size_t>(at);
        const uint8_t* const p = bytes + off;
        const size_t left = length - off;
        const uint64_t family = next >> 32;
        // Rule 2 for the fixed part; reads below stay inside it until the record's
        // whole size is checked.
        if (left < kLongestFixedPart && !fixed_part_inside(p, left, family))
            return done(kQueryStructureBad);
        if (room - top < kMostWaitingOfFixedShape && !reserve(kMostWaitingOfFixedShape))
            return done(kServerNoMemory);

        if (family == kQueryRecord) {
            const size_t size =
                kQueryHeaderSize + size_t{load_le16(p + kQueryTableCount)} * kTableEntrySize;
            if (size > left) return done(kQueryStructureBad);
            end = off + size;
            go(p, kQueryRoot, kRelationRecord);
            continue;
        }

        if (family == kRelationRecord) {
            // The references after the first wait, last first, so that they are read
            // in field order.
            const uint32_t kind = load_le32(p + kRelKind);
            switch (kind) {
                case kRelBase:
                    end = off + kBaseSize;
                    if (!go_back()) return done(kOk);
                    continue;
                case kRelIndex:
                    end = off + kIndexSize;
                    if (!go_unless_0(p, kIndexKey, kExpressionRecord)) return done(kOk);
                    continue;
                case kRelJoin:
                    end = off + kJoinSize;
                    wait_unless_0(p, kJoinOther, kExpressionRecord);
                    wait_unless_0(p, kJoinEqual, kExpressionRecord);
                    wait(p, kJoinRight, kRelationRecord);
                    go(p, kJoinLeft, kRelationRecord);
                    continue;
                case kRelRestrict:
                    end = off + kRestrictSize;
                    wait(p, kRestrictCondition, kExpressionRecord);
                    go(p, kRestrictChild, kRelationRecord);
                    continue;
                case kRelProject:
                case kRelProjectRef: {
                    const size_t n = load_le16(p + kProjectCount);
                    const size_t size = kProjectHeaderSize + n * kProjectSpecSize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    if (!reserve(n)) return done(kServerNoMemory);
                    for (size_t i = n; i-- > 0;)
                        wait_unless_0(p, kProjectSpecs + i * kProjectSpecSize + kSpecValue,
                                      kExpressionRecord);
                    go(p, kProjectChild, kRelationRecord);
                    continue;
                }
                case kRelMinus:
                case kRelUnion:
                case kRelIntersect: {
                    const size_t size =
                        kSetHeaderSize + size_t{load_le16(p + kSetCount)} * kReferenceSize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    wait(p, kSetRight, kRelationRecord);
                    go(p, kSetLeft, kRelationRecord);
                    continue;
                }
                case kRelGroup: {
                    const size_t size =
                        kGroupHeaderSize + size_t{load_le16(p + kGroupCount)} * kReferenceSize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    go(p, kGroupChild, kRelationRecord);
                    continue;
                }
                case kRelApply:
                case kRelApplyGid: {
                    const bool per_group = kind == kRelApplyGid;
                    const size_t items = per_group ? kApplyGidItems : kApplyItems;
                    const size_t n = load_le16(p + (per_group ? kApplyGidCount : kApplyCount));
                    const size_t size = items + n * kAggregateSize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    if (!reserve(n)) return done(kServerNoMemory);
                    for (size_t i = n; i-- > 0;)
                        wait_unless_0(p, items + i * kAggregateSize + kAggregateArgument,
                                      kExpressionRecord);
                    go(p, kApplyChild, kRelationRecord);
                    continue;
                }
                case kRelSort: {
                    const size_t size =
                        kSortHeaderSize + size_t{load_le16(p + kSortCount)} * kOrderSize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    go(p, kSortChild, kRelationRecord);
                    continue;
                }
                case kRelQuery: {
                    const size_t size =
                        kQueryNodeHeaderSize +
                        size_t{load_le16(p + kQueryNodeHeader + kQueryTableCount)} * kTableEntrySize;
                    if (size > left) return done(kQueryStructureBad);
                    end = off + size;
                    go(p, kQueryNodeHeader + kQueryRoot, kRelationRecord);
                    continue;
                }
                default:
                    return done(kQueryStructureUnknown);
            }
        }

        // An expression record.
        switch (load_le16(p + kExprKind)) {
            case kExprColumn:
                end = off + kColumnSize;
                if (!go_back()) return done(kOk);
                continue;
            case kExprOuterColumn:
                end = off + kOuterSize;
                if (!go_back()) return done(kOk);
                continue;
            case kExprLiteral: {
                const size_t size = kLiteralHeaderSize + size_t{type_length(load_le32(p + kExprType))};
                if (size > left) return done(kQueryStructureBad);
                end = off + size;
                if (!go_back()) return done(kOk);
                continue;
            }
            case kExprValueList: {
                // n < 2^32 and a value length < 2^20: the product cannot wrap 64 bits.
                const uint64_t size = kListHeaderSize + uint64_t{load_le32(p + kListCount)} *
                                                            type_length(load_le32(p + kExprType));
                if (size > left) return done(kQueryStructureBad);
                end = off + static_cast<size_t>(size);
                if (!go_back()) return done(kOk);
                continue;
            }
            case kExprSubquery: {
                const size_t size =
                    kSubqueryHeaderSize +
                    size_t{load_le16(p + kSubqueryHeader + kQueryTableCount)} * kTableEntrySize;
                if (size > left) return done(kQueryStructureBad);
                end = off + size;
                go(p, kSubqueryHeader + kQueryRoot, kRelationRecord);
                continue;
            }
            case kExprOperator: {
                const size_t n = op_operands(load_le32(p + kOperatorWord));
                const size_t size = kOperatorHeaderSize + n * kReferenceSize;
                if (size > left) return done(kQueryStructureBad);
                end = off + size;
                evaluation_word(off + kOperatorResult);
                if (n == 0) {
                    if (!go_back()) return done(kOk);
                    continue;
                }
                for (size_t i = n; --i > 0;)
                    wait(p, kOperatorOperands + i * kReferenceSize, kExpressionRecord);
                go(p, kOperatorOperands, kExpressionRecord);
                continue;
            }
            case kExprConversion:
                end = off + kConversionSize;
                evaluation_word(off + kConversionResult);
                go(p, kConversionOperand, kExpressionRecord);
                continue;
            case kExprComposite: {
                const size_t n = load_le16(p + kCompositeCount);
                const size_t size = kCompositeHeaderSize + n * kReferenceSize;
                if (size > left) return done(kQueryStructureBad);
                end = off + size;
                if (n == 0) {
                    if (!go_back()) return done(kOk);
                    continue;
                }
                if (!reserve(n)) return done(kServerNoMemory);
                for (size_t i = n; --i > 0;)
                    wait(p, kCompositeElements + i * kReferenceSize, kExpressionRecord);
                go(p, kCompositeElements, kExpressionRecord);
                continue;
            }
            default:  // kind 7 included: accepted nowhere
                return done(kQueryStructureUnknown);
        }
    }
}

#undef QX_INLINE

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
