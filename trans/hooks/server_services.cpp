/*
 * Passes the transaction system's calls on to the functions registered for the data server and
 * tidies the answers around them. Outputs are cleared before a lookup, a failed one leaves no name
 * or id behind, null processes are answered here, and a missing server name or marker gets a
 * substitute. The only state kept is the fallback checkpoint marker.
 */
#include "trans/hooks/server_services.h"

#include "common/base/result_code.h"

namespace qx {

namespace {

// The checkpoint marker this layer keeps while no data server gives its own.
uint32_t own_checkpoint_marker = kCheckpointMarkerIdle;

}  // namespace

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size) {
    if (size > 0) name[0] = '\0';
    const ResultCode code = registered_name(kind, id, sub_id, name, size);
    // A failing lookup may have written part of a name; with size 0 there is no byte to clear.
    if (code != 0 && size > 0) name[0] = '\0';
    return code;
}

ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id) {
    *id = 0;
    if (sub_id != nullptr) *sub_id = 0;
    const ResultCode code = registered_id(kind, name, id, sub_id);
    if (code != 0) *id = 0;
    return code;
}

const char* get_server_name() {
    const char* name = registered_server_name();
    return name != nullptr ? name : "";
}

uint32_t* checkpoint_marker() {
    uint32_t* marker = registered_checkpoint_marker();
    // The answer can change once a server gives its own marker, so a pointer kept from an earlier
    // call may name the fallback.
    return marker != nullptr ? marker : &own_checkpoint_marker;
}

uint32_t process_to_cursor(const ServerProcess* process) {
    return process != nullptr ? registered_process_to_cursor(process) : 0;
}

void free_process_context(ServerProcess* context) {
    if (context != nullptr) registered_free_context(context);
}

int64_t server_process_field(const ServerProcess* process, ServerProcessField field) {
    return process != nullptr ? registered_field(process, field) : 0;
}

void set_server_process_field(ServerProcess* process, ServerProcessField field, int64_t value) {
    if (process != nullptr) registered_set_field(process, field, value);
}

ResultCode create_host_fs_device(int32_t* device, const char* name, const char* path, int* created,
                                 int flag) {
    if (created != nullptr) *created = 0;
    return registered_host_fs_device(device, name, path, created, flag);
}

}  // namespace qx
