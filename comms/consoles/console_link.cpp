/*
 * Holds this process's single wake-up link to the other side of a console pair. An attached
 * console program wakes its server over the connection set up when it attached, while a server
 * connects to its reader on the first write and reuses that connection until the reader changes or
 * a wake-up fails.
 */
#include "comms/consoles/console_link.h"

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_rings.h"
#include "comms/space/resource_lock.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx {
namespace {

ConsoleLink link;

// The remembered reader is reset with the connection, so a later write connects anew.
void drop_connection() {
    if (link.connection != 0) disconnect_process(link.connection);
    link.connection = 0;
    link.reader = 0;
}

// Clears a dead reader's pid from the ring, unless another reader took its place.
void clear_reader(const ServiceTable* table, int32_t ring, pid_t reader) {
    ResourceLock lock(kConsoleSemaphore);
    uint8_t* header = console_ring(table, ring);
    if (!lock.held() || header == nullptr) return;
    // The ping ran before this lock was taken, so a new console may have registered since.
    if (static_cast<pid_t>(load_le32(header + space::kRingReader)) == reader) {
        store_le32(header + space::kRingReader, 0);
    }
}

}  // namespace

ConsoleLink& console_link() {
    return link;
}

void drop_console_link() {
    drop_connection();
    // Only an attached console program has a publication to give back here; clearing the flag
    // makes a second call harmless.
    if (link.connected) unpublish_process();
    link.connected = false;
}

void wake_after_write(const ServiceTable* table, int32_t ring, bool output, pid_t reader) {
    if (link.connected) {
        if (link.connection != 0) wakeup_connection(link.connection);
        return;
    }
    if (!output) return;
    // The connection is made for one reader: a new console (or none) replaces it.
    if (reader != link.reader) drop_connection();
    if (reader == 0) return;
    if (ping_process(reader) == 0) {
        clear_reader(table, ring, reader);
        return;
    }
    if (link.connection == 0) {
        // After a failed connection no reader is remembered, and the next write tries again.
        if (connect_process(reader, &link.connection) == 0) {
            link.connection = 0;
            return;
        }
        link.reader = reader;
    }
    if (wakeup_connection(link.connection) == 0) drop_connection();
}

}  // namespace qx
