/*
 * Turns the data server's page and item answers into cursors, output and symbol values.
 * page_answer looks for a cursor description and, from that and the cursor the request carries,
 * adds the page to the active cursor, builds a new cursor or refuses the answer. items_answer
 * queues a block of output or walks a list of named values, then queues a request for the rest if
 * the answer was not the last. Errors found here go through fail, which sets the request's result
 * and raises the message.
 */
#include "client/requests/page_answers.h"

#include <algorithm>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/requests/client_session.h"
#include "client/requests/next_page.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/system_classes.h"
#include "dal/output/item_block_layout.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "values/dal_services.h"
#include "values/literal.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

// Cursor description (offsets from its start).
constexpr size_t kDescAnswerSize = 4;
constexpr size_t kDescName = 8;
constexpr size_t kDescRowLength = 40;
constexpr size_t kDescKind = 44;
constexpr size_t kDescHidden = 45;
constexpr size_t kDescColumns = 46;
constexpr size_t kDescHeader = 48;
constexpr size_t kDescEntry = 40;
constexpr size_t kEntryType = 32;
constexpr size_t kEntryValue = 36;
constexpr size_t kEntryNull = 38;

// Items (answer type 8).
constexpr size_t kItemsLast = 28;
constexpr size_t kItemsKind = 29;
constexpr size_t kItemsCount = 30;
constexpr size_t kItemsFirst = 40;
constexpr size_t kItemType = 32;
constexpr size_t kItemScale = 33;
constexpr size_t kItemFlags = 34;
constexpr size_t kItemLength = 38;
constexpr size_t kItemValue = 40;
constexpr uint8_t kItemNull = 0x04;
constexpr uint8_t kItemCursorType = 30;
constexpr uint8_t kItemsOutput = 1;
constexpr uint8_t kItemsValues = 2;

constexpr Result32 kMissingDescription = static_cast<Result32>((4u << 16) | 52958u);
constexpr Result32 kPageMismatch = make_result(kCursorPageMismatch);
constexpr Result32 kWeird = make_result(kBadServerReply);

struct Description {
    const uint8_t* at;  // null: none
    char name[kObjectNameSize];
    uint32_t row_length;
    int16_t columns;
    int16_t hidden;
    uint8_t kind;
    uint32_t answer_size;
};

void fail(Communication* c, int16_t error_class, Result32 code) {
    c->result = code;
    network_error(c->line, error_class, code, nullptr, nullptr);
}

// The description of a page answer (rule 1); false when it lies outside the answer.
bool find_description(const uint8_t* answer, uint32_t length, Description* d) {
    *d = Description{};
    const uint32_t offset = load_le32(answer + sa::kPageDescription);
    const uint32_t rows = load_le16(answer + sa::kPageRowCount);
    uint64_t at = 0;
    // The offset counts from the start of the rows, not of the answer. With offset 0, a
    // description is looked for at the rows' place only if there are no rows and bytes follow the
    // page header.
    if (offset != 0) at = uint64_t{sa::kPageRows} + offset;
    else if (length > sa::kPageRows && rows == 0) at = sa::kPageRows;
    else return true;
    // The fixed part must fit before the column count can be read from it. The sums are 64-bit, so
    // a huge offset cannot wrap round and pass.
    if (at + kDescHeader > length) return false;
    const uint8_t* desc = answer + at;
    const int16_t columns = static_cast<int16_t>(load_le16(desc + kDescColumns));
    const uint32_t row_length = load_le32(desc + kDescRowLength);
    // The count is signed, so values from 0x8000 up are negative and end here too. The result is
    // true with a null at, which page_answer handles as no description.
    if (columns <= 0 || row_length == 0) return true;  // counts as absent
    // Three columns need 48 + 3 * 40 = 168 bytes.
    if (at + kDescHeader + uint64_t{kDescEntry} * static_cast<uint64_t>(columns) > length) return false;
    d->at = desc;
    std::memcpy(d->name, desc + kDescName, kObjectNameSize);
    d->name[kObjectNameSize - 1] = '\0';
    d->row_length = row_length;
    d->columns = columns;
    d->hidden = desc[kDescHidden];
    d->kind = desc[kDescKind];
    d->answer_size = load_le32(desc + kDescAnswerSize);
    // More hidden columns than columns makes the answer bad. The description is filled in by then,
    // so the caller must go by the result and not by at.
    return d->hidden <= d->columns;
}

uint32_t description_size(const Description& d) {
    return static_cast<uint32_t>(kDescHeader + kDescEntry * static_cast<size_t>(d.columns));
}

// One descriptor per column; null when an offset passes the row (or no memory).
ColumnDescriptor* column_descriptors(const Description& d, bool* bad) {
    // Null has two meanings, told apart by bad: true for an offset outside the row, false for no
    // memory. The caller picks the error from it.
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(static_cast<size_t>(d.columns), sizeof(ColumnDescriptor)));
    *bad = false;
    if (columns == nullptr) return nullptr;
    for (int16_t i = 0; i < d.columns; ++i) {
        const uint8_t* entry = d.at + kDescHeader + kDescEntry * static_cast<size_t>(i);
        ColumnDescriptor& column = columns[i];
        std::memcpy(column.name, entry, kObjectNameSize);
        column.name[kObjectNameSize - 1] = '\0';
        column.type = load_le32(entry + kEntryType);
        column.value_offset = load_le16(entry + kEntryValue);
        column.null_offset = load_le16(entry + kEntryNull);
        // In a row of 20 bytes, offset 19 passes and 20 does not. One bad column discards the
        // whole array.
        if (column.value_offset >= d.row_length || column.null_offset >= d.row_length) {
            *bad = true;
            free_memory(columns);
            return nullptr;
        }
    }
    return columns;
}

// Hands the page to the cursor (rule 2); the request no longer waits for the cursor.
void add_page(Communication* c, CursorRecord* cursor, uint32_t length) {
    // The request lets go of the page before the cursor gets it, so the two do not both hold it.
    uint8_t* page = c->answer;
    c->answer = nullptr;
    const int16_t code = rp_add_result(cursor, c->connection, page, length);
    // A page that does not match the cursor is reported as a client error, any other failure as a
    // server error.
    if (code != 0) fail(c, code == kCursorPageMismatch ? kErrorClassClient : kErrorClassServer, make_result(code));
    if (c->cursor_object != nullptr) {
        // This is the cursor the request was made with, if any; activate_network_cursor may have
        // added the page to a new one. The field is cleared first, so the reference is given back
        // once.
        DalObject* held = c->cursor_object;
        c->cursor_object = nullptr;
        dereference_object(held);
    }
}

// create_network_cursor and activate_network_cursor: a new cursor from the
// description, assigned to the symbol, the page its first.
void activate_network_cursor(Communication* c, Symbol* symbol, const Description& d, uint32_t length) {
    // A kind set by the request wins. With kind 0 the cursor becomes scrollable only if both the
    // description and the answer's own byte say so.
    uint8_t kind = c->cursor_kind;
    if (kind == 0 && d.kind == kCursorScrollable && c->answer[sa::kUnused23] == sa::kResPage)
        kind = kCursorScrollable;
    bool bad = false;
    ColumnDescriptor* columns = column_descriptors(d, &bad);
    if (columns == nullptr) {
        fail(c, bad ? kErrorClassServer : kErrorClassClient, make_result(bad ? kBadServerReply : kOutOfMemory));
        return;
    }
    DalObject* object = new_cursor_object(c->client_id, d.row_length, d.columns, d.hidden, kind, 0, columns, nullptr);
    if (object == nullptr) return;
    CursorRecord* cursor = cursor_of(object);
    // This size is what get_next_page_from_dataserver later asks for with each page, so it must
    // not stay zero when the description has none.
    cursor->answer_size = d.answer_size != 0 ? d.answer_size : 45560;
    Literal* value = vm::new_object_literal(vm::system_cursor_class(), object);
    dereference_object(object);  // the literal holds it now
    if (value == nullptr || vm::assign_symbol(symbol, value, nullptr) == nullptr) return;
    DalProcess* p = current.process;
    // Hidden columns are left out of the count: 12 columns with 2 hidden give 10.
    if (p->system.colcnt != nullptr) {
        const int32_t visible = d.columns - d.hidden;
        std::memcpy(p->system.colcnt, &visible, 4);
    }
    // Added last, when the symbol already holds the new cursor and keeps it alive.
    add_page(c, cursor, length);
}

// A cursor of another name: prepared, then activated.
void activate_named(Communication* c, const Description& d, uint32_t length) {
    Symbol* symbol = nullptr;
    DalObject* object = nullptr;
    // On failure no cursor is made and the page stays with the request.
    if (!prepare_cursor(d.name, &symbol, &object)) return;
    activate_network_cursor(c, symbol, d, length);
}

bool same_shape(const CursorRecord* cursor, const Description& d) {
    return cursor->row_length == d.row_length && cursor->column_count == d.columns &&
           cursor->hidden_count == d.hidden;
}

}  // namespace

void page_answer(ClientSession*, Communication* c) {
    uint32_t length = c->answer_length;
    const uint8_t* answer = c->answer;
    Description d{};
    if (length < sa::kPageRows || !find_description(answer, length, &d)) {
        fail(c, kErrorClassServer, kWeird);
        return;
    }
    // The description is not part of the rows, so its bytes are taken off the length given to the
    // cursor.
    if (d.at != nullptr) length -= description_size(d);
    CursorRecord* active = cursor_of(c->cursor_object);
    // The two values add up to one case number. The description gives 0 for none, 1 for unnamed
    // and 2 for named; the request gives 6 for an active cursor, 3 for a symbol alone and 0 for
    // neither. An active cursor with an unnamed description is 6 + 1 = 7.
    const int described = d.at == nullptr ? 0 : (d.name[0] == '\0' ? 1 : 2);
    const int base = active != nullptr ? 6 : (c->cursor != nullptr ? 3 : 0);
    switch (base + described) {
        // Without a description or an active cursor nothing tells how the rows are laid out.
        case 0:
        case 3:
            fail(c, kErrorClassClient, kMissingDescription);
            return;
        case 1:
        case 2:
            activate_named(c, d, length);
            return;
        case 4:
            activate_network_cursor(c, c->cursor, d, length);
            return;
        case 5:
            // The request's symbol is used only if the description names it; otherwise the cursor
            // goes to the symbol of the described name.
            if (objname_cmp(d.name, c->cursor->name) == 0) activate_network_cursor(c, c->cursor, d, length);
            else activate_named(c, d, length);
            return;
        case 6:
            // With no description to compare, the row length in the page header is the check that
            // the page belongs to this cursor.
            if (load_le32(answer + sa::kPageRowLength) != active->row_length) {
                fail(c, kErrorClassClient, kPageMismatch);
                return;
            }
            add_page(c, active, length);
            return;
        case 8:
            // A description of another name starts another cursor, and the active one gets no
            // page.
            if (c->cursor == nullptr || objname_cmp(d.name, c->cursor->name) != 0) {
                activate_named(c, d, length);
                return;
            }
            [[fallthrough]];  // the cursor's own name: a further page of it
        case 7:
            // Row length, column count and hidden count must all agree, since the cursor goes on
            // using the column descriptors it has.
            if (!same_shape(active, d)) {
                fail(c, kErrorClassClient, kPageMismatch);
                return;
            }
            // A size of zero leaves the former one in force.
            if (d.answer_size != 0) active->answer_size = d.answer_size;
            add_page(c, active, length);
            return;
        default:
            return;
    }
}

void items_answer(ClientSession* s, Communication* c) {
    uint8_t* answer = c->answer;
    const uint32_t length = c->answer_length;
    if (length < kItemsFirst) {
        fail(c, kErrorClassServer, kWeird);
        return;
    }
    // These fields are read out now because the output branch may give the answer away, while the
    // last step still needs them.
    const uint32_t continuation = load_le32(answer + 24);
    const bool last = answer[kItemsLast] != 0;
    const uint8_t kind = answer[kItemsKind];
    DbmsConnection* connection = c->connection;
    const uint32_t client_id = c->client_id;
    if (kind == kItemsOutput) {
        uint8_t* block = answer;
        // The session's inline buffer serves other answers too and is not a block of its own, so
        // its content is copied before it is queued.
        if (answer == s->answer) {
            block = static_cast<uint8_t*>(alloc_memory(length));
            if (block == nullptr) {
                fail(c, kErrorClassClient, make_result(kOutOfMemory));
                return;
            }
            std::memcpy(block, answer, length);
        } else {
            c->answer = nullptr;  // the output queue takes it
        }
        const int16_t code = vm::queue_item_block(block, length, false, client_id, 1);
        if (code == kBadServerReply) fail(c, kErrorClassServer, kWeird);
        // After any failure the rest of the items is not asked for.
        if (code != 0) return;
    } else if (kind == kItemsValues) {
        const uint16_t count = load_le16(answer + kItemsCount);
        size_t at = kItemsFirst;
        for (uint16_t i = 0; i < count; ++i) {
            // Each item has 40 fixed bytes before its value, and these must fit before one is
            // read.
            if (at + kItemValue > length) {
                fail(c, kErrorClassServer, kWeird);
                return;
            }
            const uint8_t* item = answer + at;
            char name[kObjectNameSize];
            std::memcpy(name, item, kObjectNameSize);
            name[kObjectNameSize - 1] = '\0';
            const uint16_t value_length = load_le16(item + kItemLength);
            const uint8_t type_number = item[kItemType];
            if (type_number == kItemCursorType) {
                // A cursor item carries the server's cursor id as its value, four bytes long.
                if (at + kItemValue + 4 > length) {
                    fail(c, kErrorClassServer, kWeird);
                    return;
                }
                Symbol* symbol = nullptr;
                DalObject* object = nullptr;
                if (!prepare_cursor(name, &symbol, &object)) return;
                // No cursor object exists yet, only the symbol. The page asked for here brings the
                // description from which page_answer builds it.
                if (!get_next_page_later(symbol, nullptr, connection, load_le32(item + kItemValue), 0,
                                         determine_result_size(57, 0)))
                    return;
            } else {
                const TypeWord type = cl1_to_internal_type(type_number, value_length, item[kItemScale]);
                const uint32_t code = type_code(type);
                const bool prefixed = code == kTypeUnicode || code == kTypeVarbin || code == kTypeVarchar;
                // For these three types the value starts at its two-byte length, for others after
                // it. In an item at 40 that is 78 for a varchar and 80 for an integer.
                const uint8_t* value = prefixed ? item + kItemLength : item + kItemValue;
                const uint64_t end = (prefixed ? at + kItemLength : at + kItemValue) + uint64_t{type_length(type)};
                // The end is checked for null items too, before the literal is made.
                if (type == 0 || end > length) {
                    fail(c, kErrorClassServer, kWeird);
                    return;
                }
                Literal* literal = new_basic_literal(type, (item[kItemFlags] & kItemNull) ? nullptr : value);
                if (literal == nullptr || vm::set_symbol(0, name, literal) == nullptr) return;
            }
            // Steps over the 40 fixed bytes and the value, rounded up to a multiple of 8. Lengths
            // 4 and 8 both give 48, length 9 gives 56.
            at += (static_cast<size_t>(value_length) + 47) / 8 * 8;
        }
    } else {
        fail(c, kErrorClassServer, kWeird);
        return;
    }
    // Reached only when the whole answer was taken in. The request names no symbol and no cursor,
    // just the continuation id.
    if (!last)
        get_next_page_later(nullptr, nullptr, connection, continuation, client_id, 18424);
}

}  // namespace qx::client
