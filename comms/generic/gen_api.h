// The generic protocol layer (Gen*): one interface over every transport for the
// connection layer above it. Channels are named by the owning connection's index.
//
// Rules:
// 1. Every status that leaves this interface carries the family of its module
//    (protocol_error_ptr); without a module the plain code in the low half.
// 2. A channel has at most one in-band operation pending; out-of-band completions
//    stay installed across arrivals.
// 3. Completions run inside GenService; GenConnect runs GenService itself until its
//    answer word arrives or its deadline passes, so other channels are served
//    during the wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/generic/gen_channel.h"
#include "common/base/result_code.h"

namespace qx {

// A lookup's report: (protocol name, name, brand, zone); all empty ends the lookup.
using GenLookupCompletion = void (*)(const char* protocol, const char* name, const char* brand,
                                     const char* zone);

// Publishing and listening.
Result32 GenPublish(const char* name, const char* brand);
void GenExit();
Result32 GenListen(int32_t index, int32_t external, ChannelCompletion completion);
Result32 GenCancel(int32_t index);
int32_t GenExternal(int32_t index);

// Connecting and transfer.
Result32 GenConnect(const char* protocol, int32_t index, const char* server_name,
                    const char* options);
Result32 GenKill(int32_t index);
// Closes the module's channel and leaves the channel idle, keeping its listener
// count and its links (a wait that ran out of time).
Result32 GenClose(int32_t index);
Result32 GenRead(int32_t index, int32_t flags, void* buffer, int32_t length,
                 ChannelCompletion completion);
Result32 GenWrite(int32_t index, int32_t flags, void* buffer, int32_t length,
                  ChannelCompletion completion);
Result32 GenIdentify(int32_t index, char* text, int32_t size);
int32_t GenIsLocalTcp(int32_t index);
const char* GenProtocol(int32_t index);

// Lookup and service.
Result32 GenLookup(const char* protocol, const char* name, const char* brand, const char* zone,
                   int32_t duration, GenLookupCompletion completion);
int32_t GenService();

// The recorded publication (empty when none) and the listener counts (for checks).
const char* gen_published_name();
const char* gen_published_brand();
int32_t gen_listener_count(int32_t external);

// The limit of a client's waits: option d-c of the connection options in hundredths
// of a second; 20 seconds when it is 0 or absent.
uint32_t connect_limit_ms(const char* options);

}  // namespace qx
