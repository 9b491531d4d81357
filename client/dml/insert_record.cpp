/*
 * Builds the record of a single-row INSERT and brings its row into the form that is sent. A new
 * record starts with each column marked as having no value, the values are then written one column
 * at a time with the database's character conversion and byte order, and the finishing step zeroes
 * or compresses. That order is binding: finishing reads the markers left by the earlier steps, and
 * a compressed row can no longer be addressed by the descriptors' offsets.
 */
#include "client/dml/insert_record.h"

#include <algorithm>
#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/blobs/blob_transfer.h"
#include "client/connections/dbms_connection.h"
#include "client/dictionary/dictionary_accessors.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "isam/compression/record_compression.h"
#include "query/dml/dml_layout.h"
#include "values/literal_algebra.h"
#include "values/unicode/conversion_table.h"

namespace qx {

namespace df = dml_fields;

namespace {

// A Unicode value whose first word, read little-endian, is this mark is left unswapped by
// swap_value.
constexpr uint16_t kByteOrderMark = 0xFEFF;
// Bit 0 of the compatibility setting: columns without value and default get zero.
constexpr uint8_t kZeroUndefaulted = 0x01;

// The value bytes into the data server's byte order.
void swap_value(uint8_t* v, TypeWord type) {
    const uint32_t length = type_length(type);
    switch (type_code(type)) {
        case kTypeUnicode:
            if (length >= 2 && load_le16(v) == kByteOrderMark) return;
            // Whole 2-byte units only; a last odd byte stays where it is.
            for (uint32_t i = 0; i + 1 < length; i += 2) store_be16(v + i, load_le16(v + i));
            return;
        case kTypeWord:
        case kTypeInt:
            // The width decides: a 4-byte 1 goes from 01 00 00 00 to 00 00 00 01, and a length not
            // tested here is left as it is.
            if (length == 2) store_be16(v, load_le16(v));
            if (length == 4) store_be32(v, load_le32(v));
            return;
        case kTypeReal:
            if (length == 4) store_be32(v, load_le32(v));
            if (length == 8) store_be64(v, load_le64(v));
            return;
        case kTypeVarchar:
        case kTypeVarbin:
        case kTypeDate:
        case kTypeDatetime:
            // Only the first two bytes are turned. For Varchar and Varbin they are the count, so 5
            // goes from 05 00 to 00 05 and the data after it keeps its order.
            store_be16(v, load_le16(v));
            return;
        default: return;
    }
}

bool is_blob_type(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

}  // namespace

TreeStatement* make_insert_stat(uint32_t row_length, uint32_t database, uint32_t table) {
    // Rounding down still leaves room for the row, which starts at +76: the size is at least
    // row_length + 77. A row of 100 bytes gives 68 + 128 = 196, and the row ends at 176.
    const uint32_t size = insert_record_size(row_length);
    TreeStatement* s = new_tree_statement(kStmtInsert, size);
    if (s == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    uint8_t* r = s->record;
    store_le32(r + statement_header::kLength, size);
    store_le32(r + df::kTarget, database);
    store_le32(r + df::kTargetObjectWord, table);
    store_le16(r + df::kInsertItemLength, static_cast<uint16_t>(row_length + df::kItemOverhead));
    // Indicators and value bytes alike get the marker, so a column that is never set can still be
    // told apart when the record is finished.
    std::memset(r + df::kInsertRow, kNoValueMarker, row_length);
    return s;
}

int set_insert_value(TreeStatement* record, DatabaseAlias* alias, int32_t position,
                     const ColumnDescriptor* descriptors, Literal* value, uint8_t indicator) {
    ConversionTable* conversion = nullptr;
    // Success may still leave conversion null; character values are then copied unconverted.
    if (!client::use_database_conv_table(alias, &conversion)) {
        free_literal(value);
        return 0;
    }
    const ColumnDescriptor& c = descriptors[position];
    uint8_t* row = record->record + df::kInsertRow;
    uint8_t* v = row + c.value_offset;
    const uint32_t length = type_length(c.type);
    if (value == nullptr) {
        row[c.null_offset] = indicator;
        std::memset(v, indicator, length);
        return 1;
    }
    // The old literal is consumed even when the conversion fails, so only the converted one may be
    // freed from here on.
    value = convert_literal(c.type, value);
    if (value == nullptr) return 0;  // the conversion raised its error
    // A value that is NULL after conversion leaves the same bytes as the keyword NULL does: 1 in
    // the indicator and in each value byte.
    if (literal_is_null(value)) {
        free_literal(value);
        row[c.null_offset] = kNullMarker;
        std::memset(v, kNullMarker, length);
        return 1;
    }
    const uint32_t code = type_code(c.type);
    if (is_blob_type(code)) {
        // The blob call works on the literal's own bytes, and the row is filled from them
        // afterwards. A literal with other holders is therefore copied first, and the copy is made
        // before this hold on it is given up.
        if (literal_count(value) > 1) {
            Literal* own = copy_literal(value);
            free_literal(value);
            if (own == nullptr) {
                vm::i_error(kOutOfMemory);
                return 0;
            }
            value = own;
        }
        int16_t error_class = kErrorClassClient;
        const Result32 rc = client::sync_make_server_blob(alias, literal_value(value), &error_class);
        if (rc != 0) {
            free_literal(value);
            vm::i_sql_error(rc, error_class);
            return 0;
        }
    }
    const uint8_t* source = literal_value(value);
    if (code == kTypeVarchar || code == kTypeVarbin) {
        // The first 2 bytes of the column hold the count, so the text is cut to length - 2: a
        // count of 12 in a column of length 10 becomes 8. Clearing the area first gives the bytes
        // behind the text a fixed value instead of the marker.
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(load_le16(source), length - 2));
        std::memset(v, 0, length);
        store_le16(v, n);
        std::memcpy(v + 2, source + 2, n);
        if (conversion != nullptr && code == kTypeVarchar) ConvertFrom(conversion, v + 2, n);
    } else {
        std::memcpy(v, source, length);
        if (conversion != nullptr && code == kTypeChar) ConvertFrom(conversion, v, length);
    }
    free_literal(value);
    const DbmsConnection* connection = alias != nullptr ? alias->connection : nullptr;
    // Done last, because the count is handled little-endian above and the character conversion
    // needs the bytes in their original order.
    if (connection != nullptr && connection->byte_swap) swap_value(v, c.type);
    row[c.null_offset] = 0;
    return 1;
}

TreeStatement* post_manipulate_insert(TreeStatement* record, uint32_t row_length,
                                      const dd::OpenDatabaseEntry* dictionary, uint32_t table,
                                      int32_t column_count, const ColumnDescriptor* descriptors) {
    const DalProcess* p = current.process;
    uint8_t* row = record->record + df::kInsertRow;
    if (p != nullptr && (p->settings.setting1 & kZeroUndefaulted) != 0) {
        for (int32_t i = 0; i < column_count; ++i) {
            const ColumnDescriptor& c = descriptors[i];
            if (row[c.null_offset] != kNoValueMarker) continue;
            // The dictionary counts columns from 1, hence i + 1. A column with a default keeps its
            // marker 3; the others get zeros, which need no byte swap.
            const uint8_t* column = client::get_column_description(dictionary, table, i + 1);
            if (column != nullptr && client::ret_simple_column_default(column) != nullptr) continue;
            row[c.null_offset] = 0;
            std::memset(row + c.value_offset, 0, type_length(c.type));
        }
    }
    // The limit applies to the whole record, not to the row: a row of 471 bytes makes 548 and
    // stays flat, one of 472 makes 580 and is compressed.
    if (record->record_size <= kLargestFlatInsert) return record;
    // Allows for a row that grows by a sixteenth, since the lengths are stored in 16 bits. A row
    // of 61000 gives 64812 + 40 and passes; one of 62000 gives 65875 and is refused.
    const uint32_t estimate = row_length + row_length / 16;
    if (estimate + 40 > 65535) {
        free_statement(record);
        vm::i_error(kInsertedRowTooLarge);
        return nullptr;
    }
    // Room for the estimate plus a margin: a row of 1000 bytes has the estimate 1062 and gets 1120
    // + 68 = 1188 bytes.
    const uint32_t capacity = ((estimate + 80) & ~uint32_t{31}) + 68;
    TreeStatement* packed = new_tree_statement(kStmtInsert, capacity);
    if (packed == nullptr) {
        free_statement(record);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    std::memcpy(packed->record, record->record, df::kInsertRow);
    uint16_t length = DSmaxlen(row_length);
    // Reads from the old record, which can be freed only afterwards; length then holds the packed
    // length.
    const ResultCode rc = DScomp(row, static_cast<uint16_t>(row_length), packed->record + df::kInsertRow, &length);
    free_statement(record);
    if (rc != 0) {
        free_statement(packed);
        vm::i_error(rc);
        return nullptr;
    }
    // The copied header still describes the flat row, so both lengths and the compression flag are
    // written again from the packed length.
    packed->record_size = insert_record_size(length);
    store_le32(packed->record + statement_header::kLength, packed->record_size);
    store_le16(packed->record + df::kInsertCompressed, 1);
    store_le16(packed->record + df::kInsertItemLength, static_cast<uint16_t>(length + df::kItemOverhead));
    return packed;
}

}  // namespace qx
