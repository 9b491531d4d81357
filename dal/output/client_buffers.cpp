// chew_output_data: a prepared value copied into a client's buffer under the
// session's settings (setting 5 for texts, 4 for TIMESTAMP, 6 for DECIMAL and MONEY),
// long values part by part.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/output_delivery.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/settings/session_settings.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/packed_decimal.h"

namespace qx::vm {

namespace {

// Setting 5.
constexpr uint8_t kReserveNul = 0x01;
// Unless this bit is set, a text may use one byte more than the length the client gave.
constexpr uint8_t kNoExtraByte = 0x02;
constexpr uint8_t kLengthCountsNul = 0x08;
constexpr uint8_t kNegativeNibble = 0x9;
constexpr uint8_t kSignNegative = 0xD;
constexpr uint8_t kSignPositive = 0xC;

// Bits 0x01 and 0x02 fix the room for characters. For a length of 10, 0x01 alone gives 10, with
// the NUL going to buffer[10], so the client's buffer needs that extra byte; 0x01 with 0x02 gives
// 9 and keeps the NUL inside the 10.
void copy_text(DalProcess* p, const OutputItem* item, uint32_t* length, uint8_t* buffer) {
    const uint8_t setting5 = p->settings.setting5;
    int64_t room = *length;
    if (setting5 & kReserveNul) --room;
    if (!(setting5 & kNoExtraByte)) ++room;
    // Reached only for a length of 0 with both 0x01 and 0x02 set.
    if (room < 0) {
        if (setting5 & kReserveNul) buffer[0] = '\0';
        *length = 0;
        return;
    }
    const uint32_t n = item->length < room ? item->length : static_cast<uint32_t>(room);
    if (n > 0) std::memcpy(buffer, item->data, n);
    // Trailing NUL bytes of the text become blanks, so that the terminator written below is the
    // only NUL at the end.
    for (uint32_t i = n; i > 0 && buffer[i - 1] == '\0'; --i) buffer[i - 1] = ' ';
    // Without kReserveNul the text is terminated only when it leaves room. Example with bits 0x01,
    // 0x02 and 0x08, length 10 and a text of 12 bytes: 9 bytes are copied, buffer[9] is NUL and
    // the length returned is 10; without 0x08 it is 9.
    const bool nul = (setting5 & kReserveNul) || n < room;
    if (nul) buffer[n] = '\0';
    *length = n + (nul && (setting5 & kLengthCountsNul) ? 1 : 0);
}

// A number is never cut: when the buffer is shorter than the value, the length returned is 0 and
// nothing is copied.
void copy_decimal(DalProcess* p, const OutputItem* item, uint32_t* length, uint8_t* buffer) {
    const uint32_t n = item->length;
    if (*length < n || n == 0) {
        *length = 0;
        return;
    }
    std::memcpy(buffer, item->data, n);
    *length = n;
    if ((p->settings.flag_byte & kFlagPackedSign) != 1) return;
    uint8_t sign = kSignPositive;
    // A leading digit of 9 marks a negative value. It is negated first, because the sign nibble
    // form carries the magnitude and the sign apart.
    if ((buffer[0] >> 4) == kNegativeNibble) {
        uint8_t negated[256];
        if (n > sizeof negated) return;
        decimal_neg(n, negated, buffer);
        std::memcpy(buffer, negated, n);
        sign = kSignNegative;
    }
    // The shift frees the low nibble of the last byte for the sign, 0xC or 0xD; the leading digit
    // is given up for it.
    decimal_shl(n, buffer);
    buffer[n - 1] = static_cast<uint8_t>((buffer[n - 1] & 0xF0) | sign);
}

// One part of a long value from where the last part ended.
int copy_blob_part(OutputItem* item, uint16_t* flags, uint32_t* length, uint8_t* buffer) {
    const uint8_t* reference = item->data;
    const uint32_t total = load_be32(reference + blob_ref::kLength);
    // item->length is what remains to be sent, so the offset follows from it: of 1000 bytes with
    // 400 left, the next part starts at 600.
    const uint32_t offset = total - item->length;
    uint32_t n = item->length < *length ? item->length : *length;
    // The reference says who holds the bytes: a client blob is read by its id through CLReadBlob,
    // any other through sync_read_blob_part, which gets n by pointer and may change it.
    if ((load_be16(reference + blob_ref::kKind) & kClientBlobKind) != 0) {
        const int32_t id = static_cast<int32_t>(load_be32(reference + blob_ref::kClientBlobId));
        const int32_t result = n > 0 ? CLReadBlob(id, offset, n, buffer) : 0;
        if (result != 0) {
            i_sql_error(result, kErrorClassClient);
            *length = 0;
            // A failed read raises its error and returns before item->part and the more-data flag
            // are touched.
            return 0;
        }
    } else {
        int16_t error_class = kErrorClassClient;
        const int16_t code = sync_read_blob_part(reference, offset, buffer, &n, &error_class);
        if (code != kOk) {
            i_sql_error(code, error_class);
            *length = 0;
            return 0;
        }
    }
    item->part = static_cast<int32_t>(n);
    *length = n;
    // With 400 bytes left and a buffer of 256, the part is 256 and the flag tells the client to
    // ask again. item->length is not reduced here; item->part records how much was taken.
    if (n < item->length) *flags |= kOutputMoreData;
    return 1;
}

}  // namespace

// Returns 0 only when reading a long value failed. A length of 0 with result 1 also stands for a
// NULL, or for a buffer too small for a timestamp or a decimal.
int chew_output_data(DalProcess* p, OutputItem* item, uint16_t* flags, uint32_t* length,
                     uint8_t* buffer) {
    *flags = item->flags;
    if (item->data == nullptr) {
        *length = 0;
        return 1;
    }
    // Tested before the type, so an item already prepared as text follows the text rules whatever
    // its type is.
    if (item->text_flag) {
        copy_text(p, item, length, buffer);
        return 1;
    }
    switch (type_code(item->type)) {
        case kTypeDatetime:
            if (*length < 8 || item->length < 8) {
                *length = 0;
                return 1;
            }
            // The two 4-byte halves change places; the bytes within each half keep their order.
            if (p->settings.flag_byte & kFlagTimestampSwapped) {
                std::memcpy(buffer, item->data + 4, 4);
                std::memcpy(buffer + 4, item->data, 4);
            } else {
                std::memcpy(buffer, item->data, 8);
            }
            *length = 8;
            return 1;
        case kTypeDecimal:
        case kTypeMoney:
            copy_decimal(p, item, length, buffer);
            return 1;
        case kTypeLongbin:
        case kTypeLongchar:
            return copy_blob_part(item, flags, length, buffer);
        default: {
            // Other types are cut to the buffer without notice: the more-data flag is set for long
            // values only.
            const uint32_t n = item->length < *length ? item->length : *length;
            if (n > 0) std::memcpy(buffer, item->data, n);
            *length = n;
            return 1;
        }
    }
}

}  // namespace qx::vm
