// Preparing node kinds 10 and 11 into an Applying Selection.
#include "common/base/codes.h"
#include "query/eval/expression_binding.h"
#include "query/eval/expression_eval.h"
#include "query/group/applying.h"
#include "query/group/child_prep.h"
#include "query/group/aggregate_values.h"
#include "query/group/group_state.h"
#include "query/prepare/derived_order.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/result_columns.h"

namespace qx {

namespace {

// COUNT results and group ids are read and written as int32_t, so another length would touch the
// wrong bytes.
bool is_count_type(TypeWord type) {
    return type_code(type) == kTypeInt && type_length(type) == 4;
}

// Binds one item and places its result in the aggregate row.
ResultCode prepare_aggregate(Selection* s, const ResultDescription* out, const AggregateItem& item,
                             AggregateState* a) {
    // kAggregateKindUnsupported itself passes this test; such an item can be prepared, and
    // accumulate refuses it when the first row arrives.
    if (item.function < kAggregateKindPass || item.function == 6 ||
        item.function > kAggregateKindUnsupported)
        return kServerNotImplemented;
    a->kind = item.function;
    a->weighted = item.weighting != 0;
    a->distinct = item.distinct != 0;
    a->argument = item.argument;
    // The offsets found here serve both the aggregate row and the output row, as the one is copied
    // whole onto the other.
    const ResultColumn* result = find_res_column(out, item.result.relation, item.result.column);
    if (result == nullptr) return kColumnLinkError;
    a->indicator_offset = result->indicator_offset;
    a->value_offset = result->value_offset;
    a->type = result->type;
    if (a->kind == kAggregateKindCount && !is_count_type(a->type)) return kColumnLinkError;
    // A COUNT without an argument counts rows, so there is nothing to bind, compare or remember.
    // The other kinds need a value to work on.
    if (a->argument == nullptr) return a->kind == kAggregateKindCount ? 0 : kColumnLinkError;
    const ResultCode code = prep_expression(a->argument, selection_binding_source(s));
    if (code != 0) return code;
    const uint32_t length = type_length(a->argument->type);
    // The result keeps the argument's value: no read or write past either.
    if (a->kind != kAggregateKindCount &&
        (length != type_length(a->type) || type_code(a->argument->type) != type_code(a->type)))
        return kColumnLinkError;
    // Used by comp_test when MAX or MIN compares values that are not 4-byte integers.
    a->sequence = find_sequence(a->argument);
    if (a->distinct) {
        // Holds the last value counted, against which repeated_value compares the next one.
        a->previous = arena_array<uint8_t>(length);
        if (a->previous == nullptr) return kServerNoMemory;
    }
    if (a->kind == kAggregateKindSum || a->kind == kAggregateKindAvg) {
        const bool wide = a->kind == kAggregateKindAvg && averages_wide(a->type);
        // sum_weighted copies a whole value of the summing type into `scratch`, so an AVG summed
        // wide needs the wide length here too, not the column's.
        a->scratch = arena_array<uint8_t>(wide ? kWideSumLength : length);
        if (a->scratch == nullptr) return kServerNoMemory;
        if (wide) {
            a->wide_sum = arena_array<uint8_t>(kWideSumLength);
            a->wide_value = arena_array<uint8_t>(kWideSumLength);
            if (a->wide_sum == nullptr || a->wide_value == nullptr) return kServerNoMemory;
        }
    }
    return 0;
}

// The child is prepared first, because the aggregates bind their arguments to its rows and its
// description may carry a duplicate count. `*out` is set before the later steps, so on an error it
// can already hold a selection that is only partly prepared.
ResultCode prepare_apply(ApplyNode* node, Selection** out) {
    const ResultDescription* description = node->header.description;
    ResultCode code = prepare_over_child(node->child, kSelApply, out);
    if (code != 0) return code;
    Selection* s = *out;
    const Selection* child = s->first;
    s->aggregate_restart = 1;
    if (description == nullptr) return kColumnLinkError;
    s->description = node->header.description;
    s->output_row_length = description->row_length;
    code = unary_derived_order(s);
    if (code != 0) return code;
    auto* state = arena_array<ApplyState>(1);
    if (state == nullptr) return kServerNoMemory;
    s->state = state;
    state->aggregate_row = arena_array<uint8_t>(description->row_length);
    state->aggregates = arena_array<AggregateState>(node->count);
    if (state->aggregate_row == nullptr || state->aggregates == nullptr) return kServerNoMemory;
    // When the child delivers a duplicate count, one input row can stand for several, and
    // row_weight reads the number from these offsets.
    if (const ResultColumn* c = find_res_column(child->description, kComputedRelation, kDuplicateCountColumn)) {
        state->has_count = true;
        state->count_indicator_offset = c->indicator_offset;
        state->count_value_offset = c->value_offset;
    }
    for (uint16_t i = 0; i < node->count; ++i) {
        code = prepare_aggregate(s, description, node->items[i], &state->aggregates[i]);
        if (code != 0) return code;
        // Raised only after the item is prepared, so loops up to state->count meet no
        // half-prepared aggregate.
        ++state->count;
    }
    // A row of the apply stands for one row.
    if (const ResultColumn* c = find_res_column(description, kComputedRelation, kDuplicateCountColumn)) {
        // Written once here: reset_counters touches only the fields of the aggregates, so the 1
        // goes out with every row.
        state->aggregate_row[c->indicator_offset] = 0;
        store_value(state->aggregate_row + c->value_offset, int32_t{1});
    }
    // Needs the offsets, types and wide sums of all aggregates, so it must follow the loop. It
    // puts the row into its empty state: COUNT at 0, the other kinds NULL.
    reset_counters(s);
    return 0;
}

}  // namespace

ResultCode prep_apply_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    return prepare_apply(as<ApplyNode>(node), out);
}

// Does the same preparation as the plain apply, then finds the group id in the child's row, by
// which apply_relation_row tells where one group ends.
ResultCode prep_apply_gid_relation(RelationNode* node, Selection** out) {
    *out = nullptr;
    auto* apply = as<ApplyNode>(node);
    ResultCode code = prepare_apply(apply, out);
    if (code != 0) return code;
    Selection* s = *out;
    const ResultColumn* id = find_res_column(s->first->description, apply->group_id.relation,
                                             apply->group_id.column);
    if (id == nullptr || !is_count_type(id->type)) return kColumnLinkError;
    auto* state = static_cast<ApplyState*>(s->state);
    state->id_indicator_offset = id->indicator_offset;
    state->id_value_offset = id->value_offset;
    // The id taken as current before any row is read. If the first row has another id, the change
    // produces no output, because create_apply_output_row skips a group without rows.
    state->group_id = 1;
    return 0;
}

}  // namespace qx
