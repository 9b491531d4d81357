// Reading "connect.def" (ControlFileKind 3) for server details: one server per line,
// "name:protocol:options", name and protocol read as tokens of at most 41 characters.
#pragma once

#include <cstddef>

namespace qx {

enum class ConnectDefResult {
    kNone,      // no file, or no line for the names
    kFound,     // a line was handed to the consumer, which accepted it
    kNoMemory,  // the work file could not be made, or the consumer failed
};

// Takes the options of the line found (valid during the call); false when it cannot.
using ConnectDefConsumer = bool (*)(const char* file_options, void* context);

// The first line whose name equals `name` or `server_name` (case-blind, non-empty),
// that has a protocol and whose normalised protocol matches `protocol` when that is not
// empty: its protocol goes into `protocol` (protocol_size bytes) and the rest of the line
// to the consumer.
ConnectDefResult find_connect_def_line(const char* name, const char* server_name, char* protocol,
                                       size_t protocol_size, ConnectDefConsumer consume,
                                       void* context);

}  // namespace qx
