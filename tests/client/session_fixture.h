// A session of the call-level API on the data server of the test process (over "mem",
// logged in as the built-in user), with the SQL client and the library installed, and
// a runner that prints every item of a text as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/install/sql_client.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "datadic/passwords/builtin_password.h"
#include "syslib/install/system_library.h"
#include "tests/server/installed_server_fixture.h"

namespace qx::test {

// Over any fixture of the installed server (Base).
template <class Base>
class SessionOver : public Base {
  public:
    using Items = std::vector<std::string>;

  protected:
    struct Run {
        Items items;
        int32_t error = 0;
        int32_t secondary = 0;
        std::string details;
    };

    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        install_sql_client();
        syslib::install_system_library();
        char password[kBuiltinPasswordLength + 1] = {};
        ASSERT_EQ(mpw(password, sizeof password), 0);
        ASSERT_EQ(_CLInit(&handle_, this->server_name_.c_str(), "system", password, ""), 0);
        saved_ = current;
        process_ = api::session_of(handle_);
        ASSERT_NE(process_, nullptr);
    }
    void TearDown() override {
        current = saved_;
        if (handle_ != 0) _CLEnd(handle_);
        uninstall_sql_client();
        Base::TearDown();
    }

    // Runs the text; every item as text (trailing blanks and NULs dropped, NULL as
    // "<null>"), and the error the session reports.
    Run run(const std::string& text) {
        EXPECT_EQ(_CLSend(handle_, text.c_str(), -1), 0);
        _CLExec(handle_);
        return collect();
    }
    // The items of the text running on the session, up to its end.
    Run collect() {
        Run out;
        for (int guard = 0; guard < 100000; ++guard) {
            char buffer[256];
            int32_t type = kClAnyType, length = 200, scale = 0, flags = 0;
            const int32_t r = _CLGetItem(handle_, -1, &type, &length, &scale, &flags, buffer);
            if (r != 0 && r != kClNullItem) break;
            std::string item = r == kClNullItem ? "<null>" : std::string(buffer, static_cast<size_t>(length));
            while (!item.empty() && (item.back() == ' ' || item.back() == '\0')) item.pop_back();
            out.items.push_back(item);
        }
        char item1[kClItemTextSize], item2[kClItemTextSize], details[kClDetailsSize];
        _CLGetErr(handle_, &out.error, &out.secondary, item1, item2, details);
        out.details = details;
        return out;
    }

    int32_t handle_ = 0;
    DalProcess* process_ = nullptr;
    InterpreterContext saved_{};
    ScopedDalClientServices client_keep_;
    ScopedDalLibraryServices library_keep_;
};

using SessionTest = SessionOver<InstalledServerTest>;

}  // namespace qx::test
