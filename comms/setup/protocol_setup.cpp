#include "comms/setup/protocol_setup.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/generic/module_list.h"
#include "comms/hooks/net_brand.h"
#include "comms/protocol/protocol_names.h"
#include "comms/setup/ipc_adapters.h"
#include "comms/tcp/tcp_api.h"

namespace qx {

namespace {

// Channels a process of its own serves at most before the transport asks to fork.
constexpr int32_t kChannelsPerProcess = 65535;

int32_t cut16(int32_t result) {
    return static_cast<int16_t>(result);
}

void name_tcp(ProtocolModule* module) {
    max_strcpy(sizeof module->name, module->name, "tcp");
    module->number = protocol_number("tcp");
    module->reserved = nullptr;
    module->Lookup = nullptr;
}

}  // namespace

int32_t add_own_transports(char* name) {
    int32_t status = add_tcp_module(name);
    if (status != 0) return status;
    ProtocolModule* module = add_protocol(&status);
    if (module == nullptr) return status;
    add_ipc_protocol(module);
    return kOk;
}

int32_t add_tcp_module(char*) {
    if (setting_value(kItemUseTcp, 1) == 0) return kOk;
    bool forwarded = setting_value(kItemUseTcpKuv, 0) != 0;
    if (!forwarded) {
        int32_t status = TCP_Initialize(kChannelsPerProcess, nullptr);
        if (status != 0) return status;
    }
    Result32 status = kOk;
    ProtocolModule* module = add_protocol(&status);
    if (module == nullptr) return status;
    if (forwarded) {
        add_tcp_protocol(module);
    } else {
        add_local_tcp_protocol(module);
    }
    return kOk;
}

int32_t remove_own_transport(ProtocolModule* module) {
    remove_protocol(module);
    int32_t forwarded = setting_value(kItemUseTcpKuv, 0);
    if (forwarded == 0) TCP_DeInit();
    return forwarded;
}

void add_tcp_protocol(ProtocolModule* module) {
    name_tcp(module);
    module->PublishService = tcp_PublishService;
    module->TerminateService = tcp_TerminateService;
    module->PollService = tcp_PollService;
    module->AccessService = tcp_AccessService;
    module->TerminateChannel = tcp_TerminateChannel;
    module->SendData = tcp_SendData;
    module->ReceiveData = tcp_ReceiveData;
    module->IdentifyService = nullptr;
}

void add_local_tcp_protocol(ProtocolModule* module) {
    name_tcp(module);
    module->PublishService = TCP_PublishService;
    module->TerminateService = TCP_TerminateService;
    module->PollService = TCP_PollService;
    module->AccessService = TCP_AccessService;
    module->TerminateChannel = TCP_TerminateChannel;
    module->SendData = TCP_SendData;
    module->ReceiveData = TCP_ReceiveData;
    module->IdentifyService = TCP_IdentifyService;
}

int32_t tcp_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept) {
    return cut16(TCP_PublishService(user, name, brand, accept));
}

int32_t tcp_TerminateService() {
    return cut16(TCP_TerminateService());
}

int32_t tcp_PollService() {
    return cut16(TCP_PollService());
}

int32_t tcp_AccessService(uint32_t* channel, const char* server_name, const char* options) {
    return cut16(TCP_AccessService(channel, server_name, options != nullptr ? options : ""));
}

int32_t tcp_TerminateChannel(uint32_t channel) {
    return cut16(TCP_TerminateChannel(channel));
}

int32_t tcp_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags) {
    return cut16(TCP_SendData(channel, user, buffer, length, completion, flags));
}

int32_t tcp_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags) {
    return cut16(TCP_ReceiveData(channel, user, buffer, length, completion, flags));
}

int32_t get_brand(const char* options, char* brand, size_t size) {
    char named[kBrandMax + 2] = {};
    if (parse_conn_str(options, 'b', 0, sizeof named, named) != 0) {
        if (std::strlen(named) > kBrandMax) return kBadConnectionOptions;
        max_strcpy(static_cast<int64_t>(size), brand, named);
        return kOk;
    }
    max_strcpy(static_cast<int64_t>(size), brand, net_my_brand());
    return kOk;
}

}  // namespace qx
