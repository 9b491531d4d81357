// Answers of dictionary statements, built in the request's answer buffer (server
// heap) in the server's byte order (common/base/server_answer.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/ddl/request_record.h"

namespace qx::dd {

// Gives the request a zero-filled answer of `size` bytes (24 at least) of the type,
// answer_length = size. False without memory: the request then holds no answer.
bool make_answer(DictionaryRequest* request, size_t size, uint8_t type);
// The 24-byte answer of type 21 (no data) carrying the result (its secondary code in
// the high half); false without memory.
bool answer_result(DictionaryRequest* request, Result32 result);
// Frees the request's answer.
void drop_answer(DictionaryRequest* request);

}  // namespace qx::dd
