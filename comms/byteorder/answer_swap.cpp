// Answers, rows and pages of the other byte order, converted after they were
// received (use_nr_after_swap and swap_bytes_first are 1). Each runs a checking pass
// over the fields it will touch, then converts: a refused answer is left as it came.
#include <algorithm>
#include <cstring>

#include "comms/byteorder/answer_layout.h"
#include "comms/byteorder/bit_field_words.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/byteorder/value_swap.h"

namespace qx {

using namespace answer_wire;

namespace {

constexpr SwapContext kReceiving{1, 1, 1, 0};

// The fields of one answer: checked against the bytes in the first pass, converted in
// the second.
class AnswerPass {
  public:
    AnswerPass(uint8_t* bytes, size_t length, bool converting)
        : bytes_(bytes), length_(length), converting_(converting) {}

    bool ok() const { return ok_; }
    // Subtracting from length_ avoids the overflow that at + size could have: with 30 bytes, a
    // 4-byte field at 28 fails because only 2 remain. ok_ is never set back to true, so after one
    // failure every later call returns false and nothing more is converted.
    bool inside(size_t at, uint64_t size) {
        if (at > length_ || size > length_ - at) ok_ = false;
        return ok_;
    }
    void swap2(size_t at) {
        if (inside(at, 2) && converting_) DO_SWAP_2(kReceiving, bytes_ + at);
    }
    void swap4(size_t at) {
        if (inside(at, 4) && converting_) DO_SWAP_4(kReceiving, bytes_ + at);
    }
    void type_word(size_t at) {
        if (inside(at, 4) && converting_) SWAP_DATA_TYPE(kReceiving, bytes_ + at);
    }
    void clear(size_t at) {
        if (inside(at, 4) && converting_) std::memset(bytes_ + at, 0, 4);
    }
    // A u32 or u16 as received (the other order).
    uint32_t read32(size_t at) { return inside(at, 4) ? load_be32(bytes_ + at) : 0; }
    // Returns 0 when the field lies outside the answer, so a caller must look at ok() before
    // relying on the value. It expects bytes not yet swapped.
    uint16_t read16(size_t at) { return inside(at, 2) ? load_be16(bytes_ + at) : 0; }
    uint8_t byte(size_t at) { return inside(at, 1) ? bytes_[at] : 0; }
    size_t length() const { return length_; }

  private:
    uint8_t* bytes_;
    size_t length_;
    bool converting_;
    bool ok_ = true;
};

void page_answer(AnswerPass& a) {
    // Both values are read before their fields are swapped. In the converting pass a later read
    // would see host order: 16 would come back as 0x10000000.
    const uint32_t block = a.read32(kPageDescriptionOffset);
    const uint16_t half34 = a.read16(kPageHalf34);
    a.swap4(kPageDescriptionOffset);
    a.swap2(kPageHalf34);
    a.swap4(kPageWord36);
    if (!a.ok()) return;
    // A block offset of 0 is ambiguous. It means a description directly after the header only if
    // the answer is longer than the header and the half word at 34 is 0; otherwise there is no
    // description to convert.
    const bool described =
        block != 0 || (a.length() > kPageHeaderSize && half34 == 0);
    if (!described) return;
    // The sum is made in 64 bits. Where size_t is narrower, the clamp to SIZE_MAX makes the check
    // fail instead of letting the cast wrap to a small offset.
    const uint64_t at = uint64_t{kPageHeaderSize} + block;
    if (!a.inside(static_cast<size_t>(std::min<uint64_t>(at, SIZE_MAX)), kBlockEntries)) return;
    const size_t b = static_cast<size_t>(at);
    // The count must be read before it is swapped below. It then bounds the whole block: 3 entries
    // need 48 + 3 * 40 = 168 bytes from the block's start.
    const uint16_t n = a.read16(b + kBlockCount);
    if (!a.inside(b, kBlockEntries + uint64_t{n} * kBlockEntrySize)) return;
    for (size_t w : kBlockWords) a.swap4(b + w);
    a.swap2(b + kBlockCount);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = b + kBlockEntries + size_t{i} * kBlockEntrySize;
        a.type_word(e + kEntryType);
        a.swap2(e + kEntryValue);
        a.swap2(e + kEntryNull);
    }
}

// Runs the same way in both passes, so the fields checked are exactly the fields converted. A type
// without a case has only its result code swapped.
void answer_fields(AnswerPass& a, uint8_t type) {
    a.swap4(kResultCode);
    switch (type) {
        case kResResult:
        case kResCount:
        case kResDd:
        case kResDdTable:
        case kResResize:
            a.swap4(kWord24);
            break;
        case kResError:
            for (size_t i = 0; i < kErrorHalfCount; ++i) a.swap2(kErrorHalves + 2 * i);
            break;
        case kResLogin:
            for (size_t at : kLoginHalves) a.swap2(at);
            for (size_t at : kLoginWords) a.swap4(at);
            break;
        case kResPage:
            page_answer(a);
            break;
        case kResOpenDb:
            for (size_t at : kOpenDbWords) a.swap4(at);
            for (size_t at : kOpenDbHalves) a.swap2(at);
            for (size_t at : kOpenDbCleared) a.clear(at);
            break;
        case kResBlob:
            // The flag is a single byte and has no byte order, so both passes read the same value
            // and take the same branch.
            if (a.byte(kBlobFlag) == 1) a.swap4(kBlobWord);
            break;
        case kResItems:
            a.swap2(kItemsHalf);
            break;
        default:
            break;
    }
}

// Every value of the columns ends inside the row.
bool columns_fit(int32_t count, const ColumnDescriptor* columns, size_t row_length) {
    if (count > 0 && columns == nullptr) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Adding in 64 bits keeps a large offset from wrapping: a 4-byte value at offset 8 needs a
        // row of at least 12 bytes.
        const uint64_t end = uint64_t{columns[i].value_offset} + type_length(columns[i].type);
        if (end > row_length) return false;
    }
    return true;
}

// Makes no checks of its own; columns_fit must have accepted the same columns for this row length.
void convert_row(int32_t count, const ColumnDescriptor* columns, uint8_t* row) {
    for (int32_t i = 0; i < count; ++i)
        SWAP_LITERAL_DATA_TYPE(kReceiving, columns[i].type, row + columns[i].value_offset,
                               type_length(columns[i].type));
}

}  // namespace

ResultCode byte_swap_result(uint8_t* answer, size_t bytes) {
    // Byte 23 may have to supply the type, so at least 24 bytes are needed.
    if (answer == nullptr || bytes <= kTypeAlternate) return kBadServerReply;
    const uint8_t type = answer[kType] != 0 ? answer[kType] : answer[kTypeAlternate];
    // The first pass writes nothing. Once it succeeds the second cannot fail, since it repeats the
    // same checks on the same length and reads each deciding value before changing it. The type is
    // picked once, ahead of both.
    AnswerPass check(answer, bytes, false);
    answer_fields(check, type);
    if (!check.ok()) return kBadServerReply;
    AnswerPass convert(answer, bytes, true);
    answer_fields(convert, type);
    return kOk;
}

ResultCode byte_swap_row(int32_t count, const ColumnDescriptor* columns, uint8_t* row,
                         size_t row_length) {
    // A count of 0 or less passes without looking at the columns or the row, and nothing is
    // converted.
    if (!columns_fit(count, columns, row_length)) return kBadServerReply;
    if (row == nullptr && count > 0) return kBadServerReply;
    convert_row(count, columns, row);
    return kOk;
}

ResultCode byte_swap_page(int32_t count, const ColumnDescriptor* columns, uint8_t* page,
                          size_t page_length) {
    if (page == nullptr || page_length < kPageRows) return kBadServerReply;
    // Unlike the answer fields, the row count and row length are read as little-endian and left as
    // they are; only the column values are converted.
    const uint16_t rows = load_le16(page + kPageRowCount);
    const uint32_t row_length = load_le32(page + kPageRowLength);
    // The product is taken in 64 bits, so it cannot overflow: 3 rows of 100 bytes need a page of
    // at least 316 bytes.
    if (uint64_t{rows} * row_length > page_length - kPageRows) return kBadServerReply;
    // One check serves every row because all have the same length. It comes before the loop so
    // that a refused page has no row converted.
    if (!columns_fit(count, columns, row_length)) return kBadServerReply;
    for (uint16_t r = 0; r < rows; ++r)
        convert_row(count, columns, page + kPageRows + size_t{r} * row_length);
    return kOk;
}

}  // namespace qx
