#include "query/process/query_server_services.h"

#include "common/base/codes.h"

namespace qx {

namespace {
QueryServerServices registered;
}

void register_query_server_services(const QueryServerServices& services) {
    registered = services;
}

void unregister_query_server_services() {
    registered = QueryServerServices{};
}

ResultCode init_virtual_scan(VirtualTableScan* scan, const QueryObject* object) {
    return registered.init_virtual_scan ? registered.init_virtual_scan(scan, object)
                                        : kServerNotImplemented;
}

ResultCode return_virtual_row(Selection* selection, uint8_t* row) {
    return registered.return_virtual_row ? registered.return_virtual_row(selection, row)
                                         : kServerNotImplemented;
}

}  // namespace qx
