// Notices for the user of a client connection: why a connection ended, and message
// records from the server. The text is composed into one global buffer of 256 bytes
// (the SQL client decides where to show it) and written to the protocol log at
// level 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr size_t kNoticeSize = 256;

// 1 and a notice for the codes of an ended connection (-12998, -12992, -12990, by the
// low half of the code), else 0.
int32_t show_error(int32_t index, Result32 code);
// Composes the notice '"identity"\n\ntext [time]' for connections other than "mem"
// and "adm", when the whole fits into the buffer.
void show_message(int32_t index, const char* text);
// The last notice (empty when none).
const char* notice_text();
void clear_notice();

}  // namespace qx
