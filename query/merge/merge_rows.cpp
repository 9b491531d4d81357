// The merge of two ordered inputs into UNION, INTERSECT or MINUS rows.
//
// 1. Both inputs deliver rows ascending by every column but the duplicate count; the
//    rows are compared with compare_p, where two NULLs are equal, so a row holding
//    NULLs matches and is emitted like any other.
// 2. A held row stands for `remaining` rows: 1 without the ALL flag (set rules) or from
//    a DISTINCT operand, else its duplicate count (or 1 without one). Bag rules follow:
//    UNION ALL m + n, INTERSECT ALL min(m, n), MINUS ALL max(m - n, 0). A side whose
//    row no longer stands for any row needs a new one.
// 3. The output is ascending like the inputs, under every operation and with or without
//    counts: a sort above may take it as ordered. Equal rows of a UNION ALL without a
//    count column come out as copies of one row.
// 4. An emitted row stands for k rows: the output's count column says k, or without one
//    k - 1 further copies follow on the next calls, before any input is read again.
// 5. -12892 and -12890 from an input are returned with every side as it was; the next
//    call repeats the same fetch. Any other error fails its side and every later call
//    returns it.
// 6. At the end (-12893) both inputs give their sort pages back unless the merge is
//    rewindable; every later call returns -12893.
#include "query/merge/merge_rows.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "query/merge/merge_state.h"
#include "query/process/result_description.h"
#include "query/select/selection_run.h"
#include "query/sort/sort_compare.h"
#include "query/sort/sort_relation.h"

namespace qx {

namespace {

MergeState* state_of(Selection* s) {
    return static_cast<MergeState*>(s->state);
}

// The rows a fetched row stands for (rule 2).
int64_t multiplicity(const MergeState& st, const MergeSide& side) {
    if (!st.all_rows || side.distinct || !side.count.present ||
        side.row[side.count.indicator_offset] != 0)
        return 1;
    int32_t count = 0;
    std::memcpy(&count, side.row + side.count.value_offset, sizeof count);
    return std::max<int64_t>(count, 0);
}

// Copies a side's row into the output's layout.
void copy_row(const MergeState& st, const MergeSide& side, uint8_t* destination) {
    const ResultDescription* out = st.output;
    if (side.same_layout) {
        std::memcpy(destination, side.row, out->row_length);
        return;
    }
    for (uint16_t o = 0; o < out->column_count; ++o) {
        const uint16_t c = side.column_map[o];
        if (c >= side.description->column_count) continue;
        const ResultColumn& from = side.description->columns[c];
        const ResultColumn& to = out->columns[o];
        destination[to.indicator_offset] = side.row[from.indicator_offset];
        std::memcpy(destination + to.value_offset, side.row + from.value_offset, type_length(to.type));
    }
}

// Writes the side's row standing for `copies` rows (rule 4) and counts it.
ResultCode emit(Selection* s, MergeState* st, MergeSide* side, int64_t copies, uint8_t* destination) {
    copy_row(*st, *side, destination);
    if (st->output_count.present) {
        if (copies > std::numeric_limits<int32_t>::max()) {
            st->failure = kSizeOverflow;
            return kSizeOverflow;
        }
        const auto count = static_cast<int32_t>(copies);
        destination[st->output_count.indicator_offset] = 0;
        std::memcpy(destination + st->output_count.value_offset, &count, sizeof count);
    } else {
        st->pending_copies = copies - 1;
        st->pending_side = side;
    }
    ++s->rows;
    return 0;
}

// A side's row that found no equal row on the other side, emitted when its kind
// emits that side; false when no row was emitted.
bool left_outer_row(Selection* s, MergeState* st, uint8_t* destination, ResultCode* code) {
    MergeSide& left = st->left;
    left.state = kSideNeedsRow;
    if (!st->emit_left_only || left.remaining <= 0) return false;
    *code = emit(s, st, &left, left.remaining, destination);
    return true;
}

bool right_outer_row(Selection* s, MergeState* st, uint8_t* destination, ResultCode* code) {
    MergeSide& right = st->right;
    right.state = kSideNeedsRow;
    if (!st->emit_right_only || right.remaining <= 0) return false;
    *code = emit(s, st, &right, right.remaining, destination);
    return true;
}

// Rule 6.
ResultCode finish(Selection* s, MergeState* st) {
    if (!st->ended && (st->output->result_flags & kDescRewindable) == 0) {
        for (Selection* input : {s->first, s->second}) {
            if (input != nullptr && input->kind == kSelSort) free_sort_relation(input);
        }
    }
    st->ended = true;
    return kEndOfData;
}

// Fetches the side's next row. True when the side now holds a row or has ended; false
// with *code set when the status goes to the caller (rule 5).
bool fill(Selection* input, MergeState* st, MergeSide* side, ResultCode* code) {
    const ResultCode fetched = fetch_selection(input, side->row);
    if (fetched == 0) {
        side->state = kSideHoldsRow;
        side->matched = false;
        side->remaining = multiplicity(*st, *side);
        return true;
    }
    if (fetched == kEndOfData) {
        side->state = kSideEnded;
        return true;
    }
    if (fetched != kSliceUsedUp && fetched != kWaitAndRetry) {
        side->state = kSideFailed;
        st->failure = fetched;
    }
    *code = fetched;
    return false;
}

// Both sides hold equal rows: they match by the operation's rules (rule 2).
bool match_rows(Selection* s, MergeState* st, uint8_t* destination, ResultCode* code) {
    MergeSide& left = st->left;
    MergeSide& right = st->right;
    left.matched = right.matched = true;
    int64_t copies = 0;
    if (s->kind == kSelMergeUnion) {
        copies = st->all_rows ? left.remaining + right.remaining : 1;
        left.remaining = right.remaining = 0;
    } else {
        copies = std::min(left.remaining, right.remaining);
        left.remaining -= copies;
        right.remaining -= copies;
    }
    if (left.remaining <= 0) left.state = kSideNeedsRow;
    if (right.remaining <= 0) right.state = kSideNeedsRow;
    if (s->kind == kSelMergeDifference || copies <= 0) return false;
    *code = emit(s, st, &right, copies, destination);
    return true;
}

int32_t compare_rows(const MergeState& st) {
    set_compare_items(st.item_count, st.left.items, st.right.items);
    return compare_p(st.left.row, st.right.row);
}

}  // namespace

ResultCode merge_relation_row(Selection* s, uint8_t* destination) {
    MergeState* st = state_of(s);
    if (st->failure != 0) return st->failure;
    if (st->ended) return kEndOfData;
    if (st->pending_copies > 0) {
        --st->pending_copies;
        copy_row(*st, *st->pending_side, destination);
        ++s->rows;
        return 0;
    }
    MergeSide& left = st->left;
    MergeSide& right = st->right;
    for (;;) {
        ResultCode code = 0;
        if (left.state == kSideNeedsRow) {
            if (!fill(s->first, st, &left, &code)) return code;
            if (left.state == kSideEnded && !st->emit_right_only) return finish(s, st);
        }
        if (right.state == kSideNeedsRow) {
            if (!fill(s->second, st, &right, &code)) return code;
            if (right.state == kSideEnded && !(st->emit_left_only && left.state != kSideEnded))
                return finish(s, st);
        }
        bool emitted = false;
        if (left.state == kSideHoldsRow && right.state == kSideHoldsRow) {
            const int32_t order = compare_rows(*st);
            if (order == 0)
                emitted = match_rows(s, st, destination, &code);
            else if (order < 0)
                emitted = left_outer_row(s, st, destination, &code);
            else
                emitted = right_outer_row(s, st, destination, &code);
        } else if (left.state == kSideHoldsRow && right.state == kSideEnded) {
            emitted = left_outer_row(s, st, destination, &code);
        } else if (right.state == kSideHoldsRow && left.state == kSideEnded) {
            emitted = right_outer_row(s, st, destination, &code);
        } else {
            return finish(s, st);
        }
        if (emitted) return code;
    }
}

}  // namespace qx
