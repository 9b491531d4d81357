// The data server's service pass, which the control layer's service step and clients
// of the same process that wait for an answer run, and the deferred release of
// server-heap blocks.
//
// Invariants:
// 1. `cc` holds the server's formats from the start of a pass on.
// 2. The current process is clear before and after the dispatch, so a nested pass
//    starts clean.
// 3. Blocks given to ServerMemFreeLater are freed only at the start of an outermost
//    pass: a pass nested in another (through yield_to_server) leaves them, so a
//    completion of the outer pass never meets a freed block.
// 4. Busy ticks grow only in passes that did work.
// 5. A pass reads the clock once at its start for the network and the services after
//    it, again for the transaction and dictionary services only when it did work, and
//    once more at its end only when it did work (the busy ticks).
#pragma once

#include <cstdint>

#include "server/core/service_report.h"

namespace qx {

// What the caller of a pass does when the pass reports no work (Service_Server's
// `follows`, bits): with neither bit it passes again at once.
// kWaitPollsTcp: it waits in the process's wait (go_to_sleep), so a pass right after one
//   that found work may leave its poll of the TCP sockets to that wait
//   (NetServiceBeforeWait); a caller that passes a few more times after work before it
//   waits (the control layer's service step) leaves it out.
// kWaitEndsSync: an idle pass that leaves a running log sync to the caller is followed
//   by the process's wait, which the sync's end wakes (log_commit_service); without it
//   an idle pass waits for the sync itself.
inline constexpr uint8_t kWaitPollsTcp = 1;
inline constexpr uint8_t kWaitEndsSync = 2;
inline constexpr uint8_t kWaitFollows = kWaitPollsTcp | kWaitEndsSync;

// One pass; its work count (at most 0x7FFF). With a report: the service flags, the
// server heap's held and used bytes and the busy ticks since the previous report;
// the flags are then cleared. `follows` as above.
int32_t Service_Server(ServiceReport* report, uint8_t follows = 0);
// One pass without report, only while the server is open.
void yield_to_server();
// Puts a server-heap block on the free-later list (its first word becomes the link).
void ServerMemFreeLater(void* block);
// Frees every block of the free-later list.
void ServerMemFreeService();
// Forgets the busy ticks reported so far (a new server).
void reset_service_report();

}  // namespace qx
