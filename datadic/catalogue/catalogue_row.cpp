/*
 * Reads and writes single columns of a system table's row held in a buffer the caller owns.
 * bind_catalogue_row has to run first, since the other functions find type, value and null byte
 * through the table entry, places and buffer it stores. Writing a value also clears the column's
 * null byte, while the readers consult that byte before they report a value. Column numbers start
 * at 1 and are not range checked.
 */
#include "datadic/catalogue/catalogue_row.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/time/timestamp.h"

namespace qx::dd {
namespace {

uint8_t* data_of(CatalogueRow* row, int column) {
    return row->row + row->places[column - 1].value;
}
TypeWord type_of(const CatalogueRow* row, int column) {
    return row->table->columns[column - 1].type;
}

}  // namespace

void bind_catalogue_row(CatalogueRow* row, int table, uint8_t* buffer) {
    row->table = catalogue_table(table);
    lay_out_table(table, row->places);
    row->row = buffer;
}

// The column's declared length picks the width, and higher bits are dropped: 300 put into a 1-byte
// column is stored as 44.
void put_int(CatalogueRow* row, int column, int32_t value) {
    uint8_t* data = data_of(row, column);
    switch (type_length(type_of(row, column))) {
    case 1: data[0] = static_cast<uint8_t>(value); break;
    case 2: store_le16(data, static_cast<uint16_t>(value)); break;
    default: store_le32(data, static_cast<uint32_t>(value)); break;
    }
    row->row[row->places[column - 1].null] = 0;
}

void put_bytes(CatalogueRow* row, int column, const void* bytes, size_t length) {
    const TypeWord type = type_of(row, column);
    const uint32_t capacity = type_length(type);
    uint8_t* data = data_of(row, column);
    // Clears what an earlier, longer value may have left behind the new one.
    std::memset(data, 0, capacity);
    if (type_code(type) == kTypeChar || type_code(type) == kTypeBin) {
        std::memcpy(data, bytes, std::min<size_t>(length, capacity));
    } else {
        // The declared length of a varying column includes its 2-byte length field, so a type
        // length of 35 holds at most 33 bytes; longer input is cut.
        const size_t stored = std::min<size_t>(length, capacity - 2);
        store_le16(data, static_cast<uint16_t>(stored));
        std::memcpy(data + 2, bytes, stored);
    }
    row->row[row->places[column - 1].null] = 0;
}

void put_text(CatalogueRow* row, int column, const char* text) {
    put_bytes(row, column, text, std::strlen(text));
}

void put_stamp(CatalogueRow* row, int column) {
    DateTime now;
    timestamp(&now);
    uint8_t* data = data_of(row, column);
    store_le16(data, now.date.year);
    data[2] = now.date.month;
    data[3] = now.date.day;
    data[4] = now.time.hour;
    data[5] = now.time.minute;
    data[6] = now.time.second;
    data[7] = now.time.hundredths;
    row->row[row->places[column - 1].null] = 0;
}

// The old value bytes stay in the row; only the null byte changes.
void put_null(CatalogueRow* row, int column) {
    row->row[row->places[column - 1].null] = 1;
}

// Short integers are sign-extended, so 200 put into a 1-byte column comes back as -56. NULL gives
// 0, which only is_null can tell from a stored 0.
int32_t get_int(const CatalogueRow* row, int column) {
    if (is_null(row, column)) return 0;
    const uint8_t* data = row->row + row->places[column - 1].value;
    switch (type_length(type_of(row, column))) {
    case 1: return static_cast<int8_t>(data[0]);
    case 2: return static_cast<int16_t>(load_le16(data));
    default: return static_cast<int32_t>(load_le32(data));
    }
}

bool is_null(const CatalogueRow* row, int column) {
    return row->row[row->places[column - 1].null] != 0;
}

void get_text(const CatalogueRow* row, int column, char* text, size_t size) {
    text[0] = '\0';
    if (is_null(row, column) || size == 0) return;
    const TypeWord type = type_of(row, column);
    const uint8_t* data = row->row + row->places[column - 1].value;
    size_t length = 0;
    if (type_code(type) == kTypeChar) {
        // A char column stores no length: its text ends at the first zero byte or at the full
        // width.
        length = strnlen(reinterpret_cast<const char*>(data), type_length(type));
    } else {
        length = std::min<size_t>(load_le16(data), type_length(type) - 2);
        data += 2;
    }
    length = std::min(length, size - 1);
    std::memcpy(text, data, length);
    text[length] = '\0';
}

// Hands out a pointer into the row buffer, not a copy, so it lasts only as long as that buffer.
void get_bytes(const CatalogueRow* row, int column, const uint8_t** bytes, size_t* length) {
    const uint8_t* data = row->row + row->places[column - 1].value;
    *bytes = data + 2;
    *length = is_null(row, column) ? 0 : std::min<size_t>(load_le16(data), type_length(type_of(row, column)) - 2);
}

}  // namespace qx::dd
