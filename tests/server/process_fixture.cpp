#include "tests/server/process_fixture.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/process/ticks_and_wait.h"
#include "server/answers/answer_sending.h"
#include "server/bridges/server_bridges.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {

FakeQuery* fake = nullptr;
uint32_t process_clock = 0;

namespace {

uint32_t manual_clock() {
    return process_clock;
}

ResultCode prep(ServerProcess* process) {
    // The request stays at the start of the area; nodes go after it.
    uint32_t length = load_le32(process_request(process) + statement_header::kLength);
    process->arena.used = kStatementAreaStart + ((length + 7u) & ~7u);
    return 0;
}

ResultCode request_table(ServerProcess* process, QueryObject* entry) {
    const uint8_t* request = process_request(process);
    entry->database = 5;
    entry->object = object_word(load_le32(request + kFakeTableField), kObjectKindTable);
    entry->lock_modes = request[kFakeLockModesField];
    return 0;
}

ResultCode query_tables(ServerProcess*, QueryObject* entries, int16_t capacity, int16_t* count,
                        Selection** top) {
    *count = static_cast<int16_t>(fake->tables);
    *top = &fake->top;
    for (int16_t i = 0; i < capacity && i < fake->tables; ++i) {
        entries[i].database = 5;
        entries[i].object = object_word(static_cast<uint32_t>(200 + i), kObjectKindTable);
        entries[i].lock_modes = fake->lock_modes;
    }
    return 0;
}

Selection* top_selection(ServerProcess*) {
    return &fake->top;
}

ResultCode fetch(Selection* selection, uint8_t* row) {
    if (fake->next_step >= fake->script.size()) return kEndOfData;
    const ScriptStep& step = fake->script[fake->next_step++];
    process_clock += step.ticks;
    if (step.code != 0) return step.code;
    std::memset(row, 0x5A, static_cast<size_t>(step.length));
    selection->current_row_length = step.length;
    selection->rows++;
    return 0;
}

ResultCode close_selection(Selection*) {
    fake->selections_closed++;
    return 0;
}

TableDescription* const kDescription = reinterpret_cast<TableDescription*>(0x1000);

ResultCode describe(void*, int32_t, uint32_t, TableDescription** out) {
    *out = kDescription;
    return 0;
}

ResultCode open_table(ServerProcess*, QueryObject* entry) {
    fake->open_uses++;
    entry->table = entry;
    auto set = fake->sets.find(object_id(entry->object));
    entry->set_id = set != fake->sets.end() ? set->second : 0;
    return 0;
}

int32_t close_table(QueryObject*) {
    fake->open_uses--;
    return 0;
}

ResultCode dml_step(ServerProcess* process) {
    if (fake->note_changes && process->table_list != nullptr) {
        lock_note_change(process->transaction, process->table_list->entries[0].set_id);
    }
    size_t call = fake->step_calls++;
    if (fake->step_results.empty()) return 0;
    return fake->step_results[std::min(call, fake->step_results.size() - 1)];
}

ResultCode open_waits_once(ServerProcess* process, QueryObject* entry) {
    if (fake->open_waits > 0) {
        fake->open_waits--;
        return kWaitAndRetry;
    }
    return open_table(process, entry);
}

ResultCode reply(uint32_t connection, uint32_t handle, uint8_t* answer, uint32_t length) {
    fake->sent.push_back({connection, handle, std::vector<uint8_t>(answer, answer + length),
                          process_clock});
    if (fake->complete_sends) send_answer_completion(connection, handle, fake->send_status);
    return 0;
}

void ready(uint32_t) {
    fake->receives++;
}

void queue_statement(uint32_t connection, int code) {
    fake->queued.emplace_back(connection, code);
}

void restart(uint32_t) {
    fake->restarts++;
}

void update_buffer(uint32_t, ServerProcess* process) {
    fake->buffers.push_back(process);
}

uint32_t user_transaction(uint32_t connection) {
    auto user = fake->users.find(connection);
    return user != fake->users.end() ? user->second : kNoTransaction;
}

void set_user_transaction(uint32_t connection, uint32_t handle) {
    fake->users[connection] = handle;
}

const char* user_name(uint32_t) {
    return "tester";
}

char state_letter(int16_t state) {
    static const char kLetters[] = "-COPGDRKEXL";
    return state >= 0 && state <= 10 ? kLetters[state] : '?';
}

}  // namespace

void install_fake_query(FakeQuery* query) {
    fake = query;
    process_clock = 1000;
    register_tick_source({manual_clock});
    ServerGlobal& g = server_global;
    g.process_serial = 0;
    g.run_length = 0;
    g.run_head = g.run_tail = nullptr;
    g.current_process = nullptr;
    g.flags = 0;
    g.table_lock_switch = 0;
    std::memcpy(g.instance_tag, kInstanceTag, kInstanceTagSize);
    g.time_slice = kDefaultTimeSlice;
    ServerBridges b{};
    b.prep_process = prep;
    b.request_table = request_table;
    b.query_tables = query_tables;
    b.top_selection = top_selection;
    b.fetch_selection = fetch;
    b.close_selection = close_selection;
    b.get_table_description = describe;
    b.open_table = open_waits_once;
    b.close_table = close_table;
    b.pro_insert = dml_step;
    b.pro_update = dml_step;
    b.pro_delete = dml_step;
    b.pro_drop_index = dml_step;
    b.reply_to_client = reply;
    b.ready_to_receive = ready;
    b.queue_connection_statement = queue_statement;
    b.restart_connection = restart;
    b.Update_Connection_Query_Buffer = update_buffer;
    b.user_transaction = user_transaction;
    b.set_user_transaction = set_user_transaction;
    b.user_name = user_name;
    register_server_bridges(b);
    install_server_processes();
}

void remove_fake_query(FakeQuery* query) {
    kill_every_process();
    EXPECT_EQ(server_global.processes_in_use, 0);
    EXPECT_EQ(query->open_uses, 0) << "table uses not balanced";
    release_process_table();
    ServerMemFreeService();
    uninstall_server_processes();
    unregister_server_bridges();
    unregister_data_server_bridges();
    unregister_tick_source();
    fake = nullptr;
}

void ProcessTest::SetUp() {
    heap_baseline_ = heap_.live();
    install_fake_query(&query_);
}

void ProcessTest::TearDown() {
    remove_fake_query(&query_);
    EXPECT_EQ(heap_.live(), heap_baseline_) << "server heap not back at its baseline";
}

ServerProcess* make_request_process(uint8_t code, uint32_t connection) {
    ServerProcess* process = nullptr;
    EXPECT_EQ(create_server_process(&process, nullptr, connection), 0);
    uint8_t* request = process_request(process);
    store_le32(request + statement_header::kLength, kFakeRequestLength);
    request[statement_header::kStatementCode] = code;
    store_le32(request + kFakeTableField, fake->request_object);
    request[kFakeLockModesField] = fake->lock_modes;
    prep(process);
    return process;
}

void start_request(ServerProcess* process, int16_t state) {
    prep(process);
    process->state = state;
    process->flags |= kProcClientWaits;
    load_queue_entry(process);
}

std::string run_queue() {
    std::string trace;
    for (int guard = 0; guard < 1000; ++guard) {
        ServerProcess* process = get_process_queue_entry();
        if (process == nullptr) break;
        trace += state_letter(process->state);
        do_process(process);
    }
    return trace;
}

void kill_every_process() {
    ServerGlobal& g = server_global;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        ServerProcess* process = g.process_table[i];
        if (process == nullptr) continue;
        process->state = kStateKillProcess;
        process->flags &= static_cast<uint8_t>(~kProcClientWaits);
        do_process(process);
    }
}

uint32_t word(const SentAnswer& answer, size_t offset) {
    return offset + 4 <= answer.bytes.size() ? load_le32(answer.bytes.data() + offset) : 0xDEADBEEF;
}

uint16_t half(const SentAnswer& answer, size_t offset) {
    return offset + 2 <= answer.bytes.size() ? load_le16(answer.bytes.data() + offset) : 0xBEEF;
}

}  // namespace qx::test
