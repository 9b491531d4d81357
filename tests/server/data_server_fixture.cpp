/*
 * Prepares an installation in which a test can open a real data server, and lets the test trace
 * the order in which the components start and stop. SetUp makes the environment before it writes
 * settings; TearDown closes whatever is still open, checks by probing calls that the hooks are at
 * their defaults, and undoes the rest. The wrappers share one trace and pass their calls on to the
 * constant component rows, so the real work is still done. A test that wants the trace has to call
 * wrap_components before it opens the server.
 */
#include "tests/server/data_server_fixture.h"

#include <cstring>
#include <utility>

#include "common/memory/slot_references.h"
#include "common/settings/environment_file.h"
#include "comms/connections/net_api.h"
#include "datadic/connections/connection_records.h"
#include "datadic/ddl/databases/partition_ids.h"
#include "server/core/server_admin_install.h"
#include "server/core/service_pass.h"
#include "server/background/background_processes.h"
#include "server/core/service_routines.h"
#include "tests/server/mem_only.h"
#include "trans/backup/table_services.h"

namespace qx::test {
namespace {

// The row number is a template argument because an init function takes no parameters: each row
// needs a function of its own to know which component it stands for. The call is noted before the
// failure check, so a row made to fail appears in the trace too, though its real init is not run.
template <int N>
Result32 traced_init() {
    ComponentTrace& t = component_trace();
    t.calls.push_back(std::string("init ") + kServerComponents[N].name);
    if (t.fail_at == N) return t.fail_code;
    return kServerComponents[N].init();
}

template <int N>
void traced_exit() {
    component_trace().calls.push_back(std::string("exit ") + kServerComponents[N].name);
    kServerComponents[N].exit();
}

// Assigns the rows one by one through a fold over the comma operator. The wrappers call through
// kServerComponents, not through the table replaced here, so wrapping a second time does not nest
// them.
template <int... N>
void wrap_all(std::integer_sequence<int, N...>) {
    ((server_components[N] = {kServerComponents[N].name, traced_init<N>, traced_exit<N>}), ...);
}

int no_routine(uint32_t) {
    return 0;
}
int no_idle() {
    return 0;
}

}  // namespace

ComponentTrace& component_trace() {
    static ComponentTrace trace;
    return trace;
}

// The fresh trace also sets fail_at back to -1, so a test that wants a failure has to choose the
// row after this call.
void wrap_components() {
    component_trace() = ComponentTrace{};
    wrap_all(std::make_integer_sequence<int, kServerComponentCount>{});
}

std::vector<std::string> inits_up_to(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string("init ") + kServerComponents[i].name);
    return out;
}

std::vector<std::string> exits_from(int n) {
    std::vector<std::string> out;
    for (int i = n - 1; i >= 0; --i) out.push_back(std::string("exit ") + kServerComponents[i].name);
    return out;
}

void DataServerTest::SetUp() {
    saved_kind_ = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    use_mem_only();
    ASSERT_EQ(ds_init_environment(3, 0), 0);
    ::mkdir(install_.path("srv").c_str(), 0700);
    put(kItemServerName, "testsrv");
    put(kItemServerRoot, install_.path("srv"));
    install_server_admin();  // as install_data_server at program start
}

// Both ways of closing are called, since a test may have opened the server with either init_server
// or open. The block is freed only after the close because the server's heap lies in it, and the
// registrations are checked before the fixture takes back its own.
void DataServerTest::TearDown() {
    exit_server();
    Close_Server();
    EXPECT_EQ(slot_table_capacity(), 0u) << "slots left in the closed server's heap";
    system_free(block_);
    block_ = nullptr;
    expect_registrations_at_defaults();
    uninstall_server_admin();
    for (int i = 0; i < kServerComponentCount; ++i) server_components[i] = kServerComponents[i];
    ds_exit_environment();
    sql_what_am_i = saved_kind_;
}

// The block is kept for later calls and released in TearDown, so a second open in the same test
// must not ask for more than the first did.
Result32 DataServerTest::open(int64_t size) {
    if (block_ == nullptr) block_ = system_malloc(static_cast<size_t>(size));
    return Open_Server(size, block_);
}

int32_t DataServerTest::open_client() {
    // Static because the callback below captures nothing, as a plain function pointer requires. 0
    // means no answer yet, 1 connected, -1 refused; it is reset on entry since it keeps its value
    // between calls.
    static int opened = 0;
    opened = 0;
    int32_t index = 0;
    const Result32 status = NetOpen(
        &index, "mem", "testsrv", nullptr,
        [](int32_t, void*, Result32 result, void*, uint32_t) {
            opened = result == 0 ? 1 : -1;
            return 0;
        },
        nullptr);
    // The connect is answered during service passes, so the server is driven from here, for at
    // most 200 passes, until the callback has run.
    for (int i = 0; status == 0 && i < 200 && opened == 0; ++i) Service_Server(nullptr);
    return status == 0 && opened == 1 ? index : 0;
}

void DataServerTest::put(TextItem item, const std::string& value) {
    ASSERT_EQ(put_setting_text(item, value.c_str()), 0) << item.id;
}

void DataServerTest::put(NumberItem item, int32_t value) {
    ASSERT_EQ(put_setting_value(item, value), 0) << item.id;
}

void DataServerTest::remove(int16_t id) {
    IDDelEnv(id);
}

std::string DataServerTest::text(TextItem item) {
    char buffer[256];
    return setting_text(item, buffer, sizeof buffer) ? buffer : "";
}

void DataServerTest::expect_registrations_at_defaults() {
    EXPECT_FALSE(Check_Server());
    EXPECT_EQ(dd::dd_connections().connection_list, nullptr)
        << "a dictionary connection outlived the server heap it lives in";
    EXPECT_EQ(background::processes_in_use(), 0) << "a background process outlived the server";
    EXPECT_EQ(register_service_func(no_routine, 1, 10), kFunctionNotImplemented);
    EXPECT_EQ(AddIdleFunv(no_idle), -1);
    EXPECT_STREQ(get_server_name(), "");
    EXPECT_NE(checkpoint_marker(), &server_global.checkpoint_request);
    EXPECT_EQ(net_server_name(), nullptr);
    // Raising a flag with no sink registered must leave the server's word as it was, whatever it
    // held before.
    const uint32_t flags = server_global.service_flags;
    raise_service_flags(kServiceFlagErrorRegistered);
    EXPECT_EQ(server_global.service_flags, flags) << "the flag sink is gone";
    EXPECT_EQ(user_log_signal, nullptr);
    for (ServiceRoutineRecord* head : service_lists) EXPECT_EQ(head, nullptr);
    EXPECT_EQ(ts_SeqErr(), kServerNotInitialized) << "the storage layer's table services are gone";
    EXPECT_EQ(PartitionIdsPoint::current().next_id, nullptr) << "partition ids back at the table scan";
}

void DataServerTest::expect_registrations_in_place() {
    EXPECT_TRUE(Check_Server());
    EXPECT_EQ(register_service_func(no_routine, 1, 10), 0);
    de_register_service_func(no_routine);
    const int slot = AddIdleFunv(no_idle);
    EXPECT_GE(slot, 0);
    // Adding the same routine twice gives the slot it already has, so the single removal below is
    // enough.
    EXPECT_EQ(AddIdleFunv(no_idle), slot);
    RemoveIdleFunv(no_idle);
    EXPECT_STREQ(get_server_name(), server_global.server_name);
    EXPECT_EQ(checkpoint_marker(), &server_global.checkpoint_request);
    EXPECT_STREQ(net_server_name(), server_global.server_name);
    const int32_t no_devices[3] = {};
    EXPECT_EQ(undeclare_locations(0, 0, 0, no_devices), 0) << "the location routines are registered";
    server_global.service_flags = 0;
    raise_service_flags(kServiceFlagErrorRegistered);
    EXPECT_EQ(server_global.service_flags, kServiceFlagErrorRegistered);
    server_global.service_flags = 0;
    EXPECT_NE(ts_SeqErr(), kServerNotInitialized) << "the storage layer registered its table services";
}

}  // namespace qx::test
