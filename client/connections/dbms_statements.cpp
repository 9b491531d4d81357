/*
 * Runs the statements that open, close and select a DBMS connection of the current process. Each
 * executor steps over its own keyword, reads its operands from the token stream in the order they
 * are written, and then acts on the process's connections. Each one returns kExecutorDone on
 * failure too; an error is reported through the process's result, not through the return value.
 * Opening is the long path: operands, the cases with nothing to open, a search for the password,
 * then the connection itself.
 */
#include "client/connections/dbms_statements.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/connections/clone_replay.h"
#include "client/connections/dbms_connection.h"
#include "client/connections/open_connection.h"
#include "client/connections/session_values.h"
#include "client/requests/client_session.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/references.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

constexpr uint16_t kSettingCurrentOpenDbms = 0x0020;  // setting 8
constexpr uint8_t kDefaultDbmsOnly = 2;               // setting 11
// Operands are cut to 255 characters and their end.
constexpr size_t kTextRoom = 256;

}  // namespace

// The next embedded value as text (empty when NULL or empty); false after an error.
bool text_operand(char* out, size_t size) {
    const char* text = nullptr;
    Literal* value = vm::cstring(&text);
    // Nothing returned can mean an empty value or a failed evaluation; the error flag of the
    // process tells them apart.
    if (value == nullptr && text == nullptr && current.process->result.error_flag) return false;
    // Copied before the literal is freed, so out does not depend on the literal's memory.
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
    if (value != nullptr) free_literal(value);
    return true;
}


// User, password and option texts are all read before the name is compared with the special cases,
// so the operands are consumed even when nothing is opened.
intptr_t a_open_dbms_stat(const char*) {
    DalProcess* p = current.process;
    vm::i_next_token();  // OPEN
    char name[kObjectNameSize];
    if (!vm::dbms_brand(name)) return kExecutorDone;
    if (vm::at_token(kUnitDbms)) vm::i_next_token();
    char user[kTextRoom] = "";
    char password[kTextRoom] = "";
    char options[kTextRoom] = "";
    bool has_password = false;
    bool has_options = false;
    if (vm::at_token(kUnitAs)) vm::i_next_token();
    if (vm::at_token(kUnitUser)) {
        vm::i_next_token();
        if (!text_operand(user, sizeof user)) return kExecutorDone;
        if (vm::at_token(kUnitWith)) vm::i_next_token();
        if (vm::at_token(kUnitPassword)) {
            vm::i_next_token();
            if (!text_operand(password, sizeof password)) return kExecutorDone;
            has_password = true;
        }
    }
    if (vm::at_token(kUnitOption)) {
        vm::i_next_token();
        if (!text_operand(options, sizeof options)) return kExecutorDone;
        // An empty option text counts as none, and open_connection then gets null.
        has_options = options[0] != '\0';
    }
    char dummy[kObjectNameSize];
    load_dummy_dbms(dummy, sizeof dummy);
    // With a connection already current, naming the default DBMS needs no new one.
    if (p->settings.setting11 == kDefaultDbmsOnly && objname_cmp(name, dummy) == 0 &&
        p->current_connection != nullptr)
        return kExecutorDone;
    if ((p->settings.setting8 & kSettingCurrentOpenDbms) && objname_cmp(name, "CurrentOpenDBMS") == 0)
        return kExecutorDone;
    if (user[0] == '\0') system_text(&p->system.user, user, kObjectNameSize);
    // The password comes from the statement, else from what was kept for the clone under this name
    // and user, else from the session. If none applies, it stays empty.
    if (!has_password && !kept_clone_password(name, user, password, sizeof password)) {
        // The session's own password goes only to the server it logged in to.
        ClientSession* s = find_client_session(p);
        if (s != nullptr && s->first_server[0] != '\0' && objname_cmp(s->first_server, name) == 0)
            std::snprintf(password, sizeof password, "%s", p->password);
    }
    Result32 error = 0;
    int16_t error_class = 0;
    char* returned = open_connection(user, password, 0, name, has_options ? options : nullptr, &error,
                                     &error_class);
    // The clone's OPEN DBMS statements (its initialise file) are replayed in every new
    // session; a password is kept for the replay only when the statement gave one.
    if (returned != nullptr && proc_clone.connecting && p == proc_clone.process) {
        // Relies on the connection just opened being the current one.
        DbmsConnection* c = p->current_connection;
        if (!save_clone_connection(c, user, has_password ? password : nullptr, has_options ? options : nullptr)) {
            // A connection that cannot be saved would be missing from later replays, so it is
            // closed and the statement fails.
            close_connection_internal(p, c);
            error = kOutOfMemory;
            error_class = kErrorClassClient;
        }
    }
    // The local copy is wiped before the error is raised.
    explicit_bzero(password, sizeof password);
    free_memory(returned);
    if (error != 0) vm::i_sql_error(error, error_class);
    return kExecutorDone;
}

intptr_t a_close_dbms_stat(const char*) {
    vm::i_next_token();  // CLOSE
    DbmsConnection* c = vm::ref_dbms_brand();
    if (c != nullptr) close_connection_internal(current.process, c);
    return kExecutorDone;
}

// Only moves the current pointer; no connection is opened or closed. An unresolved name leaves the
// old one current.
intptr_t a_use_dbms_stat(const char*) {
    vm::i_next_token();  // USE
    DbmsConnection* c = vm::ref_dbms_brand();
    if (c != nullptr) current.process->current_connection = c;
    return kExecutorDone;
}

}  // namespace qx::client
