// The registration points of the control layer answer their defaults until something
// registers, keep the defaults of members left null, and go back on unregister.
#include <gtest/gtest.h>

#include <string>

#include "common/base/result_code.h"
#include "server/hooks/builtin_library.h"
#include "server/hooks/client_layer.h"
#include "server/hooks/data_server_entries.h"

namespace qx::test {
namespace {

class RegistrationPointsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        unregister_client_layer();
        unregister_builtin_library();
        unregister_data_server_entries();
    }
};

TEST_F(RegistrationPointsTest, ClientLayerAnswersNotImplementedUntilRegistered) {
    const ClientLayerServices& cl = client_layer();
    int32_t version = 7;
    EXPECT_EQ(cl.CLConInfo(0, &version), -1);
    int32_t handle = 5;
    EXPECT_EQ(cl.CLInit(&handle, "qxds", "system", "x", ""), -1);
    EXPECT_EQ(cl.CLSend(1, "print 1;", -1), -1);
    EXPECT_EQ(cl.CLExec(1), -1);
    EXPECT_EQ(cl.CLState(1), -1);
    EXPECT_EQ(cl.CLSendItem(1, 12, 1, "x"), -1);
    EXPECT_EQ(cl.CLEnd(1), -1);
    EXPECT_EQ(cl.CLBreak(1, 0), -1);
    int32_t type = 0;
    int32_t length = 0;
    int32_t flags = 0;
    char buffer[8];
    EXPECT_EQ(cl.CLGetItem(1, -1, &type, &length, &flags, buffer), -1);
    int32_t code = 0;
    int32_t secondary = 1;
    char item[256];
    char position[256];
    char message[256];
    cl.CLGetErr(1, &code, &secondary, item, position, message);
    EXPECT_EQ(code, kFunctionNotImplemented);
    EXPECT_EQ(secondary, 0);
    EXPECT_STREQ(message, "Function not implemented");
    char text[64];
    cl.get_error_string(kServerNotInitialized, 0, text, sizeof text);
    EXPECT_STREQ(text, "Server: not initialized");
    cl.get_error_string(kSharedLibraryNotFound, 0, text, sizeof text);
    EXPECT_STREQ(text, "Shared library '?\?' not found");

    // A member given replaces its default only.
    register_client_layer({nullptr, [](int32_t, int32_t* v) -> int32_t {
                               *v = 0x4027;
                               return -8;
                           }});
    EXPECT_EQ(client_layer().CLConInfo(0, &version), -8);
    EXPECT_EQ(version, 0x4027);
    EXPECT_EQ(client_layer().CLExec(1), -1);
    unregister_client_layer();
    EXPECT_EQ(client_layer().CLConInfo(0, &version), -1);
}

TEST_F(RegistrationPointsTest, BuiltinLibraryHasNoGatewayAndNoPortUntilRegistered) {
    EXPECT_NE(builtin_library().ping_gateway(10, "adm", 0, "Admin"), 0);
    int32_t port = 99;
    char buffer[64];
    EXPECT_EQ(builtin_library().GetHTTPPort("qxds", buffer, &port), 0);
    register_builtin_library({[](int, const char*, int, const char*) { return 0; }, nullptr});
    EXPECT_EQ(builtin_library().ping_gateway(1, "adm", 0, "Admin"), 0);
    EXPECT_EQ(builtin_library().GetHTTPPort("qxds", buffer, &port), 0);
    unregister_builtin_library();
    EXPECT_NE(builtin_library().ping_gateway(1, "adm", 0, "Admin"), 0);
}

TEST_F(RegistrationPointsTest, DataServerIsNotInitializedUntilTheCoreRegisters) {
    const DataServerEntries& ds = data_server();
    char name[50] = "left";
    int32_t cold = 1;
    EXPECT_EQ(ds.init_server(name, &cold), make_result(kServerNotInitialized));
    EXPECT_EQ(cold, 0);
    ServiceReport report{1, 2, 3, 4};
    EXPECT_EQ(ds.Service_Server(&report), 0);
    EXPECT_EQ(report.flags, 0u);
    EXPECT_EQ(report.busy_ticks, 0u);
    int32_t words[kProbeWords];
    for (int32_t& w : words) w = -5;
    ds.Probe_Server(kProbeMemory, words);
    for (int32_t w : words) EXPECT_EQ(w, 0);
    EXPECT_EQ(ds.call_service_routines(8000), 0);
    EXPECT_EQ(ds.ServiceDoIdle(), 0);
    EXPECT_EQ(ds.time_slice(), 0u);
    EXPECT_STREQ(ds.get_server_name(), "");
    ds.exit_server();
    ds.set_time_slice(100);

    DataServerEntries entries{};
    entries.time_slice = [] { return uint32_t{100}; };
    register_data_server_entries(entries);
    EXPECT_EQ(data_server().time_slice(), 100u);
    EXPECT_EQ(data_server().init_server(name, &cold), make_result(kServerNotInitialized));
    unregister_data_server_entries();
    EXPECT_EQ(data_server().time_slice(), 0u);
}

}  // namespace
}  // namespace qx::test
