/*
 * Reads the current row of a cursor, turns its columns into literals and edits the rows the cursor
 * holds. The motions choose the row; this code works from the position, current_page, row_index
 * and current_row they leave behind. A compressed row is expanded on first read and kept in
 * decompressed_row, so whatever changes the current row or its page must discard that buffer.
 * Inserting and deleting flatten the page, shift its rows and rewrite its count and length. They
 * also keep row_number, row_index, current_row and rows_received in step, because later motions
 * compute from them.
 */
#include "client/cursors/row_access.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/cursors/row_motions.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/literals/allocation.h"
#include "common/text/object_names.h"
#include "comms/byteorder/byte_swap.h"
#include "dal/errors/runtime_errors.h"
#include "isam/compression/record_compression.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

constexpr uint8_t kServerBlobFlag = 2;  // byte 3 of a blob reference
constexpr uint8_t kAnswerPage = 4;

// Every position other than kBeforeFirstRow gives kFetchPastLast, including kOnRow when the page
// or row pointer is null.
int16_t no_row_code(const CursorRecord* cursor) {
    return cursor->position == kBeforeFirstRow ? kNoFetchYet : kFetchPastLast;
}

// Expands the compressed row (its u16 length first) into `out` of the row length
// (rule 1).
int16_t expand_row(const CursorRecord* cursor, const uint8_t* compressed, uint8_t* out) {
    const uint16_t length = load_le16(compressed);
    const uint8_t* data = compressed + 2;
    // The expanded length is checked before anything is written: `out` may be one slot inside a
    // larger page, and a longer row would run into the next slot.
    if (DSlen(data, length) > cursor->row_length) return kDecompressedRowTooLarge;
    // DSdecomp takes a 16-bit size, so the room offered is capped at 65535. Afterwards size holds
    // the bytes produced, and the fill below starts there.
    uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(cursor->row_length, 0xFFFF));
    if (DSdecomp(data, length, out, &size) != 0) return kDecompressedRowTooLarge;
    if (size < cursor->row_length) std::memset(out + size, 1, cursor->row_length - size);
    // Column offsets describe the flat layout, so the conversion has to wait until the row is
    // expanded.
    if (cursor->byte_swap && cursor->columns != nullptr &&
        byte_swap_row(cursor->column_count, cursor->columns, out, cursor->row_length) != 0)
        return kDecompressedRowTooLarge;
    localize_row(cursor, out);
    return kOk;
}

bool has_row(const CursorRecord* cursor) {
    return cursor->position == kOnRow && cursor->current_page != nullptr && cursor->current_row != nullptr;
}

// Valid for flat pages; page_row also handles compressed ones. cursor_insert_row may pass an index
// equal to the old row count, after it has grown the page by one row.
uint8_t* flat_row(const CursorRecord* cursor, const ResultPage* page, uint32_t index) {
    return page->bytes + sa::kPageRows + static_cast<size_t>(index) * cursor->row_length;
}

// Keeps the three size fields in agreement: the count in the page bytes, the length in the record
// and the length at the start of the bytes. With 3 rows of 20 bytes both lengths become kPageRows
// + 60. The count is stored in 16 bits, so rows must not exceed 65535.
void set_row_count(ResultPage* page, uint32_t rows, uint32_t row_length) {
    store_le16(page->bytes + sa::kPageRowCount, static_cast<uint16_t>(rows));
    page->length = static_cast<uint32_t>(sa::kPageRows + static_cast<size_t>(rows) * row_length);
    store_le32(page->bytes, page->length);
}

// A page built here holding one row.
ResultPage* client_page(uint32_t row_length) {
    auto* page = static_cast<ResultPage*>(calloc_memory(1, sizeof(ResultPage)));
    auto* bytes = page != nullptr ? static_cast<uint8_t*>(calloc_memory(1, sa::kPageRows + row_length)) : nullptr;
    if (bytes == nullptr) {
        free_memory(page);
        return nullptr;
    }
    page->bytes = bytes;
    bytes[sa::kType] = kAnswerPage;
    bytes[sa::kPageLast] = 1;
    store_le32(bytes + sa::kPageRowLength, row_length);
    set_row_count(page, 1, row_length);
    return page;
}

}  // namespace

// The pointer refers either to the page itself or to the cursor's expansion buffer, so it must not
// be kept across a motion, an insert or a delete.
int16_t cursor_row_data(CursorRecord* cursor, uint8_t** row) {
    *row = nullptr;
    if (!has_row(cursor)) return no_row_code(cursor);
    if (!page_compressed(cursor->current_page)) {
        *row = cursor->current_row;
        return kOk;
    }
    if (cursor->decompressed_row == nullptr) {
        auto* buffer = static_cast<uint8_t*>(allocate(std::max<uint32_t>(cursor->row_length, 1)));
        if (buffer == nullptr) return kOutOfMemory;
        // The buffer is attached to the cursor only after a successful expansion; a failed row is
        // not cached, and the next call tries again.
        if (const int16_t code = expand_row(cursor, cursor->current_row, buffer); code != kOk) {
            free_memory(buffer);
            return code;
        }
        cursor->decompressed_row = buffer;
    }
    *row = cursor->decompressed_row;
    return kOk;
}

Literal* column_literal(CursorRecord* cursor, int32_t index) {
    uint8_t* row = nullptr;
    int16_t code = cursor_row_data(cursor, &row);
    if (code == kOk && (index < 0 || index >= cursor->column_count)) code = kCursorColumnOutOfRange;
    const ColumnDescriptor* column = code == kOk ? &cursor->columns[index] : nullptr;
    // The offsets are checked against the row length before the row is read. With a row of 20
    // bytes, a 4-byte value at offset 16 ends at 20 and is accepted; at offset 17 it would end at
    // 21 and gives kBadServerReply.
    if (column != nullptr && (column->null_offset >= cursor->row_length ||
                              column->value_offset + type_length(column->type) > cursor->row_length))
        code = kBadServerReply;
    if (code != kOk) {
        vm::i_error(code);
        return nullptr;
    }
    const uint8_t* value = row + column->value_offset;
    Literal* literal = new_basic_literal(column->type, row[column->null_offset] != 0 ? nullptr : value);
    if (literal == nullptr || literal_is_null(literal)) return literal;
    const uint32_t type = type_code(column->type);
    if (type == kTypeLongbin || type == kTypeLongchar) {
        uint8_t* reference = literal_value(literal);
        // A server blob reference gets the cursor's client id here as well, since pages built here
        // do not pass through localize_row. A reference without the flag goes to
        // reference_client_blob instead.
        if (reference[3] & kServerBlobFlag) store_be32(reference + 8, cursor->client_id);
        else reference_client_blob(reference);
    }
    return literal;
}

int32_t column_number(const CursorRecord* cursor, const char* name) {
    if (cursor == nullptr || cursor->columns == nullptr || name == nullptr) return 0;
    // Hidden columns come last in the descriptor array. With 5 columns of which 2 are hidden, the
    // first 3 are searched. If names repeat, the first match wins; subtract 1 from the result to
    // get the index column_literal expects.
    const int32_t visible = cursor->column_count - cursor->hidden_count;
    for (int32_t i = 0; i < visible; ++i)
        if (strncasecmp(cursor->columns[i].name, name, kObjectNameSize) == 0) return i + 1;
    return 0;
}

int32_t cursor_find_alias(Symbol* symbol, const char* name) {
    const CursorRecord* cursor = cursor_of(cursor_object_of(symbol));
    if (cursor == nullptr || cursor->columns == nullptr || name == nullptr) return 0;
    const int32_t visible = cursor->column_count - cursor->hidden_count;
    for (int32_t i = 0; i < visible; ++i)
        if (objname_cmp(cursor->columns[i].name, name) == 0) return i + 1;
    return 0;
}

// Builds the flat copy completely before touching the page, so an allocation or expansion failure
// leaves the page and cursor as they were. The expanded rows are already converted and localised,
// and clearing the compressed flag keeps them from being expanded again.
int16_t rp_uncompress_page(CursorRecord* cursor) {
    ResultPage* page = cursor->current_page;
    if (page == nullptr || !page_compressed(page)) return kOk;
    const uint32_t rows = page_row_count(page);
    const size_t length = sa::kPageRows + static_cast<size_t>(rows) * cursor->row_length;
    auto* bytes = static_cast<uint8_t*>(allocate(length));
    if (bytes == nullptr) return kOutOfMemory;
    std::memcpy(bytes, page->bytes, sa::kPageRows);
    bytes[sa::kPageCompressed] = 0;
    const uint8_t* from = page->bytes + sa::kPageRows;
    for (uint32_t i = 0; i < rows; ++i) {
        if (const int16_t code = expand_row(cursor, from, bytes + sa::kPageRows + static_cast<size_t>(i) * cursor->row_length);
            code != kOk) {
            free_memory(bytes);
            return code;
        }
        // Compressed rows are padded to an even length after their 2-byte size: a stored length of
        // 5 advances 8 bytes, and so does 6.
        from += 2 + ((static_cast<size_t>(load_le16(from)) + 1) & ~size_t{1});
    }
    free_memory(page->bytes);
    page->bytes = bytes;
    set_row_count(page, rows, cursor->row_length);
    discard_decompressed_row(cursor);
    // current_row pointed into the freed bytes and is recomputed from row_index. A null
    // current_row stays null, as when cursor_insert_row is about to append.
    if (cursor->current_row != nullptr) cursor->current_row = flat_row(cursor, page, cursor->row_index);
    return kOk;
}

// Removes the current row and leaves the cursor on the one that followed it, with row_number
// unchanged. Deleting row 3 of 5 makes the old row 4 the new row 3 and rows_received 4.
int16_t rp_delete_row(CursorRecord* cursor) {
    if (!has_row(cursor)) return no_row_code(cursor);
    ResultPage* page = cursor->current_page;
    const uint32_t rows = page_row_count(page);
    // Both this test and the next pointer are taken before the edit: rows_received is reduced at
    // the end, and drop_page frees the page record.
    const bool last_row = cursor->rows_received > 0 && cursor->row_number == cursor->rows_received;
    ResultPage* next = page->next;
    const bool moves_on = rows <= 1 || cursor->row_index + 1u >= rows;
    // The only row of a page takes the whole page with it, so no empty page stays in the list; the
    // motions rely on this when they go to a page's last row.
    if (rows <= 1) {
        drop_page(cursor, page);
    } else {
        if (const int16_t code = rp_uncompress_page(cursor); code != kOk) return code;
        uint8_t* row = cursor->current_row;
        release_row_blobs(cursor, row);
        const size_t after = static_cast<size_t>(rows - cursor->row_index - 1u) * cursor->row_length;
        // The following rows slide into the gap, so current_row already addresses the next row.
        // With 4 rows and row_index 1, two rows move.
        std::memmove(row, row + cursor->row_length, after);
        set_row_count(page, rows - 1, cursor->row_length);
    }
    discard_decompressed_row(cursor);
    if (moves_on && next != nullptr && !last_row) {
        cursor->current_page = next;
        cursor->row_index = 0;
        cursor->current_row = page_row(cursor, next, 0);
    } else if (moves_on || last_row) {
        // After the last row, current_page is still set to the last page, but the null current_row
        // and the position keep has_row from accepting it.
        cursor->position = kAfterLastRow;
        cursor->current_page = cursor->last_page;
        cursor->current_row = nullptr;
    }
    if (cursor->rows_received > 0) --cursor->rows_received;
    return kOk;
}

// The new row takes the place of the current one, which moves down by one. Inserting at row 2 of 3
// makes the new row number 2 and the old row 2 number 3.
uint8_t* cursor_insert_row(CursorRecord* cursor) {
    discard_decompressed_row(cursor);
    if (cursor->first_page == nullptr) {
        ResultPage* page = client_page(cursor->row_length);
        if (page == nullptr) {
            vm::i_error(kOutOfMemory);
            return nullptr;
        }
        cursor->first_page = cursor->last_page = cursor->current_page = page;
        cursor->position = kOnRow;
        cursor->row_number = 1;
        cursor->row_index = 0;
        cursor->current_row = flat_row(cursor, page, 0);
    } else {
        // Before the first row, the cursor first moves to row 1, so the new row goes in front of
        // it.
        if (cursor->position == kBeforeFirstRow) rp_first_row(cursor);
        if (cursor->position != kOnRow || cursor->current_page == nullptr) {
            ResultPage* last = cursor->last_page;
            cursor->current_page = last;
            // One past the last row of the last page: nothing has to move below, and the row is
            // appended.
            cursor->row_index = page_row_count(last);
            cursor->row_number = std::max(cursor->rows_received, 0) + 1;
            cursor->current_row = nullptr;
        }
        const uint16_t index = cursor->row_index;
        if (const int16_t code = rp_uncompress_page(cursor); code != kOk) {
            vm::i_error(code);
            return nullptr;
        }
        ResultPage* page = cursor->current_page;
        const uint32_t rows = page_row_count(page);
        auto* grown = static_cast<uint8_t*>(realloc_memory(page->bytes, page->length + cursor->row_length));
        // The page's row count has 16 bits, so a page with 65535 rows takes no more.
        if (grown == nullptr || rows >= 0xFFFF) {
            if (grown != nullptr) page->bytes = grown;
            vm::i_error(kOutOfMemory);
            return nullptr;
        }
        page->bytes = grown;
        uint8_t* at = flat_row(cursor, page, index);
        std::memmove(at + cursor->row_length, at, static_cast<size_t>(rows - index) * cursor->row_length);
        set_row_count(page, rows + 1, cursor->row_length);
        cursor->position = kOnRow;
        cursor->row_index = index;
        cursor->current_row = at;
    }
    // An unknown count of -1 is treated as 0 and becomes 1.
    cursor->rows_received = std::max(cursor->rows_received, 0) + 1;
    // A nonzero byte at a column's null offset means NULL, so filling with 1 makes every column
    // NULL.
    std::memset(cursor->current_row, 1, cursor->row_length);
    return cursor->current_row;
}

}  // namespace qx::client
