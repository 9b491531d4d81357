// Inside the service records: decoding a service id into its table and record.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"
#include "comms/services/service_record_layout.h"
#include "comms/space/service_table.h"

namespace qx {

struct ServiceSlot {
    const ServiceTable* table;
    int table_no;
    int32_t slot;  // 1..s
    uint8_t* record;
};

enum class ServiceIdCheck {
    kValid,    // table set up, slot within it (whether in use is the caller's look)
    kNoTable,  // low half 0 or 1, but that table is not set up
    kInvalid,  // low half above 1, high half 0 or above s
};

inline constexpr int32_t make_service_id(int32_t slot, int table_no) {
    return static_cast<int32_t>((static_cast<uint32_t>(slot) << 16) |
                                static_cast<uint32_t>(table_no));
}

inline uint8_t* record_of(const ServiceTable* table, int32_t slot) {
    return table->records + static_cast<size_t>(slot - 1) * service::kRecordSize;
}

// A record is in use when its slot number is its own (0: free).
inline bool in_use(const uint8_t* record, int32_t slot) {
    return static_cast<int32_t>(load_le32(record + service::kSlot)) == slot;
}

inline ServiceIdCheck decode_service_id(int32_t id, ServiceSlot* out) {
    int table_no = static_cast<int>(static_cast<uint32_t>(id) & 0xFFFFu);
    auto slot = static_cast<int32_t>(static_cast<uint32_t>(id) >> 16);
    if (table_no > 1 || slot == 0) return ServiceIdCheck::kInvalid;
    const ServiceTable* table = get_service_table(table_no);
    if (table == nullptr) return ServiceIdCheck::kNoTable;
    if (slot > table->slots) return ServiceIdCheck::kInvalid;
    *out = ServiceSlot{table, table_no, slot, record_of(table, slot)};
    return ServiceIdCheck::kValid;
}

}  // namespace qx
