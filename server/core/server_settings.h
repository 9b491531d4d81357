// The data server's settings: time slice, row locking, table-lock switch, name,
// service flags, heap size and the protocol log's levels.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// 5 to 10000 ms, else -12797. Item 306 is written first (seconds, "%8.5f"); its
// failure is returned and the slice stays.
ResultCode set_time_slice(uint32_t ms);
// Turns the row-locking flag on (non-zero) or off.
void set_row_locking(int on);
// The time slice from item 306 (seconds as text x 1000, truncated; 100 when missing,
// not yet bounded) and the table-lock switch from item 324 (0 when missing).
void get_server_env(uint32_t* time_slice_ms, int32_t* table_lock_switch);

// The server's name (a static text: copy it).
const char* data_server_name();
// Renames the server: more than 49 characters give -12498; the same name does
// nothing; else item 302 is written and the name published again. A refused
// publication puts item 302 back and returns its result; success takes the name and
// raises service flag 0x100.
Result32 set_server_name(const char* text, uint32_t length);

// Adds service flags for the control layer: 0x040 and 0x080 exclude each other;
// 0x008 or 0x800 without 0x020 also resets the checkpoint request to 767.
void set_server_flags(uint32_t flags);

// Item 309: unchanged when equal; a size other than 0 below 0x80000 gives -12499.
ResultCode set_init_block_size(int64_t size);

// Protocol log levels from a word ("none", "error", "warning", "trace", "debug", in any
// case; the display level refuses "none"): -12500 for any other text, else item 342
// or 343 is written and the level applied.
ResultCode set_prot_log_level(const char* text, uint32_t length);
ResultCode set_prot_display_level(const char* text, uint32_t length);

}  // namespace qx
