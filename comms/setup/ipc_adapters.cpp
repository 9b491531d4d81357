/*
 * Adapts the GEN protocol to the function table of a ProtocolModule: the adapters check or adjust
 * their arguments, call GEN and hand back a result that fits 16 bits. Publishing and connecting
 * name a protocol index, while the channel calls pass the channel number alone, which lets the
 * forwarding tcp_ adapters reuse them. A successful publish sets one flag that a later terminate
 * consumes, so withdrawing without a published service does nothing.
 */
#include "comms/setup/ipc_adapters.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/text/strings.h"
#include "comms/gen/gen_protocol.h"
#include "comms/protocol/protocol_names.h"

namespace qx {

namespace {

bool ipc_published = false;

// The low 16 bits are kept and sign-extended: -12988 passes unchanged, while 65535 becomes -1.
int32_t cut16(int32_t result) {
    return static_cast<int16_t>(result);
}

// Leaves the transport reserve out of a buffer that carries one.
void skip_reserve(void** buffer, int32_t* length, int32_t* flags) {
    // With the flag set, a length of 108 becomes 100 and the buffer starts 8 bytes later; the flag
    // is cleared so that it stays true to the moved buffer.
    if ((*flags & kFlagReserve) == 0) return;
    *buffer = static_cast<uint8_t*>(*buffer) + kTransportReserve;
    *length -= kTransportReserve;
    *flags &= ~kFlagReserve;
}

}  // namespace

void add_ipc_protocol(ProtocolModule* module) {
    max_strcpy(sizeof module->name, module->name, "ipc");
    module->number = protocol_number("ipc");
    module->PublishService = IPC_PublishService;
    module->TerminateService = IPC_TerminateService;
    module->PollService = IPC_PollService;
    module->AccessService = IPC_AccessService;
    module->TerminateChannel = IPC_TerminateChannel;
    module->SendData = IPC_SendData;
    module->ReceiveData = IPC_ReceiveData;
    module->IdentifyService = nullptr;
    module->reserved = nullptr;
    module->Lookup = nullptr;
}

int32_t IPC_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept) {
    // A null name is left to GEN; 40 characters pass and 41 are refused before anything is
    // published.
    if (name != nullptr && std::strlen(name) > static_cast<size_t>(kGenNameMax)) {
        return kPublishedNameTooLong;
    }
    int32_t status = cut16(GEN_PublishService(kGenIndexIpc, user, name, brand, accept));
    // A failure leaves the flag alone, so a service published earlier can still be withdrawn.
    if (status == 0) ipc_published = true;
    return status;
}

int32_t IPC_TerminateService() {
    if (ipc_published) {
        ipc_published = false;
        GEN_TerminateService(kGenIndexIpc);
    }
    return 0;
}

int32_t IPC_PollService() {
    return cut16(GEN_PollService(0));
}

int32_t IPC_AccessService(uint32_t* channel, const char* name, const char* options) {
    if (options == nullptr) options = "";
    if ((name != nullptr && std::strlen(name) > static_cast<size_t>(kGenNameMax)) ||
        std::strlen(options) > static_cast<size_t>(kGenOptionsMax)) {
        return kPublishedNameTooLong;
    }
    return cut16(GEN_AccessService(kGenIndexIpc, channel, name, options));
}

int32_t IPC_TerminateChannel(uint32_t channel) {
    return cut16(GEN_TerminateChannel(channel));
}

int32_t IPC_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags) {
    skip_reserve(&buffer, &length, &flags);
    return cut16(GEN_SendData(channel, user, buffer, length, completion, flags));
}

int32_t IPC_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags) {
    skip_reserve(&buffer, &length, &flags);
    return cut16(GEN_ReceiveData(channel, user, buffer, length, completion, flags));
}

bool ipc_service_published() {
    return ipc_published;
}

}  // namespace qx
