// The registration points of the DAL runtime, the SQL client's and the built-in
// library's: their defaults with nothing registered, and what is registered called
// instead while a scoped registration lasts.
#include "dal/classes/native_names.h"
#include "dal/classes/object_natives.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

using DalServicesTest = DalTest;

// Checks what the DAL's two registration points answer while nothing is registered, and that a
// registered function answers only as long as its scoped registration lives. Most checks compare
// function addresses or the codes left in the current process instead of running a program.
// no_result is the sample native whose address the method lookup must hand back; it takes over its
// argument list and frees it.
Literal* no_result(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    return nullptr;
}

TEST_F(DalServicesTest, client_and_library_defaults) {
    // These three calls give no result to compare; with no client registered they only have to
    // return.
    deselect_cursors();
    sync_abort_transactions();
    sync_service_deselect_later(0);
    EXPECT_EQ(give_up_time(), 0) << "no SQL client to give a turn";
    EXPECT_EQ(process_result(1), 0);
    // The default set_cursor makes no cursor and frees what it is handed.
    auto* page = static_cast<uint8_t*>(alloc_memory(64));
    // Neither block is freed in this test: both pass to set_cursor even though it answers null,
    // and a free after the call would be a second one.
    auto* columns = static_cast<ColumnDescriptor*>(alloc_memory(sizeof(ColumnDescriptor)));
    EXPECT_EQ(set_cursor(nullptr, nullptr, 1, 8, columns, 1, page, 0), nullptr);
    EXPECT_EQ(vm::find_system_method("anything"), nullptr);
    {
        DalLibraryServices library{};
        // This finder answers no_result whatever the name, so clone_object would come back as
        // no_result too if the finder were asked before the built-in rows.
        library.find_system_method = [](const char*) -> NativeFunction { return no_result; };
        ScopedDalLibraryServices scoped(library);
        EXPECT_EQ(vm::find_system_method("anything"), no_result);
        EXPECT_EQ(vm::find_system_method("clone_object"), vm::clone_object)
            << "the system classes' rows come first";
    }
    EXPECT_EQ(vm::find_system_method("anything"), nullptr);
}

TEST_F(DalServicesTest, the_defaults_of_sessions_and_output) {
    int16_t error_class = 0;
    EXPECT_EQ(open_connection("u", "p", "s", nullptr, &error_class), kNoOpenConnection);
    close_connections();
    cancel_communications();
    EXPECT_EQ(current_connection_index(), -1);
    EXPECT_EQ(symbol_cursor(nullptr), nullptr) << "no cursor exists";
    uint8_t part[4];
    uint32_t length = sizeof part;
    // length goes in as 4 and must come back as 0, so a caller that counts on it reads no bytes
    // after the failure.
    EXPECT_EQ(sync_read_blob_part(part, 0, part, &length, &error_class), kFunctionNotImplemented);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(strm_init(), 0);
    EXPECT_EQ(declare_system_symbols(), 0);
    EXPECT_EQ(init_native_plugins(), 0);
    EXPECT_EQ(plugin_program(), nullptr);
    EXPECT_EQ(vm::find_system_function("$len"), nullptr);
    EXPECT_EQ(format(append_literal_list(nullptr, new_int4_literal(1))), nullptr);
    EXPECT_EQ(process.result.error, kFunctionNotImplemented) << "raised on the running process";
}

TEST_F(DalServicesTest, statement_defaults_fail_closed) {
    EXPECT_EQ(find_connection(&process, "a"), nullptr);
    // The buffer starts as "x", so an empty string afterwards proves that the call wrote to it.
    char name[8] = "x";
    load_dummy_dbms(name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(transaction_open(nullptr), 0);
    EXPECT_EQ(abort_time_cap(nullptr), 0u);
    EXPECT_EQ(determine_result_size(57, 0), 0u) << "the sender's own rule";
    // The record is handed over and freed (LSan would tell).
    EXPECT_EQ(send_to_dataserver(nullptr, vm::alloc_statement(0, 60), 0, nullptr, nullptr, 0, 0),
              0);
    // The 0 returned above does not show the failure; the code has to be read from the process
    // that SetUp made current.
    EXPECT_EQ(process.result.error, kNoOpenConnection);
    Symbol* cursor = nullptr;
    DalObject* object = nullptr;
    EXPECT_EQ(prepare_cursor("", &cursor, &object), 0);
    int16_t error_class = 0;
    EXPECT_EQ(sync_make_server_blob(nullptr, nullptr, &error_class), kNoOpenConnection);
    EXPECT_EQ(a_describe_zones_stat(nullptr), 0);
}

TEST_F(DalServicesTest, the_clients_executors_take_their_slots_while_registered) {
    EXPECT_EQ(vm::command(57), vm::statement_unavailable) << "a client slot answers -12152";
    EXPECT_EQ(vm::command(89), vm::statement_guard) << "SUPPRESS INDEX keeps the guard";
    EXPECT_EQ(vm::command(kStatementCodes), vm::statement_guard) << "past the last code";
    const vm::StatementExecutor own_printctl = vm::command(kStatementPrintctl);
    EXPECT_FALSE(vm::is_default_executor(own_printctl));
    {
        // Static, because a lambda that captures nothing, as a plain function pointer requires,
        // can still name it. The empty initializer leaves the other slots null.
        static vm::StatementExecutor executors[kStatementCodes] = {};
        executors[57] = [](const char*) -> intptr_t { return 7; };
        // Entries 89 and 0 are filled on purpose: the lookup must still give the guard for both,
        // so an entry in the client's table is not enough to take over a slot.
        executors[89] = [](const char*) -> intptr_t { return 8; };
        executors[0] = [](const char*) -> intptr_t { return 9; };
        DalClientServices client;
        client.statement_executors = []() -> const vm::StatementExecutor* { return executors; };
        ScopedDalClientServices scoped(client);
        EXPECT_EQ(vm::command(57)(nullptr), 7);
        EXPECT_EQ(vm::command(89), vm::statement_guard) << "a slot no executor fills refuses one";
        EXPECT_EQ(vm::command(0), vm::statement_guard);
        EXPECT_EQ(vm::command(kStatementPrintctl), own_printctl) << "the machine's own stay";
    }
    EXPECT_EQ(vm::command(57), vm::statement_unavailable);
}

}  // namespace
}  // namespace qx::test
