// Cuts between the previous and the active log. The records of one log file stand in
// the order they were written, but nothing in a record orders it against the records
// of the other open log. A cut is a checkpoint of the previous log followed at once by
// a checkpoint of the active log, named one after the other by the restart file:
// every record before the two checkpoints was written before every record after
// them. Recovery replays the two logs stretch by stretch between cuts, in each stretch
// the previous log's records before the active log's (recovery.h, invariant 7). That
// is the order the changes happened in as long as no stretch holds a change of the
// previous log made after a change of the active log: the cuts below see to it.
//
// Invariants:
// 1. Before a transaction of the previous log writes a change record, or keeps a
//    before image whose record follows later, a cut is taken when the active log
//    wrote a change record since its last cut (log_cut_before). A pending image of
//    another transaction on the page goes to the log before that check, so a change
//    of the active log made before the cut has its record before it.
// 2. Every checkpoint of the active log taken while the previous log is in use is a
//    cut: sync_checkpoint checkpoints the previous log first, nothing is written to
//    either log between the two, and log_file[active].cut notes the active log's one.
// 3. A log's last_change is the position of its last record that changes sets or
//    feeds the user-log handler (not begin, commit, abort, checkpoint or set records);
//    a continued log starts with none, its records before the restart needing no cut.
// 4. A cut writes no page of the active log (budget 0) and leaves the back-off
//    counters of both logs as they were.
#pragma once

#include "trans/manager/transaction_manager.h"

namespace qx {

// Whether a change of the transaction must be preceded by a cut (invariant 1).
bool log_cut_due(const TransactionSlot* t);
// Takes the cut when it is due; 1, or 0 with tm_global_error (the checkpoint failed).
int log_cut_before(TransactionSlot* t);

}  // namespace qx
