// The probe through which the control layer asks the data server for its figures and
// moves it during shut-down (codes in server/core/service_report.h).
#pragma once

#include <cstdint>

namespace qx {

// Fills kProbeWords words (those a code does not use are 0):
//   1 memory: 0 grow-block limit, 1 initial block size, 2 grow-block size, 3 bytes
//     allocated and 4 in use by the server heap, 5 grow blocks in use, 6 largest and
//     7 smallest free segment, 8 segment sizes, 9 and 10 the last refused server-heap
//     and system-heap request, 11 cache limit, 12 cache pages, 13 cache directories,
//     14 dirty cache bytes, 15 page-store limit, 16 page-store bytes in use;
//   3 [0] 1 while the transaction manager runs, else [1] its crash error;
//   4 stops a running manager (only one that is not already going down), runs one
//     pass, then as 3 but [0] 1 once it has stopped;
//   5 drops the remote connections, runs one pass; [0] 1 when it did no work;
//   6 cache hits and misses since the previous probe 6.
void Probe_Server(int code, int32_t* words);

}  // namespace qx
