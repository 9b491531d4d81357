/*
 * Passes three communications calls of the DAL runtime through one table of function pointers
 * shared by the whole process. The table starts as the defaults, and registration fills null
 * members from them, so the qx::vm functions call through it untested.
 */
#include "dal/services/comms_services.h"

#include "common/process/ticks_and_wait.h"

namespace qx {

namespace {

Result32 no_connection(int32_t, int (*)()) {
    return make_result(kBadConnectionId);
}

char* no_server_details(const char*, ServerDetailsRequest* request) {
    if (request != nullptr) request->error = kFunctionNotImplemented;
    return nullptr;
}

void yield_processor() {
    // The qualified name matters: the free_cpu in qx::vm goes through the table and would come
    // straight back here.
    qx::free_cpu();
}

constexpr DalCommsServices kDefaults{no_connection, no_server_details,
                                     yield_processor};

DalCommsServices services = kDefaults;

}  // namespace

void register_dal_comms_services(const DalCommsServices& registered) {
    services = registered;
    // Must follow the whole copy, which may have put a null over a usable pointer.
    if (services.NetReset == nullptr) services.NetReset = kDefaults.NetReset;
    if (services.get_server_details == nullptr)
        services.get_server_details = kDefaults.get_server_details;
    if (services.free_cpu == nullptr) services.free_cpu = kDefaults.free_cpu;
}

void unregister_dal_comms_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

Result32 NetReset(int32_t index, int (*idle)()) {
    return services.NetReset(index, idle);
}

char* get_server_details(const char* options, ServerDetailsRequest* request) {
    return services.get_server_details(options, request);
}

void free_cpu() {
    services.free_cpu();
}

}  // namespace qx::vm
