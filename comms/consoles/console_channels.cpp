/*
 * Manages the pair of rings through which a service and a console program talk, with its state
 * kept in the shared service record and ring headers. A publisher takes the pair, a console
 * program attaches by writing its pid into the record and the output ring, and either letting go
 * or being found dead clears that pid. Each operation decodes the service id first and then checks
 * the record again under both semaphores. Process publication and wake-up connections are made
 * outside the locks, so failure paths have to undo them separately.
 */
#include "comms/consoles/console_channels.h"

#include <initializer_list>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_link.h"
#include "comms/consoles/console_rings.h"
#include "comms/services/service_errors.h"
#include "comms/services/service_ids.h"
#include "comms/space/own_pid.h"
#include "comms/space/resource_lock.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx {
namespace {

constexpr int kWaitChecks = 10;
constexpr uint32_t kWaitMs = 500;

// Semaphores 4 and 3 (rule 1).
struct PairLock {
    // Members are constructed in declaration order and destroyed in reverse, so this order is the
    // lock order: the console semaphore outside, the service semaphore inside. Swapping the two
    // lines would reverse it.
    ResourceLock consoles{kConsoleSemaphore};
    ResourceLock services{kServiceSemaphore};
    bool held() const { return consoles.held() && services.held(); }
    // Reports the outer lock's code when that one failed, otherwise the inner lock's.
    int16_t status() const { return consoles.held() ? services.status() : consoles.status(); }
};

int32_t field(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(load_le32(record + offset));
}

void set_field(uint8_t* record, size_t offset, int32_t value) {
    store_le32(record + offset, static_cast<uint32_t>(value));
}

bool is_engine() {
    return get_my_info_engine_no() != 0;
}

// The first ring not in use among numbers [first, last].
int32_t free_ring(const ServiceTable* table, int32_t first, int32_t last) {
    for (int32_t ring = first; ring <= last; ++ring) {
        if (console_ring(table, ring)[space::kRingInUse] == 0) return ring;
    }
    // Ring numbers start at 1, so 0 is free to mean that no ring was found.
    return 0;
}

// The output ring of a record, null when it has none.
uint8_t* output_ring(const ServiceSlot& at) {
    return console_ring(at.table, field(at.record, service::kOutputRing));
}

// Clears a dead console's pid from the record and its output ring (both locks held).
void forget_console(const ServiceSlot& at, pid_t console) {
    set_field(at.record, service::kConsolePid, 0);
    uint8_t* ring = output_ring(at);
    // The ring's reader is cleared only if it is still this console; another pid there is left
    // alone.
    if (ring != nullptr && field(ring, space::kRingReader) == console) {
        set_field(ring, space::kRingReader, 0);
    }
}

// Takes a pair for the publisher (both locks held).
bool take_pair(const ServiceSlot& at, int32_t* input, int32_t* output) {
    if (field(at.record, service::kPublisher) != own_pid()) return false;
    // A record that already has either ring is refused, since overwriting its number would leave
    // the old ring marked in use with nothing pointing to it.
    if (field(at.record, service::kInputRing) != 0 || field(at.record, service::kOutputRing) != 0) {
        return false;
    }
    // Inputs are rings 1 to k and outputs k + 1 to 2k: with k = 4, inputs are 1 to 4 and outputs 5
    // to 8. Both searches finish before either ring is opened, so a shortage on one side leaves
    // nothing to undo.
    int32_t k = at.table->consoles;
    int32_t in_ring = free_ring(at.table, 1, k);
    int32_t out_ring = free_ring(at.table, k + 1, 2 * k);
    if (in_ring == 0 || out_ring == 0) return false;
    open_console_ring(console_ring(at.table, in_ring), false);
    open_console_ring(console_ring(at.table, out_ring), true);
    set_field(at.record, service::kInputRing, in_ring);
    set_field(at.record, service::kOutputRing, out_ring);
    set_field(at.record, service::kConsolePid, 0);
    *input = in_ring;
    *output = out_ring;
    return true;
}

}  // namespace

int publish_console(int32_t service_id, int32_t* input_channel, int32_t* output_channel,
                    ServiceError* error) {
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) {
        set_service_error(error, kServiceFailureText, "Cannot publish console, invalid ID");
        return 0;
    }
    bool engine = is_engine();
    if (!engine) {
        int16_t status = publish_process();
        if (status != 0) {
            set_service_error(error, status, "Failed to publish process");
            return 0;
        }
    }
    int32_t input = 0;
    int32_t output = 0;
    bool done = false;
    {
        PairLock lock;
        if (!lock.held()) {
            set_service_error(error, kServiceFailureText,
                              "Fatal error in publish console: cannot lock semaphore");
        } else if (in_use(at.record, at.slot)) {
            // The id was decoded before the locks were taken, so the slot's use is checked again
            // here.
            if (!engine) {
                done = take_pair(at, &input, &output);
            } else {
                // An engine takes no rings itself; it succeeds only when the record already names
                // both.
                input = field(at.record, service::kInputRing);
                output = field(at.record, service::kOutputRing);
                done = input != 0 && output != 0;
            }
        }
    }
    if (!done) {
        // Takes back the publication made above, whichever step failed after it. An engine made
        // none.
        if (!engine) unpublish_process();
        return 0;
    }
    *input_channel = ring_channel(input, at.table_no);
    *output_channel = ring_channel(output, at.table_no);
    return 1;
}

void unpublish_console(int32_t service_id) {
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) return;
    bool freed = false;
    {
        PairLock lock;
        // Only the publishing process may free the pair; a call from another process changes
        // nothing.
        if (!lock.held() || !in_use(at.record, at.slot) ||
            field(at.record, service::kPublisher) != own_pid()) {
            return;
        }
        for (size_t offset : {service::kInputRing, service::kOutputRing}) {
            uint8_t* ring = console_ring(at.table, field(at.record, offset));
            if (ring != nullptr) {
                ring[space::kRingInUse] = 0;
                freed = true;
            }
            set_field(at.record, offset, 0);
        }
        set_field(at.record, service::kConsolePid, 0);
    }
    // The publication is given up only when a ring was really freed, so a repeated call does not
    // withdraw it a second time.
    if (freed && !is_engine()) unpublish_process();
}

int connect_console(int32_t service_id, int32_t* read_channel, int32_t* write_channel) {
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) return 0;
    pid_t publisher = 0;
    {
        PairLock lock;
        if (!lock.held() || !in_use(at.record, at.slot)) return 0;
        // The pid is copied out so that the publisher can be pinged without holding the
        // semaphores.
        publisher = field(at.record, service::kPublisher);
    }
    if (publisher == 0 || ping_process(publisher) == 0) {
        PairLock lock;
        // The record may have changed during the ping, so the publisher is cleared only if it is
        // still the pid found dead.
        if (lock.held() && in_use(at.record, at.slot) &&
            field(at.record, service::kPublisher) == publisher) {
            set_field(at.record, service::kPublisher, 0);
        }
        return 0;
    }
    if (publish_process() != 0) return 0;
    int connection = 0;
    if (connect_process(publisher, &connection) == 0) {
        unpublish_process();
        return -1;
    }
    pid_t me = own_pid();
    list_own_pid();
    int result = 0;
    int32_t read_ring = 0;
    int32_t write_ring = 0;
    {
        PairLock lock;
        // The locks were released while connecting, so the record is read afresh. If this check
        // fails, result stays 0 and the connection and publication are undone below.
        if (lock.held() && in_use(at.record, at.slot)) {
            // The directions cross: the console reads what the server writes to its output ring,
            // and writes into the server's input ring.
            read_ring = field(at.record, service::kOutputRing);
            write_ring = field(at.record, service::kInputRing);
            pid_t console = field(at.record, service::kConsolePid);
            uint8_t* ring = output_ring(at);
            if (ring == nullptr || console_ring(at.table, write_ring) == nullptr) {
                result = 0;
            } else if (console != 0 && console != me && ping_process(console) != 0) {
                result = -1;
            } else {
                // The console's pid is kept in both the record and the ring header, and the two
                // are set together under the locks.
                set_field(at.record, service::kConsolePid, me);
                set_field(ring, space::kRingReader, me);
                result = 1;
            }
        }
    }
    if (result != 1) {
        disconnect_process(connection);
        unpublish_process();
        return result;
    }
    // The old link must be dropped before the new values are stored, or this call would disconnect
    // the connection just made.
    drop_console_link();
    console_link().connection = connection;
    console_link().connected = true;
    *read_channel = ring_channel(read_ring, at.table_no);
    *write_channel = ring_channel(write_ring, at.table_no);
    return 1;
}

int is_console_attached(int32_t service_id, int32_t* unread) {
    if (unread != nullptr) *unread = 0;
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) return 0;
    PairLock lock;
    if (!lock.held() || !in_use(at.record, at.slot)) return 0;
    pid_t console = field(at.record, service::kConsolePid);
    if (console == 0) return 0;
    // This ping runs with the locks held, so the pid cannot have been replaced by the time it is
    // cleared.
    if (ping_process(console) == 0) {
        forget_console(at, console);
        return 0;
    }
    uint8_t* ring = output_ring(at);
    if (unread != nullptr && ring != nullptr) {
        uint16_t capacity = load_le16(ring + space::kRingCapacity);
        uint16_t read = load_le16(ring + space::kRingRead);
        uint16_t write = load_le16(ring + space::kRingWrite);
        // Adding the capacity keeps the difference from going negative after the write position
        // wraps: with capacity 100, read 90 and write 10, it gives 120 - 90... that is (10 + 100 -
        // 90) % 100 = 20. Equal positions give 0, an empty ring.
        if (capacity != 0) *unread = (write + capacity - read) % capacity;
    }
    return 1;
}

void wait_for_console(int32_t service_id) {
    // Without a console this takes about 5 seconds, 10 sleeps of 500 ms. Nothing is returned, so
    // the caller cannot tell from it whether a console came.
    for (int check = 0; check < kWaitChecks; ++check) {
        if (is_console_attached(service_id, nullptr)) return;
        go_to_sleep(kWaitMs);
    }
}

int16_t disconnect_console(int32_t service_id) {
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) return kInternalError;
    {
        PairLock lock;
        if (!lock.held()) return lock.status();
        pid_t me = own_pid();
        if (in_use(at.record, at.slot) && field(at.record, service::kConsolePid) == me) {
            forget_console(at, me);
        }
    }
    // The local link is dropped even when the record names another console by now. After a failed
    // lock the function has already returned and the link stays.
    drop_console_link();
    return 0;
}

int16_t request_console(int32_t service_id) {
    ServiceSlot at{};
    if (decode_service_id(service_id, &at) != ServiceIdCheck::kValid) return kInternalError;
    pid_t console = 0;
    {
        PairLock lock;
        if (!lock.held()) return lock.status();
        uint8_t* ring = in_use(at.record, at.slot) ? output_ring(at) : nullptr;
        if (ring == nullptr) return 0;
        console = field(at.record, service::kConsolePid);
        // A dead console is forgotten at once, and zeroing the local pid skips the wake-up below.
        if (console != 0 && ping_process(console) == 0) {
            forget_console(at, console);
            console = 0;
        } else if (console != 0) {
            set_field(ring, space::kRingSignal, kConsoleSignalRelease);
        }
    }
    // The signal is already in the ring, so a failed connection only loses the wake-up. The result
    // 0 does not mean that the console has let go.
    if (console != 0) {
        int connection = 0;
        if (connect_process(console, &connection) != 0) {
            wakeup_connection(connection);
            disconnect_process(connection);
        }
    }
    return 0;
}

}  // namespace qx
