// The kind of program that is running (ApplicationType). It selects default file
// names, messages and memory defaults throughout the runtime library.
#pragma once

#include <cstdint>

namespace qx {

// 1 data server (this program), 2 data server without a name of its own,
// 3 application server, 5 data server administrator, 16 communications process, ...
extern uint8_t sql_what_am_i;

inline constexpr uint8_t kAppDataServer = 1;
inline constexpr uint8_t kAppCommsProcess = 16;

}  // namespace qx
