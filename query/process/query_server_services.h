// The services the query layer calls up the layers (the data server fills them at
// start). Until something registers, each call answers the default written beside it;
// a null member answers its default too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct QueryObject;
struct Selection;
struct ServerProcess;
struct TableColumnsSource;
struct VirtualTableScan;

struct QueryServerServices {
    // Fills the scan of a table without a stored file [kServerNotImplemented].
    ResultCode (*init_virtual_scan)(VirtualTableScan* scan, const QueryObject* object) =
        nullptr;
    // The next row of a kind-17 Selection through its row transform into `row`: 0,
    // -12892, -12893 or an error [kServerNotImplemented].
    ResultCode (*return_virtual_row)(Selection* selection, uint8_t* row) = nullptr;
    // Relocates a received statement image of `bytes` bytes in place: 0 or the reason
    // it cannot be used [kServerNotImplemented].
    ResultCode (*unload_statement)(uint8_t* image, size_t bytes) = nullptr;
    // The cursor a statement carries: its process is killed without further answers.
    // 0, or kBadCursorId when the handle names no other live process of the
    // requester's connection [kBadCursorId].
    ResultCode (*pro_deselect)(ServerProcess* requester, uint32_t cursor) = nullptr;
    // Logs a statement that could not be taken into use [nothing].
    void (*log_statement_error)(ServerProcess* process, ResultCode code) = nullptr;
    // Counts a prepared statement and its image bytes [nothing].
    void (*count_statement)(uint32_t bytes) = nullptr;
    // Whether the server locks rows [off].
    bool (*row_locking)() = nullptr;
    // The login name of the current process's connection, NUL-terminated in a buffer
    // of `size` bytes [empty].
    void (*login_name)(char* name, size_t size) = nullptr;
    // The user number of the current process's connection [0].
    int32_t (*user_number)() = nullptr;
    // How the dictionary describes the tables of a query (column types, keys, domain
    // sequences) for the projection pass and the stored-row layouts [-12457].
    const TableColumnsSource* table_columns = nullptr;
    // The version of the process's dictionary connection [0].
    uint32_t (*dictionary_version)(ServerProcess* process) = nullptr;
};

void register_query_server_services(const QueryServerServices& services);
void unregister_query_server_services();
// What is registered (to add an entry to it).
const QueryServerServices& query_server_services();

ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object);
ResultCode return_virtual_row(Selection* selection, uint8_t* row);
// The entries above; their names differ from the server's functions they reach.
ResultCode unload_statement_image(uint8_t* image, size_t bytes);
ResultCode deselect_carried_cursor(ServerProcess* requester, uint32_t cursor);
void log_statement_error(ServerProcess* process, ResultCode code);
void count_statement(uint32_t bytes);
bool server_row_locking();
// Writes at least the terminator when size > 0.
void login_name(char* name, size_t size);
int32_t user_number();
const TableColumnsSource& table_columns_source();
uint32_t dictionary_version(ServerProcess* process);

}  // namespace qx
