// Sending dictionary statements and applying their answers.
//
// 1. A statement goes out at once or its failure is reported at once through the
//    callback (status 2 with the network's code).
// 2. Answers are applied only by dd_service, at most every 3000 ticks unless forced:
//    OPEN DATABASE installs, CLOSE DATABASE closes, any other kind patches the copy of
//    a connection that does not share the data server's block.
// 3. A RES_RESIZE answer is followed by one resend (RESIZE_RESULT) with a buffer of
//    the size asked for, which must exceed the current one.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"

namespace qx::dd {

inline constexpr uint32_t kOpenAnswerSize = 49236;
inline constexpr uint32_t kMinimumAnswerSize = 8312;
inline constexpr uint32_t kServicePeriod = 3000;  // ticks between unforced passes

// Sends the statement (its full image, header first); the callback reports the
// outcome. Always 0.
ResultCode dd_execute_statement(DictionaryConnection* connection, uint8_t* statement,
                                uint32_t* answer_length, uint8_t** answer, void* user_data,
                                DictionaryAnswerCallback callback);
// Applies the answers that have come back: answers applied, callbacks made and resends.
int32_t dd_service(int force);
// dd_service at the tick `now` its caller has just read.
int32_t dd_service(int force, uint32_t now);

}  // namespace qx::dd
