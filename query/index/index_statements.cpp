/*
 * Finds the table that an index statement works on and carries a DROP INDEX through its steps. The
 * dictionary turns the index word of the request into the index's table and position, and the
 * preparation starts the drop on the first entry of the process's table list, which must be filled
 * by then. Between calls the drop is held only by the untyped state pointer of the table set.
 */
#include "query/index/index_statements.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "datadic/memory/dictionary_layout.h"
#include "trans/hooks/dictionary_access.h"
#include "isam/table/index_drop.h"
#include "query/index/index_creation.h"
#include "query/index/index_keys.h"
#include "query/prepare/process_prep.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/process/statement_steps.h"

namespace qx {

namespace {

namespace db = drop_index_body;

// The index object of a DROP INDEX request in the database's dictionary (its head).
ResultCode index_object(ServerProcess* process, const uint8_t** head) {
    const uint8_t* request = process_request(process);
    // The length must reach past the last field before any of them is read: a request of 59 bytes
    // is refused, one of 60 passes.
    if (load_le32(request + statement_header::kLength) < static_cast<uint32_t>(db::kEnd)) return kQueryStructureBad;
    if (load_le16(request + db::kCount) != 1) return kServerNotImplemented;
    const uint32_t word = load_le32(request + db::kIndex);
    if (dic::word_kind(word) != dic::kKindIndex) return kUnknownDatabaseObject;
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    const ResultCode code = dictionary_object_description(static_cast<int32_t>(load_le32(request + db::kDatabase)),
                                                       word, &holder, &description);
    if (code != 0) return code;
    *head = reinterpret_cast<const uint8_t*>(description);
    // The head is written before this check, so callers may use it only when the code is 0.
    if ((*head)[dic::kIdxKind] != kIndexOnColumns) return kUnknownDatabaseObject;
    return 0;
}

QueryObject* first_object(ServerProcess* process) {
    QueryTableSet* set = process->table_list;
    return set != nullptr && set->count > 0 ? &set->entries[0] : nullptr;
}

}  // namespace

// The entry is cleared first and gets its lock modes last, so after an error it may be half filled
// and holds no lock modes. Any code other than CREATE INDEX is read as a drop.
ResultCode request_index_table(ServerProcess* process, QueryObject* entry) {
    const uint8_t* request = process_request(process);
    *entry = QueryObject{};
    if (process_statement_code(process) == kStmtCreateIndex) {
        const uint8_t* definition = request + index_def::kStatementOffset;
        entry->database = static_cast<int32_t>(load_le32(definition + index_def::kDatabase));
        entry->object = load_le32(definition + index_def::kTable);
        if (object_kind(entry->object) != kObjectKindTable) return kUnknownTable;
    } else {
        const uint8_t* head = nullptr;
        const ResultCode code = index_object(process, &head);
        if (code != 0) return code;
        entry->database = static_cast<int32_t>(load_le32(request + db::kDatabase));
        entry->object = load_le32(head + dic::kIdxTableWord);
    }
    entry->lock_modes = kExclusiveModes;
    return 0;
}

ResultCode prep_drop_index_stat(ServerProcess* process) {
    QueryObject* table = first_object(process);
    if (table == nullptr) return kServerNoMemory;
    const uint8_t* head = nullptr;
    ResultCode code = index_object(process, &head);
    if (code != 0) return code;
    table->lock_modes = kExclusiveModes;
    auto* isam = static_cast<IsamTable*>(table->table);
    if (isam == nullptr) return kServerNotImplemented;
    IndexDropState* state = nullptr;
    code = StartDropIndex(&state, isam, load_le16(head + dic::kIdxPosition));
    // Stored whatever the code is, so a state handed back by a failed start can still be found
    // through the table set.
    process->table_list->state = state;
    return code;
}

ResultCode pro_drop_index(ServerProcess* process) {
    QueryTableSet* set = process->table_list;
    auto* state = set != nullptr ? static_cast<IndexDropState*>(set->state) : nullptr;
    if (state == nullptr) return kServerNoMemory;
    ResultCode code = RunDropIndex(state);
    // Any nonzero code, the one for the next slice included, leaves the state in the set, and the
    // next call goes on from it.
    if (code != 0) return code;
    // Taken out before it is ended, so the release of the tables cannot end the same state again.
    set->state = nullptr;
    code = EndDropIndex(state, 1);
    if (code != 0) return code;
    process->error = 0;
    return result_primary(server_update_dictionary(process));
}

ResultCode EndDropIndex(ServerProcess* process) {
    QueryTableSet* set = process->table_list;
    if (set == nullptr || process_statement_code(process) != kStmtDropIndex) return 0;
    // The cast holds only for a drop's state, which is why the statement code is tested first.
    auto* state = static_cast<IndexDropState*>(set->state);
    set->state = nullptr;
    return EndDropIndex(state, 0);
}

void install_index_operators() {
    set_statement_preparation(kStmtDropIndex, prep_drop_index_stat);
    set_statement_preparation(kStmtCreateIndex, prep_create_index_stat);
}

}  // namespace qx
