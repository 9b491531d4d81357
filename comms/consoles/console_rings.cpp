/*
 * Moves bytes through the console rings in shared memory and keeps the signal in a ring's header.
 * The channel functions take semaphore 4, decode the channel into a RingView, a checked copy of
 * the header's positions, copy bytes, and store the moved positions through the view. An
 * overflowing output ring moves the read position from the writing side, so neither position
 * belongs to one side alone and both need the semaphore. Wakeups wait until the semaphore is
 * released. install_console_channels hands the write and read functions to the runtime.
 */
#include "comms/consoles/console_rings.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_link.h"
#include "comms/space/resource_lock.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/connections.h"

namespace qx {
namespace {

// One ring of a decoded channel, its positions read from the header.
struct RingView {
    const ServiceTable* table;
    int32_t ring;
    uint8_t* header;
    uint8_t* data;
    uint16_t capacity;
    uint16_t read;
    uint16_t write;
    bool output;

    // Capacity is added first so that the difference stays positive once the writer has wrapped:
    // with capacity 512, write 5 and read 510 it is (5 + 512 - 510) % 512 = 7.
    uint16_t waiting() const { return static_cast<uint16_t>((write + capacity - read) % capacity); }
    void store_read(uint16_t position) {
        read = position;
        store_le16(header + space::kRingRead, position);
    }
    void store_write(uint16_t position) {
        write = position;
        store_le16(header + space::kRingWrite, position);
    }
};

bool is_output(const ServiceTable* table, int32_t ring) {
    return ring > table->consoles;
}

// The ring of a channel, in use and with a sound header (rule 4); semaphore 4 held.
bool open_ring(int32_t channel, RingView* view) {
    int table_no = static_cast<int>(static_cast<uint32_t>(channel) & 0xFFFFu);
    // The shift is unsigned, so a negative channel gives a large ring number, which console_ring
    // checks against the table. Channel 196609 (3 × 65536 + 1) is ring 3 of table 1.
    auto ring = static_cast<int32_t>(static_cast<uint32_t>(channel) >> 16);
    if (table_no > 1) return false;
    const ServiceTable* table = get_service_table(table_no);
    uint8_t* header = table != nullptr ? console_ring(table, ring) : nullptr;
    if (header == nullptr || header[space::kRingInUse] == 0) return false;
    bool output = is_output(table, ring);
    uint16_t expected = output ? space::kOutputRingCapacity : space::kInputRingCapacity;
    RingView v{table,
               ring,
               header,
               header + space::kRingHeaderSize,
               load_le16(header + space::kRingCapacity),
               load_le16(header + space::kRingRead),
               load_le16(header + space::kRingWrite),
               output};
    // The positions come from shared memory and become offsets for memcpy, so they must lie inside
    // the data area. The fixed capacity also keeps the modulo operations from dividing by zero.
    if (v.capacity != expected || v.read >= v.capacity || v.write >= v.capacity) return false;
    *view = v;
    return true;
}

// Copies length bytes in at the write position (wrapping) and moves it on.
void put(RingView& v, const uint8_t* bytes, uint16_t length) {
    // The caller has already checked that length is below the capacity; the read position is not
    // looked at here. With capacity 4096, write 4090 and length 10, 6 bytes go to the end, 4 to
    // the start, and write becomes 4.
    uint16_t first = std::min<uint16_t>(length, static_cast<uint16_t>(v.capacity - v.write));
    std::memcpy(v.data + v.write, bytes, first);
    std::memcpy(v.data, bytes + first, length - first);
    v.store_write(static_cast<uint16_t>((v.write + length) % v.capacity));
}

}  // namespace

uint8_t* console_ring(const ServiceTable* table, int32_t ring) {
    if (table == nullptr || ring < 1 || ring > 2 * table->consoles) return nullptr;
    if (ring <= table->consoles) {
        return table->input_rings + static_cast<size_t>(ring - 1) * space::kInputRingSize;
    }
    // Output rings count on after the input rings: with 4 consoles, ring 6 has index 6 - 4 - 1 =
    // 1, the second output ring.
    return table->output_rings +
           static_cast<size_t>(ring - table->consoles - 1) * space::kOutputRingSize;
}

void open_console_ring(uint8_t* ring, bool output) {
    uint16_t capacity = output ? space::kOutputRingCapacity : space::kInputRingCapacity;
    std::memset(ring + space::kRingHeaderSize, 0, capacity);
    ring[space::kRingInUse] = 1;
    ring[space::kRingOverwrite] = output ? 1 : 0;
    store_le16(ring + space::kRingRead, 0);
    store_le16(ring + space::kRingWrite, 0);
    store_le16(ring + space::kRingCapacity, capacity);
    store_le32(ring + space::kRingSignal, 0);
    store_le32(ring + space::kRingReader, 0);
}

int32_t console_ring_write(int32_t channel, const void* bytes, int32_t length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
    const auto* data = static_cast<const uint8_t*>(bytes);
    RingView v{};
    int32_t taken = 0;
    pid_t reader = 0;
    {
        ResourceLock lock(kConsoleSemaphore);
        if (!lock.held() || !open_ring(channel, &v)) return -1;
        // One byte stays unused, since a completely filled ring would have read equal to write and
        // look empty. With 100 bytes waiting in 4096, the room is 3995.
        auto room = static_cast<int32_t>(v.capacity - 1 - v.waiting());
        int32_t keep = v.capacity - 1;
        if (length <= room) {
            put(v, data, static_cast<uint16_t>(length));
            taken = length;
        } else if (!v.output) {
            put(v, data, static_cast<uint16_t>(room));  // rule 2: the rest is dropped
            taken = room;
        } else if (length < keep) {
            // The newest capacity - 1 bytes: the new text after the old text's tail.
            put(v, data, static_cast<uint16_t>(length));
            // put has already moved v.write, so this makes the ring exactly full. With read 0,
            // write 4000 and length 200, write becomes 104 and read 105, which leaves 4095 bytes
            // waiting.
            v.store_read(static_cast<uint16_t>((v.write + 1) % v.capacity));
            taken = length;
        } else {
            // Nothing of the old text survives, so the tail is laid out from offset 0. For length
            // 5000 the first 905 bytes are skipped, yet the result still reports all 5000 as
            // taken.
            std::memcpy(v.data, data + (length - keep), static_cast<size_t>(keep));
            v.store_write(static_cast<uint16_t>(keep));
            v.store_read(0);
            taken = length;
        }
        // Copied while the semaphore is held, because the wakeup below runs after its release,
        // when the header may change.
        if (v.output) reader = static_cast<pid_t>(load_le32(v.header + space::kRingReader));
    }
    wake_after_write(v.table, v.ring, v.output, reader);
    return taken;
}

int32_t console_ring_read(int32_t channel, void* buffer, int32_t size) {
    if (size < 0 || (size > 0 && buffer == nullptr)) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    ResourceLock lock(kConsoleSemaphore);
    RingView v{};
    if (!lock.held() || !open_ring(channel, &v)) return -1;
    auto count = static_cast<uint16_t>(std::min<int32_t>(size, v.waiting()));
    uint16_t first = std::min<uint16_t>(count, static_cast<uint16_t>(v.capacity - v.read));
    std::memcpy(out, v.data + v.read, first);
    std::memcpy(out + first, v.data, count - first);
    if (!v.output) {  // rule 3
        // Must come before store_read, which changes v.read and with it the start of the range to
        // clear.
        std::memset(v.data + v.read, 0, first);
        std::memset(v.data, 0, count - first);
    }
    v.store_read(static_cast<uint16_t>((v.read + count) % v.capacity));
    return count;
}

void set_console_history(int32_t channel) {
    ResourceLock lock(kConsoleSemaphore);
    RingView v{};
    if (!lock.held() || !open_ring(channel, &v)) return;
    auto position = static_cast<uint16_t>((v.write + 1) % v.capacity);
    // Once the ring has wrapped, the byte after write is the oldest. Before that, zeros follow:
    // with 10 bytes of text in a fresh output ring, the search runs from 11 over the end to 0.
    // Reaching write leaves the ring empty.
    while (position != v.write && v.data[position] == 0) {
        position = static_cast<uint16_t>((position + 1) % v.capacity);
    }
    v.store_read(position);
}

int set_signal(int32_t channel, int32_t signal) {
    {
        ResourceLock lock(kConsoleSemaphore);
        RingView v{};
        if (!lock.held() || !open_ring(channel, &v)) return 0;
        // There is one slot and no queue: a second signal replaces one that get_signal has not
        // fetched yet.
        store_le32(v.header + space::kRingSignal, static_cast<uint32_t>(signal));
    }
    if (console_link().connection != 0) wakeup_connection(console_link().connection);
    return 1;
}

int32_t get_signal(int32_t channel) {
    ResourceLock lock(kConsoleSemaphore);
    RingView v{};
    if (!lock.held() || !open_ring(channel, &v)) return 0;
    auto signal = static_cast<int32_t>(load_le32(v.header + space::kRingSignal));
    // Fetched and cleared under one hold of the semaphore, so a signal stored in between cannot be
    // lost.
    store_le32(v.header + space::kRingSignal, 0);
    return signal;
}

void install_console_channels() {
    register_console_channels({console_ring_write, console_ring_read});
}

void uninstall_console_channels() {
    unregister_console_channels();
    drop_console_link();
}

}  // namespace qx
