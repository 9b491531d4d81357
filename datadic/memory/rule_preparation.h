// Rule preparation: a checking pass over the stored expression trees of rules, at the
// end of a dictionary load and after CREATE RULE on the data server.
//
// 1. Nothing is written into the block: the result areas of operators and
//    conversions, and the collating sequence of a column variable, are chosen when a
//    statement binds the rule (query/dml). The pass fails where that binding would:
//    a domain's sequence variable that does not exist (kUnknownDatabaseObject), a
//    Unicode column without a domain sequence while the server has none (cc.collation,
//    kCollationLoadFailed), and any node kind but column variables, literals, value
//    lists, operators, conversions and composites (kRuleNotImplemented).
// 2. The trees were checked when they entered the block (adjust_expr): references
//    are block addresses inside it; the walk still refuses one outside the used bytes.
// 3. The walk keeps its own stack: a deep tree does not exhaust the thread's.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// Every rule with a tree, in id order; the first failure stops.
ResultCode prep_rule_expressions(MemoryDictionary* holder);
// One rule's tree (`rule` the rule object's head, `node` its root).
ResultCode prep_rule_expression_vars(MemoryDictionary* holder, DicAddress rule, DicAddress node);
// Per node kind; operators and conversions queue their operands on `pending`.
ResultCode prep_rule_column_bind_var(MemoryDictionary* holder, DicAddress rule, DicAddress node);
ResultCode prep_rule_operator_expression(MemoryDictionary* holder, DicAddress node,
                                         std::vector<DicAddress>* pending);
ResultCode prep_rule_convert_expression(MemoryDictionary* holder, DicAddress node,
                                        std::vector<DicAddress>* pending);

}  // namespace qx
