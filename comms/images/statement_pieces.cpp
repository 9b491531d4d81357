/*
 * Tells which statement codes are flattened and measures the record that begins such an image.
 * first_piece_size picks the size formula by code, reads the count or length it depends on, and
 * accepts the total only when it fits the available bytes. The loader and the unloader both use
 * it, so they agree on where the record ends.
 */
#include "comms/images/statement_pieces.h"

#include <algorithm>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_layout.h"

namespace qx {

using namespace statement_body;

// A code added here also needs a case in first_piece_size, or load_statement gets size 0 and
// refuses the statement.
bool is_flattened_statement(uint8_t code) {
    switch (code) {
        case kCreateTable:
        case kCreateRule:
        case kCreateView:
        case kGrant:
        case kRevoke:
        case kSelect:
        case kUpdate:
        case kDelete:
        case kInsert:
            return true;
        default:
            return false;
    }
}

uint64_t first_piece_size(const uint8_t* record, size_t available) {
    if (record == nullptr || available < statement_header::kHeaderSize) return 0;
    // UINT64_MAX marks a field outside the record. No 16-bit value equals it, so a count of 65535
    // remains valid.
    auto u16 = [&](size_t at) -> uint64_t {
        return at + 2 <= available ? load_le16(record + at) : UINT64_MAX;
    };
    uint64_t size = 0;
    uint64_t reads = 0;  // the fields the kind reads end here
    switch (record[statement_header::kStatementCode]) {
        case kCreateTable: {
            const uint64_t n = u16(kTableCount);
            if (n == UINT64_MAX) return 0;
            size = kTableFixedSize + 4 * n;
            break;
        }
        case kCreateRule:
            size = kRuleSize;
            break;
        case kCreateView: {
            const uint64_t n = u16(kViewCount);
            if (n == UINT64_MAX) return 0;
            size = kViewFixedSize + 4 * n;
            break;
        }
        case kGrant:
        case kRevoke: {
            const uint64_t n = u16(kGrantCount);
            if (n == UINT64_MAX) return 0;
            size = kGrantFixedSize + kGrantEntrySize * n;
            break;
        }
        case kSelect:
            size = kSelectSize;
            break;
        case kUpdate: {
            const uint64_t n = u16(kUpdateCount);
            if (n == UINT64_MAX) return 0;
            size = kUpdateFixedSize + kUpdateEntrySize * n;
            break;
        }
        case kDelete:
            size = kDeleteSize;
            break;
        case kInsert: {
            const uint64_t kind = u16(kInsertKind);
            if (kind == UINT64_MAX) return 0;
            if (static_cast<int16_t>(kind) == static_cast<int16_t>(kInsertFromQuery)) {
                const uint64_t m = u16(kInsertQueryCount);
                if (m == UINT64_MAX) return 0;
                size = kInsertQueryColumns + 2 * m;
            } else {
                // Adding one less than the unit before dividing rounds the row up: a length of 0
                // adds nothing, and one byte past a multiple takes the whole next unit.
                const uint64_t row = u16(kInsertRowLength);
                if (row == UINT64_MAX) return 0;
                size = kInsertValuesFixed +
                       (row + kInsertRowRounding - 1) / kInsertRowRounding * kInsertRowRounding;
                reads = kInsertValuesFields;
            }
            break;
        }
        default:
            return 0;
    }
    // A short row could end the record before the last field an INSERT of values reads, so reads
    // acts as a lower bound. For the other kinds it is 0 and has no effect.
    size = std::max(size, reads);
    return size <= available ? size : 0;
}

}  // namespace qx
