// Publications, accepts, the record list and the server-wide drops.
#include "server/connections/server_com.h"

#include "common/memory/server_memory.h"
#include "comms/connections/net_api.h"
#include "comms/connections/server_signalling.h"
#include "server/connections/connection_records.h"
#include "server/core/server_settings.h"
#include "server/dispatch/statement_dispatch.h"
#include "server/startup/server_environment.h"

namespace qx {

Result32 accept_connection(int32_t external) {
    ServerConnectionInfo* info = new_connection_record();
    if (info == nullptr) return make_result(kServerNoMemory);
    const Result32 status = NetAccept(external, accept_complete, info);
    if (status != 0) free_connection_record(info);
    return status;
}

Result32 InitServerCom() {
    Result32 status = NetInit(data_server_name(), my_brand());
    for (int i = 0; status == 0 && i < kInternalAccepts + kExternalAccepts; ++i) {
        status = accept_connection(i < kInternalAccepts ? 0 : 1);
    }
    if (status != 0) DeinitServerCom();
    return status;
}

void DeinitServerCom() {
    // The network layer first: no completion may reach a freed record.
    NetExit();
    free_all_connection_records();
}

int32_t ServiceCom() {
    return NetService();
}

Result32 DropRemoteConnections(int32_t exception) {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (index == exception || info == nullptr) continue;
        if (NetExternal(index)) {
            cancel_connection(index, info, make_result(kServerShutDown));
        } else {
            drop_connection(index, make_result(kServerShutDown));
        }
    }
    return kOk;
}

void DropAllConnections() {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info != nullptr) cancel_connection(index, info, make_result(kServerShutDown));
    }
}

}  // namespace qx
