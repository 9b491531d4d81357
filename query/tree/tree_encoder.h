// Writing native query trees as image pieces (the layout of datadic/memory/tree_layout.h):
// a record, then the records its reference fields name, in field order, each piece at
// a multiple of 8 and rounded up to 8 (padding zero). Reference fields hold the
// image's base plus the piece's offset, null fields 0; the evaluation words (an
// operator's result word, a conversion's word at 8, a column's binding) and client
// pointers are written 0.
//
// A buffer that is too short is not an error: the pieces that do not fit are counted
// but not copied, so `length` ends as the size the whole image needs and the caller
// writes again into a buffer of that size. A node of an unknown kind (expression kind
// 7 or above 8, relation kind above 13) is left out with an assertion in the protocol
// log and writing goes on; the field that named it holds the position where it would
// have gone, so a reader refuses the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct ConversionTable;

struct TreeImageWriter {
    uint8_t* image;   // the buffer
    size_t size;      // its size
    size_t length;    // bytes the image needs so far; the next piece goes here (a multiple of 8)
    uint32_t base;    // the image's recorded address: a reference is base + offset
    // When set, the copies of char and varchar literals and value lists that are not
    // NULL are converted through its backward map.
    const ConversionTable* conversion;
};

// Appends the tree; *reference receives the reference of its first piece. 0;
// kQueryStructureBad when a reference would not fit 32 bits, kOptimizerNoMemory when
// the walk's stack cannot grow (nothing more is written either way).
ResultCode encode_query_tree(TreeImageWriter* writer, const QueryHeader* query,
                             uint32_t* reference);
ResultCode encode_expression_tree(TreeImageWriter* writer, const ExpressionNode* node,
                                  uint32_t* reference);

// Bytes of one record on the wire (before rounding); 0 for an unknown kind.
size_t relation_wire_size(const RelationNode* node);
size_t expression_wire_size(const ExpressionNode* node);
size_t query_wire_size(const QueryHeader* query);

}  // namespace qx
