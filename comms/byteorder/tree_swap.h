// The member routines of query trees and of the records statements point to, one per
// record kind, run by the walk of comms/byteorder/swap_walk.h. Each claims its record
// (its size from counts read as found), queues the references it holds (last first)
// and converts its other fields. Offsets and sizes come from datadic/memory/tree_layout.h
// and comms/images/statement_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "comms/byteorder/bit_field_words.h"
#include "comms/byteorder/swap_walk.h"

namespace qx {

// A QueryHeader piece; the fields of one embedded in a record at `at`.
void SWAP_QUERY_HEADER(SwapWalk& w, size_t at);
void SWAP_EMBEDDED_QUERY(SwapWalk& w, size_t at);

// RelationNodes: the property word and the kind, then the kind's member.
void SWAP_RELATION_TYPE(SwapWalk& w, size_t at);
void SWAP_BASE_TYPE(SwapWalk& w, size_t at);
void SWAP_BASE_INDEX_TYPE(SwapWalk& w, size_t at);
void SWAP_JOIN_TYPE(SwapWalk& w, size_t at);
void SWAP_RESTRICT_TYPE(SwapWalk& w, size_t at);
void SWAP_PROJECT_TYPE(SwapWalk& w, size_t at);
void SWAP_BIN_RELATION_TYPE(SwapWalk& w, size_t at);
void SWAP_GROUP_TYPE(SwapWalk& w, size_t at);
void SWAP_APPLY_TYPE(SwapWalk& w, size_t at);
void SWAP_APPLY_per_GID_TYPE(SwapWalk& w, size_t at);
void SWAP_SORT_TYPE(SwapWalk& w, size_t at);
void SWAP_QUERY_RELATION_TYPE(SwapWalk& w, size_t at);
void SWAP_COLUMN_FUNC_TYPE(SwapWalk& w, size_t at);

// ExpressionNodes: the kind and the TypeWord, then the kind's member.
void SWAP_EXPRESSION_TYPE(SwapWalk& w, size_t at);
void SWAP_COLUMN_VAR_BIND_TYPE(SwapWalk& w, size_t at);
void SWAP_COLUMN_CONST_TYPE(SwapWalk& w, size_t at);
void SWAP_OPERATOR_TYPE(SwapWalk& w, size_t at);
void SWAP_CONVERT_TYPE(SwapWalk& w, size_t at);
void SWAP_DB_VARIABLE_TYPE(SwapWalk& w, size_t at);
void SWAP_COMPOSITE_TYPE(SwapWalk& w, size_t at);

// A component (8 bytes) and a column-definition record (48 + 2m).
void SWAP_COMPONENT_TYPE(SwapWalk& w, size_t at);
void SWAP_COLUMN_TYPE(SwapWalk& w, size_t at);

// Converts (and relocates) the stored tree whose QueryHeader begins at `at` of the
// bytes: `adjustment` is installed as baseAdjustmentFactor, references name
// base + offset after it. Checked first, so a refused tree is left as it was; the
// evaluation words are cleared when `clear_evaluation` is set.
ResultCode SWAP_QUERY_TYPE(const SwapContext& s, uint8_t* bytes, size_t length, uint32_t base,
                           size_t at, uint32_t adjustment, bool clear_evaluation = false);
// The same for a stored expression tree.
ResultCode SWAP_EXPRESSION_TREE(const SwapContext& s, uint8_t* bytes, size_t length,
                                uint32_t base, size_t at, uint32_t adjustment,
                                bool clear_evaluation = false);

}  // namespace qx
