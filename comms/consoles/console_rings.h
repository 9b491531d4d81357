// Console rings: the byte rings of the resource space through which a console program
// reads a server's console output and types its input. Ring numbers 1..k are input
// rings (512 bytes: the console program writes, the server reads), k+1..2k output rings
// (4096 bytes: the server writes, the console program reads). A channel id is ring
// number × 65536 + table number.
//
// Ring header (space_layout.h): in use, overwrite, u16 read and write positions, u16
// capacity, i32 signal, i32 reader pid of an output ring. A ring is empty when read
// equals write and holds at most capacity - 1 bytes.
//
// Rules:
// 1. Every ring operation holds semaphore 4 and never waits while holding it.
// 2. Writing never waits for a reader: a full output ring overwrites its oldest text
//    (it keeps the newest capacity - 1 bytes); a full input ring drops what does not fit.
// 3. Reading an input ring zeroes the bytes it takes: typed text (a password at a login
//    prompt) does not stay in shared memory. Output rings keep their text, which
//    set_console_history finds again (a ring is zeroed when it is published).
// 4. A header whose capacity or positions do not fit its ring is not used (-1).
#pragma once

#include <cstdint>

#include "comms/space/service_table.h"

namespace qx {

// The ring of a number (1..2k) of a table, null for any other number.
uint8_t* console_ring(const ServiceTable* table, int32_t ring);

inline constexpr int32_t ring_channel(int32_t ring, int table_no) {
    return static_cast<int32_t>((static_cast<uint32_t>(ring) << 16) |
                                static_cast<uint32_t>(table_no));
}

// Clears the ring's data and opens it: in use, positions 0, no signal, no reader;
// overwrite 1 for an output ring, 0 for an input ring.
void open_console_ring(uint8_t* ring, bool output);

// Copies up to length bytes into the ring (rule 2): the bytes taken, or -1 for an
// invalid channel or a ring not in use. Then wakes the other side (console_link.h).
int32_t console_ring_write(int32_t channel, const void* bytes, int32_t length);
// Copies up to size waiting bytes out and moves the read position on: the bytes read
// (0 when the ring is empty), or -1 as above.
int32_t console_ring_read(int32_t channel, void* buffer, int32_t size);
// Moves the read position to the oldest text still in the ring: the first non-zero
// byte after the write position.
void set_console_history(int32_t channel);
// Stores a signal in the ring and wakes this process's console connection. 1/0.
int set_signal(int32_t channel, int32_t signal);
// The ring's signal, which is cleared; 0 for an invalid channel.
int32_t get_signal(int32_t channel);

// Registers the ring functions as the runtime's console channels (write_console,
// read_console of common/process/ticks_and_wait.h) while the service table is set up.
void install_console_channels();
void uninstall_console_channels();

}  // namespace qx
