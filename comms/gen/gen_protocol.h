// The GEN protocol: processes of one host connect through the resource space. A
// process publishes a service under a protocol index (0..10: "ipc" 4, "adm" 10, the
// communications process 2) as a ServiceRecord of that type, or as an engine through
// its EngineRecord; a client finds it, sends a connect request into its message queue,
// and both sides exchange messages whose data travels in blocks of the shared pool.
// Every message is followed by a wake-up of its receiver.
//
// Channels are named by channel references (slot references of their records). Every
// status is a 16-bit code. Completions, accept callbacks and lookup reports run inside
// GEN_PollService, inside GEN_ReceiveData and GEN_TransferData (a waiting message)
// and inside the send that finishes a message: callers reach their records again
// after each of these calls.
//
// Access boundary: the resource space is owner-only (0600), so only processes of the
// server's user reach a GEN service; the protocol adds no check of its own.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Protocol indexes of the family.
inline constexpr int32_t kGenIndexKuv = 2;
inline constexpr int32_t kGenIndexIpc = 4;
inline constexpr int32_t kGenIndexAdm = 10;
inline constexpr int32_t kGenIndexes = 11;  // 0..10
// Longest service name and connection options a connect request carries.
inline constexpr int32_t kGenNameMax = 40;
inline constexpr int32_t kGenOptionsMax = 160;

// The allocation callback of the transfer mode: (user data, source, length, 0) -> the
// buffer that is to hold the message; the source itself takes it over (a shared block
// run, or the heap buffer of a gathered message); null refuses it.
using GenAllocate = void* (*)(CallerValue user, void* source, int32_t length, int32_t unused);

// Publishes a service: 0, -12987 (no name), -12988 (over 40 characters), -12961 (no
// environment), -12989 (not recorded, or an index outside 0..10).
int32_t GEN_PublishService(int32_t index, CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept);
// The service name and connection options of the connect request that opened an
// accepted channel (empty texts for a channel opened here); name takes kGenNameMax + 1
// bytes, options kGenOptionsMax + 1, either may be null. 0 or -12976.
int32_t GEN_ChannelRequest(uint32_t channel, char* name, char* options);
// Withdraws the index's service and drops its channels without end messages. 0.
int32_t GEN_TerminateService(int32_t index);
// Handles the messages of this process; with nothing to do and seconds above 0 it
// sleeps that long. The work done; 1 for a nested call.
int32_t GEN_PollService(float seconds);
// Opens a channel to the published service of that index and name (brand from option
// b, engine from option e g): 0 with the channel, or -12996, -12968, -10112, the
// server's refusal (-12969) or the failure of the service description.
int32_t GEN_AccessService(int32_t index, uint32_t* channel, const char* name, const char* options);
// Ends a channel and tells the peer. 0 or -12976.
int32_t GEN_TerminateChannel(uint32_t channel);
// Starts a send; out_of_band bit 0 sends an out-of-band record.
int32_t GEN_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t out_of_band);
// Posts a receive; out_of_band bit 0 posts the out-of-band receive.
int32_t GEN_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t capacity,
                        ProtocolCompletion completion, int32_t out_of_band);
// Switches the channel to transfer mode: every in-band message goes to the allocation
// callback's buffer and then to the completion, which stays installed.
int32_t GEN_TransferData(uint32_t channel, CallerValue user, GenAllocate allocate,
                         ProtocolCompletion completion);
// In a forked child: a publisher takes its service over, a client drops what it
// inherited. 0, -12861 (an engine), -12961, -12989.
int32_t GEN_Reset(int32_t index);
// Starts a lookup of the index's published services (ending a running one first);
// duration in hundredths of a second, 0 for none. 0.
int32_t GEN_Lookup(int32_t index, CallerValue user, const char* name, const char* brand,
                   const char* options, int32_t duration, LookupReport report);

}  // namespace qx
