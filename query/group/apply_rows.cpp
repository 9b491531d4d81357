// The rows of an Applying Selection: accumulating its input, emitting aggregate rows.
#include <cstring>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "query/eval/expression_eval.h"
#include "query/group/aggregate_values.h"
#include "query/group/applying.h"
#include "query/group/group_state.h"
#include "query/process/result_description.h"
#include "query/select/selection_run.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

ApplyState* apply_state(Selection* s) {
    return static_cast<ApplyState*>(s->state);
}

// How many rows the current input row stands for.
int32_t row_weight(const ApplyState* state, const uint8_t* row) {
    // A NULL duplicate count is taken as one row.
    if (!state->has_count || row[state->count_indicator_offset] != 0) return 1;
    return load_value<int32_t>(row + state->count_value_offset);
}

// A DISTINCT value equal to the last one counted is passed over; a new one is kept.
bool repeated_value(AggregateState* a, const uint8_t* value) {
    // Only the last value is remembered, so equal values must arrive next to each other within a
    // group: 3, 3, 5 counts two values, but 3, 5, 3 counts three. Equality is by bytes, without
    // the collating sequence.
    const uint32_t length = type_length(a->argument->type);
    if (a->has_previous && std::memcmp(a->previous, value, length) == 0) return true;
    std::memcpy(a->previous, value, length);
    a->has_previous = true;
    return false;
}

// Two 4-byte INTEGERs: ordered here as comp_test orders them, without its dispatch on
// every row of a MAX or MIN.
bool int4_values(TypeWord first, TypeWord second) {
    return type_code(first) == kTypeInt && type_length(first) == 4 && type_code(second) == kTypeInt &&
           type_length(second) == 4;
}

void add_count(uint8_t* counter, int32_t n) {
    // The addition is done unsigned because signed overflow is undefined in C++.
    store_value(counter, static_cast<int32_t>(static_cast<uint32_t>(load_value<int32_t>(counter)) +
                                              static_cast<uint32_t>(n)));
}

// Folds one input row into one aggregate. The indicator in the aggregate row doubles as state:
// nonzero means that no value has been taken yet, and SUM, AVG, MAX, MIN and the pass kind clear
// it with their first value that is not NULL.
ResultCode accumulate(ApplyState* state, AggregateState* a, const uint8_t* input) {
    uint8_t* row = state->aggregate_row;
    const int32_t weight = row_weight(state, input);
    if (a->kind == kAggregateKindUnsupported) return kServerNotImplemented;
    if (a->kind == kAggregateKindCount && a->argument == nullptr) {
        // Counting rows uses the duplicate count whether or not the item is marked as weighted.
        add_count(row + a->value_offset, state->has_count ? weight : 1);
        return 0;
    }
    // The pass kind keeps the first value that is not NULL, so once it has one the argument need
    // not be evaluated again for this group.
    if (a->kind == kAggregateKindPass && row[a->indicator_offset] == 0) return 0;
    uint8_t indicator = 0;
    const uint8_t* value = evaluate_expr_node(a->argument, &indicator);
    if (value == nullptr) return calc_error < 0 ? calc_error : kColumnLinkError;
    const uint32_t length = type_length(a->type);
    if (a->kind == kAggregateKindPass) {
        // A NULL leaves the indicator set, so a later row of the group can still supply the value.
        if (indicator == 0) {
            row[a->indicator_offset] = 0;
            std::memcpy(row + a->value_offset, value, length);
        }
        return 0;
    }
    if (indicator != 0) return 0;  // NULL arguments are not aggregated
    switch (a->kind) {
        case kAggregateKindCount:
            if (a->distinct && repeated_value(a, value)) return 0;
            add_count(row + a->value_offset, state->has_count && a->weighted ? weight : 1);
            return 0;
        case kAggregateKindSum:
        case kAggregateKindAvg: {
            if (a->distinct && repeated_value(a, value)) return 0;
            // A DISTINCT value is added once however many rows it stands for.
            const int32_t times = state->has_count && a->weighted && !a->distinct ? weight : 1;
            ResultCode code = 0;
            if (a->wide_sum != nullptr) {
                // The wide sum is kept outside the aggregate row, whose value bytes stay zero
                // until the average is narrowed into them on output.
                widen_decimal(length, value, a->wide_value);
                code = sum_weighted(wide_sum_type(a->type), a->wide_sum, a->kind, a->wide_value, times,
                                    a->scratch);
            } else {
                code = sum_weighted(a->type, row + a->value_offset, a->kind, value, times, a->scratch);
            }
            if (code != 0) return code;
            // Counted only after the sum succeeded, and by the same weight. A value 4 standing for
            // 3 rows and a 10 for 1 row give sum 22 and counter 4, so an average of 5.5.
            a->counter += times;
            row[a->indicator_offset] = 0;
            return 0;
        }
        default: {  // MAX and MIN
            // Without a held value there is nothing to compare with, and the first one is taken as
            // it is.
            if (row[a->indicator_offset] == 0) {
                int32_t order = 0;
                if (int4_values(a->argument->type, a->type)) {
                    const int32_t v = load_value<int32_t>(value);
                    const int32_t held = load_value<int32_t>(row + a->value_offset);
                    order = v < held ? -1 : (v > held ? 1 : 0);
                } else {
                    // The order alone cannot show a failed comparison, so calc_error is cleared
                    // before the call and tested after it.
                    calc_error = 0;
                    order = comp_test(a->argument->type, value, a->type, row + a->value_offset, a->sequence);
                    if (calc_error < 0) return calc_error;
                }
                // Equal values keep the one already held. With 7 held and 9 arriving the order is
                // 1, so MAX replaces it and MIN returns.
                if (a->kind == kAggregateKindMax ? order <= 0 : order >= 0) return 0;
            }
            row[a->indicator_offset] = 0;
            std::memcpy(row + a->value_offset, value, length);
            return 0;
        }
    }
}

// Expects the input row in row_buffer. An error stops at the failing aggregate, with those before
// it already updated.
ResultCode accumulate_row(Selection* s) {
    ApplyState* state = apply_state(s);
    for (uint16_t i = 0; i < state->count; ++i) {
        const ResultCode code = accumulate(state, &state->aggregates[i], s->row_buffer);
        if (code != 0) return code;
    }
    state->flags |= kApplyHasRows;
    return 0;
}

bool per_group(const Selection* s) {
    return s->logical_node != nullptr && s->logical_node->kind == kRelApplyGid;
}

}  // namespace

void reset_counters(Selection* selection) {
    ApplyState* state = apply_state(selection);
    uint8_t* row = state->aggregate_row;
    for (uint16_t i = 0; i < state->count; ++i) {
        AggregateState& a = state->aggregates[i];
        switch (a.kind) {
            case kAggregateKindCount:
                // A COUNT over no rows is 0 and not NULL, unlike the other kinds.
                row[a.indicator_offset] = 0;
                store_value(row + a.value_offset, int32_t{0});
                break;
            case kAggregateKindSum:
            case kAggregateKindAvg:
                a.counter = 0;
                row[a.indicator_offset] = 1;
                std::memset(row + a.value_offset, 0, type_length(a.type));  // the sum starts at 0
                if (a.wide_sum != nullptr) std::memset(a.wide_sum, 0, kWideSumLength);
                break;
            default:
                // The old value bytes stay behind, but the set indicator makes the next value
                // replace them without a comparison.
                row[a.indicator_offset] = 1;
                break;
        }
    }
}

// Finishes the averages, copies the aggregate row out and resets it for the next group. With no
// rows accumulated it answers kSkipRow, unless `always` asks for a row regardless.
ResultCode create_apply_output_row(Selection* selection, uint8_t* destination, bool always) {
    ApplyState* state = apply_state(selection);
    // Done before the skip test too, so a DISTINCT value at the end of one group never hides the
    // same value at the start of the next.
    for (uint16_t i = 0; i < state->count; ++i) state->aggregates[i].has_previous = false;
    if ((state->flags & kApplyHasRows) == 0 && !always) return kSkipRow;
    uint8_t* row = state->aggregate_row;
    for (uint16_t i = 0; i < state->count; ++i) {
        const AggregateState& a = state->aggregates[i];
        // An average that took no values stays NULL, and the division by zero is avoided.
        if (a.kind != kAggregateKindAvg || a.counter == 0) continue;
        if (a.wide_sum != nullptr) {
            ResultCode code = divide_average(wide_sum_type(a.type), a.wide_sum, a.counter);
            if (code == 0) code = narrow_decimal(type_length(a.type), a.wide_sum, row + a.value_offset);
            if (code != 0) return code;
            continue;
        }
        const ResultCode code = divide_average(a.type, row + a.value_offset, a.counter);
        if (code != 0) return code;
    }
    std::memcpy(destination, row, selection->output_row_length);
    for (uint16_t i = 0; i < state->count; ++i) {
        const AggregateState& a = state->aggregates[i];
        // The value bytes of a NULL are overwritten with its indicator byte, so nothing left from
        // an earlier group reaches the output.
        if (destination[a.indicator_offset] != 0)
            std::memset(destination + a.value_offset, destination[a.indicator_offset], type_length(a.type));
    }
    // Must come after the copy, since it clears the very row that was copied.
    reset_counters(selection);
    state->flags &= static_cast<uint8_t>(~kApplyHasRows);
    ++selection->rows;
    return 0;
}

// Reads input until one output row is complete. For groups, rows with the same id must arrive
// together, because each change of id closes the group before it.
ResultCode apply_relation_row(Selection* selection, uint8_t* destination) {
    ApplyState* state = apply_state(selection);
    if ((state->flags & kApplyExhausted) != 0) return kEndOfData;
    const bool groups = per_group(selection);
    for (;;) {
        const ResultCode status = fetch_selection(selection->first, selection->row_buffer);
        if (status == kEndOfData) {
            state->flags |= kApplyExhausted;
            // Without groups an empty input still gives one row, with COUNT 0 and SUM NULL. With
            // groups it gives none, and the skip becomes the end of data.
            const ResultCode code = create_apply_output_row(selection, destination, !groups);
            return code == kSkipRow ? kEndOfData : code;
        }
        if (status != 0) return status;  // rule 3: nothing has moved
        bool produced = false;
        if (groups) {
            const int32_t id = load_value<int32_t>(selection->row_buffer + state->id_value_offset);
            if (id != state->group_id) {
                // The row just read already belongs to the next group, so the finished one is
                // written out before that row is accumulated. With ids 1, 1, 2 the third fetch
                // emits group 1 and then starts group 2, which goes out at the end of the input.
                const ResultCode code = create_apply_output_row(selection, destination, false);
                if (code != 0 && code != kSkipRow) return code;
                produced = code == 0;
                state->group_id = id;
            }
        }
        const ResultCode code = accumulate_row(selection);
        if (code != 0) return code;
        // Returns only after the fetched row is accumulated; returning earlier would lose it, as
        // the next call fetches a new row over it.
        if (produced) return 0;
    }
}

}  // namespace qx
