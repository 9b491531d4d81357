// The protocol switches of the SERVER SET statements: each writes its setting; the
// protocols are set up from these items at the next start.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

ResultCode set_use_ipc(int32_t value);       // item 230
ResultCode set_use_tcp_prot(int32_t value);  // item 231
ResultCode set_use_adsp_prot(int32_t value); // item 232
ResultCode set_use_tcp_kuv(int32_t value);   // item 233: "tcp" through the process kuv
ResultCode set_ppc_prot(int32_t value);      // item 234

}  // namespace qx
