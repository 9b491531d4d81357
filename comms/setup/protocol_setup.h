// Which external transports a process offers, and the ProtocolModules that bind them:
// "tcp" over the TCP transport of this process, or over the forwarding adapters
// tcp_* when the communications process carries TCP (setting "Use TCP/IP KUV").
//
// install_protocol_setup() puts init_protocols and exit_protocol into the generic
// layer's bridge, and TCP_IsLocal into its locality bridge; the program's start calls
// it. The "ipc" module (the GEN protocol over shared memory) is not built yet: no
// "ipc" module is added.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Adds the external modules: with "Use TCP/IP Protocol" (item 231, default 1) a "tcp"
// module, from the adapters when item 233 is set, else over the transport of this
// process (initialised here; its failure is returned). 0 or the failure; the name
// is not written.
int32_t init_protocols(char* name);
// Removes a module of either kind; with item 233 at 0 the transport is de-initialised.
// The value of item 233.
int32_t exit_protocol(ProtocolModule* module);

// Fill a module from add_protocol.
void add_tcp_protocol(ProtocolModule* module);
void add_local_tcp_protocol(ProtocolModule* module);

// The forwarding adapters: the TCP_* operation of the same name, its result cut to
// 16 bits; missing options of tcp_AccessService count as "".
int32_t tcp_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept);
int32_t tcp_TerminateService();
int32_t tcp_PollService();
int32_t tcp_AccessService(uint32_t* channel, const char* server_name, const char* options);
int32_t tcp_TerminateChannel(uint32_t channel);
int32_t tcp_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags);
int32_t tcp_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags);

// Registers init_protocols/exit_protocol and TCP_IsLocal with the generic layer; the
// uninstall restores the bridges' defaults.
void install_protocol_setup();
void uninstall_protocol_setup();
// TCP_IsLocal alone.
void install_tcp_locality();
void uninstall_tcp_locality();

}  // namespace qx
