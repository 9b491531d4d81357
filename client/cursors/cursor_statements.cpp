/*
 * Runs the cursor statements and the row services over a cursor object. A statement finds its
 * variable with statement_cursor and, except for DESELECT, the object with active_cursor, then
 * moves or fills the cursor through its record. When a page is lacking, request_page asks for it
 * and the statement returns so that it can run again; if none can be had, end of data is set and
 * the work goes on with the rows present. The row services ask for no pages themselves: they
 * return a waiting code, and service_next_row notes the owed row in output_next.
 */
#include "client/cursors/cursor_statements.h"

#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/cursors/row_access.h"
#include "client/cursors/row_motions.h"
#include "client/requests/next_page.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

constexpr const char kCurrentCursor[] = "$cursor";

// The statement's cursor variable read from the current token on: the first name
// token, else $cursor. Null after raising -10004.
struct NamedCursor {
    Symbol* symbol = nullptr;
    // Filled by the symbol lookup and handed on to use_cursor_object; it stays null when the
    // process's own cursor_symbol is taken.
    Literal* owner = nullptr;
};

bool at_name() {
    const uint8_t k = vm::token_code();
    return k == kTokenName || k == kTokenObjectName || k == kTokenColumnName;
}

// Tokens that are no names are passed over, so words such as OF or INTO need no parsing of their
// own. Without a name the process's cursor_symbol comes first, and $cursor is looked up only when
// that is null.
bool statement_cursor(NamedCursor* out) {
    while (!vm::at_token(kTokenEnd) && !at_name()) vm::i_next_token();
    const char* name = at_name() ? vm::identifier_ptr() : nullptr;
    DalProcess* p = current.process;
    if (name != nullptr) out->symbol = vm::find_symbol(0, name, &out->owner, nullptr);
    else out->symbol = p->cursor_symbol != nullptr ? p->cursor_symbol : vm::find_symbol(0, kCurrentCursor, &out->owner, nullptr);
    if (out->symbol == nullptr) vm::i_error_with_item(kNoSuchSymbol, name != nullptr ? name : kCurrentCursor);
    return out->symbol != nullptr;
}

// The active cursor of the variable (report: raise when it has none).
DalObject* active_cursor(const NamedCursor& named, int report) {
    return vm::use_cursor_object(report, named.symbol, named.owner);
}

// Asks for the next page; when none can be asked for, the data ends here.
bool request_page(const NamedCursor& named, DalObject* object) {
    if (get_next_page_from_dataserver(named.symbol, object)) return true;
    // End of data must be set before the caller goes on, or its next try would wait for a page
    // that nobody has asked for.
    set_eod_cursor(cursor_of(object));
    return false;
}

void raise_motion(int result) {
    switch (result) {
        case kMotionAfterLast: vm::i_error(kEndOfRowset); break;
        case kMotionBeforeFirst: vm::i_error(kBeforeRowset); break;
        case kMotionOutOfRange: vm::i_error(kRowsetMotionOutOfRange); break;
        default: break;
    }
}

// The count of ABSOLUTE or RELATIVE: the embedded value (kept for a run again) or a
// literal token.
bool motion_count(int32_t* n) {
    *n = 0;
    if (vm::at_token(kTokenPushedValue)) {
        Literal* value = vm::expression(1);
        // A missing or null value counts as 0 and is no failure; only a value that integer_value
        // rejects gives false.
        if (value == nullptr || literal_is_null(value)) return true;
        return vm::integer_value(value, n) != 0;
    }
    const uint8_t* token = current.token;
    // The value follows the one-byte token code. A small one goes through int16_t to keep its
    // sign: the bytes FF FF give -1, not 65535. Another kind of token is skipped and leaves the
    // count 0.
    if (vm::at_token(kTokenInteger)) *n = static_cast<int32_t>(load_le32(token + 1));
    else if (vm::at_token(kTokenSmallint)) *n = static_cast<int16_t>(load_le16(token + 1));
    vm::i_next_token();
    return true;
}

CursorRecord* record_of(void* object) {
    return cursor_of(static_cast<DalObject*>(object));
}

}  // namespace

intptr_t cursor_fetch_stat(const char*) {
    if (vm::at_token(kUnitFetch)) vm::i_next_token();
    // NEXT is the motion when no motion word follows. After a page request the statement is run
    // again, so the words are parsed anew and cursor_motion gets the same kind and count.
    int kind = kMotionNext;
    int32_t n = 0;
    if (vm::at_token(kUnitFirst) || vm::at_token(kUnitLast) || vm::at_token(kUnitNext) ||
        vm::at_token(kUnitPrevious)) {
        kind = vm::at_token(kUnitFirst) ? kMotionFirst : vm::at_token(kUnitLast) ? kMotionLast
               : vm::at_token(kUnitNext)                                         ? kMotionNext
                                                                                 : kMotionPrevious;
        vm::i_next_token();
    } else if (vm::at_token(kUnitAbsolute) || vm::at_token(kUnitRelative)) {
        kind = vm::at_token(kUnitAbsolute) ? kMotionAbsolute : kMotionRelative;
        vm::i_next_token();
        if (!motion_count(&n)) return 1;
    }
    NamedCursor named;
    if (!statement_cursor(&named)) return 1;
    DalObject* object = active_cursor(named, 1);
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return 1;
    // Tested before the motion, so a refused FETCH leaves the position of a forward-only cursor
    // unchanged.
    if (kind != kMotionNext && cursor->kind != kCursorScrollable) {
        vm::i_error(kMotionNotSupported);
        return 1;
    }
    int result = cursor_motion(cursor, n, kind);
    if (result == kMotionNeedsPage) {
        if (request_page(named, object)) return 0;
        cursor_motion(cursor, n, kind);
        return 1;
    }
    raise_motion(result);
    return 1;
}

intptr_t cursor_deselect_stat(const char*) {
    vm::i_next_token();  // DESELECT
    NamedCursor named;
    if (!statement_cursor(&named)) return 0;
    // The 0 asks for a release without delay: the record is marked before the variable is cleared.
    deactivate_cursor_symbol(named.symbol, nullptr, 0);
    return 0;
}

intptr_t cursor_next_row_stat(const char*) {
    NamedCursor named;
    if (!statement_cursor(&named)) return 1;
    DalObject* object = active_cursor(named, 1);
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return 1;
    int result = rp_next_row(cursor);
    if (result == kMotionNeedsPage) {
        if (request_page(named, object)) return 2;
        // No page could be requested, so end of data is set by now; this second try settles
        // whether the result is a row or an error to raise.
        result = rp_next_row(cursor);
    }
    if (result == kMotionOnRow) return 0;
    raise_motion(result);
    return 1;
}

intptr_t cursor_reset_stat(const char*) {
    NamedCursor named;
    if (!statement_cursor(&named)) return 1;
    CursorRecord* cursor = cursor_of(active_cursor(named, 1));
    if (cursor == nullptr) return 1;
    // No page is requested for this, so the statement is over in one run.
    rp_before_rowset(cursor);
    return 1;
}

intptr_t cursor_extract_stat(const char*) {
    NamedCursor named;
    if (!statement_cursor(&named)) return 1;
    DalObject* object = active_cursor(named, 0);
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return 1;
    // A run that finds the data unfinished asks for one page and returns 0 to be run again. Once
    // the data has ended, already or through a failed request, the row count is final and can be
    // published.
    if (!cursor->end_of_data && request_page(named, object)) return 0;
    set_rowcnt(cursor);
    return 1;
}

intptr_t cursor_next_page_stat(const char*) {
    NamedCursor named;
    if (!statement_cursor(&named)) return 1;
    // The 1 makes a variable without an active cursor an error, where EXTRACT passes over it
    // silently.
    DalObject* object = active_cursor(named, 1);
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return 1;
    if (!cursor->end_of_data && request_page(named, object)) return 0;
    set_rowcnt(cursor);
    return 1;
}

int16_t service_first_row(void* object) {
    CursorRecord* cursor = record_of(object);
    if (cursor == nullptr) return kEndOfRowset;
    // Starting over cancels a row still owed. Left set, the flag would make the next
    // service_output_state call step past the first row.
    cursor->output_next = 0;
    switch (rp_first_row(cursor)) {
        case kMotionOnRow: return kOk;
        case kMotionNeedsPage: return kWaitAndRetry;
        default: return kEndOfRowset;
    }
}

int16_t service_next_row(void* object) {
    CursorRecord* cursor = record_of(object);
    if (cursor == nullptr) return kEndOfData;
    switch (rp_next_row(cursor)) {
        case kMotionOnRow:
            cursor->output_next = 0;
            return kOk;
        case kMotionNeedsPage:
            // The step is still owed; service_output_state and service_row_data try it again
            // before they answer.
            cursor->output_next = 1;
            return kNoOutputItem;
        default:
            cursor->output_next = 0;
            return kEndOfData;
    }
}

// More than a query: with a row owed it repeats the step, so the call itself may move the cursor
// and clear the flag.
int service_output_state(void* object) {
    CursorRecord* cursor = record_of(object);
    if (cursor == nullptr) return kCursorEnded;
    if (cursor->output_next) {
        const int16_t code = service_next_row(object);
        return code == kOk ? kCursorRowReady : code == kNoOutputItem ? kCursorAwaitsPage : kCursorEnded;
    }
    return cursor->position == kOnRow ? kCursorRowReady : kCursorEnded;
}

int16_t service_row_data(void* object, const uint8_t** row) {
    CursorRecord* cursor = record_of(object);
    *row = nullptr;
    if (cursor == nullptr) return kNoFetchYet;
    // An owed row must be reached before data is read. While its page is awaited the caller gets
    // kFetchPastLast and a null row.
    if (cursor->output_next && service_next_row(object) != kOk) return kFetchPastLast;
    uint8_t* data = nullptr;
    const int16_t code = cursor_row_data(cursor, &data);
    *row = data;
    return code;
}

Literal* current_cursor_column(const char* name) {
    DalProcess* p = current.process;
    Symbol* symbol = p != nullptr ? p->cursor_symbol : nullptr;
    // Only the process's cursor_symbol is used; $cursor is not looked up by name here.
    CursorRecord* cursor = cursor_of(cursor_object_of(symbol));
    const int32_t number = column_number(cursor, name);
    if (number == 0 || cursor->position != kOnRow) return nullptr;
    // column_number counts from 1 with 0 for no match, while column_literal counts from 0: number
    // 3 reads index 2.
    return column_literal(cursor, number - 1);
}

}  // namespace qx::client
