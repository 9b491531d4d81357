// The registration points of the DAL runtime: their defaults with nothing registered,
// and a registered table called instead until it is unregistered.
#include "dal/services/client_services.h"
#include "dal/services/comms_services.h"
#include "dal/services/library_services.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

using DalServicesTest = DalTest;

TEST_F(DalServicesTest, comms_defaults_then_a_registered_table_then_the_defaults_again) {
    ColumnDescriptor columns[2] = {};
    columns[0].type = 0x400D;
    columns[0].value_offset = 77;
    EXPECT_EQ(vm::calc_offsets(2, columns), 0u);
    EXPECT_EQ(columns[0].value_offset, 77u) << "nothing written";
    EXPECT_EQ(vm::internal_type_cl1_width(0x400D), 0u);
    EXPECT_EQ(result_primary(vm::NetReset(3, nullptr)), kBadConnectionId);
    ServerDetailsRequest request{};
    EXPECT_EQ(vm::get_server_details("p=tcp", &request), nullptr);
    EXPECT_EQ(request.error, kFunctionNotImplemented);
    vm::free_cpu();  // common's: a short yield of the processor

    static int calls = 0;
    calls = 0;
    DalCommsServices comms{};
    comms.calc_offsets = [](int32_t n, ColumnDescriptor*) -> uint32_t {
        ++calls;
        return static_cast<uint32_t>(n) * 10;
    };
    comms.internal_type_cl1_width = [](TypeWord) -> uint32_t { return 11; };
    comms.NetReset = [](int32_t, int (*)()) -> Result32 { return 0; };
    comms.free_cpu = [] { ++calls; };
    register_dal_comms_services(comms);
    EXPECT_EQ(vm::calc_offsets(2, columns), 20u);
    EXPECT_EQ(vm::internal_type_cl1_width(0x400D), 11u);
    EXPECT_EQ(vm::NetReset(3, nullptr), 0);
    vm::free_cpu();
    EXPECT_EQ(calls, 2);
    request.error = 0;
    EXPECT_EQ(vm::get_server_details("p=tcp", &request), nullptr)
        << "a member left null keeps its default";
    EXPECT_EQ(request.error, kFunctionNotImplemented);
    unregister_dal_comms_services();
    EXPECT_EQ(vm::calc_offsets(2, columns), 0u);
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

}  // namespace
}  // namespace qx::test
