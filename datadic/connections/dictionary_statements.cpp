/*
 * Runs dictionary statements asynchronously as a small state machine, with each connection
 * carrying one statement at a time. dd_execute_statement sends the statement and sets the
 * connection waiting; the network's completion only records what came back; dd_service later
 * applies the answer to the dictionary and calls the caller back. An answer reported as too big
 * makes dd_service send again with a larger buffer. For sending, the reserve is corrected first
 * and the byte order converted second, and the way back undoes the two in reverse order.
 */
#include "datadic/connections/dictionary_statements.h"

#include <algorithm>
#include <cstring>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/process/ticks_and_wait.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_send.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/patch/dictionary_patch.h"

namespace qx::dd {

namespace {

namespace sh = statement_header;
namespace sa = server_answer;
namespace rf = request_fields;

uint8_t statement_kind(const uint8_t* statement) { return statement[sh::kStatementCode]; }

// The full image: the header's length before the sender's correction.
uint32_t statement_length(const DictionaryConnection* c) {
    return load_le32(c->statement + sh::kLength);
}

bool converts(const DictionaryConnection* c) { return c->network_connection != 0 && c->format != 1; }

int result_is_back(int32_t, void* user_data, Result32 status, void*, uint32_t length);

// Hands the statement to the network: the reserve correction, the conversion, the
// send. 0, or the code with the statement as it was.
Result32 send_statement(DictionaryConnection* c) {
    uint8_t* s = c->statement;
    const uint32_t length = statement_length(c);
    store_le32(s + sh::kAnswerSize, c->answer_size);
    correct_reserve_for_sending(s);
    Result32 result = 0;
    if (converts(c)) result = dictionary_convert_statement(s, length, true);
    if (result == 0) {
        // Set before the call because the completion may already run inside it and move the state
        // on; setting it afterwards would overwrite that.
        c->state = kWaiting;
        result = dictionary_send(static_cast<int32_t>(c->network_connection), s, length, c->answer_buffer,
                          c->answer_size, &result_is_back, c, 1);
        if (result != 0 && converts(c)) dictionary_convert_statement(s, length, false);
    }
    if (result != 0) correct_reserve_after_receiving(s);
    return result;
}

void call_back(DictionaryConnection* c, Result32 result, int status, uint32_t answer_length) {
    // Everything is settled before the callback, which may start the next statement on this
    // connection or close it. Nothing may touch `c` after the call.
    c->state = kIdle;
    c->answer_size = 0;
    if (c->callback != nullptr) c->callback(c->user_data, result, status, answer_length);
}

// A statement that could not go out: reported at once.
void fail_statement(DictionaryConnection* c, Result32 result, int status) {
    // Released before the callback runs, because a statement started there stores a new buffer in
    // the same field.
    dic_memory_free(c->answer_buffer);
    c->answer_buffer = nullptr;
    if (c->answer_out != nullptr) *c->answer_out = nullptr;
    if (c->answer_length_out != nullptr) *c->answer_length_out = 0;
    call_back(c, result, status, 0);
}

// Notes the outcome and leaves a state for dd_service to act on; no dictionary is changed and no
// caller is called back from here.
int result_is_back(int32_t, void* user_data, Result32 status, void*, uint32_t length) {
    auto* c = static_cast<DictionaryConnection*>(user_data);
    c->send_result = status;
    // Never counts more bytes than the buffer holds, which the later length checks depend on.
    c->answer_length = std::min(length, c->answer_size);
    // The resent statement was an OPEN DATABASE before resend_larger changed its code, and
    // apply_answer must see it as one again.
    if (statement_kind(c->statement) == kStmtResizeResult) {
        c->statement[sh::kStatementCode] = kStmtOpenDatabase;
    }
    c->state = kAnswerBack;
    if (status != 0) return 0;
    uint8_t* a = c->answer_buffer;
    // An OPEN DATABASE block is converted by installing, which checks it first.
    if (converts(c) && a[sa::kType] != sa::kResOpenDb &&
        dictionary_convert_answer(a, c->answer_length) != 0) {
        c->send_result = kBadServerReply;
        return 0;
    }
    if (c->answer_length >= sa::kHeaderSize && a[sa::kType] == sa::kResResize) c->state = kAnswerTooBig;
    return 0;
}

// The answer's code: the error word, else by answer type.
Result32 answer_code(const uint8_t* a, uint32_t length) {
    if (length < sa::kHeaderSize) return kBadServerReply;
    const Result32 error = static_cast<Result32>(load_le32(a + sa::kError));
    if (error != 0) return error;
    uint8_t type = a[sa::kType] != 0 ? a[sa::kType] : a[sa::kUnused23];
    // The code occupies bytes 24 to 27, hence the minimum of 28; the pair read below ends at byte
    // 29, hence 30.
    if (type == sa::kResResult && length >= 28) return static_cast<Result32>(load_le32(a + 24));
    if (type == sa::kResError && length >= 30) {
        return make_result(static_cast<ResultCode>(load_le16(a + 26)),
                           static_cast<ResultCode>(load_le16(a + 28)));
    }
    return 0;
}

// Applies an answer without error by statement kind: 0 or the failure (status 1).
Result32 apply_answer(DictionaryConnection* c, uint8_t* answer, int32_t* work,
                      uint32_t* answer_length) {
    uint8_t* s = c->statement;
    // Makes find_open_dictionary look at this connection's databases first while the answer is
    // applied.
    dd_connections().current_connection = c;
    switch (statement_kind(s)) {
        case kStmtOpenDatabase: {
            char name[kNameSize] = {};
            std::memcpy(name, s + rf::kOpenDatabaseName, kNameSize - 1);
            MemoryDictionary* installed = nullptr;
            Result32 result = dd_create_memory_DB(c, name, answer, c->answer_length, &installed);
            if (result != 0) return result;
            ++*work;
            // The caller gets the installed dictionary's block, not the network buffer, which
            // service_answer frees.
            if (c->answer_out != nullptr) *c->answer_out = installed->block;
            *answer_length = static_cast<uint32_t>(dic_length(installed));
            if (c->answer_length_out != nullptr) *c->answer_length_out = *answer_length;
            return 0;
        }
        case kStmtCloseDatabase:
            ++*work;
            return dd_close_database(c, static_cast<int32_t>(load_le32(s + rf::kCloseDatabaseId)));
        default:
            // A "mem" client shares the block the data server has patched already.
            if (is_mem_connection(c) && statement_kind(s) != kStmtLogin) return 0;
            return dd_update_memory(work, c, s, statement_length(c), answer, c->answer_length);
    }
}

// Takes the answer buffer away from the connection, restores the statement, applies the answer and
// reports. A failure noted by the completion ends as kStatusNetwork, a code found in the answer as
// kStatusServer. An error while applying an answer keeps kStatusDone with a non-zero result,
// except for kBadServerReply.
int32_t service_answer(DictionaryConnection* c) {
    uint8_t* answer = c->answer_buffer;
    c->answer_buffer = nullptr;
    if (c->answer_out != nullptr) *c->answer_out = nullptr;
    if (c->answer_length_out != nullptr) *c->answer_length_out = 0;
    Result32 result = c->send_result;
    int status = kStatusNetwork;
    if (result == 0) {
        result = answer_code(answer, c->answer_length);
        status = result != 0 ? kStatusServer : kStatusDone;
    }
    uint8_t* s = c->statement;
    const uint32_t length = statement_length(c);
    if (converts(c)) dictionary_convert_statement(s, length, false);
    correct_reserve_after_receiving(s);
    int32_t work = 0;
    uint32_t answer_length = 0;
    if (status == kStatusDone) {
        result = apply_answer(c, answer, &work, &answer_length);
        // A block that does not hold together is the data server's fault, not ours.
        if (result == kBadServerReply) status = kStatusServer;
    } else if (statement_kind(s) == kStmtOpenDatabase && load_le32(s + rf::kOpenBufferSize) == 0) {
        // A buffer size of 0 is what resend_larger offers when memory runs out, so the outcome is
        // reported as that shortage and not as a server error.
        result = kDictionaryBlockNoMemory;
        status = kStatusDone;
    }
    dic_memory_free(answer);
    call_back(c, result, status, answer_length);
    return work + 1;
}

// The answer did not fit: the statement becomes a RESIZE_RESULT offering a buffer of
// the size asked for (0 when it cannot be had) and goes out again. A request that is
// not larger than the buffer, or does not fit 32 bits, is a broken answer.
int32_t resend_larger(DictionaryConnection* c) {
    uint8_t* s = c->statement;
    const uint32_t length = statement_length(c);
    if (converts(c)) dictionary_convert_statement(s, length, false);
    correct_reserve_after_receiving(s);
    // Read as signed, so a size of 0x80000000 or more turns negative and is refused below along
    // with 0.
    const int64_t asked = c->answer_length >= sa::kResizeNeeded + 4
                              ? static_cast<int32_t>(load_le32(c->answer_buffer + sa::kResizeNeeded))
                              : 0;
    const int64_t wanted = asked + static_cast<int64_t>(sh::kReserveSize);
    // Each round must ask for more than the current buffer, so the exchange cannot repeat forever
    // at one size.
    if (asked <= 0 || wanted <= int64_t{c->answer_size} || wanted > int64_t{INT32_MAX}) {
        fail_statement(c, kBadServerReply, kStatusServer);
        return 1;
    }
    s[sh::kStatementCode] = kStmtResizeResult;
    auto* grown = static_cast<uint8_t*>(dic_memory_realloc(c->answer_buffer, static_cast<size_t>(wanted)));
    if (grown != nullptr) {
        // The size asked for was read above, because this wipes the old answer.
        std::memset(grown, 0, static_cast<size_t>(wanted));
        c->answer_buffer = grown;
        c->answer_size = static_cast<uint32_t>(wanted);
        store_le32(s + rf::kOpenBufferSize, static_cast<uint32_t>(asked));
    } else {
        store_le32(s + rf::kOpenBufferSize, 0);
    }
    c->send_result = 0;
    c->answer_length = 0;
    Result32 result = send_statement(c);
    if (result != 0) {
        s[sh::kStatementCode] = kStmtOpenDatabase;
        fail_statement(c, result, kStatusNetwork);
    }
    return 1;
}

}  // namespace

ResultCode dd_execute_statement(DictionaryConnection* connection, uint8_t* statement,
                                uint32_t* answer_length, uint8_t** answer, void* user_data,
                                DictionaryAnswerCallback callback) {
    DictionaryConnection* c = connection;
    // The caller's statement is used in place, converted and converted back, so it must live until
    // the callback, as must the targets of both output pointers.
    c->statement = statement;
    c->answer_length_out = answer_length;
    c->answer_out = answer;
    c->user_data = user_data;
    c->callback = callback;
    c->send_result = 0;
    c->answer_length = 0;
    const uint32_t length = statement_length(c);
    std::memset(c->statement_copy, 0, kStatementCopySize);
    std::memcpy(c->statement_copy, statement, std::min<size_t>(length, kStatementCopySize));
    c->answer_size = kMinimumAnswerSize;
    if (statement_kind(statement) == kStmtOpenDatabase) {
        c->answer_size = kOpenAnswerSize;
        // The size offered to the server leaves out the reserve; resend_larger adds it back to the
        // size asked for.
        store_le32(statement + rf::kOpenBufferSize, kOpenAnswerSize - sh::kReserveSize);
    }
    c->answer_buffer = static_cast<uint8_t*>(dic_memory_alloc(c->answer_size));
    if (c->answer_buffer == nullptr) {
        fail_statement(c, kDictionaryBlockNoMemory, kStatusDone);
        // The failure reaches the caller through the callback, which has already run by now; the
        // return value does not show it.
        return kOk;
    }
    std::memset(c->answer_buffer, 0, c->answer_size);
    Result32 result = send_statement(c);
    if (result != 0) fail_statement(c, result, kStatusNetwork);
    return kOk;
}

int32_t dd_service(int force) {
    return dd_service(force, get_ticks());
}

int32_t dd_service(int force, uint32_t now) {
    DictionaryConnections& g = dd_connections();
    // The signed difference survives the tick counter wrapping: with the next time at 16 and now
    // at 0xFFFFFFF0 it is -32, so nothing is due yet.
    if (force == 0 && static_cast<int32_t>(now - g.next_service_time) < 0) return 0;
    g.next_service_time = now + kServicePeriod;
    int32_t work = 0;
    // A callback may open or close connections: the list is walked again from its head
    // after each one (a served connection is idle or waiting again).
    for (DictionaryConnection* c = g.connection_list; c != nullptr;) {
        if (c->state == kAnswerBack) {
            work += service_answer(c);
            c = g.connection_list;
        } else if (c->state == kAnswerTooBig) {
            work += resend_larger(c);
            c = g.connection_list;
        } else {
            c = c->next;
        }
    }
    return work;
}

}  // namespace qx::dd
