// Walking the service records: enum_service, get_service_list, get_memtype_for_id.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/services/service_errors.h"
#include "comms/services/service_ids.h"
#include "comms/services/services.h"
#include "comms/space/resource_lock.h"

namespace qx {

// Returns 1 for an existing slot even when it is not listed, with both strings emptied, so a
// caller can step through the slots and tell "nothing here" from "no such slot". The publisher is
// not pinged, so the record of a dead one is still reported until another call deletes it.
int enum_service(int table_no, int32_t slot, ServiceName* name, ServiceName* brand, int32_t type) {
    const ServiceTable* table = get_service_table(table_no);
    if (table == nullptr || slot < 1 || slot > table->slots) return 0;
    ResourceLock lock(kServiceSemaphore);
    if (!lock.held()) return 0;
    const uint8_t* record = record_of(table, slot);
    // The queue id test hides a service between add_service, which stores -1, and the
    // set_service_info call that gives it a queue.
    bool listed = in_use(record, slot) && record[service::kType] == static_cast<uint8_t>(type) &&
                  static_cast<int32_t>(load_le32(record + service::kQueueId)) != kNoServiceQueue;
    static const uint8_t empty[service::kNameSize] = {};
    copy_service_text(listed ? record + service::kName : empty, name);
    copy_service_text(listed ? record + service::kBrand : empty, brand);
    return 1;
}

// The count goes on past max: with max 2 and 5 live services, 2 entries are filled and 5 is
// returned. A null buffer therefore just counts.
int32_t get_service_list(uint8_t* entries, int32_t max) {
    int32_t count = 0;
    for (int table_no = 0; table_no < kServiceTables; ++table_no) {
        const ServiceTable* table = get_service_table(table_no);
        if (table == nullptr) continue;
        ResourceLock lock(kServiceSemaphore);
        if (!lock.held()) {
            protocol_error_now(kServiceFailureText, "Fatal error: cannot lock semaphore");
            // When the second table cannot be locked, the result is the count of the first table
            // alone.
            return count;
        }
        for (int32_t slot = 1; slot <= table->slots; ++slot) {
            uint8_t* record = record_of(table, slot);
            if (!in_use(record, slot)) continue;
            if (ping_process(static_cast<pid_t>(load_le32(record + service::kPublisher))) == 0) {
                delete_service(table_no, record);
                continue;
            }
            if (entries != nullptr && count < max) {
                // count doubles as the index of the next entry, so skipped slots leave no gaps:
                // the third live service goes to offset 2 * 72 = 144.
                uint8_t* entry = entries + static_cast<size_t>(count) * service::kListEntrySize;
                std::memset(entry, 0, service::kListEntrySize);
                ServiceName text;
                copy_service_text(record + service::kName, &text);
                // Only the characters are copied; the memset above supplies the terminating NUL,
                // as the text has at most 31 of the 32 bytes.
                std::memcpy(entry + service::kListName, text, std::strlen(text));
                copy_service_text(record + service::kBrand, &text);
                std::memcpy(entry + service::kListBrand, text, std::strlen(text));
                store_le32(entry + service::kListType, record[service::kType]);
                store_le32(entry + service::kListTable, static_cast<uint32_t>(table_no));
            }
            ++count;
        }
    }
    return count;
}

// Slot 3 of table 1 has id 0x00030001 and gives 1, while 0x00030005 gives 2. The slot half is not
// looked at.
int get_memtype_for_id(int32_t id) {
    auto low = static_cast<int>(static_cast<uint32_t>(id) & 0xFFFFu);
    return low <= 1 ? low : 2;
}

}  // namespace qx
