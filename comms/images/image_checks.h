// The checks of a received StatementImage before anything reads it: the format as
// written, so that no field can make a reader leave the received bytes, loop or visit
// a record twice.
//  1. The header is whole; its length is at least 48 and at most the bytes received.
//  2. StatementCodes above 90 are unknown (kQueryStructureUnknown).
//  3. The record of a flattened kind lies inside, its counts included.
//  4. Each reference the kind names (in piece order) is checked as query/tree's
//     decoder checks trees: inside with both bounds exclusive, aligned (4 for tree
//     records, 2 for column definitions and arrays, any for texts), its piece inside
//     and beginning at or after the end of the piece before; trees are walked by
//     check_query_tree / check_expression_tree.
//  5. Texts end with a NUL inside the image.
//  6. The counts at 128 (CREATE_RULE) and 124 (CREATE_VIEW) equal the bytes of the
//     tree's pieces.
//  7. The value references of CREATE_DEFAULT (136) and CREATE_VARIABLE (128) name,
//     at any alignment, a value of their TypeWord's length inside the image.
// The first break found gives its code (kQueryStructureBad unless said otherwise).
#pragma once

#include "comms/images/statement_image.h"

namespace qx {

// `words`, when given, receives the evaluation words of the trees checked (see
// query/tree/tree_checker.h), for unloading to clear once everything passed.
ResultCode check_statement_image(const StatementImage& image, EvaluationWords* words = nullptr);

}  // namespace qx
