// Sessions of the call-level API against the real data server of the test process:
// the installed server, the SQL client and the system library installed, sessions
// logged in through _CLInit and DAL text run with every item read back as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/install/sql_client.h"
#include "client/connections/dbms_connection.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "common/base/statement_codes.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/service_pass.h"
#include "syslib/install/system_library.h"
#include "tests/server/installed_server_fixture.h"

namespace qx::test {

struct DalRun {
    std::vector<std::string> items;
    int32_t final = 0;
    int32_t error = 0;
    int32_t secondary = 0;
    std::string item1;
    std::string details;
};

class ClientEndToEnd : public InstalledServerTest {
  protected:
    void SetUp() override {
        InstalledServerTest::SetUp();
        if (HasFatalFailure()) return;
        install_sql_client();
        syslib::install_system_library();
        char password[kBuiltinPasswordLength + 1] = {};
        ASSERT_EQ(mpw(password, sizeof password), 0);
        password_ = password;
    }
    void TearDown() override {
        for (int32_t h : handles_) _CLEnd(h);
        handles_.clear();
        uninstall_sql_client();
        InstalledServerTest::TearDown();
    }

    // A session of the user on this server (0 when refused; the error then in *error).
    int32_t open(const std::string& user, const std::string& password, int32_t* error = nullptr) {
        int32_t h = 0;
        const int32_t r = _CLInit(&h, server_name_.c_str(), user.c_str(), password.c_str(), "");
        if (error != nullptr) *error = r == 0 ? 0 : errors(0).error;
        if (r != 0) return 0;
        handles_.push_back(h);
        return h;
    }

    static DalRun errors(int32_t h) {
        DalRun run;
        char item1[kClItemTextSize];
        char item2[kClItemTextSize];
        char details[kClDetailsSize];
        _CLGetErr(h, &run.error, &run.secondary, item1, item2, details);
        run.item1 = item1;
        run.details = details;
        return run;
    }

    // Sends and runs the text; every item as text. A statement that fails before the
    // program first waits makes _CLExec itself report it (starts_ok false).
    static DalRun run(int32_t h, const std::string& text, bool starts_ok = true) {
        EXPECT_EQ(_CLSend(h, text.c_str(), -1), 0);
        const int32_t started = _CLExec(h);
        if (starts_ok) {
            EXPECT_EQ(started, 0);
        }
        std::vector<std::string> items;
        int32_t r = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            std::vector<char> buffer(4096);
            int32_t type = kClAnyType;
            int32_t length = 4000;
            int32_t scale = 0;
            int32_t flags = 0;
            r = _CLGetItem(h, -1, &type, &length, &scale, &flags, buffer.data());
            if (r != 0 && r != kClNullItem) break;
            items.emplace_back(r == kClNullItem ? "<null>" : std::string(buffer.data(), static_cast<size_t>(length)));
        }
        DalRun out = errors(h);
        out.items = items;
        out.final = r;
        return out;
    }

    std::string password_;
    std::vector<int32_t> handles_;
    ScopedDalClientServices client_keep_;
    ScopedDalLibraryServices library_keep_;
};

}  // namespace qx::test
