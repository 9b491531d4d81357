/*
 * Each request owns one answer buffer, which is reused when large enough, replaced when too small,
 * and freed with its pointer, capacity and length reset together.
 */
#include "datadic/ddl/ddl_answers.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/server_memory.h"

namespace qx::dd {

namespace sa = server_answer;

bool make_answer(DictionaryRequest* request, size_t size, uint8_t type) {
    if (size < sa::kHeaderSize) size = sa::kHeaderSize;
    if (size > UINT32_MAX) return false;
    // answer_size is the capacity and answer_length the bytes in use: a 24-byte answer over a
    // 1000-byte buffer keeps the capacity at 1000 and sets the length to 24.
    if (request->answer == nullptr || request->answer_size < size) {
        auto* answer = static_cast<uint8_t*>(sql_calloc(1, size));
        if (answer == nullptr) {
            // The old answer goes too, so a failed call cannot leave a stale one to be sent.
            drop_answer(request);
            return false;
        }
        sql_free(request->answer);
        request->answer = answer;
        request->answer_size = size;
    }
    std::memset(request->answer, 0, size);
    request->answer[sa::kType] = type;
    request->answer_length = static_cast<uint32_t>(size);
    return true;
}

bool answer_result(DictionaryRequest* request, Result32 result) {
    if (!make_answer(request, sa::kHeaderSize, sa::kResNoData)) return false;
    store_le32(request->answer + sa::kError, static_cast<uint32_t>(result));
    return true;
}

void drop_answer(DictionaryRequest* request) {
    sql_free(request->answer);
    request->answer = nullptr;
    request->answer_size = 0;
    request->answer_length = 0;
}

}  // namespace qx::dd
