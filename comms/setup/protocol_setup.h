// Which external transports a process offers, and the ProtocolModules that bind them:
// "tcp" over the TCP transport of this process, or over the forwarding adapters
// tcp_* when the communications process carries TCP (setting "Use TCP/IP KUV"), and
// "ipc" over the GEN protocol (ipc_adapters.h). The generic layer calls them through
// init_protocols and exit_protocol of the transport seam (transport_set.point), whose
// defaults are the functions below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/generic/protocol_module.h"
#include "comms/setup/transport_set.h"

namespace qx {

// Adds the external modules: "tcp" (add_tcp_module), then "ipc", which therefore heads
// the list. 0 or the first failure (modules added before it stay for the generic layer
// to remove); the name is not written.
int32_t add_own_transports(char* name);
// With "Use TCP/IP Protocol" (item 231, default 1) a "tcp" module, from the adapters
// when item 233 is set, else over the transport of this process (initialised here; its
// failure is returned). 0 or the failure.
int32_t add_tcp_module(char* name);
// Removes a module of either kind; with item 233 at 0 the transport is de-initialised.
// The value of item 233.
int32_t remove_own_transport(ProtocolModule* module);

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

// The brand named by option b of the connection options (more than 32 characters:
// -12986), else the server's own brand (my_brand). brand needs kBrandMax + 1 bytes.
int32_t get_brand(const char* options, char* brand, size_t size);

}  // namespace qx
