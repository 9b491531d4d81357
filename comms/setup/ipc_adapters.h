// The "ipc" ProtocolModule: the GEN protocol under protocol index 4. Each adapter cuts
// its result to a signed 16-bit value.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Fills a module from add_protocol as "ipc" (number 4; no IdentifyService, no Lookup).
void add_ipc_protocol(ProtocolModule* module);

// A name over 40 characters: -12988; else GEN_PublishService(4, ...). Success marks
// the module published.
int32_t IPC_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept);
// Withdraws the service when this module published one; always 0.
int32_t IPC_TerminateService();
// GEN_PollService without sleeping.
int32_t IPC_PollService();
// Missing options count as ""; a name over 40 or options over 160 characters: -12988.
int32_t IPC_AccessService(uint32_t* channel, const char* name, const char* options);
int32_t IPC_TerminateChannel(uint32_t channel);
// With flag 8 the first 8 bytes are the transport's: the buffer moves on by 8, the
// length drops by 8 and the flag is cleared.
int32_t IPC_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags);
int32_t IPC_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags);

// Whether "ipc" has published its service (for checks).
bool ipc_service_published();

}  // namespace qx
