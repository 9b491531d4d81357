// The reorganisation on the statement's process: started by command 28, stepped by the
// process's time slices, stopped when it ends or fails.
#include "server/programs/reorg_process.h"

#include "common/base/codes.h"
#include "isam/reorg/reorganisation.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/processes/process_closing.h"
#include "server/processes/process_table.h"

namespace qx {

namespace {

// The running reorganisation of a process and whom it tells when it stops.
struct ReorgRun {
    // Set by ReorgStart and cleared once ReorgEnd has run.
    ReorgState* state;
    // May be null; pro_stop_reorg then returns 0 without telling anyone.
    CreationCompletion completion;
};

}  // namespace

ResultCode pro_start_reorg(ServerProcess* process, CreationCompletion completion, const FileDescriptorBlock* old_data,
                           const FileDescriptorBlock* old_index, const FileDescriptorBlock* new_data,
                           const FileDescriptorBlock* new_index, int32_t database, int32_t table) {
    // Both records come from the process's arena because later time slices use the run after this
    // call has returned.
    auto* run = static_cast<ReorgRun*>(arena_alloc(&process->arena, sizeof(ReorgRun)));
    auto* handle = static_cast<ReorgTableHandle*>(arena_alloc(&process->arena, sizeof(ReorgTableHandle)));
    if (run == nullptr || handle == nullptr) return kServerNoMemory;
    *handle = ReorgTableHandle{database, object_word(static_cast<uint32_t>(table), kObjectKindTable)};
    const ResultCode code = ReorgStart(&run->state, old_data, old_index, new_data, new_index, database, handle);
    if (code != 0) return code;
    run->completion = completion;
    // Attached only after a successful start, so a failed one leaves the process's fields as they
    // were.
    process->reorganisation = run;
    process->flags |= kProcClientWaits;
    // Must start at 0: pro_reorg_table records a failure only while no error is set.
    process->error = 0;
    process->done = 0;
    process->total = run->state->total;
    process->state = kStateDoProcess;
    // Comes last, when state and counters are already set for the queued process.
    load_queue_entry(process);
    return 0;
}

ResultCode pro_reorg_table(ServerProcess* process) {
    auto* run = static_cast<ReorgRun*>(process->reorganisation);
    if (run == nullptr || run->state == nullptr) return kServerNotImplemented;
    const ResultCode code = ReorgIt(run->state);
    const ReorgState* s = run->state;
    // Dropped records count as done too: 90 copied and 5, 3 and 2 dropped make 100.
    process->done = s->copied + s->dropped[0] + s->dropped[1] + s->dropped[2];
    // A used-up slice or a wait is no failure. The first real failure is kept, as its low 16 bits:
    // -12596 is held as 52940.
    if (code != 0 && code != kSliceUsedUp && code != kWaitAndRetry && process->error == 0) {
        process->error = static_cast<uint16_t>(code);
    }
    return code;
}

ResultCode pro_stop_reorg(ServerProcess* process) {
    const int released = dealloc_server_process(process);
    process->flags &= static_cast<uint8_t>(~kProcClientWaits);
    auto* run = static_cast<ReorgRun*>(process->reorganisation);
    if (run == nullptr) return static_cast<ResultCode>(released);
    // Detached before ReorgEnd and the completion run, so a further stop finds no run and returns
    // early.
    process->reorganisation = nullptr;
    const ResultCode ended = ReorgEnd(run->state);
    run->state = nullptr;
    // An error from a step takes precedence over one from ending.
    if (process->error == 0 && ended != 0) process->error = static_cast<uint16_t>(ended);
    process->done = 0;
    process->total = 0;
    if (run->completion == nullptr) return 0;
    return run->completion(process, result_primary(static_cast<Result32>(process->error)));
}

}  // namespace qx
