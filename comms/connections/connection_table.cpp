/*
 * Keeps the connection records in a growable array of pointers and threads a queue of pending work
 * through them by index. Allocation stores a record at entries[slot - 1], and the lookups turn
 * that 1-based index back into a pointer or null. The queue lives in the records' own work_link
 * and queued fields, with 0 as its end mark, so queueing allocates nothing. Both parts share one
 * file-level table, which is reset to its empty state when the last record goes.
 */
#include "comms/connections/connection_table.h"

#include <limits>

#include "common/base/result_code.h"
#include "common/memory/system_heap.h"

namespace qx {

namespace {

constexpr int32_t kTableGrowth = 8;

struct ConnectionTable {
    ConnectionControl** entries = nullptr;
    int32_t capacity = 0;
    int32_t in_use = 0;
    int32_t work_head = 0;
    int32_t work_tail = 0;
    int32_t work_count = 0;
};

ConnectionTable table;

}  // namespace

int32_t net_alloc_connection(Result32* status) {
    int32_t slot = 0;
    for (int32_t i = 0; i < table.capacity; ++i) {
        if (table.entries[i] == nullptr) {
            slot = i + 1;
            break;
        }
    }
    if (slot == 0) {
        // Tested before adding, because capacity + 8 past INT32_MAX would overflow a signed
        // integer.
        if (table.capacity > std::numeric_limits<int32_t>::max() - kTableGrowth) {
            if (status != nullptr) *status = make_result(kCommsNoMemory);
            return 0;
        }
        // The growth works on a copy of the pointer, so a failure leaves the table's fields as
        // they were.
        void* grown = table.entries;
        if (system_grow(&grown, sizeof(ConnectionControl*) * static_cast<size_t>(table.capacity),
                        sizeof(ConnectionControl*) * kTableGrowth) == 0) {
            if (status != nullptr) *status = make_result(kCommsNoMemory);
            return 0;
        }
        table.entries = static_cast<ConnectionControl**>(grown);
        // With 8 full entries the new slot is 9 and the capacity becomes 16.
        slot = table.capacity + 1;
        table.capacity += kTableGrowth;
    }
    auto* record = static_cast<ConnectionControl*>(system_calloc(1, sizeof(ConnectionControl)));
    if (record == nullptr) {
        // With no live record there is no later free that would release the array, so it is
        // released here.
        if (table.in_use == 0) {
            system_free(table.entries);
            table = ConnectionTable{};
        }
        if (status != nullptr) *status = make_result(kCommsNoMemory);
        return 0;
    }
    record->channel.index = slot;
    table.entries[slot - 1] = record;
    ++table.in_use;
    if (status != nullptr) *status = kOk;
    return slot;
}

void net_free_connection(int32_t index) {
    ConnectionControl* record = net_connection(index);
    if (record == nullptr) return;
    // Has to run while the entry is still set, since unlinking finds the record by its index.
    net_no_work(index);
    table.entries[index - 1] = nullptr;
    system_free(record);
    if (--table.in_use == 0) {
        system_free(table.entries);
        table = ConnectionTable{};
    }
}

ConnectionControl* net_connection(int32_t index) {
    if (index < 1 || index > table.capacity) return nullptr;
    return table.entries[index - 1];
}

GenChannel* gen_channel(int32_t index) {
    ConnectionControl* record = net_connection(index);
    return record != nullptr ? &record->channel : nullptr;
}

int32_t net_table_capacity() {
    return table.capacity;
}

int32_t net_connections_in_use() {
    return table.in_use;
}

void net_do_work_later(int32_t index) {
    ConnectionControl* record = net_connection(index);
    if (record == nullptr || record->queued) return;
    record->queued = 1;
    record->work_link = 0;
    if (table.work_tail != 0) {
        net_connection(table.work_tail)->work_link = index;
    } else {
        table.work_head = index;
    }
    table.work_tail = index;
    ++table.work_count;
}

// Links run one way, so the walk from the head remembers the predecessor. With 3, 5, 7 queued,
// removing 5 links 3 to 7, and removing 7 makes 5 the tail.
void net_no_work(int32_t index) {
    ConnectionControl* record = net_connection(index);
    if (record == nullptr || !record->queued) return;
    int32_t previous = 0;
    for (int32_t at = table.work_head; at != 0; at = net_connection(at)->work_link) {
        if (at != index) {
            previous = at;
            continue;
        }
        if (previous == 0) {
            table.work_head = record->work_link;
        } else {
            net_connection(previous)->work_link = record->work_link;
        }
        if (table.work_tail == index) table.work_tail = previous;
        break;
    }
    record->work_link = 0;
    record->queued = 0;
    --table.work_count;
}

int32_t net_take_work() {
    int32_t index = table.work_head;
    // Unlinked before it is returned, so the caller may queue or free the connection at once.
    if (index != 0) net_no_work(index);
    return index;
}

int32_t net_work_count() {
    return table.work_count;
}

}  // namespace qx
