#include "query/tree/tree_encoder.h"

#include <cstring>

#include "common/base/assertion.h"
#include "common/base/byte_order.h"
#include "query/tree/tree_layout.h"
#include "query/tree/work_stack.h"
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

class Encoder {
  public:
    explicit Encoder(TreeImageWriter* writer) : w_(writer) {}

    ResultCode run(const void* root, Family family, uint32_t* reference) {
        if (!fits_reference(w_->length)) return kQueryStructureBad;
        *reference = static_cast<uint32_t>(w_->base + w_->length);
        if (!stack_.push({root, family, kNoPatch})) return kOptimizerNoMemory;
        while (!stack_.empty()) {
            const Pending next = stack_.pop();
            if (next.patch != kNoPatch) {
                if (!fits_reference(w_->length)) return kQueryStructureBad;
                store_le32(w_->image + next.patch, static_cast<uint32_t>(w_->base + w_->length));
            }
            ResultCode rc = kOk;
            switch (next.family) {
                case Family::kQuery:
                    rc = query(static_cast<const QueryHeader*>(next.node));
                    break;
                case Family::kRelation:
                    rc = relation(static_cast<const RelationNode*>(next.node));
                    break;
                case Family::kExpression:
                    rc = expression(static_cast<const ExpressionNode*>(next.node));
                    break;
            }
            if (rc != kOk) return rc;
        }
        return kOk;
    }

  private:
    bool fits_reference(size_t offset) const {
        return uint64_t{w_->base} + offset <= UINT32_MAX;
    }

    // Reserves the next piece; its bytes (zeroed) when it fits the buffer, else null.
    uint8_t* piece(size_t size) {
        const size_t rounded = round_piece(size);
        const size_t at = w_->length;
        w_->length = rounded > SIZE_MAX - at ? SIZE_MAX : at + rounded;
        if (w_->length > w_->size) return nullptr;
        at_ = at;
        std::memset(w_->image + at, 0, rounded);
        return w_->image + at;
    }

    // A reference field of the piece at p (null: not copied): a null child is written
    // 0, any other is queued with the field to patch.
    bool child(uint8_t* p, size_t field, const void* node, Family family) {
        if (node == nullptr) return true;  // the zeroed field stays 0
        return stack_.push({node, family, p != nullptr ? at_ + field : kNoPatch});
    }

    static void put_reference(uint8_t* at, ColumnReference c) {
        store_le16(at + kReferenceRelation, static_cast<uint16_t>(c.relation));
        store_le16(at + kReferenceColumn, static_cast<uint16_t>(c.column));
    }

    static void put_query_fields(uint8_t* p, const QueryHeader* q) {
        store_le16(p + kQueryTableCount, q->table_count);
        store_le16(p + kQuerySelectFlags, q->select_flags);
        for (uint16_t i = 0; i < q->table_count; ++i) {
            uint8_t* entry = p + kQueryTables + i * kTableEntrySize;
            store_le32(entry + kTableDatabase, q->tables[i].database);
            store_le32(entry + kTableObjectWord, q->tables[i].object_word);
        }
    }

    ResultCode query(const QueryHeader* q) {
        uint8_t* p = piece(query_wire_size(q));
        if (p != nullptr) put_query_fields(p, q);
        return child(p, kQueryRoot, q->root, Family::kRelation) ? kOk : kOptimizerNoMemory;
    }

    ResultCode relation(const RelationNode* node) {
        if (!known_relation(node->kind)) {
            cl_assert("FALSE", kAssertSource, kAssertRelationLine);
            return kOk;
        }
        uint8_t* p = piece(relation_wire_size(node));
        if (p != nullptr) {
            p[kRelJoinKeys] = node->join_keys;
            p[kRelRelation] = node->relation;
            p[kRelAccessFlags] = node->access_flags;
            p[kRelResultFlags] = node->result_flags;
            store_le32(p + kRelKind, node->kind);
        }
        bool ok = true;
        switch (node->kind) {
            case kRelBase: {
                auto* n = as<BaseNode>(node);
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
                ok = child(p, kJoinOther, n->other, Family::kExpression) &&
                     child(p, kJoinEqual, n->equal, Family::kExpression) &&
                     child(p, kJoinRight, n->right, Family::kRelation) &&
                     child(p, kJoinLeft, n->left, Family::kRelation);
                break;
            }
            case kRelRestrict: {
                auto* n = as<RestrictNode>(node);
                ok = child(p, kRestrictCondition, n->condition, Family::kExpression) &&
                     child(p, kRestrictChild, n->child, Family::kRelation);
                break;
            }
            case kRelProject:
            case kRelProjectRef: {
                auto* n = as<ProjectNode>(node);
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
        return ok ? kOk : kOptimizerNoMemory;
    }

    ResultCode expression(const ExpressionNode* node) {
        if (!known_expression(node->kind)) {
            cl_assert("FALSE", kAssertSource, kAssertExpressionLine);
            return kOk;
        }
        uint8_t* p = piece(expression_wire_size(node));
        if (p != nullptr) {
            store_le16(p + kExprKind, node->kind);
            store_le16(p + kExprSpare, node->spare);
            store_le32(p + kExprType, node->type);
        }
        const uint32_t code = type_code(node->type);
        bool ok = true;
        switch (node->kind) {
            case kExprColumn:
                if (p != nullptr) put_reference(p + kColumnReference, as<ColumnNode>(node)->column);
                break;
            case kExprOuterColumn: {
                auto* n = as<OuterColumnNode>(node);
                if (p != nullptr) {
                    store_le16(p + kOuterLevel, static_cast<uint16_t>(n->level));
                    store_le16(p + kOuterSpare, static_cast<uint16_t>(n->spare));
                    put_reference(p + kOuterReference, n->column);
                }
                break;
            }
            case kExprLiteral: {
                auto* n = as<LiteralNode>(node);
                if (p != nullptr) {
                    const size_t length = static_cast<size_t>(value_length(node));
                    p[kLiteralNull] = n->null_flag;
                    p[kLiteralSpare1] = n->spare1;
                    store_le16(p + kLiteralSpare2, static_cast<uint16_t>(n->spare2));
                    if (length != 0) std::memcpy(p + kLiteralValue, n->value, length);
                    if (w_->conversion != nullptr && n->null_flag == 0)
                        convert_text(w_->conversion, code, p + kLiteralValue, length);
                }
                break;
            }
            case kExprValueList: {
                auto* n = as<ValueListNode>(node);
                if (p != nullptr) {
                    const size_t length = static_cast<size_t>(value_length(node));
                    store_le32(p + kListOrdered, n->ordered);
                    store_le32(p + kListCount, n->count);
                    if (length != 0 && n->count != 0)
                        std::memcpy(p + kListValues, n->values, n->count * length);
                    if (w_->conversion != nullptr && length != 0)
                        for (uint32_t i = 0; i < n->count; ++i)
                            convert_text(w_->conversion, code, p + kListValues + i * length,
                                         length);
                }
                break;
            }
            case kExprSubquery: {
                auto* n = as<SubqueryNode>(node);
                if (p != nullptr) put_query_fields(p + kSubqueryHeader, &n->query);
                ok = child(p, kSubqueryHeader + kQueryRoot, n->query.root, Family::kRelation);
                break;
            }
            case kExprOperator: {
                auto* n = as<OperatorNode>(node);
                if (p != nullptr) store_le32(p + kOperatorWord, n->word);
                for (uint32_t i = operand_count(n); ok && i-- > 0;)
                    ok = child(p, kOperatorOperands + i * kReferenceSize, n->operands[i],
                               Family::kExpression);
                break;
            }
            case kExprConversion:
                ok = child(p, kConversionOperand, as<ConversionNode>(node)->operand,
                           Family::kExpression);
                break;
            case kExprComposite: {
                auto* n = as<CompositeNode>(node);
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
        return ok ? kOk : kOptimizerNoMemory;
    }

    TreeImageWriter* w_;
    size_t at_ = 0;  // offset of the piece being written
    WorkStack<Pending> stack_;
};

}  // namespace

ResultCode encode_query_tree(TreeImageWriter* writer, const QueryHeader* query,
                             uint32_t* reference) {
    return Encoder(writer).run(query, Family::kQuery, reference);
}

ResultCode encode_expression_tree(TreeImageWriter* writer, const ExpressionNode* node,
                                  uint32_t* reference) {
    return Encoder(writer).run(node, Family::kExpression, reference);
}

size_t query_wire_size(const QueryHeader* query) {
    return kQueryHeaderSize + size_t{query->table_count} * kTableEntrySize;
}

size_t relation_wire_size(const RelationNode* node) {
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
            return kQueryNodeHeader + query_wire_size(&as<QueryNode>(node)->query);
        default:
            return 0;
    }
}

size_t expression_wire_size(const ExpressionNode* node) {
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
            return kSubqueryHeader + query_wire_size(&as<SubqueryNode>(node)->query);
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

}  // namespace qx
