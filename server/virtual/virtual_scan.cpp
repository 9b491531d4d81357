// The virtual scan: its state, the choice of the table's producer, the rewinds and the
// row pulled for a Selection of kind 17.
#include <cstring>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "common/process/ticks_and_wait.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "query/eval/expression_eval.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/select/row_transforms.h"
#include "server/core/server_global.h"
#include "server/virtual/virtual_tables.h"
#include "trans/manager/transaction_manager.h"
#include "values/truth_value.h"

namespace qx {
namespace {

// The two functions that make one virtual table differ from another; the rest of the scan is
// shared. The entry's place in kTables, not a field, ties it to its table number.
struct VirtualTable {
    VirtualScanStep produce;
    VirtualScanStep prepare;  // the table's own part of a rewind; null none
};

// Tables 27 to 35 in order.
constexpr VirtualTable kTables[] = {
    {SysConnRow, SysConnRewind},
    {SysProcessesRow, nullptr},
    {SysTransactionsRow, nullptr},
    {SysFilesRow, nullptr},
    {SysOpenDatabasesRow, SysOpenDatabasesRewind},
    {SysFileLocksRow, nullptr},
    {SysRecordLocksRow, nullptr},
    {SysStatisticsRow, nullptr},
    {SysQueryPlansRow, SysQueryPlansRewind},
};

// The range is tested before the subtraction, so an unknown number gives null instead of an index
// outside kTables. Table 27 maps to entry 0 and table 35 to entry 8.
const VirtualTable* virtual_table(uint32_t table) {
    if (table < static_cast<uint32_t>(kSysConnections) || table > static_cast<uint32_t>(kSysQueryPlans))
        return nullptr;
    return &kTables[table - kSysConnections];
}

VirtualScanState* state_of(VirtualTableScan* scan) {
    return static_cast<VirtualScanState*>(scan->state);
}

// Without a current process there is no slice to use up. A tick equal to the deadline still counts
// as inside the slice.
bool slice_passed() {
    if (server_global.current_process == nullptr) return false;
    return get_ticks() > server_global.slice_deadline;
}

// The Selection's test of the produced row: 0 delivered, kSkipRow not, or an error.
ResultCode test_and_deliver(Selection* s, VirtualTableScan* scan, uint8_t* row) {
    if (s->predicate == nullptr) return s->row_transform(s, scan->row, scan->row_size, row);
    // The predicate reads the loaded row, so loading comes before evaluation, and an accepted row
    // is delivered from that loaded form.
    ResultCode code = load_stored_row(s, scan->row, scan->row_size);
    if (code != 0) return code;
    uint8_t indicator = 0;
    const uint8_t* truth = evaluate_expr_node(s->predicate, &indicator);
    if (truth == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
    // An unknown result, marked by the indicator, rejects the row just as false does.
    if (indicator != 0 || truth[0] != kTrue) return kSkipRow;
    return deliver_loaded_row(s, row);
}

}  // namespace

ResultCode terminate_scan(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    if (state != nullptr && state->accessor != nullptr) {
        dd::exit_table(state->accessor);
        // Cleared so that a second call does not close the accessor twice.
        state->accessor = nullptr;
    }
    return 0;
}

ResultCode rewind_scan(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    if (state == nullptr) return kServerNotImplemented;
    // The shared reset comes before the table's own preparation, which may fill the words; the
    // other way round its work would be wiped.
    state->position = 0;
    std::memset(state->words, 0, sizeof state->words);
    state->row_id = 0;
    const VirtualTable* table = virtual_table(object_id(scan->object));
    if (table == nullptr) return kServerNotImplemented;
    return table->prepare != nullptr ? table->prepare(scan) : 0;
}

// Both bounds are tested before the cast, so 3000000000 becomes 2147483647 rather than wrapping to
// a negative number.
int32_t clamp_figure(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

namespace virtab {

ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object) {
    if (scan == nullptr || object == nullptr || object->database != kMasterDatabaseId)
        return kServerNotImplemented;
    const uint32_t table_number = object_id(object->object);
    Result32 error = 0;
    dd::SystemTableAccessor* accessor =
        dd::init_table(kMasterDatabaseId, static_cast<int32_t>(table_number), 0, &error);
    if (accessor == nullptr) return error != 0 ? result_primary(error) : kServerNotImplemented;
    auto* state = static_cast<VirtualScanState*>(proc_alloc(sizeof(VirtualScanState)));
    if (state == nullptr) {
        dd::exit_table(accessor);
        return kServerNoMemory;
    }
    const VirtualTable* table = virtual_table(table_number);
    if (table == nullptr) {
        dd::exit_table(accessor);
        return kServerNotImplemented;
    }
    *state = VirtualScanState{};
    // Set after the state has been cleared, which would otherwise lose the pointer and leave the
    // table open.
    state->accessor = accessor;
    *scan = VirtualTableScan{};
    scan->database = kMasterDatabaseId;
    scan->object = object->object;
    scan->state = state;
    scan->row = dd::table_row_buffer(accessor);
    scan->row_size = dd::table_row_size(accessor);
    scan->row_counter = &state->row_id;
    scan->produce = table->produce;
    scan->rewind = rewind_scan;
    scan->terminate = terminate_scan;
    return rewind_scan(scan);
}

ResultCode return_virtual_row(Selection* selection, uint8_t* row) {
    VirtualTableScan* scan = selection != nullptr ? selection->virtual_scan : nullptr;
    if (scan == nullptr || scan->state == nullptr || scan->produce == nullptr) return kServerNotImplemented;
    const ServerProcess* process = server_global.current_process;
    for (;;) {
        // Tested before a row is produced, so leaving here loses none: the position stays in the
        // scan state and the next call goes on from it.
        if (slice_passed()) return kSliceUsedUp;
        if (process != nullptr && process->transaction != kNoTransaction) {
            // Asked again on each round, so a long run of rejected rows still stops once tm_active
            // reports an error.
            const ResultCode live = tm_active(process->transaction);
            if (live != 0) return live;
        }
        ResultCode code = scan->produce(scan);
        if (code != 0) return code;
        // Counted before the test, so rejected rows count too: after two rejected rows and one
        // delivered, row_id is 3 while selection->rows has grown by 1.
        ++state_of(scan)->row_id;
        code = test_and_deliver(selection, scan, row);
        if (code == kSkipRow) continue;
        if (code == 0) ++selection->rows;
        return code;
    }
}

}  // namespace virtab

}  // namespace qx
