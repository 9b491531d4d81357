// Flattening a statement tree into a StatementImage.
//
// The record and then every piece it refers to, in depth-first pre-order, each copied
// once at a multiple of 8 and taking its size rounded up to 8; each reference field
// holds kImageBase plus the offset of the piece it names. Trees are written by
// query/tree's encoder at the next free position; the counts at 128 (CREATE_RULE) and
// 124 (CREATE_VIEW) receive the bytes of the tree's pieces. Nothing is allocated.
//
// A buffer that is too short is no error: what does not fit is counted, not copied,
// and the result is the size the whole image needs; the caller flattens again into a
// buffer of that size. The caller then writes kImageBase at bytes 12-15 and the
// length at 20-23. A node of an unknown kind is left out with an assertion in the
// protocol log and flattening goes on (the encoder's rule).
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/images/statement_tree.h"

namespace qx {

struct ConversionTable;

// The bytes the whole image needs; 0 for a StatementCode that is not flattened, a
// record shorter than its kind's fields, blocks shorter than their counts, or an
// image longer than kMaxImageLength. With a conversion table, the copies of char and
// varchar literals and value lists are converted through its backward map.
uint32_t load_statement(size_t size, uint8_t* image, const StatementTree* statement,
                        const ConversionTable* conversion);

}  // namespace qx
