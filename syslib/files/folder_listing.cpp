// $listdir: a folder's entries as a complete scrollable Cursor, in pages of at most
// 65535 rows (the page's row count is 16 bits).
#include <cstring>

#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "common/base/byte_order.h"
#include "common/files/file_switch.h"
#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/system_classes.h"
#include "dal/process/session_result.h"
#include "dal/services/result_page_layout.h"
#include "syslib/files/file_functions.h"
#include "syslib/files/file_support.h"
#include "syslib/natives/argument_helpers.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"
#include "values/row_layout.h"

namespace qx::syslib {

namespace {

constexpr int32_t kColumns = 5;
constexpr uint32_t kMaxPageRows = 0xFFFF;
constexpr int kScanDates = 7;  // creation, modification, permission
// The most bytes of text put_text stores in a row. The name buffer in fill_listing is one byte
// longer for the terminator.
constexpr size_t kNameRoom = 64;
constexpr TypeWord kTimestamp = 0x800A;
// Types, names and the Column enum below are parallel: entry i of each describes the same column,
// so a new column must be added at the same place in all three and counted in kColumns.
constexpr TypeWord kColumnTypes[kColumns] = {0x42007, 0x100B, kTimestamp, kTimestamp, 0x42007};
constexpr const char* kColumnNames[kColumns] = {"name", "isfile", "created", "modified", "permission"};
enum Column { kName, kIsFile, kCreated, kModified, kPermission };

// Sets names and types only; the value and null offsets that the row writers use are filled in
// later by calc_offsets.
ColumnDescriptor* make_columns() {
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(kColumns, sizeof(ColumnDescriptor)));
    if (columns == nullptr) return nullptr;
    for (int32_t i = 0; i < kColumns; ++i) {
        objname_cpy(columns[i].name, kColumnNames[i]);
        columns[i].type = kColumnTypes[i];
    }
    return columns;
}

// Stores a text as a two-byte little-endian length followed by the bytes without a terminator:
// "readme" becomes 6, 0 and six letters. Anything beyond kNameRoom is cut.
void put_text(uint8_t* row, const ColumnDescriptor& column, const char* text) {
    const size_t n = strnlen(text, kNameRoom);
    store_le16(row + column.value_offset, static_cast<uint16_t>(n));
    std::memcpy(row + column.value_offset + 2, text, n);
}

// Seconds as TIMESTAMP; NULL when the scan gave none.
bool put_time(uint8_t* row, const ColumnDescriptor& column, bool given, uint32_t seconds) {
    if (!given) {
        // Only the null flag is set; the value bytes keep the zeros of the fresh page.
        row[column.null_offset] = 1;
        return true;
    }
    Literal* value = convert_literal(kTimestamp, new_int4_literal(static_cast<int32_t>(seconds)));
    if (value == nullptr) return false;
    std::memcpy(row + column.value_offset, literal_value(value), type_length(kTimestamp));
    // The conversion itself may also yield NULL, which has to reach the row's flag because the
    // copied bytes do not show it.
    if (literal_is_null(value)) row[column.null_offset] = 1;
    free_literal(value);
    return true;
}

uint8_t* new_page(uint32_t rows, uint32_t row_length) {
    const size_t size = kPageHeader + size_t{rows} * row_length;
    // Zeroed memory matters: the row writers set a null flag only for NULL, so every other flag
    // must already be 0.
    auto* page = static_cast<uint8_t*>(calloc_memory(1, size));
    if (page == nullptr) return nullptr;
    store_le32(page + kPageLengthAt, static_cast<uint32_t>(size));
    page[kPageAnswerTypeAt] = kAnswerResultPage;
    store_le32(page + kPageRowLengthAt, row_length);
    return page;
}

// Hands a filled page of `rows` rows to the cursor. False without memory.
bool add_page(CursorRecord* cursor, uint8_t* bytes, uint32_t rows, bool last) {
    // The count is written now rather than in new_page, since the scan may have ended before
    // filling the page. The length field still covers all the rows allocated.
    store_le16(bytes + kPageRowCountAt, static_cast<uint16_t>(rows));
    bytes[kPageLastPageAt] = last ? 1 : 0;
    auto* page = static_cast<ResultPage*>(calloc_memory(1, sizeof(ResultPage)));
    if (page == nullptr) {
        // The bytes belong to this function from the call on: they pass to the cursor's page or
        // are freed here, so the caller must not touch them after either result.
        free_memory(bytes);
        return false;
    }
    page->bytes = bytes;
    page->length = load_le32(bytes + kPageLengthAt);
    client::rp_add_page(cursor, page);
    return true;
}

// Fills the cursor from the scan. 0, or the code that stopped it.
int32_t fill_listing(CursorRecord* cursor, DirectoryScan* scan, const ColumnDescriptor* columns,
                     uint32_t row_length) {
    // A count of zero or less skips the loop, leaving a cursor without pages.
    uint32_t remaining = scan->count > 0 ? static_cast<uint32_t>(scan->count) : 0;
    while (remaining > 0) {
        // With 70000 entries the first page takes 65535 rows and the second the remaining 4465.
        const uint32_t wanted = remaining < kMaxPageRows ? remaining : kMaxPageRows;
        uint8_t* page = new_page(wanted, row_length);
        if (page == nullptr) return make_result(kOutOfMemory);
        uint32_t rows = 0;
        int code = 0;
        while (rows < wanted) {
            uint8_t* row = page + kPageHeader + size_t{rows} * row_length;
            char name[kNameRoom + 1] = {};
            int is_file = 0;
            // Any answer but 1 ends the page; code then tells an error (not 0) from a plain end of
            // the scan.
            if (quib_scan_next(scan, &is_file, name, sizeof name, &code) != 1) break;
            put_text(row, columns[kName], name);
            row[columns[kIsFile].value_offset] = is_file ? 1 : 0;
            // Bits 1, 2 and 4 of stamp_flags say which of creation time, modification time and
            // permission this entry has; one that is missing becomes NULL instead of failing the
            // listing.
            if (!put_time(row, columns[kCreated], (scan->stamp_flags & 1) != 0, scan->created) ||
                !put_time(row, columns[kModified], (scan->stamp_flags & 2) != 0, scan->modified)) {
                // The page has not been handed to the cursor yet, so it must be freed here.
                free_memory(page);
                return make_result(kOutOfMemory);
            }
            if ((scan->stamp_flags & 4) != 0 && scan->permission[0] != '\0')
                put_text(row, columns[kPermission], scan->permission);
            else
                row[columns[kPermission].null_offset] = 1;
            ++rows;
        }
        // A short page means the scan ended early, and rows == remaining means the announced count
        // is used up; either makes this the final page.
        const bool last = rows < wanted || rows == remaining;
        // An empty page is dropped rather than added. This can happen on the first page or on a
        // later one, when fewer entries turn up than were counted.
        if (rows == 0) {
            free_memory(page);
        } else if (!add_page(cursor, page, rows, last)) {
            return make_result(kOutOfMemory);
        }
        // Checked after the page was settled, so the bytes are already owned by the cursor or
        // freed when the function leaves.
        if (code != 0) return cl_io_error(code);
        if (last) break;
        remaining -= rows;
    }
    return 0;
}

}  // namespace

Literal* dal_listdir(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    uint32_t length = 0;
    const char* text = check_string(arguments, &length, 0);
    // The folder is a copy, which lets the list go before the scan starts.
    char* folder = text != nullptr ? make_c_string(text, length, 1) : nullptr;
    free_literal_list(arguments);
    if (folder == nullptr) return nullptr;
    size_t n = std::strlen(folder);
    while (n > 0 && folder[n - 1] == ' ') folder[--n] = '\0';
    char cwd[kMaxPath] = {};
    // Points into folder or into cwd and is later the item of error messages, so folder must not
    // be freed before the last raise.
    const char* scanned = folder;
    // An empty or all-blank argument lists the current folder.
    if (n == 0) {
        const int code = quib_cwd(cwd, sizeof cwd);
        if (code != 0) {
            vm::i_sql_error(cl_io_error(code), kErrorClassClient);
            free_memory(folder);
            return nullptr;
        }
        scanned = cwd;
    }
    DirectoryScan scan;
    const int code = quib_scan_dir(scanned, &scan, kScanDates);
    // A scan that failed to start is not closed; from here on every path runs down to
    // quib_scan_close.
    if (code != 0) {
        vm::i_sql_error_with_item(make_result(kSystemIoError, static_cast<ResultCode>(code)), kErrorClassClient,
                                  scanned);
        free_memory(folder);
        return nullptr;
    }
    ColumnDescriptor* columns = make_columns();
    // Row length 0 stands for both failures, no descriptors and no layout, so one test covers
    // them.
    const uint32_t row_length = columns != nullptr ? calc_offsets(kColumns, columns) : 0;
    DalObject* object = nullptr;
    if (row_length != 0) {
        object = client::new_cursor_object(0, row_length, kColumns, 0, kCursorScrollable, 0, columns,
                                           nullptr);
        columns = nullptr;  // the cursor's now, or freed
    }
    // Still holds the array only when no cursor was attempted, because the pointer is cleared once
    // it has been passed on.
    free_memory(columns);
    Literal* result = nullptr;
    if (object == nullptr) {
        // Raised only when the layout step failed; a failed new_cursor_object gets no further
        // error here.
        if (row_length == 0) vm::i_error(kOutOfMemory);
    } else {
        CursorRecord* cursor = client::cursor_of(object);
        // Reads the descriptors through the cursor, as the local pointer was given up above.
        const int32_t failed = fill_listing(cursor, &scan, cursor->columns, row_length);
        client::set_eod_cursor(cursor);
        if (failed != 0) {
            vm::i_sql_error_with_item(failed, kErrorClassClient, scanned);
        } else {
            result = vm::new_object_literal(vm::system_cursor_class(), object);
        }
        // Gives up this function's own reference, after the literal was made on success. After a
        // failure there is no literal, so the partly filled cursor is not returned.
        dereference_object(object);
    }
    quib_scan_close(&scan);
    free_memory(folder);
    return result;
}

}  // namespace qx::syslib
