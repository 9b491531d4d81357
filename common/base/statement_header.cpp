#include "common/base/statement_header.h"

#include "common/base/byte_order.h"

namespace qx {

using namespace statement_header;

namespace {

// Moves the three words by `delta` (modulo 2^32: the two sides undo each other).
void shift(uint8_t* statement, uint32_t delta) {
    const uint32_t address = load_le32(statement + kRecordedAddress);
    if (address != 0) store_le32(statement + kRecordedAddress, address + delta);
    store_le32(statement + kLength, load_le32(statement + kLength) - delta);
    store_le32(statement + kAnswerSize, load_le32(statement + kAnswerSize) - delta);
}

}  // namespace

void correct_reserve_for_sending(uint8_t* statement) {
    shift(statement, static_cast<uint32_t>(kReserveSize));
}

void correct_reserve_after_receiving(uint8_t* statement) {
    shift(statement, static_cast<uint32_t>(0u - kReserveSize));
}

}  // namespace qx
