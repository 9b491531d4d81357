// The connection control table and the work list.
//
// Invariants:
// 1. The table is an array of pointers grown by 8 entries; a record never moves, but
//    any callback may free one, so callers reach records again by index after every
//    callback and keep no pointer across one.
// 2. A new record takes the first empty entry; the table is freed with its last record.
// 3. A connection is on the work list at most once; freeing it takes it off first.
#pragma once

#include <cstdint>

#include "comms/connections/connection_control.h"
#include "comms/generic/gen_channel.h"
#include "common/base/result_code.h"

namespace qx {

// A zeroed record; its index, or 0 with -12590 in status.
int32_t net_alloc_connection(Result32* status);
void net_free_connection(int32_t index);
// The record of an index, null for a bad index or an empty entry.
ConnectionControl* net_connection(int32_t index);
// The generic layer's channel of a connection, null for a bad index.
GenChannel* gen_channel(int32_t index);
int32_t net_table_capacity();
int32_t net_connections_in_use();

// Work list (first in, first out).
void net_do_work_later(int32_t index);
void net_no_work(int32_t index);
// Takes the head; 0 when the list is empty.
int32_t net_take_work();
int32_t net_work_count();

}  // namespace qx
