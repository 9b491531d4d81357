// What the DAL runtime asks of communications: the out-of-band reset of a connection,
// the server details of connect.def and a short yield of the processor. A bridge for
// the build order: once communications carries these functions the DAL runtime calls
// them directly and this table goes. (Row layouts and printed widths are values/'s
// row_layout.h, called directly.)
//
// Defaults until registered: NetReset -12985, get_server_details null with -10114 in
// the request's error, free_cpu yields the processor (common's).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "comms/options/server_details.h"
#include "values/row_layout.h"

namespace qx {

struct DalCommsServices {
    // Sends an out-of-band reset on the connection and waits, running idle meanwhile.
    Result32 (*NetReset)(int32_t index, int (*idle)()) = nullptr;
    // An option buffer from the request's allocator, or null with request->error set.
    char* (*get_server_details)(const char* options, ServerDetailsRequest* request) = nullptr;
    void (*free_cpu)() = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_comms_services(const DalCommsServices& services);
void unregister_dal_comms_services();

}  // namespace qx

namespace qx::vm {

Result32 NetReset(int32_t index, int (*idle)());
char* get_server_details(const char* options, ServerDetailsRequest* request);
void free_cpu();

}  // namespace qx::vm
