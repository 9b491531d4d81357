// Privilege lists written by hand in the form they travel in, and an open database's
// entry over a builder's dictionary that holds one.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/privilege_words.h"

namespace qx::test {

struct ListRecord {
    uint32_t object;
    uint32_t bits;
    std::vector<std::pair<int16_t, uint32_t>> columns;  // none: no column list
};

inline std::vector<uint8_t> privilege_list(const std::vector<ListRecord>& records) {
    std::vector<uint8_t> list(4 + 12 * records.size());
    store_le16(list.data(), static_cast<uint16_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        store_le32(&list[4 + 12 * i], records[i].object);
        store_le32(&list[8 + 12 * i], records[i].bits);
        if (records[i].columns.empty()) continue;
        const size_t at = list.size();
        store_le32(&list[12 + 12 * i], static_cast<uint32_t>(at));
        list.resize(at + 4 + 8 * records[i].columns.size());
        store_le16(&list[at], static_cast<uint16_t>(records[i].columns.size()));
        for (size_t k = 0; k < records[i].columns.size(); ++k) {
            store_le16(&list[at + 4 + 8 * k], static_cast<uint16_t>(records[i].columns[k].first));
            store_le32(&list[at + 8 + 8 * k], records[i].columns[k].second);
        }
    }
    return list;
}

// An entry of `user_id` with the command word and the list, over `dictionary`.
struct HandEntry {
    dd::DataServerSlot slot;
    std::vector<uint8_t> list;
    dd::OpenDatabaseEntry entry;
    HandEntry(MemoryDictionary* dictionary, int32_t user_id, uint32_t command, std::vector<uint8_t> bytes)
        : list(std::move(bytes)) {
        slot.database_id = 7;
        slot.dictionary = dictionary;
        entry.user_id = user_id;
        entry.slot = &slot;
        entry.privileges = command;
        entry.privilege_list = list.empty() ? nullptr : list.data();
        entry.privilege_length = static_cast<uint32_t>(list.size());
    }
    HandEntry(const HandEntry&) = delete;
    HandEntry& operator=(const HandEntry&) = delete;
    dd::OpenDatabaseEntry* get() { return &entry; }
};

}  // namespace qx::test
