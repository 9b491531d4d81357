// Runs a short Python 3 script as the peer of a benchmark: the script prints its own
// nanoseconds per iteration.
#pragma once

namespace qx::bench {

// The figure the script prints, or a negative value when python3 could not run it.
double python_figure(const char* script);

}  // namespace qx::bench
