// "mem": the in-process protocol module. A client inside the process and the data
// server of the same process exchange data by one copy from the sender's buffer
// into the receiver's posted buffer, made during the module's poll.
//
// Rules:
// 1. Every transfer completes in a later mem_poll, never inside mem_send; the
//    receiver's completion runs before the sender's.
// 2. A send that does not fit the posted receive fails for the sender (-12993);
//    the receive stays posted.
// 3. Completions may post operations, allocate records (the table may move) or drop
//    records: the poll reaches records by index again after each completion, and
//    never completes an operation of a record dropped meanwhile.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Fills a module from add_protocol: name "mem", number 0 and the operations below.
void add_mem_protocol(ProtocolModule* module);

int32_t mem_publish(CallerValue user, const char* name, const char* brand, AcceptCallback accept);
int32_t mem_terminate();
int32_t mem_poll();
int32_t mem_access(uint32_t* index, const char* server_name, const char* options);
int32_t mem_drop(uint32_t index);
int32_t mem_send(uint32_t index, CallerValue user, void* buffer, int32_t length,
                 ProtocolCompletion completion, int32_t flags);
int32_t mem_receive(uint32_t index, CallerValue user, void* buffer, int32_t capacity,
                    ProtocolCompletion completion, int32_t flags);
int32_t mem_lookup(CallerValue caller, const char* name, const char* brand, const char* zone,
                   int32_t duration, LookupReport report);

}  // namespace qx
