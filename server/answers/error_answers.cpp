/*
 * Turns a 32-bit result into what the client receives. decode_error replaces registered error ids
 * by the codes they stand for, and the prepare functions write the outcome into the process's
 * answer as a bare header, an error with texts, an error cursor or a result answer. The richer
 * forms give way to a header-only answer when memory or the client's stated answer size falls
 * short. Preparing does not send: send_answer_to_client does that. The Log functions write codes
 * to the protocol log as given, without decoding them.
 */
#include "server/answers/error_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/error_cursor.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/base/widened_result.h"
#include "common/files/file_api.h"
#include "common/log/protocol_log.h"
#include "common/text/message_catalogue.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/connections/connection_services.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

namespace sa = server_answer;
namespace ec = error_cursor;

// FunctionName by the registered error's operation code; later codes have none.
constexpr const char* kOperationNames[] = {
    "Read",   "Write",  "Grow",         "Seek",         "Flush",          "Create",
    "Open",   "Delete", "Rename",       "Make Directory", "Remove Directory", "Access Directory",
    "Close",  "Access", "Is Directory", "Create QXFS",  "Delete QXFS",
};
// Taken from the table, 17 names now, so the bound in set_description_columns follows when a name
// is added. A name's position is its operation code, so the order must stay.
constexpr size_t kOperationCount = sizeof kOperationNames / sizeof kOperationNames[0];

// The answer size the client holds ready (request word 24); 0 without a request.
size_t client_answer_size(ServerProcess* process) {
    // A size of 0 makes the checks in prepare_named_error_answer and prepare_error_desc_answer
    // fail, which leads to the header-only answer.
    const uint8_t* request = process_request(process);
    return request != nullptr ? load_le32(request + statement_header::kAnswerSize) : 0;
}

// An object name: NUL-padded, at most 31 bytes kept.
void store_object_name(uint8_t* to, const char* name) {
    std::memset(to, 0, ec::kNameSize);
    std::memcpy(to, name, strnlen(name, ec::kNameSize - 1));
}

// A varchar column: u16 length, then the text, cut to the column's capacity.
void store_varchar(uint8_t* row, size_t offset, size_t capacity, const char* text, size_t length) {
    // Cut before it is stored, so the length prefix and the copied bytes agree. No NUL is written;
    // the prefix alone marks the end.
    length = std::min(length, capacity);
    store_le16(row + offset, static_cast<uint16_t>(length));
    std::memcpy(row + offset + ec::kVarcharText, text, length);
}

// The device path, a separator when it has none at its end, and the file name, cut to
// the buffer; its length.
size_t file_path(const ErrorDescription& d, char* text, size_t size) {
    const char* path = d.device_path != nullptr ? d.device_path : "";
    const char* name = d.file_name != nullptr ? d.file_name : "";
    const size_t path_length = std::strlen(path);
    // Path "/dev1" and name "f" give "/dev1/f", and so does "/dev1/". An empty path gets no
    // separator, which would turn the name into one under the root.
    const char* separator = path_length > 0 && path[path_length - 1] != '/' ? "/" : "";
    const int made = std::snprintf(text, size, "%s%s%s", path, separator, name);
    // snprintf returns the length the whole text needs, not what fitted: 15 characters into a size
    // of 10 return 15, and the cut text is 9 long.
    return made < 0 ? 0 : std::min(static_cast<size_t>(made), size - 1);
}

void store_file_name(uint8_t* row, const ErrorDescription& d) {
    // One byte more than the column holds, for the NUL of snprintf, so a path of exactly the
    // column's capacity is not shortened.
    char text[ec::kFileNameCapacity + 1];
    const size_t length = file_path(d, text, sizeof text);
    store_varchar(row, ec::kFileName, ec::kFileNameCapacity, text, length);
}

// The database of the descriptor kept with the error: only for a current data, index
// or blob file (a zeroed descriptor, kept when there was none, has no marker).
bool descriptor_database(const uint8_t* descriptor, int32_t* database) {
    // The descriptor is raw bytes, so its fields are loaded by offset. On false *database is left
    // untouched.
    if (descriptor == nullptr) return false;
    if (load_le16(descriptor + offsetof(FileDescriptorBlock, marker)) != kFdbMarker) return false;
    if (descriptor[offsetof(FileDescriptorBlock, purpose)] != kCurrentStorage) return false;
    if (descriptor[offsetof(FileDescriptorBlock, type)] > kFileBlob) return false;
    *database = static_cast<int32_t>(load_le32(descriptor + offsetof(FileDescriptorBlock, database)));
    return true;
}

// Storing a value also clears the column's null byte, because set_error_row starts with every
// column null. The value is cut to its low 16 bits: -922 is stored as 0xFC66.
void set_int16_column(uint8_t* row, size_t data, size_t null, int32_t value) {
    store_le16(row + data, static_cast<uint16_t>(value));
    row[null] = 0;
}

void set_int32_column(uint8_t* row, size_t data, size_t null, int32_t value) {
    store_le32(row + data, static_cast<uint32_t>(value));
    row[null] = 0;
}

// Eight bytes: the year in two, low byte first, then one each from month to hundredths.
void set_time_column(uint8_t* row, const DateTime& time) {
    store_le16(row + ec::kTime, time.date.year);
    row[ec::kTime + 2] = time.date.month;
    row[ec::kTime + 3] = time.date.day;
    row[ec::kTime + 4] = time.time.hour;
    row[ec::kTime + 5] = time.time.minute;
    row[ec::kTime + 6] = time.time.second;
    row[ec::kTime + 7] = time.time.hundredths;
    row[ec::kTimeNull] = 0;
}

// The columns of a failed file operation.
void set_description_columns(uint8_t* row, const ErrorDescription& d) {
    set_int16_column(row, ec::kSystemError, ec::kSystemErrorNull, d.system);
    // An operation code beyond the table leaves the function name null instead of reading past the
    // end.
    if (d.operation < kOperationCount) {
        const char* name = kOperationNames[d.operation];
        store_varchar(row, ec::kFunctionName, ec::kFunctionNameCapacity, name, std::strlen(name));
        row[ec::kFunctionNameNull] = 0;
    }
    // Read and write fill both position and size; a seek has only a position, a grow only a size.
    // Columns that do not apply stay null.
    if (d.operation == kOpRead || d.operation == kOpWrite || d.operation == kOpSeek) {
        set_int32_column(row, ec::kSeekPosition, ec::kSeekPositionNull, d.offset);
    }
    if (d.operation == kOpRead || d.operation == kOpWrite || d.operation == kOpGrow) {
        set_int32_column(row, ec::kTransferSize, ec::kTransferSizeNull, d.bytes);
    }
    int32_t database = 0;
    if (descriptor_database(d.descriptor, &database)) {
        set_int32_column(row, ec::kDatabaseId, ec::kDatabaseIdNull, database);
    }
    // Set for every description: without path and name the column holds an empty text, not null.
    store_file_name(row, d);
    row[ec::kFileNameNull] = 0;
}

// Expects description to point just behind the last row. The column entries repeat the data and
// null offsets from kColumnList, the list set_error_row uses to mark the columns null.
void write_cursor_description(uint8_t* description, const char* name) {
    store_object_name(description + ec::kName, name != nullptr ? name : ec::kDefaultName);
    store_le32(description + ec::kDescRowLength, ec::kRowLength);
    description[ec::kDescKind] = ec::kDescKindValue;
    store_le16(description + ec::kColumnCount, static_cast<uint16_t>(ec::kColumnTotal));
    uint8_t* entry = description + ec::kColumns;
    for (const ec::Column& column : ec::kColumnList) {
        store_object_name(entry + ec::kColumnName, column.name);
        store_le32(entry + ec::kColumnType, column.type);
        store_le16(entry + ec::kColumnData, column.data);
        store_le16(entry + ec::kColumnNull, column.null);
        entry += ec::kColumnEntrySize;
    }
}

// The range is tested first, so ordinary codes are never looked up in the registry.
bool registered(ResultCode code, ErrorDetails* details) {
    return code >= kFirstErrorId && code <= kLastErrorId && get_error_details(code, details);
}

// The middle test takes a whole run of codes: one numbered between kSortMemoryOverflow and
// kTransNoMemory counts as a memory failure too.
bool out_of_memory_code(ResultCode code) {
    return code == kVmNoMemory || (code >= kSortMemoryOverflow && code <= kTransNoMemory) ||
           code == kIsamNoMemory2 || code == kIsamNoMemory;
}

}  // namespace

// Expands ids until neither half is registered, then gives a lone primary a secondary where a rule
// fits. Each out pointer may be null. When several ids are expanded, the time and description of
// the last one that has them remain.
int32_t decode_error(Result32 result, DateTime* time, bool* has_description,
                     ErrorDescription* description) {
    result = widened_result(result);
    ResultCode primary = result_primary(result);
    ResultCode secondary = result_secondary(result);
    // A code found only in the upper half, or the same in both, is reduced to a lone primary:
    // primary 0 with secondary -922 becomes -922 and 0.
    if (primary == 0 || primary == secondary) {
        primary = secondary;
        secondary = 0;
    }
    if (has_description != nullptr) *has_description = false;
    ResultCode system = 0;
    ErrorDetails details;
    // Each pass replaces a registered id by what it stood for; ids repeat only after
    // 2001 registrations, so a bound keeps a damaged chain from looping.
    for (int pass = 0; pass < 16; ++pass) {
        // The secondary goes first and is replaced by the secondary of its details; their primary
        // is dropped, since the result already has one.
        if (registered(secondary, &details)) {
            if (time != nullptr) *time = details.time;
            if (description != nullptr && get_error_description(secondary, description)) {
                if (has_description != nullptr) *has_description = true;
            }
            secondary = details.secondary;
            continue;
        }
        if (registered(primary, &details)) {
            if (time != nullptr) *time = details.time;
            // A local copy, because the system code is needed below even when the caller asks for
            // no description.
            ErrorDescription found;
            if (get_error_description(primary, &found)) {
                system = found.system;
                if (description != nullptr) *description = found;
                if (has_description != nullptr) *has_description = true;
            }
            primary = details.primary;
            // A secondary already present is kept. One taken from the details may itself be
            // registered, and the next pass then expands it.
            if (secondary == 0) secondary = details.secondary != 0 ? details.secondary : system;
            continue;
        }
        break;
    }
    // A lone code that is only a cause moves to the secondary under a general primary:
    // kLogOverwritten becomes kTransactionAborted with kLogOverwritten, kVmNoMemory becomes
    // kServerNoMemory with kVmNoMemory.
    if (secondary == 0) {
        if (primary == kAbortTimeout || primary == kLogOverwritten) {
            secondary = primary;
            primary = kTransactionAborted;
        } else if (out_of_memory_code(primary)) {
            secondary = primary;
            primary = kServerNoMemory;
        } else if (system != 0) {
            // Reached when the secondary taken from the primary's details expanded to 0 in a later
            // pass.
            secondary = system;
        } else if (primary != 0 && (rm_state & 1) == 0) {
            // The last resort for a non-zero primary while bit 0 of rm_state is clear; a result of
            // 0 gains nothing.
            secondary = kTmDown;
        }
    }
    return make_result(primary, secondary);
}

int32_t control_error(Result32 result) {
    return decode_error(result, nullptr, nullptr, nullptr);
}

// The error is widened but not decoded here, so callers wanting expanded codes pass it through
// control_error first. Clearing starts at kPageLinks and leaves the bytes before it alone.
bool prepare_small_answer(ServerProcess* process, uint8_t type, Result32 error) {
    if (!new_answer(process, sa::kHeaderSize)) return false;
    uint8_t* a = process->answer;
    for (size_t i = sa::kPageLinks; i < sa::kHeaderSize; ++i) a[i] = 0;
    store_le32(a + sa::kError, static_cast<uint32_t>(widened_result(error)));
    a[sa::kRolledBack] = process->rolled_back_user ? 1 : 0;
    a[sa::kType] = type;
    process->answer_length = sa::kHeaderSize;
    return true;
}

void prepare_no_data_answer(ServerProcess* process, Result32 result) {
    prepare_small_answer(process, sa::kResNoData, control_error(result));
}

void prepare_failure_answer(ServerProcess* process, Result32 result) {
    bool has_description = false;
    ErrorDescription d;
    const Result32 decoded = decode_error(result, nullptr, &has_description, &d);
    // A description without a file name has nothing to show as first text, so it takes the no-data
    // path.
    if (has_description && d.file_name != nullptr && d.file_name[0] != '\0') {
        char path[kMaxPath];
        file_path(d, path, sizeof path);
        // On false the no-data answer is still built below, from the original result, which is
        // decoded again there.
        if (prepare_named_error_answer(process, decoded, path, get_system_message(d.system))) return;
    }
    prepare_no_data_answer(process, result);
}

// The secondary is dropped before decoding, so the client may still see one, supplied by
// decode_error from the primary alone.
void prepare_primary_error_answer(ServerProcess* process, Result32 result) {
    prepare_no_data_answer(process, make_result(result_primary(result)));
}

uint8_t* set_error_row(Result32 result, uint8_t* row) {
    if (result == 0) return row;
    DateTime time{};  // a registered time has a month of 1 to 12
    bool has_description = false;
    ErrorDescription d;
    const Result32 decoded = decode_error(result, &time, &has_description, &d);
    // Zeroing comes before the null marks: a column not set below reaches the client as null over
    // zero bytes.
    std::memset(row, 0, ec::kRowLength);
    for (const ec::Column& column : ec::kColumnList) row[column.null] = 1;
    ResultCode secondary = result_secondary(decoded);
    if (time.date.month != 0) set_time_column(row, time);
    if (has_description) {
        // The system error has a column of its own, so it is not repeated: the secondary column
        // then holds 0, not null.
        if (secondary == d.system) secondary = 0;
        set_description_columns(row, d);
    }
    set_int16_column(row, ec::kPrimaryError, ec::kPrimaryErrorNull, result_primary(decoded));
    set_int16_column(row, ec::kSecondaryError, ec::kSecondaryErrorNull, secondary);
    return row + ec::kRowLength;
}

bool prepare_named_error_answer(ServerProcess* process, Result32 result, const char* name,
                                const char* second) {
    const size_t length = std::strlen(name);
    // An empty second text counts as none. With "ab" and "xyz" the text area takes 8 bytes: the
    // unused byte 0, "ab" at 1, its NUL at 3, "xyz" at 4 and its NUL at 7.
    const size_t second_length = second != nullptr ? std::strlen(second) : 0;
    // Text 1 at offset 1: offset 0 says "no text"; text 2 follows it.
    const size_t size = sa::kErrorTexts + 1 + length + 1 + (second_length > 0 ? second_length + 1 : 0);
    if (client_answer_size(process) < size || !new_answer(process, size)) return false;
    uint8_t* a = process->answer;
    // Also supplies the NULs that end both texts; the copies below leave them out.
    std::memset(a + sa::kPageLinks, 0, size - sa::kPageLinks);
    a[sa::kRolledBack] = process->rolled_back_user ? 1 : 0;
    a[sa::kType] = sa::kResError;
    store_le16(a + sa::kErrorPrimary, static_cast<uint16_t>(result_primary(result)));
    store_le16(a + sa::kErrorSecondary, static_cast<uint16_t>(result_secondary(result)));
    store_le16(a + sa::kErrorText1, 1);
    std::memcpy(a + sa::kErrorTexts + 1, name, length);
    if (second_length > 0) {
        store_le16(a + sa::kErrorText2, static_cast<uint16_t>(1 + length + 1));
        std::memcpy(a + sa::kErrorTexts + 1 + length + 1, second, second_length);
    }
    process->answer_length = static_cast<uint32_t>(size);
    return true;
}

void prepare_error_desc_answer(ServerProcess* process, const char* name, Result32 a, Result32 b,
                               Result32 c) {
    process->error = 0;
    const Result32 results[] = {a, b, c};
    size_t rows = 0;
    // Must count as set_error_row does, which writes no row for 0; otherwise the description would
    // not fit the size reserved.
    for (Result32 r : results) rows += r != 0 ? 1 : 0;
    // Two non-zero results need 488 + 2 * 336 = 1160 bytes.
    const size_t size = ec::answer_size(rows);
    if (client_answer_size(process) < size || !new_answer(process, size)) {
        prepare_small_answer(process, sa::kResNoData, control_error(a));
        return;
    }
    uint8_t* answer = process->answer;
    std::memset(answer + sa::kPageLinks, 0, size - sa::kPageLinks);
    // Rule 7 of the process layer: the rolled-back mark is part of every answer header.
    answer[sa::kRolledBack] = process->rolled_back_user ? 1 : 0;
    answer[sa::kType] = sa::kResPage;
    store_le32(answer + ec::kDataLength, static_cast<uint32_t>(ec::kRowLength * rows));
    answer[ec::kLastPage] = 1;
    answer[ec::kCompressed] = 0;
    store_le16(answer + ec::kRowCount, static_cast<uint16_t>(rows));
    store_le32(answer + ec::kRowSize, ec::kRowLength);
    uint8_t* row = answer + ec::kRows;
    // The pointer moves on only for non-zero results and ends where the cursor's description
    // begins.
    for (Result32 r : results) row = set_error_row(r, row);
    write_cursor_description(row, name);
    process->answer_length = static_cast<uint32_t>(size);
}

void prepare_error_answer(ServerProcess* process, Result32 result) {
    bool has_description = false;
    // This decoding settles the form of the answer and its header error; the row decodes the
    // original result again.
    const Result32 decoded = decode_error(result, nullptr, &has_description, nullptr);
    if (!has_description) {
        prepare_no_data_answer(process, result);
        return;
    }
    // Callers decide by the process's error after answering (a refused LOGIN must stay
    // refused): the cursor does not clear it here.
    const uint32_t kept = process->error;
    prepare_error_desc_answer(process, ec::kDefaultName, result, 0, 0);
    process->error = kept;
    // The cursor's header error is still 0 from clearing, so the decoded code goes in. A fallback
    // answer that already carries an error keeps it.
    if (process->answer != nullptr && load_le32(process->answer + sa::kError) == 0) {
        store_le32(process->answer + sa::kError, static_cast<uint32_t>(decoded));
    }
}

void prepare_result_answer(ServerProcess* process, const StatementResult* record) {
    constexpr size_t kDefaultResultSize = 100;
    const size_t asked = client_answer_size(process);
    // No answer is shorter than its header: 1 to 23 give 24.
    const size_t size = asked >= 1 && asked < kDefaultResultSize ? std::max(asked, sa::kHeaderSize)
                                                                 : kDefaultResultSize;
    if (!new_answer(process, size)) {
        prepare_no_data_answer(process, static_cast<Result32>(process->error));
        return;
    }
    uint8_t* answer = process->answer;
    // new_answer may keep a buffer used before, so the bytes past the header are cleared rather
    // than sent with old content.
    std::memset(answer + sa::kPageLinks, 0, size - sa::kPageLinks);
    store_le32(answer + sa::kError, static_cast<uint32_t>(control_error(record->result)));
    answer[sa::kRolledBack] = process->rolled_back_user ? 1 : 0;
    answer[sa::kType] = sa::kResResult;
    process->answer_length = static_cast<uint32_t>(size);
}

void send_result_to_client(ServerProcess* process, const StatementResult* record) {
    prepare_result_answer(process, record);
    send_answer_to_client(process);
}

void send_answer_to_client(ServerProcess* process) {
    // Set before sending, so the process is already in this state while send_answer runs.
    process->state = kStateResetProcess;
    send_answer(process);
}

// A code without catalogue text is still logged, by its number.
void LogPrimaryError(int32_t code) {
    const char* text = get_error_message(code);
    if (text != nullptr) {
        ProtocolString(kLogWarning, text);
    } else {
        ProtocolFormat(kLogWarning, "Unknown error %d", static_cast<int>(code));
    }
}

// Unlike the primary, a code without text leaves empty parentheses; LogError has already printed
// its number.
void LogSecondaryError(int32_t code) {
    if (code == 0) return;
    const char* text = get_error_message(code);
    ProtocolFormat(kLogWarning, " (%s)", text != nullptr ? text : "");
}

void LogError(ServerProcess*, Result32 result) {
    ProtocolNow(kLogWarning);
    ProtocolFormat(kLogWarning, " WARNING %d", result_primary(result));
    // Compared as unsigned, so a negative secondary in the upper half counts as well. Without one
    // the line reads " WARNING -922: " and the text.
    if (static_cast<uint32_t>(result) >= 0x10000) {
        ProtocolFormat(kLogWarning, " (%d)", result_secondary(result));
    }
    ProtocolString(kLogWarning, ": ");
    LogPrimaryError(result_primary(result));
    LogSecondaryError(result_secondary(result));
    ProtocolString(kLogWarning, "\n");
}

// Names that cannot be had are logged as -Unknown-, while a missing or empty application drops its
// part of the line.
void log_connection_line(ServerProcess* process) {
    LoginNames names{};
    bool known = connection_login_names(process->connection, &names);
    const char* workstation = known && names.workstation ? names.workstation : "-Unknown-";
    const char* user = known && names.user ? names.user : "-Unknown-";
    if (known && names.application != nullptr && names.application[0] != '\0') {
        ProtocolFormat(kLogWarning, "Connection (%ld): %s User: %s Application: %s\n",
                       static_cast<long>(process->connection), workstation, user,
                       names.application);
    } else {
        ProtocolFormat(kLogWarning, "Connection (%ld): %s User: %s\n",
                       static_cast<long>(process->connection), workstation, user);
    }
}

}  // namespace qx
