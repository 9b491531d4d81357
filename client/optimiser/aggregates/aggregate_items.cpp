// The preparation of aggregate items.
#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "common/base/result_code.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// Validates and prepares a query's aggregate items in two passes. The first pass only reads: it
// holds each DISTINCT argument of COUNT, AVG and SUM against the first one found, so the arguments
// are compared as translated. The second pass optimises and replaces the arguments in place, turns
// COUNT of a composite into a null test and sets the weighting. An error in the second pass leaves
// earlier items already changed, so the caller has to give up on a non-zero code.
bool sums_rows(int16_t function) {
    return function == kAggregateCount || function == kAggregateAvg || function == kAggregateSum;
}

// The argument as written: the conversion to the aggregate's type that the translation
// puts around it (SUM of a SMALLINT, AVG of an INTEGER) is not part of it.
const ExpressionNode* written_argument(const ExpressionNode* e) {
    while (e != nullptr && e->kind == kExprConversion) e = as<ConversionNode>(e)->operand;
    return e;
}

bool same_argument(const ExpressionNode* a, const ExpressionNode* b) {
    a = written_argument(a);
    b = written_argument(b);
    // An item without an argument matches only another one without; comp_expression is never given
    // a null.
    if (a == nullptr || b == nullptr) return a == b;
    return comp_expression(a, b) == 0;
}

// COUNT of a composite counts the rows where it IS NOT NULL.
int16_t count_composite(AggregateItem& item) {
    OperatorNode* test =
        new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1, true), item.argument);
    if (test == nullptr) return kOptNoMemory;
    item.argument = &test->header;
    return 0;
}

}  // namespace

int16_t opt_column_func(uint16_t n, AggregateItem* items) {
    const AggregateItem* first_distinct = nullptr;
    bool distinct = false, plain = false;
    for (uint16_t i = 0; i < n; ++i) {
        const AggregateItem& item = items[i];
        // Set by DISTINCT on any function, whereas plain needs COUNT, AVG or SUM: MIN(DISTINCT a)
        // beside SUM(b) is therefore refused on an older server.
        if (item.distinct != 0) distinct = true;
        if (!sums_rows(item.function)) continue;
        if (item.distinct == 0) {
            plain = true;
        } else if (first_distinct == nullptr) {
            first_distinct = &item;
        } else if (!same_argument(first_distinct->argument, item.argument)) {
            return kDistinctRepeated;
        }
    }
    if (opt_older_server() && distinct && plain) return kOptNotImplemented;
    for (uint16_t i = 0; i < n; ++i) {
        AggregateItem& item = items[i];
        if (item.argument != nullptr) {
            if (const int16_t rc = opt_expression(&item.argument, 0); rc != 0) return rc;
            // Takes the address because the node may be replaced, so the kind is tested only
            // afterwards. Both 0 and 1 mean success.
            if (register_words_func(&item.argument) < 0) return kOptNoMemory;
            if (item.argument->kind == kExprComposite) {
                if (item.function != kAggregateCount) return kCompositeAggregate;
                if (const int16_t rc = count_composite(item); rc != 0) return rc;
            }
        }
        if (item.distinct == 0 && item.function != kAggregatePass && !opt_older_server()) {
            item.weighting = 1;
            item.weight = ColumnReference{-1, 255};
        }
    }
    return 0;
}

}  // namespace qx
