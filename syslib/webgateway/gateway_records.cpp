/*
 * Reverses the bytes of a record's listed fields in place, so a second call with the same record
 * and length undoes the first.
 */
#include "syslib/webgateway/gateway_records.h"

#include <algorithm>

namespace qx::syslib {

namespace {

// A field not wholly inside the record is left untouched: in a 44-byte record the one at 40 is
// swapped, the one at 46 is not.
void swap_field(uint8_t* record, size_t length, size_t offset, size_t width) {
    if (offset + width <= length) std::reverse(record + offset, record + offset + width);
}

void swap_words(uint8_t* record, size_t length, size_t first, size_t count) {
    for (size_t i = 0; i < count; ++i) swap_field(record, length, first + 4 * i, 4);
}

}  // namespace

void swap_request_fields(uint8_t* record, size_t length) {
    swap_field(record, length, kRequestLength, 4);
    swap_field(record, length, kRequestAnswerSize, 4);
    swap_field(record, length, kRequestValue, 4);
    swap_field(record, length, kRequestShort, 2);
    swap_words(record, length, kRequestWords, kRequestWordCount);
}

void swap_answer_fields(uint8_t* record, size_t length) {
    for (size_t offset : kAnswerShorts) swap_field(record, length, offset, 2);
    swap_words(record, length, kAnswerWords, kAnswerWordCount);
    swap_field(record, length, kAnswerLastWord, 4);
}

}  // namespace qx::syslib
