// Time stamps of log headers, checkpoints, restart records, registered errors and
// backups.
#pragma once

#include "common/time/date_time.h"

namespace qx {

// Fills out with the current local date and time and returns it.
DateTime* timestamp(DateTime* out);

}  // namespace qx
