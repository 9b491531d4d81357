/*
 * Packs three strings into one flat block, reads them back through stored offsets, and hands the
 * block to the running session's result. Sizing and copying both go through piece_length, so the
 * two passes agree on every cut.
 */
#include "dal/process/error_text_record.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "dal/process/session_result.h"
#include "values/type_word.h"

namespace qx {

namespace {

size_t piece_length(const char* text) {
    return text != nullptr ? strnlen(text, kErrorTextPieceMax) : 0;
}

}  // namespace

ErrorTextRecord* build_error_text_record(const char* item1, const char* item2, const char* text) {
    const char* pieces[3] = {item1, item2, text};
    const size_t at[3] = {kErrorTextItem1At, kErrorTextItem2At, kErrorTextMessageAt};
    size_t size = kErrorTextHeader;
    for (const char* piece : pieces) size += piece_length(piece) + 1;
    auto* record = static_cast<uint8_t*>(alloc_memory(size));
    if (record == nullptr) return nullptr;
    std::memset(record, 0, kErrorTextHeader);
    store_value<uint32_t>(record + kErrorTextSizeAt, static_cast<uint32_t>(size));
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t n = piece_length(pieces[i]);
        // Offsets count from the string area, not the record start. Items "AB" and null with text
        // "x" give offsets 0, 3 and 4 and a size of 40 + 3 + 1 + 2 = 46.
        store_value<uint16_t>(record + at[i], static_cast<uint16_t>(offset));
        if (n > 0) std::memcpy(record + kErrorTextHeader + offset, pieces[i], n);
        record[kErrorTextHeader + offset + n] = '\0';
        offset += n + 1;
    }
    return reinterpret_cast<ErrorTextRecord*>(record);
}

// The stored offset is used as it stands and which must be 0 to 2; checked_error_text tests a
// record before calling this.
const char* error_text_piece(const ErrorTextRecord* record, int which) {
    static constexpr size_t at[3] = {kErrorTextItem1At, kErrorTextItem2At, kErrorTextMessageAt};
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    return reinterpret_cast<const char*>(bytes + kErrorTextHeader + load_value<uint16_t>(bytes + at[which]));
}

void set_error_result(ErrorTextRecord* record) {
    SessionResult* result = running_result();
    free_session_result(result);
    result->error_text = record;
}

}  // namespace qx
