// The registration points of the DAL runtime: their defaults with nothing registered,
// and a registered table called instead until it is unregistered.
#include "dal/services/client_services.h"
#include "dal/services/comms_services.h"
#include "dal/services/dictionary_services.h"
#include "dal/services/library_services.h"
#include "dal/services/server_services.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

using DalServicesTest = DalTest;

TEST_F(DalServicesTest, comms_defaults_then_a_registered_table_then_the_defaults_again) {
    EXPECT_EQ(result_primary(vm::NetReset(3, nullptr)), kBadConnectionId);
    ServerDetailsRequest request{};
    EXPECT_EQ(vm::get_server_details("p=tcp", &request), nullptr);
    EXPECT_EQ(request.error, kFunctionNotImplemented);
    vm::free_cpu();  // common's: a short yield of the processor

    static int calls = 0;
    calls = 0;
    DalCommsServices comms{};
    comms.NetReset = [](int32_t, int (*)()) -> Result32 { return 0; };
    comms.free_cpu = [] { ++calls; };
    register_dal_comms_services(comms);
    EXPECT_EQ(vm::NetReset(3, nullptr), 0);
    vm::free_cpu();
    EXPECT_EQ(calls, 1);
    request.error = 0;
    EXPECT_EQ(vm::get_server_details("p=tcp", &request), nullptr)
        << "a member left null keeps its default";
    EXPECT_EQ(request.error, kFunctionNotImplemented);
    unregister_dal_comms_services();
    EXPECT_EQ(result_primary(vm::NetReset(3, nullptr)), kBadConnectionId);
}

TEST_F(DalServicesTest, client_and_library_defaults) {
    vm::deselect_cursors();
    vm::sync_abort_transactions();
    vm::sync_service_deselect_later(0);
    EXPECT_EQ(vm::give_up_time(), 0) << "no SQL client to give a turn";
    EXPECT_EQ(vm::process_result(1), 0);
    // The default set_cursor makes no cursor and frees what it is handed.
    auto* page = static_cast<uint8_t*>(alloc_memory(64));
    auto* columns = static_cast<ColumnDescriptor*>(alloc_memory(sizeof(ColumnDescriptor)));
    EXPECT_EQ(vm::set_cursor(nullptr, nullptr, 1, 8, columns, 1, page, 0), nullptr);
    EXPECT_EQ(vm::find_system_method("anything"), nullptr);
    DalLibraryServices library{};
    library.find_system_method = [](const char*) -> NativeFunction {
        return [](Literal*, LiteralListNode* arguments) -> Literal* {
            free_literal_list(arguments);
            return nullptr;
        };
    };
    register_dal_library_services(library);
    EXPECT_NE(vm::find_system_method("anything"), nullptr);
    unregister_dal_library_services();
    EXPECT_EQ(vm::find_system_method("anything"), nullptr);
}

TEST_F(DalServicesTest, the_defaults_of_sessions_output_and_the_data_server) {
    int16_t error_class = 0;
    EXPECT_EQ(vm::open_connection("u", "p", "s", nullptr, &error_class), kNoOpenConnection);
    vm::close_connections();
    vm::cancel_communications();
    EXPECT_EQ(vm::current_connection_index(), -1);
    EXPECT_EQ(vm::symbol_cursor(nullptr), nullptr) << "no cursor exists";
    uint8_t part[4];
    uint32_t length = sizeof part;
    EXPECT_EQ(vm::sync_read_blob_part(part, 0, part, &length, &error_class), kFunctionNotImplemented);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(vm::strm_init(), 0);
    EXPECT_EQ(vm::declare_system_symbols(), 0);
    EXPECT_EQ(vm::init_native_plugins(), 0);
    EXPECT_EQ(vm::plugin_program(), nullptr);
    EXPECT_EQ(vm::find_system_function("$len"), nullptr);
    EXPECT_EQ(vm::format(append_literal_list(nullptr, new_int4_literal(1))), nullptr);
    EXPECT_EQ(process.result.error, kFunctionNotImplemented) << "raised on the running process";
    vm::yield_to_server();
    EXPECT_EQ(vm::prepare_idle_func(1), nullptr);
    static int passes = 0;
    DalServerServices server;
    server.yield_to_server = [] { ++passes; };
    register_dal_server_services(server);
    vm::yield_to_server();
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(vm::prepare_idle_func(1), nullptr) << "a member left null keeps its default";
    unregister_dal_server_services();
    vm::yield_to_server();
    EXPECT_EQ(passes, 1);
}

TEST_F(DalServicesTest, statement_and_privilege_defaults_fail_closed) {
    EXPECT_EQ(vm::find_connection(&process, "a"), nullptr);
    char name[8] = "x";
    vm::load_dummy_dbms(name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vm::transaction_open(nullptr), 0);
    EXPECT_EQ(vm::abort_time_cap(nullptr), 0u);
    EXPECT_EQ(vm::determine_result_size(57, 0), 0u) << "the sender's own rule";
    // The record is handed over and freed (LSan would tell).
    EXPECT_EQ(vm::send_to_dataserver(nullptr, vm::alloc_statement(0, 60), 0, nullptr, nullptr, 0, 0),
              0);
    EXPECT_EQ(process.result.error, kNoOpenConnection);
    Symbol* cursor = nullptr;
    DalObject* object = nullptr;
    EXPECT_EQ(vm::prepare_cursor("", &cursor, &object), 0);
    int16_t error_class = 0;
    EXPECT_EQ(vm::sync_make_server_blob(nullptr, nullptr, &error_class), kNoOpenConnection);
    EXPECT_EQ(vm::a_describe_zones_stat(), 0);

    uint32_t privileges = kPrivilegeSelect;
    EXPECT_EQ(vm::dd_check_access(nullptr, 1, 0, &privileges), kObjectPrivilegeViolation);
    int any = 1;
    vm::dd_any_access(nullptr, 1, &any, &privileges);
    EXPECT_EQ(any, 0);
    EXPECT_EQ(privileges, 0u);
    uint8_t command_privileges[4] = {1, 1, 1, 1};
    vm::dd_command_privileges(nullptr, command_privileges);
    EXPECT_EQ(std::vector<uint8_t>(command_privileges, command_privileges + 4),
              std::vector<uint8_t>(4, 0));
    int32_t columns = 1;
    ColumnDescriptor* descriptors = nullptr;
    uint8_t* page = nullptr;
    EXPECT_EQ(vm::dd_describe_privileges(nullptr, &columns, &descriptors, &page, 1),
              kDatabaseNotOpen);
    EXPECT_EQ(columns, 0);
}

TEST_F(DalServicesTest, the_clients_executors_fill_their_slots_until_unregistered) {
    vm::init_statement_executors();
    EXPECT_EQ(vm::command[57], vm::statement_unavailable) << "a client slot answers -12152";
    EXPECT_EQ(vm::command[89], vm::statement_guard) << "SUPPRESS INDEX keeps the guard";
    static vm::StatementExecutor executors[kStatementCodes] = {};
    executors[57] = [](const char*) -> intptr_t { return 7; };
    executors[89] = [](const char*) -> intptr_t { return 8; };
    executors[0] = [](const char*) -> intptr_t { return 9; };
    DalClientServices client;
    client.statement_executors = executors;
    register_dal_client_services(client);
    EXPECT_EQ(vm::command[57](nullptr), 7);
    EXPECT_EQ(vm::command[89], vm::statement_guard) << "a slot no executor fills refuses one";
    EXPECT_EQ(vm::command[0], vm::statement_guard);
    EXPECT_NE(vm::command[kStatementPrintctl], vm::statement_guard) << "the machine's own stay";
    unregister_dal_client_services();
    EXPECT_EQ(vm::command[57], vm::statement_unavailable);
}

}  // namespace
}  // namespace qx::test
