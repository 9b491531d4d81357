// ProtocolModule: the operation table of one transport ("mem", "adm", "ipc",
// "tcp"), and the shapes of the callbacks that modules call.
//
// Rules every module keeps:
// 1. Completions of "mem" run later, from its PollService (also the listen and accept
//    callbacks inside AccessService), never inside SendData or ReceiveData. "tcp" may
//    complete inside SendData or ReceiveData (a send the socket took whole, a body
//    that was there): callers reach their records again after either call.
// 2. After TerminateChannel a channel's operations never complete.
// 3. Each channel has at most one pending send ("tcp": one of each kind, the second
//    queued behind the first); the generic layer keeps at most one in-band operation
//    per channel.
#pragma once

#include <cstdint>

namespace qx {

// A value handed to a module and given back in its callbacks unchanged: the
// generic layer passes connection indexes and module addresses.
using CallerValue = intptr_t;

// Completion of a send or receive: (channel, caller value, length, status). The
// length counts the bytes moved after the reserve.
using ProtocolCompletion = void (*)(uint32_t channel, CallerValue user, int32_t length,
                                    int32_t status);
// Called for each incoming channel of a published service: (new channel, the
// caller value given to PublishService, unused, status).
using AcceptCallback = void (*)(uint32_t channel, CallerValue user, void* unused,
                                int32_t status);
// A lookup's report of one found service; all three empty: the module has finished.
using LookupReport = void (*)(CallerValue caller, const char* name, const char* brand,
                              const char* zone);

// Flags of SendData and ReceiveData (and of GenRead and GenWrite).
inline constexpr int32_t kFlagOutOfBand = 1;
// The buffer begins with the transport reserve: the module moves bytes from byte 8.
inline constexpr int32_t kFlagReserve = 8;
inline constexpr int32_t kTransportReserve = 8;

struct ProtocolModule {
    ProtocolModule* next;
    uint8_t reject_word[4];  // big-endian refusal code sent to a refused channel
    int32_t lookup_state;    // 0 none, 1 running on this module, 2 finished here
    char name[32];           // "mem", "adm", "ipc", "tcp"
    int32_t number;          // protocol_number(name)
    int32_t (*PublishService)(CallerValue user, const char* name, const char* brand,
                              AcceptCallback accept);
    int32_t (*TerminateService)();
    int32_t (*PollService)();  // events handled
    int32_t (*AccessService)(uint32_t* channel, const char* server_name, const char* options);
    int32_t (*TerminateChannel)(uint32_t channel);
    int32_t (*SendData)(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags);
    int32_t (*ReceiveData)(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                           ProtocolCompletion completion, int32_t flags);
    int32_t (*IdentifyService)(uint32_t channel, char* text, int32_t size);
    void* reserved;
    int32_t (*Lookup)(CallerValue caller, const char* name, const char* brand, const char* zone,
                      int32_t duration, LookupReport report);
    // Unlinked while a poll ran: the record stays readable until the outermost
    // GenService returns, so a walk over the list never follows a freed record.
    int32_t removed;
    ProtocolModule* removed_next;
};

}  // namespace qx
