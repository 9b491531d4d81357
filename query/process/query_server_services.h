// The services the query layer calls up the layers (the data server fills them at
// start). Until something registers, each call answers the default written beside it;
// a null member answers its default too.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct QueryObject;
struct Selection;
struct VirtualTableScan;

struct QueryServerServices {
    // Fills the scan of a table without a stored file [kServerNotImplemented].
    ResultCode (*init_virtual_scan)(VirtualTableScan* scan, const QueryObject* object) =
        nullptr;
    // The next row of a kind-17 Selection through its row transform into `row`: 0,
    // -12892, -12893 or an error [kServerNotImplemented].
    ResultCode (*return_virtual_row)(Selection* selection, uint8_t* row) = nullptr;
};

void register_query_server_services(const QueryServerServices& services);
void unregister_query_server_services();

ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object);
ResultCode return_virtual_row(Selection* selection, uint8_t* row);

}  // namespace qx
