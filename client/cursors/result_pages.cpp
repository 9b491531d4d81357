/*
 * Takes result pages into a cursor's page list and keeps the tie between a cursor and the
 * connection that feeds it. Received bytes enter through rp_add_result, which checks them, brings
 * flat rows into the client's form, updates the server id and passes the page to rp_add_page for
 * the row limit and the linking. The tie is the ring of cursors on the connection, changed only
 * through set_cursor_server. Ending a cursor runs the other way: the server cursor is released
 * first, then the cursor is detached, then pages and descriptors are freed. The later steps clear
 * what the earlier ones need, so this order must stay.
 */
#include "client/cursors/result_pages.h"

#include <algorithm>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_lookup.h"
#include "client/connections/session_values.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/row_motions.h"
#include "client/requests/client_session.h"
#include "client/select/select_statement.h"
#include "client/requests/next_page.h"
#include "client/requests/sync_exchanges.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "comms/byteorder/byte_swap.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/system_classes.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "isam/compression/record_compression.h"
#include "values/literal.h"
#include "values/type_word.h"
#include "values/unicode/conversion_table.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

constexpr uint8_t kServerBlobFlag = 2;  // byte 3 of a blob reference

uint16_t swapped16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// The bytes a compressed row takes: its u16 length and the data, padded to even.
size_t compressed_step(uint16_t length) {
    // Length 5 takes 2 + 6 = 8 bytes, and so does length 6. Without the padding the walk would
    // reach the next length one byte early after an odd row.
    return 2 + ((static_cast<size_t>(length) + 1) & ~size_t{1});
}

// Whether the rows lie inside the page's bytes; a swapped page's compressed lengths
// are converted on the way.
bool rows_inside(uint8_t* page, uint32_t length, bool swap) {
    // Header fields are read at once, so the caller must have checked that the page holds
    // kPageRows bytes. Compressed lengths are swapped in place: a page may pass here only once,
    // and after a false result some lengths are already converted.
    const uint32_t rows = load_le16(page + sa::kPageRowCount);
    const uint32_t row_length = load_le32(page + sa::kPageRowLength);
    // The product is taken in 64 bits: 65535 rows of 100000 bytes make 6553500000, which would
    // wrap to a smaller number in 32 bits.
    if (!page[sa::kPageCompressed])
        return static_cast<uint64_t>(rows) * row_length + sa::kPageRows <= length;
    size_t at = sa::kPageRows;
    for (uint32_t i = 0; i < rows; ++i) {
        // The length word itself must lie inside the page before it is read; the check after the
        // step covers the row's data.
        if (at + 2 > length) return false;
        uint16_t n = load_le16(page + at);
        if (swap) {
            n = swapped16(n);
            store_le16(page + at, n);
        }
        // Text that does not compress takes more than the row: at most what the
        // compression may need for the row length.
        if (n > DSmaxlen(row_length)) return false;
        at += compressed_step(n);
        if (at > length) return false;
    }
    return true;
}

void ring_unlink(CursorRecord* cursor);
void free_pages(CursorRecord* cursor);

}  // namespace

// Works in place on a flat row, so it must run once per row: a second pass would convert the text
// again.
void localize_row(const CursorRecord* cursor, uint8_t* row) {
    for (int16_t i = 0; i < cursor->column_count; ++i) {
        const ColumnDescriptor& column = cursor->columns[i];
        // The bytes of a null column are left alone, and so is a column whose null byte would lie
        // outside the row.
        if (column.null_offset >= cursor->row_length || row[column.null_offset] != 0) continue;
        const uint32_t code = type_code(column.type);
        // Bytes left from the value to the row's end, 0 for an offset past it. With row length 20
        // and offset 12 the room is 8, so a varchar with a stored count of 10 has min(10, 8 - 2) =
        // 6 bytes converted, behind its count.
        const uint32_t room = cursor->row_length - std::min(column.value_offset, cursor->row_length);
        uint8_t* value = row + column.value_offset;
        if (code == kTypeChar && cursor->conversion_table != nullptr) {
            ConvertTo(cursor->conversion_table, value, std::min(type_length(column.type), room));
        } else if (code == kTypeVarchar && cursor->conversion_table != nullptr && room >= 2) {
            ConvertTo(cursor->conversion_table, value + 2, std::min<uint32_t>(load_le16(value), room - 2));
        } else if ((code == kTypeLongbin || code == kTypeLongchar) && room >= 12 &&
                   (value[3] & kServerBlobFlag)) {
            // The id fills bytes 8 to 11 of the reference, which is why 12 bytes of room are
            // required.
            store_be32(value + 8, cursor->client_id);
        }
    }
}

namespace {

// A cursor alone on the ring points to itself, so the connection's list becomes empty. Otherwise
// the neighbours are joined, and the head moves on if it was this cursor. A detached cursor is
// left as it is, so calling twice does no harm.
void ring_unlink(CursorRecord* cursor) {
    DbmsConnection* c = cursor->connection;
    if (c == nullptr) return;
    if (cursor->ring_next == cursor) {
        c->cursors = nullptr;
    } else {
        cursor->ring_previous->ring_next = cursor->ring_next;
        cursor->ring_next->ring_previous = cursor->ring_previous;
        if (c->cursors == cursor) c->cursors = cursor->ring_next;
    }
    cursor->ring_next = cursor->ring_previous = nullptr;
    cursor->connection = nullptr;
}

void free_pages(CursorRecord* cursor) {
    ResultPage* page = cursor->first_page;
    while (page != nullptr) {
        ResultPage* next = page->next;
        // Blobs are released while the page bytes still exist; the link to the next page was read
        // before because the page record goes too.
        release_page_blobs(cursor, page);
        free_result_page(page);
        page = next;
    }
    cursor->first_page = cursor->last_page = cursor->current_page = nullptr;
    cursor->current_row = nullptr;
    free_memory(cursor->decompressed_row);
    cursor->decompressed_row = nullptr;
}

// Takes the connections' cursors one by one (the ring changes under the walk).
template <class F>
void for_each_attached(DbmsConnection* connection, F f) {
    while (connection->cursors != nullptr) f(connection->cursors);
}

}  // namespace

void free_result_page(ResultPage* page) {
    if (page == nullptr) return;
    free_memory(page->bytes);
    free_memory(page);
}

// Forgets the pages without freeing them, so cursors that hold some must go through free_pages
// first, as deactivate_cursor and set_empty_cursor do. The kind falls back to 0, so a scrollable
// cursor must be marked again afterwards.
void rp_init(CursorRecord* cursor) {
    cursor->kind = 0;
    cursor->position = kBeforeFirstRow;
    cursor->end_of_data = 0;
    cursor->row_number = 0;
    cursor->rows_received = -1;
    cursor->row_index = 0;
    cursor->output_next = 0;
    int32_t limit = 0;
    const DalProcess* p = current.process;
    // A maxrows value that is not readable as an integer, or is below 1, means no limit, kept as
    // -1.
    cursor->row_limit = p != nullptr && system_integer(p->system.maxrows, &limit) && limit > 0 ? limit : -1;
    cursor->first_page = cursor->last_page = cursor->current_page = nullptr;
    cursor->current_row = nullptr;
}

// Takes the page: it is linked at the end of the list, or freed when no row of it counts, so the
// caller must not use it afterwards.
void rp_add_page(CursorRecord* cursor, ResultPage* page) {
    uint8_t* bytes = page->bytes;
    if (bytes[sa::kPageLast]) cursor->end_of_data = 1;
    // Unknown is -1 and would make the sum one too small.
    if (cursor->rows_received < 0) cursor->rows_received = 0;
    const int32_t rows = load_le16(bytes + sa::kPageRowCount);
    if (cursor->row_limit < 0) {
        cursor->rows_received += rows;
    } else if (cursor->rows_received + rows >= cursor->row_limit) {
        // The page's own row count is cut to what the limit still allows: limit 100, 90 received
        // and a page of 20 leave a count of 10. Reaching the limit exactly ends the data as well.
        store_le16(bytes + sa::kPageRowCount, static_cast<uint16_t>(cursor->row_limit - cursor->rows_received));
        cursor->rows_received = cursor->row_limit;
        cursor->end_of_data = 1;
    } else {
        cursor->rows_received += rows;
    }
    // Tested after the cut, since a limit already reached turns a page with rows into an empty
    // one.
    if (load_le16(bytes + sa::kPageRowCount) == 0) {
        free_result_page(page);
        return;
    }
    page->next = nullptr;
    page->previous = cursor->last_page;
    if (cursor->last_page != nullptr) cursor->last_page->next = page;
    else cursor->first_page = page;
    cursor->last_page = page;
}

// Takes the bytes on every path: they end in a page or are freed. The checks that can refuse a
// page stand before the server id is changed. Without a connection there is no swapping, no
// comparison of row lengths and no localizing.
int16_t rp_add_result(CursorRecord* cursor, DbmsConnection* connection, uint8_t* bytes, uint32_t length) {
    if (length < sa::kPageRows) {
        free_memory(bytes);
        return kBadServerReply;
    }
    const bool swap = connection != nullptr && connection->byte_swap;
    if (connection != nullptr) cursor->byte_swap = connection->byte_swap;
    if (!rows_inside(bytes, length, swap)) {
        free_memory(bytes);
        return kBadServerReply;
    }
    const uint32_t rows = load_le16(bytes + sa::kPageRowCount);
    const bool flat = !bytes[sa::kPageCompressed];
    // Only flat rows can be converted here, as the descriptors' offsets do not fit compressed
    // data; of that, just the length words were swapped above. Swapping comes before localizing,
    // which reads the varchar counts.
    if (connection != nullptr && flat && rows > 0) {
        if (load_le32(bytes + sa::kPageRowLength) != cursor->row_length) {
            free_memory(bytes);
            return kCursorPageMismatch;
        }
        if (swap && byte_swap_page(cursor->column_count, cursor->columns, bytes + 24, length - 24) != 0) {
            free_memory(bytes);
            return kBadServerReply;
        }
        for (uint32_t i = 0; i < rows; ++i)
            localize_row(cursor, bytes + sa::kPageRows + static_cast<size_t>(i) * cursor->row_length);
    }
    store_le32(bytes, length);
    const bool last = bytes[sa::kPageLast] != 0;
    // After a last page there is no server cursor left to release, so id 0 takes the cursor off
    // the ring.
    set_cursor_server(cursor, last ? 0 : load_le32(bytes + sa::kPageCursor), connection);
    if (rows > 0) {
        auto* page = static_cast<ResultPage*>(calloc_memory(1, sizeof(ResultPage)));
        uint8_t* shrunk = page != nullptr ? static_cast<uint8_t*>(realloc_memory(bytes, length)) : nullptr;
        // Reached when either allocation failed; the original bytes are still held then and must
        // be freed with the page record.
        if (shrunk == nullptr) {
            free_memory(page);
            free_memory(bytes);
            return kOutOfMemory;
        }
        page->bytes = shrunk;
        page->length = length;
        rp_add_page(cursor, page);
    } else {
        free_memory(bytes);
        // An empty page that is not the last one leaves the cursor attached and the count
        // unchanged, so a further page can be asked for.
        if (last) {
            cursor->end_of_data = 1;
            if (cursor->rows_received < 0) cursor->rows_received = 0;
        }
    }
    // The row limit can end the data while the server cursor is still open. Its release is queued
    // first, because detaching clears both the connection and the id.
    if (cursor->end_of_data && cursor->server_id != 0) {
        send_deselect_later(cursor->connection, cursor->server_id);
        set_cursor_server(cursor, 0, nullptr);
    }
    return 0;
}

// Sends nothing to the server: whoever drops a live id must have arranged its release before. A
// new id on the same connection only replaces the number, and the ring stays as it is. An id
// without a connection is stored as 0.
void set_cursor_server(CursorRecord* cursor, uint32_t id, DbmsConnection* connection) {
    if (cursor->connection != connection || id == 0) ring_unlink(cursor);
    cursor->server_id = connection != nullptr ? id : 0;
    if (cursor->server_id == 0 || cursor->connection == connection) return;
    cursor->connection = connection;
    cursor->byte_swap = connection->byte_swap;
    if (connection->cursors == nullptr) {
        cursor->ring_next = cursor->ring_previous = cursor;
        connection->cursors = cursor;
    } else {
        CursorRecord* head = connection->cursors;
        cursor->ring_next = head;
        // Inserted before the head, which in a ring is the end: with A and B on it and A the head,
        // the order becomes A, B, C.
        cursor->ring_previous = head->ring_previous;
        head->ring_previous->ring_next = cursor;
        head->ring_previous = cursor;
    }
}

void set_eod_cursor(CursorRecord* cursor) {
    cursor->end_of_data = 1;
    // An unknown count becomes 0 here, so set_rowcnt reports a number and not null for a cursor
    // that has ended.
    if (cursor->rows_received < 0) cursor->rows_received = 0;
    set_cursor_server(cursor, 0, nullptr);
}

// The release needs connection and id, so it comes before set_eod_cursor clears them. A second
// call finds no id and sends nothing. Pages already received stay readable.
void kill_cursor_process(CursorRecord* cursor, int postpone) {
    if (cursor->connection != nullptr && cursor->server_id != 0) {
        if (postpone) send_deselect_later(cursor->connection, cursor->server_id);
        else send_deselect_to_dataserver(cursor->connection, cursor->server_id);
    }
    if (cursor->lookup) cancel_lookup(cursor);
    cursor->lookup = 0;
    set_eod_cursor(cursor);
}

void deactivate_cursor(CursorRecord* cursor, int postpone) {
    kill_cursor_process(cursor, postpone);
    // Pages go while the column descriptors still exist, since releasing their blobs works from
    // the cursor as well as the page.
    free_pages(cursor);
    free_memory(cursor->columns);
    cursor->columns = nullptr;
    free_update_descriptor(cursor->update_descriptor);
    cursor->update_descriptor = nullptr;
    cursor->column_count = cursor->hidden_count = 0;
    rp_init(cursor);
}

// Drops the rows but keeps the columns and the update descriptor, unlike deactivate_cursor. End of
// data is 0 again afterwards and the received count unknown.
void set_empty_cursor(CursorRecord* cursor) {
    kill_cursor_process(cursor, 1);
    free_pages(cursor);
    rp_init(cursor);
}

int deactivate_cursor_symbol(Symbol* symbol, DalObject* object, int postpone) {
    if (symbol == nullptr) return 1;
    if (object == nullptr) object = cursor_object_of(symbol);
    // The mark must be set before uninit_symbol, after which the record may be gone. A variable
    // without a cursor is simply cleared.
    if (CursorRecord* cursor = cursor_of(object); cursor != nullptr && postpone == 0)
        cursor->immediate_release = 1;
    return vm::uninit_symbol(symbol, nullptr);
}

// Finds or declares the variable and clears it, ready for a new cursor. The object result is null
// on every path, and the symbol is set only on success.
int prepare_cursor(const char* name, Symbol** symbol, DalObject** object) {
    DalProcess* p = current.process;
    *symbol = nullptr;
    *object = nullptr;
    // A null and an empty name both stand for $cursor, for which the process's cursor_symbol is
    // tried before the lookup by name.
    const bool system = name == nullptr || name[0] == '\0';
    Symbol* s = system ? p->cursor_symbol : nullptr;
    if (s == nullptr) s = vm::find_symbol(0, system ? "$cursor" : name, nullptr, nullptr);
    if (s == nullptr) {
        DalObject* cursor_class = vm::system_cursor_class();
        if (cursor_class == nullptr) {
            vm::i_error(kNoOpenConnection);
            return 0;
        }
        DeclaredType type{};
        type.kind = kDeclaredClass;
        type.class_object = cursor_class;
        s = vm::declare_data_symbol(system ? "$cursor" : name, 0, &type, nullptr);
        if (s == nullptr) return 0;
    }
    // The 1 leaves immediate_release unset on the old cursor.
    if (!deactivate_cursor_symbol(s, nullptr, 1)) return 0;
    *symbol = s;
    return 1;
}

void set_rowcnt(const CursorRecord* cursor) {
    Literal* rowcnt = current.process != nullptr ? current.process->system.rowcnt : nullptr;
    if (rowcnt == nullptr) return;
    // A count still unknown is shown as null; 0 received rows are a real value and clear the null
    // flag.
    if (cursor->rows_received < 0) {
        rowcnt->count_word |= kLiteralNull;
        return;
    }
    const int32_t n = cursor->rows_received;
    std::memcpy(literal_value(rowcnt), &n, std::min<uint32_t>(4, type_length(rowcnt->type)));
    rowcnt->count_word &= ~kLiteralNull;
}

void detach_cursors(DbmsConnection* connection) {
    // The loop takes the head of the ring until none is left, so the function given must detach
    // its cursor or it would never end. set_eod_cursor does so and sends no release.
    for_each_attached(connection, [](CursorRecord* cursor) { set_eod_cursor(cursor); });
}

void deselect_cursors() {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    // Each server cursor's release is postponed, not sent during the walk; kill_cursor_process
    // then detaches the cursor, which lets the loop advance.
    for (DbmsConnection* c = p->connections; c != nullptr; c = c->next)
        for_each_attached(c, [](CursorRecord* cursor) { kill_cursor_process(cursor, 1); });
}

uint32_t fetch_from_deselect_later(DbmsConnection* connection) {
    if (connection == nullptr || connection->postponed_count <= 0) return 0;
    // The last entry is taken: with a count of 3 it returns entry 2 and leaves 2. The session's
    // own count is lowered along with it but not below 0. A result of 0 means nothing is
    // postponed.
    const uint32_t id = connection->postponed[--connection->postponed_count];
    ClientSession* s = find_client_session(connection->process);
    if (s != nullptr && s->postponed > 0) --s->postponed;
    return id;
}

}  // namespace qx::client
