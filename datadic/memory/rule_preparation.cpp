/*
 * Checks the expression tree of each rule by walking it with a list of pending nodes.
 * prep_rule_expressions picks the rules out of the id order and gives each tree to
 * prep_rule_expression_vars, which takes one node at a time and acts on its kind. Operators,
 * conversions and composites put their operands on the same list through queue_references; the
 * other accepted kinds add nothing, so the walk ends when the list is empty. Addresses are tested
 * against the used block before a node's fields are read. Besides the dictionary, the result
 * depends on cc.collation.
 */
#include "datadic/memory/rule_preparation.h"

#include <algorithm>

#include "common/base/codes.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/tree_layout.h"
#include "values/conversion_control.h"
#include "values/type_word.h"

namespace qx {

namespace {

namespace tw = tree_wire;

constexpr uint16_t kColumnVariable = 0;
constexpr uint16_t kLiteral = 2;
constexpr uint16_t kValueList = 3;
constexpr uint16_t kOperator = 5;
constexpr uint16_t kConversion = 6;
constexpr uint16_t kComposite = 8;
// Keeps the low three bits, so an operator has at most 7 operands: a byte of 0x2B gives 3.
constexpr uint32_t kOperandCountMask = 0x07;  // of byte 10

// Invariant 2: `size` bytes at `node` lie inside the used block.
bool inside(const MemoryDictionary* d, DicAddress node, size_t size) {
    // The lower bound is tested first, so dic_offset is not applied to an address below the base.
    // A node may end exactly at the used length.
    return node >= kDictionaryBase && dic_offset(node) >= dic::kBumpArea &&
           dic_offset(node) + size <= dic_length(d);
}

// Pushes `count` references from `first` in reverse, so they are prepared in order.
ResultCode queue_references(const MemoryDictionary* d, DicAddress node, size_t first, uint32_t count,
                            std::vector<DicAddress>* pending) {
    // Covers everything from the node's start to the last reference, so the loop below needs no
    // test of its own. A count of 0 queues nothing.
    if (!inside(d, node, first + tw::kReferenceSize * size_t{count})) return kQueryStructureBad;
    for (uint32_t i = count; i-- > 0;) pending->push_back(dic_field32(d, node, first + tw::kReferenceSize * i));
    return 0;
}

}  // namespace

ResultCode prep_rule_column_bind_var(MemoryDictionary* holder, DicAddress rule, DicAddress node) {
    MemoryDictionary* d = holder;
    if (!inside(d, node, tw::kColumnSize)) return kQueryStructureBad;
    // With owner kind 1 the owner is not read as a domain, and the column's own type decides
    // below.
    if (dic_field16(d, rule, dic::kRuleOwnerKind) != 1) {
        const DicAddress owner = dic_field32(d, rule, dic::kRuleOwner);
        // The rule holds the address of a part inside its owner; the head lies kKindPart bytes
        // before it.
        const DicAddress domain = owner == 0 ? 0 : owner - static_cast<uint32_t>(dic::kKindPart);
        const uint32_t sequence = domain == 0 ? 0 : dic_field32(d, domain, dic::kDomSequence);
        // A domain with a sequence variable is settled by whether that variable exists; the
        // server's own collation is then not looked at.
        if (dic::word_kind(sequence) == dic::kKindVariable) {
            return find_obj_by_ID(d, dic::kKindVariable, dic::word_id(sequence)) != 0 ? ResultCode{0}
                                                                                     : kUnknownDatabaseObject;
        }
    }
    const TypeWord type = dic_field32(d, node, tw::kExprType);
    if (type_code(type) == kTypeUnicode && cc.collation == nullptr) return kCollationLoadFailed;
    return 0;
}

ResultCode prep_rule_operator_expression(MemoryDictionary* holder, DicAddress node,
                                         std::vector<DicAddress>* pending) {
    // The operand count lies in the header, so the header must be inside the block before the
    // count is read.
    if (!inside(holder, node, tw::kOperatorHeaderSize)) return kQueryStructureBad;
    const uint32_t count = dic_ptr(holder, node)[tw::kOperatorWord + 2] & kOperandCountMask;
    return queue_references(holder, node, tw::kOperatorOperands, count, pending);
}

ResultCode prep_rule_convert_expression(MemoryDictionary* holder, DicAddress node,
                                        std::vector<DicAddress>* pending) {
    // No header test is needed here: the span queue_references checks starts at the node and
    // includes the one reference.
    return queue_references(holder, node, tw::kConversionOperand, 1, pending);
}

ResultCode prep_rule_expression_vars(MemoryDictionary* holder, DicAddress rule, DicAddress node) {
    MemoryDictionary* d = holder;
    // Used as a stack: the node queued last is taken first, so one operand's whole subtree is
    // finished before the next operand starts.
    std::vector<DicAddress> pending{node};
    while (!pending.empty()) {
        const DicAddress at = pending.back();
        pending.pop_back();
        if (!inside(d, at, tw::kExprHeaderSize)) return kQueryStructureBad;
        ResultCode code = 0;
        switch (dic_field16(d, at, tw::kExprKind)) {
            case kColumnVariable:
                code = prep_rule_column_bind_var(d, rule, at);
                break;
            // Leaves for this walk: the elements of a value list are not visited.
            case kLiteral:
            case kValueList:
                break;
            case kOperator:
                code = prep_rule_operator_expression(d, at, &pending);
                break;
            case kConversion:
                code = prep_rule_convert_expression(d, at, &pending);
                break;
            case kComposite:
                // The element count is a field of the header, so the header is checked before the
                // count is used.
                code = inside(d, at, tw::kCompositeHeaderSize)
                           ? queue_references(d, at, tw::kCompositeElements,
                                              dic_field16(d, at, tw::kCompositeCount), &pending)
                           : kQueryStructureBad;
                break;
            default:
                code = kRuleNotImplemented;
                break;
        }
        if (code != 0) return code;
    }
    return 0;
}

ResultCode prep_rule_expressions(MemoryDictionary* holder) {
    MemoryDictionary* d = holder;
    // The id order holds objects of all kinds, so those that are not rules, and rules without a
    // tree, are passed over.
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        if (dic::word_kind(obj_word(d, object)) != dic::kKindRule) continue;
        const DicAddress tree = dic_field32(d, object, dic::kRuleTree);
        if (tree == 0) continue;
        const ResultCode code = prep_rule_expression_vars(d, object, tree);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace qx
