// The OPEN DATABASE answer of a user, as the data server composes it: the dictionary's
// answer with the user's header (name, id, command word) and privilege list appended
// (dd_load_object_priv).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// *answer from dic_memory_alloc (the caller frees it). The tables are read in the
// current transaction. 0, or the composing, reading or memory failure (nothing kept).
Result32 dd_user_open_answer(int32_t database, const char* name, const char* login_name, int32_t user_id,
                             const char* user_name, uint32_t command_word, uint8_t** answer, uint32_t* length);

}  // namespace qx::dd
