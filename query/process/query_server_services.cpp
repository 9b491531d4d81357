/*
 * Forwards the query layer's upward calls to functions held in one static table of pointers. Each
 * wrapper tests its own pointer and answers a fixed default when it is null, so callers need no
 * check and a partly filled table works. Registration replaces the whole table and unregistration
 * restores the empty one.
 */
#include "query/process/query_server_services.h"

#include "common/base/codes.h"
#include "query/columns/projection_work.h"

namespace qx {

namespace {
QueryServerServices registered;

ResultCode no_table_columns(const void*, const QueryTableEntry&, TableColumns*) {
    return kServerNotImplemented;
}
ResultCode no_index_keys(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
    return kServerNotImplemented;
}
// Stands in for a missing source, so that callers of table_columns_source get a usable object
// whose functions answer with an error code.
const TableColumnsSource kNoTableColumns{nullptr, no_table_columns, no_index_keys};
}  // namespace

void register_query_server_services(const QueryServerServices& services) {
    // The table is copied and nothing is merged: to add one entry, copy the current services, set
    // the member and register the copy. The table_columns source is held by pointer and must stay
    // alive while registered.
    registered = services;
}

void unregister_query_server_services() {
    registered = QueryServerServices{};
}

// The reference is to the live table, so it shows later registrations too.
const QueryServerServices& query_server_services() {
    return registered;
}

ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object) {
    return registered.init_virtual_scan ? registered.init_virtual_scan(scan, object)
                                        : kServerNotImplemented;
}

ResultCode return_virtual_row(Selection* selection, uint8_t* row) {
    return registered.return_virtual_row ? registered.return_virtual_row(selection, row)
                                         : kServerNotImplemented;
}

ResultCode unload_statement_image(uint8_t* image, size_t bytes) {
    return registered.unload_statement ? registered.unload_statement(image, bytes)
                                       : kServerNotImplemented;
}

ResultCode deselect_carried_cursor(ServerProcess* requester, uint32_t cursor) {
    // The default is the code for an unknown cursor, not the not-implemented code that the other
    // ResultCode wrappers give.
    return registered.pro_deselect ? registered.pro_deselect(requester, cursor) : kBadCursorId;
}

void log_statement_error(ServerProcess* process, ResultCode code) {
    if (registered.log_statement_error) registered.log_statement_error(process, code);
}

void count_statement(uint32_t bytes) {
    if (registered.count_statement) registered.count_statement(bytes);
}

bool server_row_locking() {
    return registered.row_locking ? registered.row_locking() : false;
}

void login_name(char* name, size_t size) {
    // A size of 0 has to leave here, since size - 1 below would wrap around.
    if (size == 0) return;
    name[0] = 0;
    if (registered.login_name) registered.login_name(name, size);
    // Ends the name even if the registered function filled the whole buffer: with size 8, at most
    // seven characters remain.
    name[size - 1] = 0;
}

int32_t user_number() {
    return registered.user_number ? registered.user_number() : 0;
}

const TableColumnsSource& table_columns_source() {
    return registered.table_columns ? *registered.table_columns : kNoTableColumns;
}

uint32_t dictionary_version(ServerProcess* process) {
    return registered.dictionary_version ? registered.dictionary_version(process) : 0;
}

}  // namespace qx
