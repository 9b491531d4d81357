// Running Selections: fetching a row, closing and rewinding by the kind table.
//
// Status protocol (every row function):
//   0        a row was written to the caller's buffer
//   -12891   the candidate row is rejected; row loops read on and never pass it up
//   -12892   the slice is used up: positions are kept, the same call continues later
//   -12890   a lock could not be granted: the same call retries later
//   -12893   no more rows
//   other    an error, passed up unchanged
// 1. A status other than 0 moves no position: repeating the call continues exactly.
// 2. Closing frees a compression buffer whatever the kind, then ends the kind's own
//    state, then closes its children: the second child's status wins unless it is 0.
// 3. The operators of later kinds install their entries with set_selection_operators;
//    until then their rows and rewinding answer -12457.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

using SelectionFetch = ResultCode (*)(Selection* selection, uint8_t* row);
using SelectionStep = ResultCode (*)(Selection* selection);

// The entry of one kind: a null member keeps the kind table's rule.
struct SelectionOperators {
    SelectionFetch fetch = nullptr;   // default: -12457
    SelectionStep close = nullptr;    // the kind's own state; default: nothing
    SelectionStep rewind = nullptr;   // default: the kind table's rule
};

inline constexpr int32_t kSelectionKinds = 20;

// Installs the entry of a kind in 1..20; other kinds are ignored.
void set_selection_operators(int32_t kind, const SelectionOperators& operators);
// Puts every entry back to the kind table's rules.
void reset_selection_operators();

ResultCode fetch_selection(Selection* selection, uint8_t* row);
ResultCode close_selection(Selection* selection);
ResultCode rewind_selection(Selection* selection);

}  // namespace qx
