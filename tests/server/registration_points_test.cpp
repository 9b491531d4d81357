// The registration points of the control layer answer their defaults until something
// registers, keep what is registered in members left null, and go back when the
// scoped registration ends.
#include <gtest/gtest.h>

#include <string>

#include "common/base/result_code.h"
#include "server/hooks/builtin_library.h"
#include "server/hooks/client_layer.h"

namespace qx::test {
namespace {

// Checks what the client layer and the builtin library answer with nothing registered, with one
// member registered, and after that registration's scope closes. The fixture's scoped members are
// constructed before SetUp clears both points and destroyed after the test body, so they bracket
// the clearing. Each test then registers inside an inner block and repeats a call after it, to see
// the default return.
class RegistrationPointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unregister_client_layer();
        unregister_builtin_library();
    }

  private:
    ScopedClientLayer client_layer_;
    ScopedBuiltinLibrary builtin_library_;
};

TEST_F(RegistrationPointsTest, ClientLayerAnswersNotImplementedUntilRegistered) {
    int32_t version = 7;
    EXPECT_EQ(CLConInfo(0, &version), -1);
    int32_t handle = 5;
    EXPECT_EQ(CLInit(&handle, "qxds", "system", "x", ""), -1);
    EXPECT_EQ(CLSend(1, "print 1;", -1), -1);
    EXPECT_EQ(CLExec(1), -1);
    EXPECT_EQ(CLState(1), -1);
    EXPECT_EQ(CLSendItem(1, 12, 1, "x"), -1);
    EXPECT_EQ(CLEnd(1), -1);
    EXPECT_EQ(CLBreak(1, 0), -1);
    int32_t type = 0;
    int32_t length = 0;
    int32_t flags = 0;
    char buffer[8];
    EXPECT_EQ(CLGetItem(1, -1, &type, &length, &flags, buffer), -1);
    int32_t code = 0;
    // Starts at 1 so that the 0 expected below can only come from CLGetErr writing it.
    int32_t secondary = 1;
    char item[256];
    char position[256];
    char message[256];
    CLGetErr(1, &code, &secondary, item, position, message);
    EXPECT_EQ(code, kFunctionNotImplemented);
    EXPECT_EQ(secondary, 0);
    EXPECT_STREQ(message, "Function not implemented");
    char text[64];
    client_error_string(kServerNotInitialized, 0, text, sizeof text);
    EXPECT_STREQ(text, "Server: not initialized");
    client_error_string(kSharedLibraryNotFound, 0, text, sizeof text);
    EXPECT_STREQ(text, "Shared library '?\?' not found");

    // A member given replaces its default only, for the scope of the registration.
    {
        // The designated initializer leaves the other members null, which is why CLExec below
        // still answers -1.
        ScopedClientLayer info({.CLConInfo = [](int32_t, int32_t* v) -> int32_t {
            *v = 0x4027;
            return -8;
        }});
        EXPECT_EQ(CLConInfo(0, &version), -8);
        EXPECT_EQ(version, 0x4027);
        EXPECT_EQ(CLExec(1), -1);
    }
    EXPECT_EQ(CLConInfo(0, &version), -1);
}

TEST_F(RegistrationPointsTest, BuiltinLibraryHasNoGatewayAndNoPortUntilRegistered) {
    EXPECT_NE(ping_gateway(10, "adm", 0, "Admin"), 0);
    // Starts at 99 because the call returns 0 as well: only the changed port shows that the
    // default stores its answer.
    int32_t port = 99;
    char buffer[64];
    EXPECT_EQ(GetHTTPPort("qxds", buffer, &port), 0);
    EXPECT_EQ(port, 0);
    {
        // Positional: the gateway comes first, and the null second member keeps the default
        // GetHTTPPort.
        ScopedBuiltinLibrary gateway(
            {[](int, const char*, int, const char*) { return 0; }, nullptr});
        EXPECT_EQ(ping_gateway(1, "adm", 0, "Admin"), 0);
        EXPECT_EQ(GetHTTPPort("qxds", buffer, &port), 0);
    }
    EXPECT_NE(ping_gateway(1, "adm", 0, "Admin"), 0);
}

}  // namespace
}  // namespace qx::test
