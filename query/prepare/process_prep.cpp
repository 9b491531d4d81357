/*
 * Brings a received statement from the process's area to the point where its locks come next.
 * prep_any_process takes the image into use and resets what the last statement left; prep_process
 * then prepares by statement code, and both hand their results on through the process's fields.
 * Codes other than SELECT and DESELECT go through one table shared by all processes, so it has to
 * be filled before such a statement is prepared.
 */
#include "query/prepare/process_prep.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "common/process/ticks_and_wait.h"
#include "query/dml/dml.h"
#include "query/index/index_statements.h"
#include "query/prepare/kept_queries.h"
#include "query/prepare/query_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/tree/node_allocator.h"

namespace qx {

namespace {

namespace sh = statement_header;

// The preparations installed by StatementCode (install_query_operators).
StatementPreparation g_preparations[256]{};

ResultCode prepare_by_code(ServerProcess* process, uint8_t code, uint32_t cursor) {
    switch (code) {
        case kStmtSelect:
            return prep_select_stat(process);
        // Closing the cursor is left to prep_process, which does it after this returns 0; without
        // a cursor there is nothing to close.
        case kStmtDeselect:
            return cursor == 0 ? kBadCursorId : 0;
        default:
            return g_preparations[code] != nullptr ? g_preparations[code](process)
                                                   : kServerNotImplemented;
    }
}

}  // namespace

void set_statement_preparation(uint8_t code, StatementPreparation preparation) {
    g_preparations[code] = preparation;
}

void install_query_operators() {
    install_dml_operators();
    install_index_operators();
}

ResultCode prep_any_process(ServerProcess* process) {
    uint8_t* statement = process_request(process);
    const uint32_t length = load_le32(statement + sh::kLength);
    // The length comes from the image itself, so it is held against the area's size before
    // take_statement_image relies on it.
    const ResultCode unloaded =
        length > kStatementAreaSize ? kQueryStructureBad : take_statement_image(process, statement, length);
    if (unloaded != 0) {
        log_statement_error(process, unloaded);
        return unloaded;
    }
    // The answer buffer stays with the process for reuse (the server's new_answer
    // takes it when big enough); only its length is cleared.
    process->answer_length = 0;
    process->table_list = nullptr;
    process->query = nullptr;
    process->request_checked = statement[sh::kStatementCode] == kStmtSelect;
    process->state = kStateDoProcess;
    process->start_ticks = static_cast<int32_t>(get_ticks());
    // Rounded up to 8 so that allocations start past the image: a length of 61 gives 64. The
    // offset is raised here, not lowered.
    const uint32_t past_image = kStatementAreaStart + ((length + 7u) & ~7u);
    if (process->arena.used < past_image) process->arena.used = past_image;
    if (server_row_locking() && statement[sh::kRowLocking] != 0)
        process->flags |= kProcRowLocking;
    else
        process->flags &= static_cast<uint8_t>(~kProcRowLocking);
    count_statement(length);
    set_new_node_func(proc_alloc, proc_free);
    return 0;
}

ResultCode prep_process(ServerProcess* process) {
    ResultCode code = 0;
    if (process->error == 0) {
        uint8_t* statement = process_request(process);
        const uint8_t statement_code = statement[sh::kStatementCode];
        const uint32_t cursor = load_le32(statement + sh::kCursorId);
        // A SELECT's first word 1 asks for update (FOR UPDATE).
        const bool for_update = statement_code == kStmtSelect &&
                                load_le32(statement + request_fields::kFirstWord) == 1;
        set_prepared_statement(PreparedStatement{process, statement_code, for_update, false});
        code = prepare_by_code(process, statement_code, cursor);
        // A failed preparation leaves the cursor and its id as they were. For statements other
        // than DESELECT the deselect's result is dropped.
        if (code == 0 && cursor != 0) {
            const ResultCode deselected = deselect_carried_cursor(process, cursor);
            if (statement_code == kStmtDeselect) code = deselected;
            store_le32(statement + sh::kCursorId, 0);
        }
        // Kept as the low 16 bits without sign: -12480 is stored as 53056.
        if (code != 0) process->error = static_cast<uint32_t>(static_cast<uint16_t>(code));
    }
    process->state = kStateGetSetLocks;
    return code;
}

}  // namespace qx
