#include "client/install/sql_client.h"

#include <cstdio>

#include "client/connections/clone_replay.h"
#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_statements.h"
#include "client/connections/open_connection.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "client/requests/sync_exchanges.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"

namespace qx {

namespace {

vm::StatementExecutor executors[kStatementCodes] = {};

const vm::StatementExecutor* statement_table() {
    executors[1] = client::a_open_dbms_stat;
    executors[2] = client::a_close_dbms_stat;
    executors[3] = client::a_use_dbms_stat;
    return executors;
}

void current_connection_names(const DalProcess* process, char* user, size_t user_size, char* host,
                      size_t host_size) {
    const DbmsConnection* c = process != nullptr ? process->current_connection : nullptr;
    if (c == nullptr) return;
    std::snprintf(user, user_size, "%s", c->user);
    std::snprintf(host, host_size, "%s", c->name);
}

void load_dummy(char* buffer, size_t size) {
    client::load_dummy_dbms(buffer, size);
}

}  // namespace

void install_sql_client() {
    DalClientServices s{};
    s.sync_abort_transactions = client::sync_abort_transactions;
    s.sync_service_deselect_later = client::sync_service_deselect_later;
    s.give_up_time = client::give_up_time;
    s.process_result = client::process_result;
    s.open_connection = client::open_session_connection;
    s.close_connections = client::close_all_connections;
    s.cancel_communications = client::cancel_communications;
    s.current_connection_index = client::current_connection_index;
    s.connection_names = current_connection_names;
    s.own_brand = [](DbmsConnection* c) { return static_cast<int>(c->own_brand); };
    s.statement_executors = statement_table;
    s.connection_replay_texts = client::connection_replay_texts;
    s.clone_ended = client::clone_ended;
    s.find_connection = client::find_connection;
    s.load_dummy_dbms = load_dummy;
    s.transaction_open = [](DbmsConnection* c) { return static_cast<int>(c->transaction_open); };
    s.set_transaction_open = [](DbmsConnection* c, int open) { c->transaction_open = open ? 1 : 0; };
    s.abort_time_cap = [](DbmsConnection* c) { return c->abort_time_cap; };
    s.send_to_dataserver = client::send_to_dataserver;
    s.determine_result_size = client::determine_result_size;
    register_dal_client_services(s);
}

void uninstall_sql_client() {
    unregister_dal_client_services();
    client::drop_all_client_sessions();
    client::clone_ended();
}

}  // namespace qx
