// Repairing a record to the row layout while it is copied: null indicators, varying
// lengths, trailing blanks and the database of blob references.
#include <cstring>

#include "common/base/byte_order.h"
#include "isam/reorg/reorganisation.h"
#include "values/text_number.h"

namespace qx {

namespace {

constexpr uint32_t kBlobDatabaseAt = 12;  // in a blob reference
constexpr uint32_t kVaryingPrefix = 2;

// A column's bytes lie inside the record.
bool inside(uint64_t offset, uint64_t size, uint32_t length) {
    // The 64-bit sum cannot wrap, so a huge offset fails the test.
    return offset + size <= length;
}

}  // namespace

// Works in place, column by column, and leaves the record's length as it is.
void repair_data(uint8_t* record, uint32_t length, const ReorgColumn* columns, int count, int32_t database) {
    for (int c = 0; c < count; ++c) {
        const ReorgColumn& column = columns[c];
        const uint32_t size = type_length(column.type);
        const uint32_t code = type_code(column.type);
        // A column that does not fit is skipped whole, before any of its bytes are touched.
        if (!inside(column.indicator_offset, 1, length) || !inside(column.value_offset, size, length)) continue;
        uint8_t& indicator = record[column.indicator_offset];
        uint8_t* value = record + column.value_offset;
        // Indicators 0 to 2 are kept. A larger one becomes 1 where nulls are allowed, else 0, and
        // then the value goes through the type's repair below.
        if (indicator > 2) {
            indicator = column.nulls_allowed ? 1 : 0;
            std::memset(value, column.nulls_allowed ? 1 : 0, size);
        }
        if (indicator != 0) continue;
        switch (code) {
            case kTypeVarbin:
            case kTypeVarchar: {
                if (size < kVaryingPrefix) break;
                const uint32_t room = size - kVaryingPrefix;
                uint32_t stored = load_le16(value);
                // With a size of 12 there is room for 10 bytes, so a stored length of 300 becomes
                // 10.
                if (stored > room) {
                    stored = room;
                    store_le16(value, static_cast<uint16_t>(stored));
                }
                // Clears whatever lies behind the value, so no leftover bytes are copied along.
                std::memset(value + kVaryingPrefix + stored, 0, room - stored);
                if (code == kTypeVarchar) trailing_space_to_zero(stored, reinterpret_cast<char*>(value + kVaryingPrefix));
                break;
            }
            case kTypeChar:
                trailing_space_to_zero(size, reinterpret_cast<char*>(value));
                break;
            case kTypeLongbin:
            case kTypeLongchar:
                // The database number takes bytes 12 to 15, so a shorter column is left alone.
                if (size >= kBlobDatabaseAt + 4) store_le32(value + kBlobDatabaseAt, static_cast<uint32_t>(database));
                break;
            default:
                break;
        }
    }
}

}  // namespace qx
