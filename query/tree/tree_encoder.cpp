#include "query/tree/tree_encoder.h"

#include <cstring>

#include "common/base/assertion.h"
#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "datadic/memory/tree_layout.h"
#include "values/unicode/conversion_table.h"

namespace qx {

using namespace tree_wire;

namespace {

// Where the assertion for a node left out is reported from.
constexpr const char* kAssertSource = "common/sqlutils";
constexpr int kAssertExpressionLine = 176;
constexpr int kAssertRelationLine = 331;

constexpr size_t kNoPatch = SIZE_MAX;

enum class Family : uint8_t { kQuery, kRelation, kExpression };

struct Pending {
    const void* node;
    Family family;
    size_t patch;  // offset of the reference field that names this node, or kNoPatch
};

bool known_relation(uint32_t kind) {
    return kind < kRelationKinds;
}

bool known_expression(uint16_t kind) {
    return kind < kExpressionKinds && kind != kExprVariable;
}

uint64_t value_length(const ExpressionNode* node) {
    return type_length(node->type);
}

// Converts one char or varchar value of `length` bytes in the image copy.
void convert_text(const ConversionTable* table, uint32_t code, uint8_t* value, size_t length) {
    if (code == kTypeChar) {
        ConvertFrom(table, value, length);
    } else if (code == kTypeVarchar && length >= 2) {
        size_t text = load_le16(value);
        if (text > length - 2) text = length - 2;
        ConvertFrom(table, value + 2, text);
    }
}

// Bytes of one record on the wire (before rounding); 0 for an unknown kind.
inline size_t query_size(const QueryHeader* query) {
    return kQueryHeaderSize + size_t{query->table_count} * kTableEntrySize;
}

inline size_t relation_size(const RelationNode* node) {
    switch (node->kind) {
        case kRelBase:
            return kBaseSize;
        case kRelIndex:
            return kIndexSize;
        case kRelJoin:
            return kJoinSize;
        case kRelRestrict:
            return kRestrictSize;
        case kRelProject:
        case kRelProjectRef:
            return kProjectHeaderSize + size_t{as<ProjectNode>(node)->count} * kProjectSpecSize;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            return kSetHeaderSize + size_t{as<SetOperationNode>(node)->count} * kReferenceSize;
        case kRelGroup:
            return kGroupHeaderSize + size_t{as<GroupNode>(node)->count} * kReferenceSize;
        case kRelApply:
            return kApplyHeaderSize + size_t{as<ApplyNode>(node)->count} * kAggregateSize;
        case kRelApplyGid:
            return kApplyGidHeaderSize + size_t{as<ApplyNode>(node)->count} * kAggregateSize;
        case kRelSort:
            return kSortHeaderSize + size_t{as<SortNode>(node)->count} * kOrderSize;
        case kRelQuery:
            return kQueryNodeHeader + query_size(&as<QueryNode>(node)->query);
        default:
            return 0;
    }
}

inline size_t expression_size(const ExpressionNode* node) {
    switch (node->kind) {
        case kExprColumn:
            return kColumnSize;
        case kExprOuterColumn:
            return kOuterSize;
        case kExprLiteral:
            return kLiteralHeaderSize + type_length(node->type);
        case kExprValueList:
            return kListHeaderSize +
                   size_t{as<ValueListNode>(node)->count} * type_length(node->type);
        case kExprSubquery:
            return kSubqueryHeader + query_size(&as<SubqueryNode>(node)->query);
        case kExprOperator:
            return kOperatorHeaderSize + op_operands(as<OperatorNode>(node)->word) * kReferenceSize;
        case kExprConversion:
            return kConversionSize;
        case kExprComposite:
            return kCompositeHeaderSize + size_t{as<CompositeNode>(node)->count} * kReferenceSize;
        default:
            return 0;
    }
}

void put_reference(uint8_t* at, ColumnReference c) {
    store_le16(at + kReferenceRelation, static_cast<uint16_t>(c.relation));
    store_le16(at + kReferenceColumn, static_cast<uint16_t>(c.column));
}

void put_query_fields(uint8_t* p, const QueryHeader* q) {
    store_le16(p + kQueryTableCount, q->table_count);
    store_le16(p + kQuerySelectFlags, q->select_flags);
    for (uint16_t i = 0; i < q->table_count; ++i) {
        uint8_t* entry = p + kQueryTables + i * kTableEntrySize;
        store_le32(entry + kTableDatabase, q->tables[i].database);
        store_le32(entry + kTableObjectWord, q->tables[i].object_word);
    }
}

// Copies a value; the usual lengths without a call.
inline void copy_value(uint8_t* to, const uint8_t* from, size_t n) {
    switch (n) {
        case 0: break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, n); break;
    }
}

// Zeroes a piece of `rounded` bytes (a multiple of 8): word stores for the usual
// small records, which a call would cost more than.
inline void zero_piece(uint8_t* p, size_t rounded) {
    if (rounded <= 32) {
        constexpr uint64_t kZero = 0;
        for (size_t i = 0; i < 32; i += 8)
            if (i < rounded) std::memcpy(p + i, &kZero, 8);
    } else {
        std::memset(p, 0, rounded);
    }
}

struct Room {
    Pending* items;
    size_t capacity;
};

constexpr size_t kInlineDepth = 64;

// Room for one more waiting node: the stack moves to the server heap (the inline
// array is never freed). Null items when that fails.
[[gnu::noinline]] Room grow(Pending* items, size_t capacity, const Pending* inline_items) {
    if (capacity > SIZE_MAX / (2 * sizeof(Pending))) return {nullptr, 0};
    auto* heap = static_cast<Pending*>(sql_malloc(2 * capacity * sizeof(Pending)));
    if (heap == nullptr) return {nullptr, 0};
    std::memcpy(static_cast<void*>(heap), items, capacity * sizeof(Pending));
    if (items != inline_items) sql_free(items);
    return {heap, 2 * capacity};
}

// The walk, in one function so that its state lives in registers (the image bytes
// may alias anything, the locals cannot). Children are handed over last first; the
// last one handed over (the first child) is held in `held` and written next, the
// others wait on the stack, so going down a tree costs no trip through memory.
ResultCode encode(TreeImageWriter* writer, const void* root, Family family, uint32_t* reference) {
    uint8_t* const image = writer->image;
    const size_t size = writer->size;
    const uint64_t base = writer->base;
    const ConversionTable* const conversion = writer->conversion;
    size_t length = writer->length;

    if (base + length > UINT32_MAX) return kQueryStructureBad;
    *reference = static_cast<uint32_t>(base + length);

    Pending inline_items[kInlineDepth];
    Pending* stack = inline_items;
    size_t room = kInlineDepth;
    size_t top = 0;
    // The held node, kept as scalars so that it stays in registers.
    const void* held_node = root;
    Family held_family = family;
    size_t held_patch = kNoPatch;
    bool holding = true;
    size_t at = 0;  // offset of the piece being written
    ResultCode rc = kOk;

    // Reserves the next piece; its bytes (zeroed) when it fits the buffer, else null.
    auto piece = [&](size_t bytes) -> uint8_t* {
        const size_t rounded = round_piece(bytes);
        const size_t start = length;
        length = rounded > SIZE_MAX - start ? SIZE_MAX : start + rounded;
        if (length > size) return nullptr;
        at = start;
        zero_piece(image + start, rounded);
        return image + start;
    };
    // A reference field of the piece at p (null: not copied): a null child stays 0,
    // any other is written later with the field to patch.
    auto child = [&](const uint8_t* p, size_t field, const void* node, Family f) {
        if (node == nullptr) return true;
        if (holding) {
            if (top == room) {
                const Room r = grow(stack, room, inline_items);
                if (r.items == nullptr) {
                    rc = kOptimizerNoMemory;
                    return false;
                }
                stack = r.items;
                room = r.capacity;
            }
            Pending& waiting = stack[top++];
            waiting.node = held_node;
            waiting.family = held_family;
            waiting.patch = held_patch;
        }
        held_node = node;
        held_family = f;
        held_patch = p != nullptr ? at + field : kNoPatch;
        holding = true;
        return true;
    };

    for (;;) {
        Pending next;
        if (holding) {
            next.node = held_node;
            next.family = held_family;
            next.patch = held_patch;
            holding = false;
        } else if (top != 0) {
            --top;
            next.node = stack[top].node;
            next.family = stack[top].family;
            next.patch = stack[top].patch;
        } else {
            break;
        }
        if (next.patch != kNoPatch) {
            if (base + length > UINT32_MAX) {
                rc = kQueryStructureBad;
                break;
            }
            store_le32(image + next.patch, static_cast<uint32_t>(base + length));
        }

        if (next.family == Family::kQuery) {
            auto* q = static_cast<const QueryHeader*>(next.node);
            uint8_t* p = piece(query_size(q));
            if (p != nullptr) put_query_fields(p, q);
            if (!child(p, kQueryRoot, q->root, Family::kRelation)) break;
            continue;
        }

        if (next.family == Family::kRelation) {
            auto* node = static_cast<const RelationNode*>(next.node);
            if (!known_relation(node->kind)) {
                cl_assert("FALSE", kAssertSource, kAssertRelationLine);
                continue;
            }
            // The piece with its header written; its size is known in each kind's arm.
            auto relation_piece = [&](size_t bytes) {
                uint8_t* p = piece(bytes);
                if (p != nullptr) {
                    p[kRelJoinKeys] = node->join_keys;
                    p[kRelRelation] = node->relation;
                    p[kRelAccessFlags] = node->access_flags;
                    p[kRelResultFlags] = node->result_flags;
                    store_le32(p + kRelKind, node->kind);
                }
                return p;
            };
            bool ok = true;
            switch (node->kind) {
                case kRelBase: {
                    auto* n = as<BaseNode>(node);
                    uint8_t* p = relation_piece(kBaseSize);
                    if (p != nullptr) {
                        store_le16(p + kBaseObject, static_cast<uint16_t>(n->object));
                        store_le16(p + kBaseRowidColumn, static_cast<uint16_t>(n->rowid_column));
                        store_le16(p + kBaseAccess, static_cast<uint16_t>(n->access));
                        store_le16(p + kBaseSpare, static_cast<uint16_t>(n->spare));
                    }
                    break;
                }
                case kRelIndex: {
                    auto* n = as<IndexNode>(node);
                    uint8_t* p = relation_piece(kIndexSize);
                    if (p != nullptr) {
                        store_le32(p + kIndexDatabase, n->database);
                        store_le32(p + kIndexObjectWord, n->index_word);
                        store_le16(p + kIndexObject, static_cast<uint16_t>(n->object));
                        store_le16(p + kIndexRowidColumn, n->rowid_column);
                        p[kIndexEqualPrefix] = n->equal_prefix;
                        p[kIndexSkipped] = n->skipped;
                        p[kIndexMode] = n->mode;
                        p[kIndexDirection] = n->direction;
                    }
                    ok = child(p, kIndexKey, n->key, Family::kExpression);
                    break;
                }
                case kRelJoin: {
                    auto* n = as<JoinNode>(node);
                    uint8_t* p = relation_piece(kJoinSize);
                    ok = child(p, kJoinOther, n->other, Family::kExpression) &&
                         child(p, kJoinEqual, n->equal, Family::kExpression) &&
                         child(p, kJoinRight, n->right, Family::kRelation) &&
                         child(p, kJoinLeft, n->left, Family::kRelation);
                    break;
                }
                case kRelRestrict: {
                    auto* n = as<RestrictNode>(node);
                    uint8_t* p = relation_piece(kRestrictSize);
                    ok = child(p, kRestrictCondition, n->condition, Family::kExpression) &&
                         child(p, kRestrictChild, n->child, Family::kRelation);
                    break;
                }
                case kRelProject:
                case kRelProjectRef: {
                    auto* n = as<ProjectNode>(node);
                    uint8_t* p = relation_piece(kProjectHeaderSize + size_t{n->count} * kProjectSpecSize);
                    if (p != nullptr) {
                        put_reference(p + kProjectReference, n->reference);
                        store_le16(p + kProjectCount, n->count);
                        store_le16(p + kProjectSpare, n->spare);
                        for (uint16_t i = 0; i < n->count; ++i)
                            put_reference(p + kProjectSpecs + i * kProjectSpecSize + kSpecColumn,
                                          n->specs[i].column);
                    }
                    for (uint16_t i = n->count; ok && i-- > 0;)
                        ok = child(p, kProjectSpecs + i * kProjectSpecSize + kSpecValue,
                                   n->specs[i].value, Family::kExpression);
                    ok = ok && child(p, kProjectChild, n->child, Family::kRelation);
                    break;
                }
                case kRelMinus:
                case kRelUnion:
                case kRelIntersect: {
                    auto* n = as<SetOperationNode>(node);
                    uint8_t* p = relation_piece(kSetHeaderSize + size_t{n->count} * kReferenceSize);
                    if (p != nullptr) {
                        store_le16(p + kSetCount, n->count);
                        store_le16(p + kSetAllRows, static_cast<uint16_t>(n->all_rows));
                        store_le32(p + kSetSpare, n->spare);
                        for (uint16_t i = 0; i < n->count; ++i)
                            put_reference(p + kSetColumns + i * kReferenceSize, n->columns[i]);
                    }
                    ok = child(p, kSetRight, n->right, Family::kRelation) &&
                         child(p, kSetLeft, n->left, Family::kRelation);
                    break;
                }
                case kRelGroup: {
                    auto* n = as<GroupNode>(node);
                    uint8_t* p = relation_piece(kGroupHeaderSize + size_t{n->count} * kReferenceSize);
                    if (p != nullptr) {
                        put_reference(p + kGroupId, n->group_id);
                        store_le16(p + kGroupCount, n->count);
                        store_le16(p + kGroupSpare, n->spare);
                        for (uint16_t i = 0; i < n->count; ++i)
                            put_reference(p + kGroupColumns + i * kReferenceSize, n->columns[i]);
                    }
                    ok = child(p, kGroupChild, n->child, Family::kRelation);
                    break;
                }
                case kRelApply:
                case kRelApplyGid: {
                    auto* n = as<ApplyNode>(node);
                    const bool per_group = node->kind == kRelApplyGid;
                    const size_t items = per_group ? kApplyGidItems : kApplyItems;
                    uint8_t* p = relation_piece(items + size_t{n->count} * kAggregateSize);
                    if (p != nullptr) {
                        if (per_group) {
                            put_reference(p + kApplyGidId, n->group_id);
                            store_le16(p + kApplyGidCount, n->count);
                            store_le16(p + kApplyGidSpare, n->spare);
                        } else {
                            store_le16(p + kApplyCount, n->count);
                            store_le16(p + kApplySpare, n->spare);
                        }
                        for (uint16_t i = 0; i < n->count; ++i) {
                            uint8_t* item = p + items + i * kAggregateSize;
                            const AggregateItem& a = n->items[i];
                            store_le16(item + kAggregateFunction, static_cast<uint16_t>(a.function));
                            item[kAggregateWeighting] = a.weighting;
                            item[kAggregateDistinct] = a.distinct;
                            put_reference(item + kAggregateResult, a.result);
                            put_reference(item + kAggregateWeight, a.weight);
                        }
                    }
                    for (uint16_t i = n->count; ok && i-- > 0;)
                        ok = child(p, items + i * kAggregateSize + kAggregateArgument,
                                   n->items[i].argument, Family::kExpression);
                    ok = ok && child(p, kApplyChild, n->child, Family::kRelation);
                    break;
                }
                case kRelSort: {
                    auto* n = as<SortNode>(node);
                    uint8_t* p = relation_piece(kSortHeaderSize + size_t{n->count} * kOrderSize);
                    if (p != nullptr) {
                        p[kSortRewindable] = n->rewindable;
                        p[kSortSpare] = n->spare;
                        store_le16(p + kSortCount, n->count);
                        for (uint16_t i = 0; i < n->count; ++i) {
                            uint8_t* item = p + kSortItems + i * kOrderSize;
                            const OrderItem& o = n->items[i];
                            item[kOrderDescending] = o.descending;
                            item[kOrderSequenceFlags] = o.sequence_flags;
                            store_le16(item + kOrderSequenceRelation,
                                       static_cast<uint16_t>(o.sequence_relation));
                            put_reference(item + kOrderColumn, o.column);
                            store_le32(item + kOrderSequenceWord, o.sequence_word);
                        }
                    }
                    ok = child(p, kSortChild, n->child, Family::kRelation);
                    break;
                }
                case kRelQuery: {
                    auto* n = as<QueryNode>(node);
                    uint8_t* p = relation_piece(kQueryNodeHeader + query_size(&n->query));
                    if (p != nullptr) {
                        store_le16(p + kQueryNodeRelation, static_cast<uint16_t>(n->relation_number));
                        store_le16(p + kQueryNodeComputed, static_cast<uint16_t>(n->computed_columns));
                        store_le32(p + kQueryNodeSpare, n->spare);
                        put_query_fields(p + kQueryNodeHeader, &n->query);
                    }
                    ok = child(p, kQueryNodeHeader + kQueryRoot, n->query.root, Family::kRelation);
                    break;
                }
            }
            if (!ok) break;
            continue;
        }

        auto* node = static_cast<const ExpressionNode*>(next.node);
        const uint16_t kind = node->kind;
        if (!known_expression(kind)) {
            cl_assert("FALSE", kAssertSource, kAssertExpressionLine);
            continue;
        }
        // The piece with its header written; its size is known in each kind's arm.
        auto expression_piece = [&](size_t bytes) {
            uint8_t* p = piece(bytes);
            if (p != nullptr) {
                store_le16(p + kExprKind, kind);
                store_le16(p + kExprSpare, node->spare);
                store_le32(p + kExprType, node->type);
            }
            return p;
        };
        const uint32_t code = type_code(node->type);
        bool ok = true;
        switch (kind) {
            case kExprColumn: {
                uint8_t* p = expression_piece(kColumnSize);
                if (p != nullptr) put_reference(p + kColumnReference, as<ColumnNode>(node)->column);
                break;
            }
            case kExprOuterColumn: {
                auto* n = as<OuterColumnNode>(node);
                uint8_t* p = expression_piece(kOuterSize);
                if (p != nullptr) {
                    store_le16(p + kOuterLevel, static_cast<uint16_t>(n->level));
                    store_le16(p + kOuterSpare, static_cast<uint16_t>(n->spare));
                    put_reference(p + kOuterReference, n->column);
                }
                break;
            }
            case kExprLiteral: {
                auto* n = as<LiteralNode>(node);
                const size_t value_bytes = static_cast<size_t>(value_length(node));
                uint8_t* p = expression_piece(kLiteralHeaderSize + value_bytes);
                if (p != nullptr) {
                    p[kLiteralNull] = n->null_flag;
                    p[kLiteralSpare1] = n->spare1;
                    store_le16(p + kLiteralSpare2, static_cast<uint16_t>(n->spare2));
                    copy_value(p + kLiteralValue, n->value, value_bytes);
                    if (conversion != nullptr && n->null_flag == 0)
                        convert_text(conversion, code, p + kLiteralValue, value_bytes);
                }
                break;
            }
            case kExprValueList: {
                auto* n = as<ValueListNode>(node);
                const size_t value_bytes = static_cast<size_t>(value_length(node));
                uint8_t* p = expression_piece(kListHeaderSize + size_t{n->count} * value_bytes);
                if (p != nullptr) {
                    store_le32(p + kListOrdered, n->ordered);
                    store_le32(p + kListCount, n->count);
                    if (value_bytes != 0 && n->count != 0)
                        std::memcpy(p + kListValues, n->values, n->count * value_bytes);
                    if (conversion != nullptr && value_bytes != 0)
                        for (uint32_t i = 0; i < n->count; ++i)
                            convert_text(conversion, code, p + kListValues + i * value_bytes,
                                         value_bytes);
                }
                break;
            }
            case kExprSubquery: {
                auto* n = as<SubqueryNode>(node);
                uint8_t* p = expression_piece(kSubqueryHeader + query_size(&n->query));
                if (p != nullptr) put_query_fields(p + kSubqueryHeader, &n->query);
                ok = child(p, kSubqueryHeader + kQueryRoot, n->query.root, Family::kRelation);
                break;
            }
            case kExprOperator: {
                auto* n = as<OperatorNode>(node);
                uint8_t* p =
                    expression_piece(kOperatorHeaderSize + op_operands(n->word) * kReferenceSize);
                if (p != nullptr) store_le32(p + kOperatorWord, n->word);
                for (uint32_t i = operand_count(n); ok && i-- > 0;)
                    ok = child(p, kOperatorOperands + i * kReferenceSize, n->operands[i],
                               Family::kExpression);
                break;
            }
            case kExprConversion: {
                uint8_t* p = expression_piece(kConversionSize);
                ok = child(p, kConversionOperand, as<ConversionNode>(node)->operand,
                           Family::kExpression);
                break;
            }
            default: {  // kExprComposite
                auto* n = as<CompositeNode>(node);
                uint8_t* p = expression_piece(kCompositeHeaderSize + size_t{n->count} * kReferenceSize);
                if (p != nullptr) {
                    store_le16(p + kCompositeCount, n->count);
                    store_le16(p + kCompositeSpare, n->spare);
                }
                for (uint16_t i = n->count; ok && i-- > 0;)
                    ok = child(p, kCompositeElements + i * kReferenceSize, n->elements[i],
                               Family::kExpression);
                break;
            }
        }
        if (!ok) break;
    }

    if (stack != inline_items) sql_free(stack);
    writer->length = length;
    return rc;
}

}  // namespace

ResultCode encode_query_tree(TreeImageWriter* writer, const QueryHeader* query,
                             uint32_t* reference) {
    return encode(writer, query, Family::kQuery, reference);
}

ResultCode encode_expression_tree(TreeImageWriter* writer, const ExpressionNode* node,
                                  uint32_t* reference) {
    return encode(writer, node, Family::kExpression, reference);
}

size_t query_wire_size(const QueryHeader* query) {
    return query_size(query);
}

size_t relation_wire_size(const RelationNode* node) {
    return relation_size(node);
}

size_t expression_wire_size(const ExpressionNode* node) {
    return expression_size(node);
}

}  // namespace qx
