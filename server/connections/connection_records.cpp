/*
 * Allocates and frees connection records and links them in a doubly linked list, so that all of
 * them can be released together at shutdown. The list head and the count are plain globals changed
 * without a lock here.
 */
#include "server/connections/connection_records.h"

#include "common/memory/server_memory.h"
#include "server/connections/server_com.h"

namespace qx {
namespace {

// The server's records; they live as long as the server side of communications.
ServerConnectionInfo* records = nullptr;
int32_t record_count = 0;

}  // namespace

ServerConnectionInfo* new_connection_record() {
    auto* info = static_cast<ServerConnectionInfo*>(sql_calloc(1, sizeof(ServerConnectionInfo)));
    if (info == nullptr) return nullptr;
    info->buffer_size = kStatementBufferSize;
    // The entry points into its own record, so a record must not be copied or moved in memory.
    info->internal_entry.statement = info->internal_image;
    set_session_transaction(&info->session, kNoTransaction);
    info->next_record = records;
    if (records != nullptr) records->previous_record = info;
    records = info;
    ++record_count;
    return info;
}

void free_connection_record(ServerConnectionInfo* info) {
    if (info == nullptr) return;
    // A queued entry is part of the record's memory; left on the queue it would dangle after the
    // free.
    if (info->internal_entry.on_list != nullptr) remove_statement_queue_entry(&info->internal_entry);
    if (info->statement.on_list != nullptr) remove_statement_queue_entry(&info->statement);
    forget_connection_blobs(info);
    forget_kept_answer(info);
    (info->previous_record != nullptr ? info->previous_record->next_record : records) =
        info->next_record;
    if (info->next_record != nullptr) info->next_record->previous_record = info->previous_record;
    --record_count;
    sql_free(info);
}

void free_all_connection_records() {
    while (records != nullptr) free_connection_record(records);
}

int32_t connection_records() {
    return record_count;
}

}  // namespace qx
