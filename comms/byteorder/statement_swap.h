// The statement members of the byte-order conversion (statement_swap.cpp): one per
// body kind, run inside both passes of byte_swap_statement. The offsets are those of
// comms/images/statement_layout.h.
#pragma once

#include <cstddef>

#include "comms/byteorder/swap_walk.h"

namespace qx {

void SWAP_REC_HEAD_TYPE(SwapWalk& w);
void SWAP_LOGIN_TYPE(SwapWalk& w);
// The token list from `at`: kinds 2, 12, 16, 18, 20-25 and 31 have bytes 1 and 2
// exchanged, 13 and 32 bytes 1-4 reversed; kind 1 ends it. Lengths are read in this
// host's order; a list that runs past the image is kQueryStructureBad.
void SWAP_TOKEN_LIST(SwapWalk& w, size_t at);
void SWAP_REQ_BLOB_TYPE(SwapWalk& w);
void SWAP_OBJECT_TYPE(SwapWalk& w);
void SWAP_CLOSE_DB_TYPE(SwapWalk& w);
void SWAP_RESTORE_DB_TYPE(SwapWalk& w);
void SWAP_DESCRIBE_DB_TYPE(SwapWalk& w);
void SWAP_COMMENT_TYPE(SwapWalk& w);
void SWAP_DOMAIN_TYPE(SwapWalk& w);
void SWAP_DROP_TYPE(SwapWalk& w);
void SWAP_TABLE_TYPE(SwapWalk& w);
void SWAP_ALTER_TABLE_TYPE(SwapWalk& w);
void SWAP_USE_TABLE_TYPE(SwapWalk& w);
void SWAP_KEY_TYPE(SwapWalk& w);
void SWAP_DEFAULT_TYPE(SwapWalk& w);
void SWAP_INDEX_TYPE(SwapWalk& w);
void SWAP_RULE_TYPE(SwapWalk& w);
void SWAP_VIEW_TYPE(SwapWalk& w);
void SWAP_VARIABLE_TYPE(SwapWalk& w);
void SWAP_SET_VARIABLE_TYPE(SwapWalk& w);
void SWAP_RENAME_TYPE(SwapWalk& w);
void SWAP_MODIFY_USER_TYPE(SwapWalk& w);
void SWAP_USER_GROUP_TYPE(SwapWalk& w);
void SWAP_USER_GROUP_LIST_TYPE(SwapWalk& w);
void SWAP_GRANT_REVOKE_TYPE(SwapWalk& w);
void SWAP_SELECT_TYPE(SwapWalk& w);
void SWAP_COLUMN_UPDATE_TYPE(SwapWalk& w, size_t at);
void SWAP_UPDATE_TYPE(SwapWalk& w);
void SWAP_DELETE_TYPE(SwapWalk& w);
void SWAP_INSERT_VALUES_TYPE(SwapWalk& w);
void SWAP_INSERT_QUERY_TYPE(SwapWalk& w);
void SWAP_INSERT_TYPE(SwapWalk& w);

// Members that convert nothing.
inline void SWAP_EXPR_RESULT_TYPE(SwapWalk&) {}
inline void SWAP_NEXT_PAGE_TYPE(SwapWalk&) {}
inline void SWAP_DESELECT_TYPE(SwapWalk&) {}
inline void SWAP_REORG_TABLE_TYPE(SwapWalk&) {}
inline void SWAP_TRIGGER_TYPE(SwapWalk&) {}
inline void SWAP_PROC_TYPE(SwapWalk&) {}
inline void SWAP_PROCEDURE_TYPE(SwapWalk&) {}
inline void SWAP_EXECUTE_TYPE(SwapWalk&) {}

}  // namespace qx
