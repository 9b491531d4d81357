// The message buffer: short lines kept in memory until they are written to the
// message file "prot.log" of the setup folders.
#pragma once

#include <cstddef>

namespace qx {

// Message buffer: 200 bytes of lines waiting for "prot.log".
inline constexpr size_t kMessageBufferSize = 200;
// Appends the text and a line feed when text and buffered lines still fit (text length
// plus buffered length at most 197); a longer text is dropped.
void log_msg(const char* text);
// Appends the local time (as ctime gives it, without its line feed), a line feed and
// the buffered lines to "prot.log" and empties the buffer, also when the file cannot
// be opened. Nothing when the buffer is empty.
void print_msg_log();
// The buffered lines (for inspection).
const char* buffered_messages();

}  // namespace qx
