// Web-gateway tests: the shared space of the GEN tests (forked peers share it), the
// program's own environment file, this process as a data server with the scripted
// gateway published through its internal listening, and a driver that runs a request
// until it ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "syslib/webgateway/cgi_request.h"
#include "tests/comms/gen_fixture.h"
#include "tests/comms/local_env.h"
#include "tests/support/child_process.h"
#include "tests/syslib/webgateway/scripted_gateway.h"

namespace qx::test {

class GatewayTest : public GenTest {
  protected:
    void SetUp() override {
        GenTest::SetUp();
        saved_kind_ = sql_what_am_i;
        sql_what_am_i = kAppDataServer;
        ASSERT_TRUE(create_local_env());
        ASSERT_EQ(gateway_.start("gw"), 0);
        // The gateway answers on "adm" under this process's administration name.
        char name[64];
        ASSERT_TRUE(setting_text(kItemAdminServerName, name, sizeof name));
        own_name_ = name;
    }
    void TearDown() override {
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        gateway_.stop();
        GenTest::TearDown();
        drop_local_env();
        sql_what_am_i = saved_kind_;
    }

    // Client connections still open.
    static int open_clients() {
        int n = 0;
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) ++n;
        }
        return n;
    }

    // Sends the record and runs the service until the request ended (at most 10 s).
    static void run(syslib::CgiRequest& request, const char* protocol, const char* server) {
        syslib::SendCGIReq(&request, protocol, server, "Admin");
        const uint32_t start = get_ticks();
        while (!request.done && get_ticks() - start < 10000) syslib::cgi_service(nullptr);
        EXPECT_TRUE(request.done) << "the request ended";
    }

    ScriptedGateway gateway_;
    std::string own_name_;
    uint8_t saved_kind_ = 0;
    // The pause after a gateway was found, and the check of a launched program, are short.
    ShortStartWaits short_waits_;
};

}  // namespace qx::test
