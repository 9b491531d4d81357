// x op ANY (S) (SOME alike; op an ordering or <>) where S meets the enclosing level
// through comparisons the rules for column equalities do not take (an equality whose
// conversion merges values, a theta comparison): EXISTS (S with x op y added to its
// WHERE), y S's value. A top-level conjunct holds when some row of S makes x op y
// true, which is what EXISTS over that WHERE asks; the rules for EXISTS over such
// comparisons then take it (or leave it to the refusal).
#include <vector>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

bool any_as_exists(Unnesting* u, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return false;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    // = ANY is IN, which its own rules take
    if (op_class(w) != kClassQuantified || (w & kAnyBit) == 0 || (w & kRowValueBit) != 0 || operand_count(p) != 2 ||
        op_code(w) < kCompGreater || op_code(w) > kCompEqual || (op_code(w) == kCompEqual && !op_negated(w)))
        return false;
    ExpressionNode* x = p->operands[0];
    ExpressionNode* slot = p->operands[1];
    ConversionNode* wrapper = nullptr;
    if (slot != nullptr && slot->kind == kExprConversion) {
        wrapper = as<ConversionNode>(slot);
        slot = wrapper->operand;
    }
    if (x == nullptr || slot == nullptr || slot->kind != kExprSubquery || holds_subquery(x)) return false;
    auto* sub = as<SubqueryNode>(slot);
    RelationNode* root = sub->query.root;
    if (root == nullptr || uncorrelated(u, sub) || !one_column_project(root)) return false;
    auto* project = as<ProjectNode>(root);
    const SubqueryParts parts = decompose_subq(root);
    // S's WHERE directly over its FROM part: y is a value of each of S's rows
    if (parts.where == nullptr || project->child != &parts.where->header || parts.from != parts.where->child ||
        holds_subquery(project->specs[0].value))
        return false;
    // correlated by column equalities only: the quantified rules answer it
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    if (correlation(sub, &places, &pairs)) {
        bool equalities = true;
        for (const Correlation& c : pairs) equalities = equalities && is_equality(c);
        if (equalities) return false;
    }
    // y as compared (under the conversion over S, if any) and x, copied: the predicate
    // is given up only once all is built
    ExpressionNode* y = copy(project->specs[0].value);
    if (y != nullptr && wrapper != nullptr) {
        ConversionNode* c = new_convert_expr(wrapper->header.type, y);
        if (c == nullptr) free_expression(y);
        y = c != nullptr ? &c->header : nullptr;
    }
    ExpressionNode* test = compare(make_operator(kClassCompare, op_code(w), 2, op_negated(w)), copy(x), y);
    OperatorNode* both =
        test != nullptr ? new_binary_bool_expr(make_operator(kClassBoolean, kBoolAnd, 2), parts.where->condition, test)
                        : nullptr;
    OperatorNode* exists = both != nullptr ? new_unary_bool_expr(make_operator(kClassCompare, kExists, 1), &sub->header)
                                           : nullptr;
    if (exists == nullptr) {
        if (both != nullptr) {
            both->operands[0] = nullptr;
            free_expression(&both->header);
        } else if (test != nullptr) {
            free_expression(test);
        }
        u->error = kOptNoMemory;
        return false;
    }
    parts.where->condition = &both->header;
    if (wrapper != nullptr)
        wrapper->operand = nullptr;
    else
        p->operands[1] = nullptr;
    free_expression(&p->header);
    *place = &exists->header;
    return true;
}

}  // namespace qx::unnesting
