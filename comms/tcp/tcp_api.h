// The TCP transport: the operations the "tcp" ProtocolModule binds, and the ones the
// communications process and the traces use.
//
// A process is a server (after TCP_PublishService, until TCP_TerminateService) or a
// client (while it has channels from TCP_AccessService), never both. Channels are
// named by handles that stay invalid once their channel is gone. All progress happens
// inside TCP_PollService and inside the calls that start a send or a receive;
// completions are called from there and may start, or terminate, anything.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Asked by a server that has reached its channel limit: -1 nothing happens; 1 this
// process keeps its channels (the listener is closed here); any other value this
// process keeps the listener (its channels are closed here).
using TcpForkCallback = int32_t (*)();
// A buffer of `length` bytes for a message arriving in transfer mode, or null.
using TcpAllocateCallback = void* (*)(CallerValue user, void* unused, int32_t length,
                                      int32_t flags);

int32_t TCP_Initialize(int32_t channels_per_process, TcpForkCallback fork_callback);
void TCP_DeInit();
int32_t TCP_PublishService(CallerValue user, const char* service, const char* brand,
                           AcceptCallback accept);
int32_t TCP_TerminateService();
int32_t TCP_PollService();
// Tells the next pass (on) that its caller waits in the process's wait (go_to_sleep)
// when the pass reports nothing, or takes that back (off). A pass told so, right after
// a pass that found work, leaves its poll to that wait, which watches the same sockets.
void TCP_WaitFollows(bool on);
// Hands the next outermost pass the tick its caller read just before (given), so that
// the pass reads no clock of its own, or takes that back (not given).
void TCP_PassTicks(bool given, uint32_t now);
int32_t TCP_AccessService(uint32_t* channel, const char* server_name, const char* options);
int32_t TCP_TerminateChannel(uint32_t channel);
int32_t TCP_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags);
int32_t TCP_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t capacity,
                        ProtocolCompletion completion, int32_t flags);
// Every in-band message gets its buffer from the allocation callback; the receive
// stays armed after each one.
int32_t TCP_TransferData(uint32_t channel, CallerValue user, TcpAllocateCallback allocate,
                         ProtocolCompletion completion);
// "<service> on <host>" of an opened channel (parts unknown are left out), at most
// size - 1 characters.
int32_t TCP_IdentifyService(uint32_t channel, char* text, int32_t size);
// The peer's dotted address, cut to size - 1 characters: 1, else 0.
int32_t TCP_IdentifyHost(uint32_t channel, char* text, int32_t size);
// 1 when the peer's address is the channel's own local address or 127.0.0.1.
int32_t TCP_IsLocal(uint32_t channel);
// Waits at most `milliseconds` on the transport's own read and write sets; the
// process's standard wait when that fails, or when nothing was ready with a limit
// of 0. Nothing in this system calls it.
void tcp_sleep(uint32_t milliseconds);
void TCP_Start_Trace();
void TCP_End_Trace();

}  // namespace qx
