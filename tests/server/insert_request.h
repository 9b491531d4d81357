// INSERT INTO a table VALUES (one stored row), as the client sends it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "query/dml/dml_layout.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {

// The row must already be in stored form, and its size plus the item overhead must fit the 16-bit
// length field.
inline std::vector<uint8_t> insert_request(int32_t database, uint32_t table_word,
                                           const std::vector<uint8_t>& row) {
    namespace df = dml_fields;
    // The item's room is rounded up to a multiple of 32: 40 bytes of row and overhead take 64,
    // while 32 stay 32.
    const size_t length = df::kInsertValuesFixed + (row.size() + df::kItemOverhead + 31) / 32 * 32;
    return make_request(kStmtInsert, 0, static_cast<uint32_t>(length), [&](uint8_t* r) {
        store_le32(r + df::kTarget, static_cast<uint32_t>(database));
        store_le32(r + df::kTargetObjectWord, table_word);
        // This length is the exact one, without the padding.
        store_le16(r + df::kInsertItemLength,
                   static_cast<uint16_t>(row.size() + df::kItemOverhead));
        r[df::kInsertItemLength + 2] = 10;
        std::memcpy(r + df::kInsertRow, row.data(), row.size());
    });
}

}  // namespace qx::test
