// The records of the "mem" module, open to its own files and to checks.
//
// A connection is a pair of records, each naming the other as its peer. Records are
// addressed by their 1-based index (the channel handle); the table grows by 5
// records (it may move: only indexes stay valid) and is freed with its last record.
//
// Record states: 0 free -> 1 allocated -> 2 listening -> 3 connected (mem_access);
// 1 -> 3 for the client side; 3 -> 1 when the peer drops; 1, 3 -> free (mem_drop),
// any -> free (mem_terminate).
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"
#include "comms/protocol/protocol_names.h"

namespace qx {

inline constexpr int32_t kMemFree = 0;
inline constexpr int32_t kMemAllocated = 1;  // also: the peer has dropped
inline constexpr int32_t kMemListening = 2;
inline constexpr int32_t kMemConnected = 3;
inline constexpr int32_t kMemTableGrowth = 5;

// One posted operation; empty when it has no completion.
struct MemSlot {
    CallerValue user;
    ProtocolCompletion completion;
    int32_t size;  // length of a send, capacity of a receive
    uint8_t* buffer;
};

struct MemConnection {
    int32_t state;
    int32_t peer;
    MemSlot oob_receive;  // stays posted after each arrival
    MemSlot receive;      // removed when it completes; the listen completion while listening
    int32_t send_oob;     // the pending send is out-of-band
    MemSlot send;
    // Changes with every allocation of the record, so that a poll can tell a record
    // freed and taken again inside a completion from the one it was serving.
    uint32_t serial;
};

struct MemModuleState {
    MemConnection* table;
    int32_t size;
    int32_t usage_count;
    char published_name[kPublishedNameMax + 1];
    char published_brand[kBrandMax + 1];
    int32_t the_listener;
    AcceptCallback accept;
    CallerValue accept_user;
    int32_t lookup_state;  // 0 idle, 1 report the service next, 2 report the end next
    LookupReport lookup_report;
    CallerValue lookup_caller;
    uint32_t next_serial;
};

extern MemModuleState mem_state;

// Record management (mem_table.cpp).
// The index of a fresh record in state 1, or -12590 when the table cannot grow.
int32_t mem_alloc_connection();
// Frees a record; a bad index or a free record is ignored.
void mem_free_connection(int32_t index);
// The record of an index in 1..size, else null. Re-read after every completion.
MemConnection* mem_record(int32_t index);
// Creates the listening record; 0 or -12590.
int32_t mem_listen();

}  // namespace qx
