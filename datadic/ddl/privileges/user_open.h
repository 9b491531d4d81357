// The OPEN DATABASE answer of a user, as the data server composes it: the dictionary's
// answer with the user's header (name, abort time, id, command word) and, for a user
// without the DBA byte, the privilege list appended (dd_load_object_priv).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

// *answer from dic_memory_alloc (the caller frees it). The tables are read in the
// current transaction. An abort time of 0 is answered as 1800. When the block came
// from a fresh load, *fresh (when given) takes that load whole: its statistics hold
// uses of the system tables, given back by free_dictionary unless the caller moves
// the statistics to an installed block; otherwise *fresh stays empty. 0, or the
// composing, reading or memory failure (nothing kept).
Result32 dd_user_open_answer(int32_t database, const char* name, const char* login_name,
                             int32_t user_id, const char* user_name, uint32_t command_word,
                             uint8_t** answer, uint32_t* length, int32_t abort_time = 0,
                             MemoryDictionary* fresh = nullptr);

}  // namespace qx::dd
