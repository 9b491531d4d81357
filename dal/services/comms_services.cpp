#include "dal/services/comms_services.h"

#include "common/process/ticks_and_wait.h"

namespace qx {

namespace {

uint32_t no_layout(int32_t, ColumnDescriptor*) {
    return 0;
}

uint32_t no_width(TypeWord) {
    return 0;
}

Result32 no_connection(int32_t, int (*)()) {
    return make_result(kBadConnectionId);
}

char* no_server_details(const char*, ServerDetailsRequest* request) {
    if (request != nullptr) request->error = kFunctionNotImplemented;
    return nullptr;
}

void yield_processor() {
    qx::free_cpu();
}

constexpr DalCommsServices kDefaults{no_layout, no_width, no_connection, no_server_details,
                                     yield_processor};

DalCommsServices services = kDefaults;

}  // namespace

void register_dal_comms_services(const DalCommsServices& registered) {
    services = registered;
    if (services.calc_offsets == nullptr) services.calc_offsets = kDefaults.calc_offsets;
    if (services.internal_type_cl1_width == nullptr)
        services.internal_type_cl1_width = kDefaults.internal_type_cl1_width;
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

uint32_t calc_offsets(int32_t n, ColumnDescriptor* columns) {
    return services.calc_offsets(n, columns);
}

uint32_t internal_type_cl1_width(TypeWord type) {
    return services.internal_type_cl1_width(type);
}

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
