// The errors the server keeps and reports on request: the most recent registered
// errors, and why the transaction manager is down, answered as an error cursor.
#pragma once

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kServerErrorForm = 0;
inline constexpr int kTransactionManagerForm = 1;

// The 16-bit code of the n-th most recent registered error still valid (0 newest);
// 0 when there is none.
ResultCode prev_result(int n);
// Answers the current process with an error cursor named `name`: the server form
// with rows for prev_result(0), (1) and (2), the transaction-manager form with one row
// for rm_down_error() while the manager is down (none while it runs); then sends it
// (send_answer_to_client). -12852 without a current process.
ResultCode server_error(int form, const char* name);

}  // namespace qx
