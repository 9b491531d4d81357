// Which external transports a process offers, and the ProtocolModules that bind them:
// "tcp" over the TCP transport of this process, or over the forwarding adapters
// tcp_* (GEN index 2, with kuv carrying TCP) when item 233 is set, and
// "ipc" over the GEN protocol (ipc_adapters.h). The generic layer calls them through
// init_protocols and exit_protocol of the transport seam (transport_set.point), whose
// defaults are the functions below.
#pragma once

#include <sys/types.h>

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

// The forwarding adapters of item 233: "tcp" runs over GEN index 2 as "ipc" runs over
// index 4 (a name over 40 or options over 160 characters -12988, flag 8 handled
// alike), and kuv carries the TCP side. Results are cut to 16 bits.
// Publishes under index 2 and starts kuv in publish mode for that name and brand (its
// launch failure withdraws the service and is returned).
int32_t tcp_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept);
// Stops kuv (SIGINT; SIGKILL after 5 seconds), reaps it and withdraws the service. 0.
int32_t tcp_TerminateService();
// GEN_PollService without sleeping; at most once a second looks whether the published
// service's kuv has ended and starts it again (a level-1 line at most every 5 s).
int32_t tcp_PollService();
// Connects over index 2 under the service's name; when no relay serves it (-12996)
// starts kuv in access mode for that name and the brand of option b, and connects
// once more.
int32_t tcp_AccessService(uint32_t* channel, const char* server_name, const char* options);
int32_t tcp_TerminateChannel(uint32_t channel);
int32_t tcp_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags);
int32_t tcp_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags);
// The running publish-mode kuv of this process, 0 for none.
pid_t tcp_relay_pid();

// The brand named by option b of the connection options (more than 32 characters:
// -12986), else the server's own brand (my_brand). brand needs kBrandMax + 1 bytes.
int32_t get_brand(const char* options, char* brand, size_t size);

}  // namespace qx
