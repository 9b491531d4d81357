/*
 * Decodes the fixed fields of a server's answer from raw bytes, reading words in the sender's byte
 * order.
 */
#include "dal/services/server_answer.h"

#include "common/base/byte_order.h"

namespace qx {

namespace {

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

uint16_t answer_u16(const uint8_t* at, bool swapped) {
    // The comparison yields the sender's order: a little-endian host reads little-endian unless
    // swapped, a big-endian host the reverse. Bytes 01 00 give 1 or 256 accordingly.
    return kHostLittleEndian != swapped ? load_le16(at) : load_be16(at);
}

uint32_t answer_u32(const uint8_t* at, bool swapped) {
    return kHostLittleEndian != swapped ? load_le32(at) : load_be32(at);
}

bool read_server_answer(const uint8_t* answer, size_t size, bool swapped, ServerAnswerFields* out) {
    // On false, out is left untouched.
    if (answer == nullptr || size < kAnswerFieldsEnd) return false;
    out->error_class = answer[kAnswerClassAt];
    out->error = static_cast<int16_t>(answer_u16(answer + kAnswerErrorAt, swapped));
    out->secondary = static_cast<int16_t>(answer_u16(answer + kAnswerSecondaryAt, swapped));
    out->transaction_ended = answer[kAnswerTransactionEndedAt];
    out->format = answer[kAnswerFormatAt];
    out->type = answer[kAnswerTypeAt] != 0 ? answer[kAnswerTypeAt] : answer[kAnswerTypeAltAt];
    return true;
}

}  // namespace qx
