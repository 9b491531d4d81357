// This process's side of a console pair: the wake-up connection to the other side
// (`console_con_id`), whether it is a console program attached to a server
// (`connected`), and, in a server, the reader pid of its output ring that the
// connection was made for (`console_pid`).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "comms/space/service_table.h"

namespace qx {

struct ConsoleLink {
    int connection = 0;  // wake-up connection, 0 when none
    bool connected = false;
    pid_t reader = 0;  // the server's remembered reader of its output ring
};

ConsoleLink& console_link();

// Drops the wake-up connection (and, for an attached console program, its own
// publication) and forgets the link.
void drop_console_link();

// After a write into a ring: a console program wakes its server; a server wakes the
// reader of its output ring, making a new connection when the reader changed and
// clearing a dead reader's pid from the ring (under semaphore 4).
void wake_after_write(const ServiceTable* table, int32_t ring, bool output, pid_t reader);

}  // namespace qx
