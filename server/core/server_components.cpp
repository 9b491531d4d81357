/*
 * Brings the lower layers up and down through one table of start and stop functions. The small
 * start functions give the components' initialisers one signature, so call_init can walk the table
 * forward and call_exit backward. A failed start is not rolled back here: components already
 * running stay up until the caller runs call_exit.
 */
#include "server/core/server_components.h"

#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "isam/blobs/blob_store.h"
#include "isam/hooks/isam_install.h"
#include "server/processes/process_steps.h"
#include "server/registry/name_registry.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_reader.h"
#include "trans/manager/transaction_manager.h"
#include "trans/restart/restart_file.h"

namespace qx {
namespace {

// A 16-bit code as a 32-bit result.
Result32 result_of(ResultCode code) {
    // Success must be a plain 0, because call_init treats every other value as a failure.
    return code == kOk ? 0 : make_result(code);
}

Result32 start_errors() {
    return err_init();
}
Result32 start_devices() {
    return result_of(dev_init());
}
Result32 start_locations() {
    return result_of(loc_init());
}
Result32 start_log_reader() {
    return result_of(seq_init());
}
Result32 start_transactions() {
    // Hands the transaction manager a callback, so it can wake a server process through
    // process_signal.
    return result_of(tm_init(process_signal));
}
Result32 start_restart_file() {
    return result_of(db_res_init());
}
Result32 start_page_store() {
    return VM_Init();
}
Result32 start_name_registry() {
    return result_of(dsdb_init());
}
// The storage layer registers its services with the layers below as its store starts.
Result32 start_blob_store() {
    // The services go in before the store starts; if the start fails they stay registered until
    // stop_blob_store runs.
    install_isam();
    return result_of(ds_init_blobs());
}
void stop_blob_store() {
    // Reverse of the start: the store closes while its services are still registered.
    ds_exit_blobs();
    uninstall_isam();
}

}  // namespace

const ServerComponent kServerComponents[kServerComponentCount] = {
    {"error registry", start_errors, err_exit},
    {"device manager", start_devices, dev_exit},
    {"location manager", start_locations, loc_exit},
    {"log reader", start_log_reader, seq_exit},
    {"transaction manager", start_transactions, tm_exit},
    {"restart file", start_restart_file, db_res_exit},
    {"page store", start_page_store, VM_Terminate},
    {"name registry", start_name_registry, dsdb_exit},
    {"blob store", start_blob_store, stop_blob_store},
};

// The working copy that call_init and call_exit read. A replaced row changes both its start and
// its stop, while kServerComponents keeps the original.
ServerComponent server_components[kServerComponentCount] = {
    kServerComponents[0], kServerComponents[1], kServerComponents[2],
    kServerComponents[3], kServerComponents[4], kServerComponents[5],
    kServerComponents[6], kServerComponents[7], kServerComponents[8],
};

Result32 call_init() {
    for (const ServerComponent& component : server_components) {
        // If row 3, the log reader, fails, rows 4 to 8 are never started.
        const Result32 result = component.init();
        if (result != 0) return result;
    }
    return 0;
}

void call_exit() {
    for (int i = kServerComponentCount - 1; i >= 0; --i) server_components[i].exit();
}

void process_signal(void* process, ResultCode code) {
    server_process_signal(process, code);
}

}  // namespace qx
