// Column access by key: the column list is searched from the cursor on, wrapping
// round, so reading or writing a row's columns in list order costs one step each.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"
#include "datadic/access/accessor.h"
#include "datadic/access/table_errors.h"

namespace qx::dd {
namespace {

// With five columns and the cursor at 3 the order is 3, 4, 0, 1, 2; a hit at 4 moves the cursor to
// 0. A miss leaves the cursor where it was. The pointer refers to the accessor's own list and ends
// with exit_table.
const AccessorColumn* find_column(SystemTableAccessor* a, int key) {
    const int16_t n = a->column_count;
    if (a->columns == nullptr || n <= 0) return nullptr;
    for (int16_t step = 0; step < n; ++step) {
        const int16_t i = static_cast<int16_t>((a->column_cursor + step) % n);
        if (a->columns[i].key == key) {
            a->column_cursor = static_cast<int16_t>((i + 1) % n);
            return &a->columns[i];
        }
    }
    return nullptr;
}

Result32 column_error(const SystemTableAccessor* a, ResultCode code) {
    return database_table_error(a->database, a->table_number, code);
}

// Each column has its own mark byte in the row, apart from its data; any value other than 0 means
// NULL.
bool is_null(const SystemTableAccessor* a, const AccessorColumn* c) {
    return a->row[c->null_offset] != 0;
}

// The stored text of a char or varchar column: its bytes and length.
bool stored_text(const SystemTableAccessor* a, const AccessorColumn* c, const uint8_t** bytes, size_t* length) {
    // A char text may fill its whole column without a terminator, so strnlen stops at the
    // capacity. A varchar starts with a two-byte length that counts towards the type length: a
    // type length of 34 holds at most 32 bytes of text. The stored length is cut to that, so a bad
    // one cannot lead past the column.
    const uint8_t* data = a->row + c->data_offset;
    const uint32_t capacity = type_length(c->type);
    if (type_code(c->type) == kTypeChar) {
        *bytes = data;
        *length = strnlen(reinterpret_cast<const char*>(data), capacity);
        return true;
    }
    if (type_code(c->type) == kTypeVarchar) {
        *bytes = data + 2;
        *length = std::min<size_t>(load_le16(data), capacity - 2);
        return true;
    }
    return false;
}

// Year in the low 16 bits, then month, then day: 15 March 2024 gives bytes E8 07 03 0F and the
// word 0x0F0307E8. The day is in the highest byte, so these words do not sort by date.
uint32_t date_word(const Date& d) {
    uint8_t bytes[4];
    store_le16(bytes, d.year);
    bytes[2] = d.month;
    bytes[3] = d.day;
    return load_le32(bytes);
}

// The hour is the lowest byte: 13:45:30.25 gives 0x191E2D0D. As with date words, comparing two of
// them as numbers does not compare the times.
uint32_t time_word(const Time& t) {
    const uint8_t bytes[4] = {t.hour, t.minute, t.second, t.hundredths};
    return load_le32(bytes);
}

}  // namespace

int32_t get_int_col(SystemTableAccessor* a, int key, Result32* error) {
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) {
        *error = column_error(a, kIntegrityColumnNotFound);
        return 0;
    }
    // NULL reads as 0 with no error. *error is written only on failure, so the caller must set it
    // to 0 beforehand.
    if (is_null(a, c)) return 0;
    const uint8_t* data = a->row + c->data_offset;
    // The width alone decides how the bytes are read, and narrow values are sign-extended: a
    // one-byte 0xFF comes back as -1.
    switch (type_length(c->type)) {
    case 1: return static_cast<int8_t>(data[0]);
    case 2: return static_cast<int16_t>(load_le16(data));
    case 4: return static_cast<int32_t>(load_le32(data));
    default: *error = column_error(a, kIllegalTypeInCalculation); return 0;
    }
}

Result32 get_str_col(SystemTableAccessor* a, int key, char* destination, size_t size) {
    // The destination is emptied first, so callers that ignore the result still get a terminated
    // string when the column is missing, NULL or not text.
    if (size > 0) destination[0] = '\0';
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return column_error(a, kIntegrityColumnNotFound);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!stored_text(a, c, &bytes, &length)) return column_error(a, kIllegalTypeInCalculation);
    if (is_null(a, c) || size == 0) return 0;
    // Longer text is cut without an error: with size 5, "Master" becomes "Mast".
    length = std::min(length, size - 1);
    std::memcpy(destination, bytes, length);
    destination[length] = '\0';
    return 0;
}

char* alloc_str_col(SystemTableAccessor* a, int key, Result32* error) {
    const AccessorColumn* c = find_column(a, key);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (c == nullptr) {
        *error = column_error(a, kIntegrityColumnNotFound);
        return nullptr;
    }
    if (!stored_text(a, c, &bytes, &length)) {
        *error = column_error(a, kIllegalTypeInCalculation);
        return nullptr;
    }
    // A NULL column gives an allocated empty string, so a null pointer from this function means an
    // error and nothing else.
    if (is_null(a, c)) length = 0;
    auto* text = static_cast<char*>(sql_malloc(length + 1));
    if (text == nullptr) {
        *error = make_result(kServerNoMemory);
        return nullptr;
    }
    std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

Result32 get_time_col(SystemTableAccessor* a, int key, uint32_t words[2]) {
    // Both words are zeroed before anything can fail, and a time or date column then fills just
    // its own word.
    words[0] = 0;
    words[1] = 0;
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return column_error(a, kIntegrityColumnNotFound);
    if (is_null(a, c)) return 0;
    const uint8_t* data = a->row + c->data_offset;
    switch (type_code(c->type)) {
    case kTypeTime: words[1] = load_le32(data); return 0;
    case kTypeDate: words[0] = load_le32(data); return 0;
    case kTypeDatetime:
        words[0] = load_le32(data);
        words[1] = load_le32(data + 4);
        return 0;
    default: return column_error(a, kIllegalTypeInCalculation);
    }
}

int set_int_col(SystemTableAccessor* a, int key, int32_t value) {
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return 0;
    uint8_t* data = a->row + c->data_offset;
    switch (type_length(c->type)) {
    // The value is cut to the column's width without a check: 300 in a one-byte column is stored
    // as 44.
    case 1: data[0] = static_cast<uint8_t>(value); break;
    case 2: store_le16(data, static_cast<uint16_t>(value)); break;
    case 4: store_le32(data, static_cast<uint32_t>(value)); break;
    default: return 0;
    }
    // The mark is cleared only once the value is written, so an unsupported width leaves the
    // column unchanged.
    a->row[c->null_offset] = 0;
    return 1;
}

int set_null_int_col(SystemTableAccessor* a, int key, int32_t value) {
    // Zero is stored as NULL by setting the mark alone; the old data bytes stay. get_int_col
    // returns 0 for it either way.
    if (value != 0) return set_int_col(a, key, value);
    return set_mark_col(a, key, 1);
}

int set_str_col(SystemTableAccessor* a, int key, const char* text) {
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return 0;
    const uint32_t capacity = type_length(c->type);
    const uint32_t code = type_code(c->type);
    if (code != kTypeChar && code != kTypeVarchar) return 0;
    if (text == nullptr) {
        // Only the mark changes, and the old text stays in the row beneath it.
        a->row[c->null_offset] = 1;
        return 1;
    }
    uint8_t* data = a->row + c->data_offset;
    // The whole column is zeroed first, so no tail of a longer earlier text remains. For char this
    // also provides the padding by which stored_text finds the end.
    std::memset(data, 0, capacity);
    const size_t length = std::strlen(text);
    if (code == kTypeChar) {
        std::memcpy(data, text, std::min<size_t>(length, capacity));
    } else {
        // The length prefix takes two bytes of the capacity, and it records the shortened length
        // when the text does not fit.
        const size_t stored = std::min<size_t>(length, capacity - 2);
        store_le16(data, static_cast<uint16_t>(stored));
        std::memcpy(data + 2, text, stored);
    }
    a->row[c->null_offset] = 0;
    return 1;
}

int set_mark_col(SystemTableAccessor* a, int key, uint8_t null_byte) {
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return 0;
    // The value bytes are not touched, so a mark of 0 brings back whatever value lies there.
    a->row[c->null_offset] = null_byte;
    return 1;
}

int set_time_col(SystemTableAccessor* a, int key, uint32_t date, uint32_t time) {
    const AccessorColumn* c = find_column(a, key);
    if (c == nullptr) return 0;
    uint8_t* data = a->row + c->data_offset;
    // A time column ignores the date word and a date column the time word. For a datetime the date
    // comes first, the order get_time_col reads.
    switch (type_code(c->type)) {
    case kTypeTime: store_le32(data, time); break;
    case kTypeDate: store_le32(data, date); break;
    case kTypeDatetime:
        store_le32(data, date);
        store_le32(data + 4, time);
        break;
    default: return 0;
    }
    a->row[c->null_offset] = 0;
    return 1;
}

int stamp_col(SystemTableAccessor* a, int key) {
    DateTime now;
    timestamp(&now);
    return set_datetime_col(a, key, now);
}

int set_datetime_col(SystemTableAccessor* a, int key, const DateTime& value) {
    return set_time_col(a, key, date_word(value.date), time_word(value.time));
}

}  // namespace qx::dd
