// Checking query trees in received bytes (statement images, stored view and rule
// trees), which are outside input: every record is checked against the bytes before
// it is read. This walk is the one definition of the rules: the decoder builds only
// from bytes it passed, and statement images and the adjusters run it in place.
//
// Rules the bytes must keep (the layout of datadic/memory/tree_layout.h):
//  1. A reference names base + offset with 0 < offset < length (the image's first
//     byte and one past its end are refused) and offset a multiple of 4; only the
//     nullable fields may hold 0.
//  2. A record, with its items, literal value or value list, lies inside the bytes.
//  3. Records come in depth-first pre-order: each begins at or after the end of the
//     record read before it. A record reached twice, or a cycle, breaks this rule.
//  4. Relation kinds are 0..13, expression kinds 0..6 and 8.
// A break of rules 1 to 3 gives kQueryStructureBad (-12823), of rule 4
// kQueryStructureUnknown (-12822); the first break found in pre-order ends the walk.
//
// The walk keeps its own stack (inline for the usual depth), so a deep tree does not
// exhaust the thread's; it allocates only for a tree nesting deeper than that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TreeImage {
    const uint8_t* bytes;
    size_t length;  // bytes received
    uint32_t base;  // recorded address: a reference is base + offset
};

// Where the evaluation words (an operator's word at 12, a conversion's at 8) of the
// records a check accepted lie, for a caller that clears them once the whole image
// has passed. `count` counts every word found; only the first `capacity` offsets are
// kept, so a count above the capacity means the caller must find the rest itself.
struct EvaluationWords {
    size_t* offsets;
    size_t capacity;
    size_t count;
};

// Checks the tree whose first record `reference` names, changing nothing.
// *position: in, where the tree may begin at the earliest; out, the end of its last
// record (unchanged on failure). kServerNoMemory when the walk's stack cannot grow.
ResultCode check_query_tree(const TreeImage& image, uint32_t reference, size_t* position,
                            EvaluationWords* words = nullptr);
ResultCode check_expression_tree(const TreeImage& image, uint32_t reference, size_t* position,
                                 EvaluationWords* words = nullptr);

// Checks a stored tree (a view query or rule expression kept apart from its image):
// its root record begins the bytes at offset 0, named by no reference; everything
// below it keeps the rules above. *position receives the end of its last record.
ResultCode check_stored_query_tree(const TreeImage& image, size_t* position);
ResultCode check_stored_expression_tree(const TreeImage& image, size_t* position);

}  // namespace qx
