// GenConnectRequest: 208 bytes in one shared block, sent with a connect message.
//
//   0    i32        message queue id of the requester (host order, like the space)
//   4    u8         protocol index
//   5    41 bytes   service name, NUL-terminated, at most 40 characters
//   46   161 bytes  connection options, NUL-terminated, at most 160 characters (cut)
//   207  1 byte     not used
//
// A received request is read within its fields whether or not they hold a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::gen {

inline constexpr size_t kRequestQueue = 0;
inline constexpr size_t kRequestIndex = 4;
inline constexpr size_t kRequestName = 5;
inline constexpr size_t kRequestNameSize = 41;
inline constexpr size_t kRequestOptions = 46;
inline constexpr size_t kRequestOptionsSize = 161;
inline constexpr size_t kRequestUnused = 207;
inline constexpr int32_t kRequestSize = 208;

static_assert(kRequestName + kRequestNameSize == kRequestOptions);
static_assert(kRequestOptions + kRequestOptionsSize == kRequestUnused);
static_assert(kRequestUnused + 1 == static_cast<size_t>(kRequestSize));

}  // namespace qx::gen
