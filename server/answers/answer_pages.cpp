/*
 * Sizes and allocates the answer of a process, runs the statement's step into it and fills SELECT
 * pages row by row. set_answer either opens an empty page or runs one step, whose result
 * answer_step_result turns into a run status and an answer type. An opened page is filled by
 * load_rows, which writes at row_offset and tells through load_status and run_status why it
 * stopped. Errors on either path replace the answer and set kRunError. new_answer and
 * zero_answer_to share the mark answer_zeroed, up to which a lazily cleared page has been cleared.
 */
#include "server/answers/answer_pages.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "datadic/memory/table_description.h"
#include "query/prepare/query_services.h"
#include "query/process/query_tables.h"
#include "query/process/statement_steps.h"
#include "server/programs/reorg_process.h"
#include "query/select/selection_run.h"
#include "server/answers/error_answers.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/processes/process_closing.h"
#include "server/processes/statement_access.h"
#include "server/processes/table_descriptions.h"

namespace qx {
namespace {

namespace sa = server_answer;
namespace rf = request_fields;

constexpr size_t kLoginAnswerSize = 192;
constexpr size_t kCreateTableAnswerSize = 40;

// Used both for the answer's size (answer_size_for) and for its type (finished_type), so that an
// INSERT typed as a page also had room for its row reckoned in.
bool insert_answers_row(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    return load_le16(request + rf::kInsertFromQuery) == 0 &&
           load_le16(request + rf::kInsertAnswersRow) != 0;
}

// Null when the statement has no table list or an empty one; the caller must allow for that.
const TableDescription* first_table(ServerProcess* process) {
    const QueryTableSet* set = process->table_list;
    if (set == nullptr || set->count == 0) return nullptr;
    return set->entries[0].description;
}

uint16_t page_rows(ServerProcess* process) {
    return load_le16(process->answer + sa::kPageRowCount);
}

// The page answer of a SELECT: header, no rows yet.
ResultCode begin_page(ServerProcess* process) {
    uint8_t* a = process->answer;
    Selection* top = query_top_selection(process);
    store_le32(a + sa::kError, 0);
    a[sa::kType] = sa::kResPage;
    store_le32(a + sa::kPageCursor, process->cursor_handle);
    a[sa::kPageLast] = 0;
    a[sa::kPageCompressed] = (top != nullptr && top->compressed) ? 1 : 0;
    store_le16(a + sa::kPageRowCount, 0);
    store_le32(a + sa::kPageRowLength, top != nullptr ? top->output_row_length : 0);
    process->run_status = kRunLoadRows;
    // Rows start right behind the page header; load_rows moves this offset on as it writes.
    process->row_offset = sa::kPageRows;
    size_t room = max_row_size(process);
    process->max_row_size = static_cast<uint32_t>(room);
    // set_answer allocates only when there is no answer, so a kept one can be too small for a
    // single row. load_rows tests the room only after a row, for the next one, so the first row
    // depends on this test.
    if (sa::kPageRows + room > process->answer_size) return kDecompressedRowTooLarge;
    return 0;
}

// The answer type of a finished step.
uint8_t finished_type(ServerProcess* process, uint8_t code) {
    switch (code) {
        case kStmtUpdate:
        case kStmtDelete:
            return sa::kResCount;
        case kStmtInsert:
            return insert_answers_row(process) ? sa::kResPage : sa::kResCount;
        case kStmtCreateIndex:
            // The type already in the answer stands; the caller stores it back unchanged.
            return process->answer[sa::kType];
        default:
            return sa::kResNoData;
    }
}

void set_finished_length(ServerProcess* process) {
    switch (process->answer[sa::kType]) {
        case sa::kResCount:
            process->answer_length = sa::kCountSize;
            return;
        case sa::kResPage:
            // With a row behind the header the length runs up to row_offset. A page without rows
            // falls through and is given at least the bare header.
            if (process->row_offset > sa::kPageRows) {
                set_page_answer_size(process);
                return;
            }
            [[fallthrough]];
        default:
            // Only raised: a longer length that is already set stays.
            if (process->answer_length < sa::kHeaderSize) process->answer_length = sa::kHeaderSize;
            return;
    }
}

bool refusal(uint32_t error) {
    // Only the primary code is compared, so a refusal is recognised whichever missing privilege
    // the secondary code carries.
    const ResultCode primary = result_primary(static_cast<Result32>(error));
    return primary == kObjectPrivilegeViolation || primary == kColumnPrivilegeViolation;
}

// What an error names in its answer: the table an access refusal is about, the unique
// index whose equal key refused a row.
bool named_object(ServerProcess* process, char* name, size_t size) {
    if (refusal(process->error)) return refused_table_name(process, name, size);
    const RefusedIndex& refused = process->refused_index;
    // Evaluated left to right: the index name is looked up only for a duplicate key with a
    // recorded table. Any other error gives false and is answered without a name.
    return result_primary(static_cast<Result32>(process->error)) == kDuplicateKey && refused.table != 0 &&
           table_index_name(refused.database, refused.table, refused.index, name, size);
}

void error_answer(ServerProcess* process, ResultCode result) {
    process->run_status = kRunError;
    // An error already stored wins over result. The cast to 16 bits keeps a negative code from
    // spreading its sign into the upper half, where the secondary code belongs: -12596 is stored
    // as 52940.
    if (process->error == 0) process->error = static_cast<uint16_t>(result);
    switch (process_statement_code(process)) {
        case kStmtSelect:
        case kStmtInsert:
        case kStmtUpdate:
        case kStmtDelete:
            // An access refusal keeps the missing privilege's code high and names its
            // table; a duplicate key names its index.
            {
                char name[128];
                if (named_object(process, name, sizeof name) &&
                    prepare_named_error_answer(process, static_cast<Result32>(process->error), name))
                    return;
            }
            // With a secondary code the whole 32-bit value is passed on. Without one the upper
            // half is empty, so the result is rebuilt from the primary code alone.
            if (result_secondary(static_cast<Result32>(process->error)) != 0) {
                prepare_error_answer(process, static_cast<Result32>(process->error));
            } else {
                prepare_primary_error_answer(process, make_result(static_cast<ResultCode>(process->error)));
            }
            break;
        default:
            prepare_small_answer(process, sa::kResNoData,
                                 make_result(static_cast<ResultCode>(process->error)));
            break;
    }
    // The named answer has returned above and keeps its own length; cutting it to the header here
    // would lose the name.
    process->answer_length = sa::kHeaderSize;
}

ResultCode run_step(ServerProcess* process, uint8_t code) {
    switch (code) {
        case kStmtInsert:
            return pro_insert(process);
        case kStmtUpdate:
            return pro_update(process);
        case kStmtDelete:
            return pro_delete(process);
        case kStmtCreateIndex:
            return pro_create_index(process);
        case kStmtDropIndex:
            return pro_drop_index(process);
        case kStmtReorgTable:
            return pro_reorg_table(process);
        case kStmtCloseDatabase:
            return result_primary(ds_update_isam(process));
        default:
            // SELECT, DESELECT and COMMIT do not come here, as set_answer handles them itself.
            return kServerNotImplemented;
    }
}

// A row that ends the page's loading: end of data.
void end_of_data(ServerProcess* process) {
    uint8_t* a = process->answer;
    process->load_status = kLoadEnd;
    // The run status stays at loading; the end shows only in load_status, from which
    // resume_load_rows decides that the process is finished after this answer.
    process->run_status = kRunLoadRows;
    // A page with rows is kept, marked as the last and stripped of its cursor handle. An empty one
    // is replaced by a no-data answer, so the client does not get a page without rows.
    if (page_rows(process) > 0) {
        a[sa::kPageLast] = 1;
        store_le32(a + sa::kPageCursor, 0);
    } else {
        prepare_small_answer(process, sa::kResNoData, 0);
        process->row_offset = sa::kHeaderSize;
    }
}

}  // namespace

void zero_answer_to(ServerProcess* process, size_t end) {
    // answer_zeroed has a meaning only for the buffer named by lazy_answer; an answer allocated
    // zeroed needs nothing here.
    if (process->answer == nullptr || process->answer != process->lazy_answer) return;
    // load_rows asks for the greatest reach of a row, which can lie beyond the end of the answer.
    if (end > process->answer_size) end = process->answer_size;
    // The mark only moves up, because bytes below it may already hold rows. With the mark at 100
    // and end at 160, the 60 bytes from 100 to 159 are cleared.
    if (end <= process->answer_zeroed) return;
    std::memset(process->answer + process->answer_zeroed, 0, end - process->answer_zeroed);
    process->answer_zeroed = end;
}

bool new_answer(ServerProcess* process, size_t size, bool page) {
    if (size < sa::kHeaderSize) size = sa::kHeaderSize;
    if (process->answer != nullptr && process->answer_size >= size) {
        // Whoever takes the answer over finds it zeroed, as a new one would be.
        zero_answer_to(process, process->answer_size);
        return true;
    }
    // A page answer is cleared as its rows reach further (load_rows): a lookup's one row
    // does not pay for clearing the client's whole page.
    page = page && size > sa::kPageRows;
    auto* answer = static_cast<uint8_t*>(page ? sql_malloc(size) : sql_calloc(1, size));
    if (answer == nullptr) {
        process->error = static_cast<uint16_t>(kServerNoMemory);
        // An old answer that can hold a header is kept, so that the error can still be answered.
        // Otherwise a header-sized one is tried; if that fails too, the answer is null with size
        // 0, which set_answer tests for.
        if (process->answer == nullptr || process->answer_size < sa::kHeaderSize) {
            sql_free(process->answer);
            process->answer = static_cast<uint8_t*>(sql_calloc(1, sa::kHeaderSize));
            process->answer_size = process->answer != nullptr ? sa::kHeaderSize : 0;
            process->lazy_answer = nullptr;
        }
        return false;
    }
    // Freed only once the new answer exists, so that a failed allocation leaves the old one
    // usable.
    sql_free(process->answer);
    process->answer = answer;
    process->answer_size = size;
    // The three values belong together: a page starts with only its header cleared and is tracked
    // as lazy, any other answer counts as cleared to its full size.
    process->lazy_answer = page ? answer : nullptr;
    process->answer_zeroed = page ? sa::kPageRows : size;
    if (page) std::memset(answer, 0, sa::kPageRows);
    return true;
}

size_t max_row_size(ServerProcess* process) {
    const Selection* top = query_top_selection(process);
    // The rows the top Selection delivers (its row buffer may be longer: a scan's
    // stored row).
    int64_t length = top != nullptr && top->output_row_length > 0 ? top->output_row_length : 1;
    // Compressed rows may come out longer than plain ones, so the room is a sixteenth and up to 47
    // bytes more, rounded down to a multiple of 4: a length of 100 gives 100 + 6 + 47 = 153, thus
    // 152.
    if (top != nullptr && top->compressed) length = (length + length / 16 + 47) & ~int64_t{3};
    return static_cast<size_t>(length);
}

size_t answer_size_for(ServerProcess* process) {
    // A process that already failed gets room for the header only, whatever its statement.
    if (process->error != 0) return sa::kHeaderSize;
    const uint8_t* request = process_request(process);
    switch (process_statement_code(process)) {
        case kStmtLogin:
            return kLoginAnswerSize;
        case kStmtCloseDatabase:
            return sa::kHeaderSize;
        case kStmtDescribeDatabases: {
            size_t asked = load_le32(request + statement_header::kAnswerSize);
            return asked < sa::kHeaderSize ? sa::kHeaderSize : asked;
        }
        case kStmtCreateTable:
            return kCreateTableAnswerSize;
        case kStmtSelect: {
            uint64_t size = uint64_t{max_row_size(process)} + sa::kPageRows;
            // The limit is written into the request itself. The test below then leaves the page
            // size out, and load_rows, which reads the same field, stops after one row.
            if (query_single_row(process)) {
                store_le32(process_request(process) + rf::kRowLimit, 1);
            }
            if (load_le32(request + rf::kRowLimit) != 1) {
                // Added in 64 bits because the page size comes from the request: 0xFFFFFFFF + 8
                // would wrap to 7 in 32 bits. A page size too small for one row gives way to the
                // size that holds it.
                uint64_t page = uint64_t{load_le32(request + rf::kPageSize)} + 8;
                if (page > size) size = page;
            }
            return static_cast<size_t>(size);
        }
        case kStmtInsert:
            if (insert_answers_row(process)) {
                const TableDescription* table = first_table(process);
                int32_t length = table != nullptr ? dd::dictionary_row_length(table) : 0;
                return static_cast<size_t>(int64_t{length > 0 ? length : 0} + sa::kPageRows);
            }
            return sa::kCountSize;
        default:
            return sa::kCountSize;
    }
}

bool alloc_answer(ServerProcess* process) {
    const bool page = process->error == 0 && process_statement_code(process) == kStmtSelect;
    return new_answer(process, answer_size_for(process), page);
}

ResultCode set_answer(ServerProcess* process) {
    // The return value is not needed: a failed allocation stores process->error, and the two tests
    // below catch both a missing answer and a stored error, including one from before this call.
    if (process->answer == nullptr) alloc_answer(process);
    if (process->answer == nullptr) {
        process->run_status = kRunError;
        return kServerNoMemory;
    }
    if (process->error != 0) {
        error_answer(process, static_cast<ResultCode>(process->error));
        return static_cast<ResultCode>(process->error);
    }
    uint8_t* a = process->answer;
    std::memset(a + sa::kPageLinks, 0, 8);
    uint8_t code = process_statement_code(process);
    ResultCode result = 0;
    switch (code) {
        case kStmtSelect:
            result = begin_page(process);
            // The page is open but still empty, with the run status at kRunLoadRows; its rows are
            // fetched by load_rows.
            if (result == 0) return 0;
            error_answer(process, result);
            return result;
        case kStmtDeselect:
        case kStmtCommit:
            prepare_small_answer(process, sa::kResNoData, 0);
            process->run_status = kRunFinished;
            return 0;
        default:
            result = run_step(process, code);
            break;
    }
    return answer_step_result(process, result);
}

ResultCode answer_step_result(ServerProcess* process, ResultCode result) {
    const uint8_t code = process_statement_code(process);
    uint8_t* a = process->answer;
    // After a used-up slice or a lock wait the step is unfinished, so the answer is left as it is
    // and only the run status changes.
    if (result == kSliceUsedUp) {
        process->run_status = kRunContinue;
        return result;
    }
    if (result == kWaitAndRetry) {
        process->run_status = kRunLockWait;
        return result;
    }
    // A step may return 0 or end of data while process->error is set; that counts as failed, and
    // the stored error is the one answered.
    if ((result == 0 || result == kEndOfData) && process->error == 0) {
        process->run_status = kRunFinished;
        // The type must be stored before set_finished_length, which chooses the length by it.
        a[sa::kType] = finished_type(process, code);
        store_le32(a + sa::kError, 0);
        set_finished_length(process);
        return result;
    }
    error_answer(process, process->error != 0 ? static_cast<ResultCode>(process->error) : result);
    // The step's own result is returned even when the answer carries process->error, so run_status
    // is what tells a failure here.
    return result;
}

void set_page_answer_size(ServerProcess* process) {
    if (process->answer != nullptr && process->answer[sa::kType] == sa::kResPage) {
        process->answer_length = static_cast<uint32_t>(process->row_offset);
    }
}

void start_new_page(ServerProcess* process) {
    process->load_status = kLoadSliceUsed;
    process->row_offset = sa::kPageRows;
    // Only a page has a row count to reset; a small answer that took its place is left alone.
    if (process->answer != nullptr && process->answer[sa::kType] == sa::kResPage) {
        store_le16(process->answer + sa::kPageRowCount, 0);
        process->answer[sa::kSent] = 0;
    }
}

void load_rows(ServerProcess* process) {
    Selection* top = query_top_selection(process);
    uint8_t* a = process->answer;
    uint32_t limit = load_le32(process_request(process) + rf::kRowLimit);
    while (true) {
        // A null Selection becomes an error here, before top is used below.
        ResultCode result = process->error != 0 ? static_cast<ResultCode>(process->error)
                            : top == nullptr   ? kServerNotImplemented
                                               : 0;
        size_t at = process->row_offset;
        if (result == 0) {
            // Invariant 4: the row's room, its length word and pad byte read as on a
            // zeroed page.
            zero_answer_to(process, at + sa::kCompressedLength + process->max_row_size + 1);
            // A compressed row is fetched behind its length word, because the length is known only
            // after the fetch.
            if (top->compressed) at += sa::kCompressedLength;
            result = fetch_selection(top, a + at);
        }
        if (result == 0) {
            uint16_t rows = static_cast<uint16_t>(page_rows(process) + 1);
            store_le16(a + sa::kPageRowCount, rows);
            if (top->compressed) {
                uint32_t length = static_cast<uint32_t>(top->current_row_length);
                store_le16(a + process->row_offset, static_cast<uint16_t>(length));
                // An odd length is followed by one pad byte: lengths 37 and 38 both move the
                // offset 38 bytes past the length word.
                process->row_offset = at + length + (length & 1);
            } else {
                process->row_offset = at + static_cast<size_t>(top->output_row_length);
            }
            process->run_status = kRunLoadRows;
            // A limit of 0 means none. The count tested is the Selection's, not the page's. A
            // negative count is left out, since cast to unsigned -1 would become 4294967295 and
            // end the load at once.
            if (limit > 0 && top->rows >= 0 && static_cast<uint32_t>(top->rows) >= limit) {
                end_of_data(process);
                return;
            }
            // Full as soon as a row of the greatest size no longer fits: with 1000 bytes and rows
            // of up to 100, offset 900 still takes one and 901 does not. The row count is tested
            // as well because one more than 0xFFFF would wrap to 0, and rows of length 0 do not
            // move the offset.
            bool full = process->row_offset + process->max_row_size > process->answer_size ||
                        rows == 0xFFFF;
            process->load_status = full ? kLoadFull : kLoadRoom;
            if (full) return;
            continue;
        }
        switch (result) {
            case kEndOfData:
                end_of_data(process);
                return;
            case kSliceUsedUp:
                process->run_status = kRunContinue;
                // A page that already holds rows keeps its load status, so the next call goes on
                // filling it.
                if (page_rows(process) == 0) process->load_status = kLoadSliceUsed;
                return;
            case kWaitAndRetry:
                // row_offset has not moved for the row that was not delivered, so a later call
                // fetches it to the same place.
                process->run_status = kRunLockWait;
                return;
            default:
                break;
        }
        // Rows already loaded into this page are given up: the error answer takes their place.
        process->run_status = kRunError;
        process->load_status = kLoadError;
        prepare_small_answer(process, sa::kResNoData, make_result(result));
        process->row_offset = sa::kHeaderSize;
        process->error = static_cast<uint16_t>(result);
        if (close_server_process(process) != 0) {
            LogNow(kLogTrace);
            LogString(kLogTrace, "Close failed after error in prefetch in load_rows()\n");
            // Stored again so that the fetch's error stands, whatever the failed close left there.
            process->error = static_cast<uint16_t>(result);
        }
        return;
    }
}

}  // namespace qx
