// Creating, opening, closing and removing the data server.
//
// Opening, in this order; a failure undoes what was done before it, last first:
//   name (item 302) and brand -> server heap over the block -> formats -> server side
//   of communications -> registrations, the transaction system's parts, background
//   processes -> components (call_init) -> handler of user log records -> settings
//   and queues -> logical log -> runtime-server hook -> open.
// Closing undoes the same, from the connections down to the server heap.
//
//   closed --init_server / Open_Server--> open --Close_Server / exit_server--> closed
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Reads item 302 into `name` (kServerNameSize bytes) when given, failing with the
// item's error; sets *cold_start when given (1 exactly when item 407 reads "YES");
// configures the memory, takes one block from the system heap (-12788 when refused)
// and opens the server on it. On failure the block is freed again.
Result32 init_server(char* name, int32_t* cold_start);
// Closes the server and frees its block.
void exit_server();
// Bytes of the block init_server took (0 while there is none).
int64_t init_block_size();

// Makes the block the server heap: its first 800 bytes the size map, the rest
// permanent blocks of at most 0x10000000 bytes. 0, or -12788 (block missing or
// smaller than the size map).
ResultCode ServerMemInit(int64_t size, void* block);
// Releases the server heap (the block stays the caller's).
void ServerMemDeInit();

// Already open: 0 and nothing changes. Item 302 missing: -12798 with the item's
// error as secondary code.
Result32 Open_Server(int64_t size, void* block);
void Close_Server();
// Dispatches and runs until one round over both queues finds nothing to do.
void Finish_Work();

}  // namespace qx
