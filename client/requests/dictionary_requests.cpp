/*
 * Runs dictionary statements over a connection's dictionary link and finishes them in the link's
 * callback. send_to_data_dictionary appends a request to the session's queue, pauses the process
 * and gives the link a completion key. receive_from_data_dictionary finds the session again from
 * that key, applies an OPEN DATABASE or ALTER USER to the database alias, removes the request and
 * lets the process go on. cancel_callback takes the same way with a lost-connection result.
 */
#include "client/requests/dictionary_requests.h"

#include <cstdio>
#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/connections/dbms_connection.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/scheduler/process_states.h"
#include "dal/services/dictionary_services.h"
#include "dal/statements/statement_records.h"
#include "datadic/connections/connection_records.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::client {

namespace {

namespace header = statement_header;

constexpr uint16_t kOpenDatabase = 4;
constexpr uint16_t kCloseDatabase = 5;
constexpr uint16_t kAlterUser = 49;

DictionaryRecordObserver record_observer = nullptr;

// ALTER USER records: a count at 8 of the body, 84-byte entries from 12 (login name
// at 0, change flags at 32 and 34, the user's name at 36, the abort time at 68).
constexpr size_t kUserCount = 8;
constexpr size_t kUserEntries = 12;
constexpr uint32_t kUserEntrySize = 84;
constexpr size_t kUserChangeName = 32;
constexpr size_t kUserChangeAbort = 34;
constexpr size_t kUserName = 36;
constexpr size_t kUserAbortTime = 68;

// Requests waiting for the callback, over all sessions together. Each call of the callback takes
// one off, so whoever causes a call must add one first.
int32_t pending = 0;

// An OPEN DATABASE the link installed: the alias takes the block's fields.
void opened(Communication* c, const uint8_t* block) {
    // The callback has already switched the current process to the request's, so the alias is
    // looked up in the right session.
    DalProcess* p = current.process;
    DatabaseAlias* alias = find_database_by_client_id(p, c->client_id);
    if (alias == nullptr) {
        c->result = kUnknownAliasResult;
        network_error(c->line, kErrorClassClient, kUnknownAliasResult, nullptr, nullptr);
        return;
    }
    // The id must be set before the entry is resolved, since the link is asked for the entry by
    // this id.
    alias->server_database_id = block != nullptr ? load_le32(block + dic::kHeaderDatabaseId) : 0;
    // The entry comes from the link's own list, never from a pointer in the block.
    alias->entry = nullptr;
    vm::dd_resolve_database(c->connection->link, &alias->entry, nullptr, alias->server_database_id);
    // A "mem" link shares the data server's block, whose header is not this user's:
    // the user's fields come from its entry.
    if (alias->entry != nullptr) {
        // Despite the field's name, it receives the user's name here, as it does in altered_user.
        std::memcpy(alias->server_name, alias->entry->user_name, kObjectNameSize);
        alias->server_name[kObjectNameSize - 1] = '\0';
        alias->answer_word = static_cast<uint32_t>(alias->entry->user_id);
        alias->abort_time = alias->entry->abort_time;
    } else if (block != nullptr) {
        std::memcpy(alias->server_name, block + dic::kHeaderUserName, kObjectNameSize);
        alias->server_name[kObjectNameSize - 1] = '\0';
        alias->answer_word = load_le32(block + dic::kHeaderUserId);
        alias->abort_time = load_le32(block + dic::kHeaderAbortTime);
    }
    // A zero abort time stands for the default. This has to be settled before update_conn_abortime
    // runs below.
    if (alias->abort_time == 0) alias->abort_time = kDefaultAbortTime;
    set_default_database(alias);
    update_conn_abortime(c->connection);
    set_database_charset(alias);
    c->client_id = 0;  // the alias stays
}

// ALTER USER done: the entries naming the connection's user give the alias its default
// creator and abort time.
void altered_user(Communication* c) {
    const uint8_t* body = c->statement + header::kBody;
    // The count lies at 8 to 9 of the body, so a record that reaches offset 12 holds it whole.
    if (c->statement_length < header::kBody + kUserEntries) return;
    const uint32_t count = load_le16(body + kUserCount);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kUserEntries + size_t{kUserEntrySize} * i;
        // The count comes from the record and may promise more than the record holds. Entry 1
        // starts at 12 + 84 = 96 of the body and needs the body to reach 180; the first entry that
        // does not fit ends the walk.
        if (header::kBody + at + kUserEntrySize > c->statement_length) return;
        const uint8_t* entry = body + at;
        char login[kObjectNameSize];
        std::memcpy(login, entry, kObjectNameSize);
        login[kObjectNameSize - 1] = '\0';
        // Entries for other users are skipped without ending the walk. If the connection's user is
        // named twice, the later entry wins.
        if (objname_cmp(login, c->connection->user) != 0) continue;
        DatabaseAlias* alias = find_database_by_client_id(current.process, c->client_id);
        if (alias == nullptr) {
            network_error(c->line, kErrorClassClient, kUnknownAliasResult, nullptr, nullptr);
            return;
        }
        if (entry[kUserChangeName]) {
            std::memcpy(alias->server_name, entry + kUserName, kObjectNameSize);
            alias->server_name[kObjectNameSize - 1] = '\0';
        }
        // Name and abort time have separate flags, so an entry may change one and leave the other
        // as it was.
        if (entry[kUserChangeAbort]) {
            const uint32_t abort = load_le32(entry + kUserAbortTime);
            alias->abort_time = abort != 0 ? abort : kDefaultAbortTime;
            update_conn_abortime(c->connection);
        }
    }
}

// The codes whose item is the object a statement is about (rule 3).
bool names_the_object(ResultCode code) {
    switch (code) {
        case kUnknownDatabaseObject:
        case kObjectPrivilegeViolation:
        case kInvalidPrivilege:
        case kGrantPrivilegeRequired:
        case kReferencePrivilegeRequired:
        case kUpdatePrivilegeRequired:
        case kDeletePrivilegeRequired:
        case kSelectPrivilegeRequired:
        case kInsertPrivilegeRequired:
        case kSystemOwnedObject:
            return true;
        default:
            return false;
    }
}

// The item of a refusal of the dictionary (rule 3), null for none.
const char* refusal_item(const Communication* c, Result32 result, int error_class) {
    // Only a refusal by the server gets an item; a lost connection, for example, is reported
    // without one.
    if (error_class != kErrorClassServer) return nullptr;
    const ResultCode primary = result_primary(result);
    const char* item = nullptr;
    if (primary == kObjectExists) item = c->taken_item;
    // A code widened from 16 bits has no secondary.
    else if (names_the_object(primary) ||
             (result != static_cast<Result32>(primary) && names_the_object(result_secondary(result))))
        item = c->object_item;
    // An empty name gives null, the same as no name at all.
    return item != nullptr && item[0] != '\0' ? item : nullptr;
}

}  // namespace

// Gaps in the ranges matter: 43 and 45 travel the link, 44 does not. cancel_callback relies on
// this test to choose how a request is completed.
bool is_dictionary_code(uint16_t code) {
    return code == 4 || code == 5 || (code >= 23 && code <= 27) || (code >= 33 && code <= 43) || code == 45 ||
           (code >= 47 && code <= 51) || (code >= 53 && code <= 56);
}

bool dictionary_request_pending() {
    return pending > 0;
}

void set_dictionary_record_observer(DictionaryRecordObserver observer) {
    record_observer = observer;
}

int send_to_data_dictionary(DbmsConnection* connection, uint8_t* record, uint8_t marker,
                            const RefusalItems& items) {
    DalProcess* p = current.process;
    ClientSession* s = client_session(p);
    Communication* c = s != nullptr && connection != nullptr && connection->link != nullptr
                           ? create_communication(record[header::kStatementCode], 0)
                           : nullptr;
    // The caller has given up the record already, so it is freed here when no request can carry
    // it.
    if (c == nullptr) {
        vm::free_stat(record);
        return 0;
    }
    c->dictionary = 1;
    c->connection = connection;
    // Taken at sending time. The callback uses this id to find the alias again, whatever the query
    // database is by then.
    c->client_id = current.query_database != nullptr ? current.query_database->client_id : 0;
    c->marker = (marker == kOpenDatabase || marker == kCloseDatabase) ? marker : 0;
    c->statement = record;
    c->statement_length = load_le32(record + header::kLength);
    // The names are copied, cut to the size of the fields, because the callback needs them after
    // the caller's strings may be gone.
    std::snprintf(c->taken_item, sizeof c->taken_item, "%s", items.taken != nullptr ? items.taken : "");
    std::snprintf(c->object_item, sizeof c->object_item, "%s", items.object != nullptr ? items.object : "");
    store_le32(record + header::kLockWaitLimit, 0);
    store_le32(record + header::kTimeLimit, kDefaultAbortTime);
    store_le32(record + header::kSpare40, connection->pending_default_database);
    // New requests join at the tail. The callback completes the head alone, and only if its serial
    // matches.
    if (s->tail != nullptr) s->tail->next = c;
    else s->head = c;
    s->tail = c;
    // Noted before the pause, while it is still the state the process came with.
    c->state_before = p->state;
    vm::pause_process();
    // The serial must exist before the completion key is built from it, as it is what ties the
    // answer to this request.
    c->serial = new_serial();
    // Cleared so that the callback cannot take an earlier request's block for this one's. The link
    // gets the addresses of both fields to fill in.
    s->dictionary_answer = nullptr;
    s->dictionary_answer_length = 0;
    // Raised before the call, so the count is right even if the callback runs inside it.
    ++pending;
    if (record_observer != nullptr) record_observer(record, c->statement_length);
    vm::dd_execute_statement(connection->link, record, &s->dictionary_answer_length, &s->dictionary_answer,
                             completion_key(p, c->serial), receive_from_data_dictionary);
    return 1;
}

void receive_from_data_dictionary(void* user_data, Result32 result, int error_class, uint32_t) {
    // Counted down before any check, so an answer for a process that has gone still lowers the
    // count.
    if (pending > 0) --pending;
    uint32_t serial = 0;
    ClientSession* s = session_of_key(user_data, &serial);
    // A late answer ends here: the session is gone, or its head is another request. The current
    // process has not been switched yet, so there is nothing to restore.
    if (s == nullptr || s->head == nullptr || s->head->serial != serial) return;
    DalProcess* saved = current.process;
    current.process = s->process;
    Communication* c = s->head;
    // The block pointer is moved out of the session first, leaving no answer behind for a later
    // request to find.
    const uint8_t* block = s->dictionary_answer;
    s->dictionary_answer = nullptr;
    s->dictionary_answer_length = 0;
    c->result = result;
    if (result != 0) {
        network_error(c->line, static_cast<int16_t>(error_class), result, refusal_item(c, result, error_class),
                      nullptr);
        if (c->code == kCloseDatabase) c->client_id = 0;  // the alias stays
    } else if (c->code == kOpenDatabase) {
        opened(c, block);
    } else if (c->code == kAlterUser) {
        altered_user(c);
    }
    c->answer = nullptr;  // rule 2
    remove_communication(s);
    DalProcess* p = s->process;
    // An idle process is aborted. One that was waiting, or had an answer ready, goes back to
    // running; other states are left alone.
    if (p->state == kProcessIdle) vm::abort_process();
    else if (p->state == kProcessWaiting || p->state == kProcessAnswerReady) p->state = kProcessRunning;
    current.process = saved;
}

void cancel_callback() {
    ClientSession* s = find_client_session(current.process);
    if (s == nullptr || s->head == nullptr) return;
    Communication* c = s->head;
    if (c->dictionary && is_dictionary_code(c->code)) {
        // The link's own count stays standing. Should its callback still come, the serial no
        // longer matches the head and it does nothing but count down.
        ++pending;  // the callback counts it down
        receive_from_data_dictionary(completion_key(s->process, c->serial), make_result(kConnectionLost),
                                     kErrorClassNetwork, 0);
        return;
    }
    // Other requests stay at the head with the result set; only the process state changes, to
    // answer ready.
    c->result = make_result(kConnectionLost);
    s->process->state = kProcessAnswerReady;
}

}  // namespace qx::client
