// Trace lines of processes and the texts of error codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/process/server_process.h"

namespace qx {

// Appends "(%d,%d): " and the descriptions of the primary and (when there is one) the
// secondary code to `buffer` (of `size` bytes, holding a text); returns the text's end.
char* errortext(char* buffer, size_t size, int32_t code);

// At log level 3: time stamp, prefix, "%c%s queue: PID#%ld, TRANS#%ld, USER:%s, %s, %s"
// and the process's and communication's error texts.
void show_process(ServerProcess* process, int from_queue, int32_t communication_error,
                  const char* prefix);

}  // namespace qx
