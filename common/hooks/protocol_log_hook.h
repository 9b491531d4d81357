// Where lower layers write protocol-log lines before (and without) knowing the
// protocol log. The protocol log registers its writer; until then lines are dropped.
#pragma once

namespace qx {

// level: 1 error, 2 warning, 3 trace, 4 debug. text is one complete line or part of one.
using ProtocolLogWriter = void (*)(int level, const char* text);

// Registers the writer; null restores the default (lines are dropped).
void register_protocol_log_writer(ProtocolLogWriter writer);

// Hands the text to the registered writer.
void protocol_log_write(int level, const char* text);

// Formats (bounded, 1024 bytes) and hands the result to the registered writer.
void protocol_log_format(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qx
