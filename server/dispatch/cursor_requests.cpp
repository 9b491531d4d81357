// Requests that name another process of the connection: NEXT_PAGE and the processes a
// CLOSE_DATABASE ends (a DESELECT's cursor, in the header, goes with the preparation).
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "query/process/query_tables.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/core/server_global.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"

namespace qx {

void do_next_page(ServerProcess* process) {
    const uint32_t handle = load_le32(process_request(process) + statement_header::kBody);
    ServerProcess* target = cursor_of_connection(process, handle, true);
    if (target == nullptr) {
        // Checked before the dispatch; a cursor that ended since is answered here.
        process->error = static_cast<uint16_t>(kBadCursorId);
        process->state = kStateDoProcess;
        do_process(process);
        return;
    }
    reset_server_process(process);
    target->ticks_of_last_answer = target->ticks_used;
    resume_load_rows(target);
}

bool is_sp_depended(const ServerProcess* process, int32_t database) {
    for (const QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        for (int16_t i = 0; i < set->count; ++i) {
            if (set->entries[i].database == database) return true;
        }
    }
    return false;
}

void prep_kill_depended_sp(ServerProcess* process) {
    const auto database =
        static_cast<int32_t>(load_le32(process_request(process) + statement_header::kBody));
    const ServerGlobal& g = server_global;
    for (int32_t slot = 0; slot < g.process_capacity; ++slot) {
        ServerProcess* other = g.process_table[slot];
        if (other == nullptr || other == process || other->connection != process->connection ||
            !is_sp_depended(other, database)) {
            continue;
        }
        other->error = static_cast<uint16_t>(kSliceUsedUp);
        pro_deselect(other);
    }
}

}  // namespace qx
