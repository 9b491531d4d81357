// The restart over a real installation in a temporary folder: the data server opened
// as qxds opens it with the manager down, a "mem" client logged in as the system user
// (the built-in password of the run), statements sent as token lists. The master path
// is item 300 (the folder "srv"), the restart file's folders items 506 and 507, and
// the build's unicode folder is linked into the installation (parameter 79).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/variables/variables.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "server/restart/restart_state.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/admin_tokens.h"
#include "tests/server/installed_server_fixture.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/restart/restart_cache.h"

namespace qx::test {

class ServerRestartTest : public InstalledServerTest {
  protected:
    bool start_manager() const override { return false; }
    void SetUp() override {
        InstalledServerTest::SetUp();
        if (HasFatalFailure()) return;
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        link_unicode();
        client_ = &connect();
        ASSERT_TRUE(login(*client_, system_login()));
        ASSERT_EQ(client_->error(), 0);
    }
    void TearDown() override {
        InstalledServerTest::TearDown();
        restart_state() = RestartState{};
    }
    static ConnectOptions system_login() {
        ConnectOptions options;
        options.user = "system";
        options.password = builtin_password();
        return options;
    }
    void link_unicode() {
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
    }
    void unlink_unicode() { ASSERT_EQ(::unlink(install_.path("home/setup/unicode").c_str()), 0); }
    std::string master_path() { return install_.path("srv"); }

    // Sends the token list; the whole error word of the answer.
    Result32 run(const Tokens& tokens) {
        const std::vector<uint8_t> list = tokens.end();
        std::vector<uint8_t> image = make_request(0, 1, static_cast<uint32_t>(48 + list.size()),
                                                  [&](uint8_t* r) { std::memcpy(r + 48, list.data(), list.size()); });
        EXPECT_TRUE(client_->request(image));
        return static_cast<Result32>(load_le32(client_->answer.data() + server_answer::kError));
    }
    Result32 server_restart(bool cold = false) {
        Tokens t;
        t.kw(kw::kServer).kw(kw::kRestart);
        if (cold) t.kw(kw::kCold);
        return run(t);
    }
    Result32 transaction_restart(bool cold = false) {
        Tokens t;
        t.kw(kw::kTransaction).kw(kw::kRestart);
        if (cold) t.kw(kw::kCold);
        return run(t);
    }
    // As "halt" stops the manager: at once, then the service pass that ends its crash.
    static void halt() {
        ASSERT_EQ(rm_shutdown(0), 0);
        serve_until([] { return rm_state == 0; });
        ASSERT_EQ(rm_state, 0);
    }
    static int32_t start_state() { return restart_state().start_state; }
    static std::pair<int32_t, int32_t> active_log() {
        int32_t restart_id = 0;
        int32_t log_number = 0;
        EXPECT_EQ(get_active_log(&restart_id, &log_number), 0);
        return {restart_id, log_number};
    }
    // A SysVariables value of the Master (empty for NULL).
    std::vector<uint8_t> parameter(int32_t number) {
        std::vector<uint8_t> value(256);
        int32_t length = static_cast<int32_t>(value.size());
        EXPECT_EQ(as_server_statement([&] { return dd::read_sysvariable(kMasterDatabaseId, number, &length, value.data()); }), 0)
            << number;
        value.resize(static_cast<size_t>(length));
        return value;
    }
    // Calls visit(accessor) for every row of a Master table.
    template <class Visit>
    void each_master_row(int table, Visit visit) {
        EXPECT_EQ(as_server_statement([&]() -> Result32 {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, table, 3, &error);
                      if (a == nullptr) return error;
                      for (int f = dd::first_row(a, &error); f == 1 && error == 0; f = dd::next_row(a, &error)) visit(a);
                      dd::exit_table(a);
                      return error;
                  }),
                  0);
    }
    // Runs `work` as the data server's current process, without a transaction: the
    // restart's steps begin their server transactions themselves.
    static Result32 as_current_process(const std::function<Result32()>& work) {
        ServerProcess* process = nullptr;
        const ResultCode code = create_server_process(&process, nullptr, 0);
        if (code != 0) return make_result(code);
        ServerProcess* previous = server_global.current_process;
        server_global.current_process = process;
        const Result32 result = work();
        server_global.current_process = previous;
        kill_server_process(process);
        return result;
    }
    // A statement image as the client sends it, with a time limit.
    static std::vector<uint8_t> prepared(std::vector<uint8_t> image) {
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    // A crash test child's database after its cold start: made by CREATE DATABASE and
    // opened on the client, with a table "t" of two NOT NULL INTEGERs a and b under a
    // unique index on a. 0 and the table's id, or the step that failed (3 to 7).
    int cold_database_with_table(const char* name, int32_t database, int32_t* table) {
        auto failed = [&] { return load_le32(client_->answer.data() + server_answer::kError) != 0; };
        if (server_restart(true) != 0) return 3;
        if (run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name(name)) != 0) return 4;
        open_database(*client_, name, database);
        if (HasFailure()) return 5;
        const std::vector<uint8_t> create = prepared(
            create_table(database, "t", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kInt4, 0}}));
        if (!client_->request(create) || failed()) return 6;
        *table = static_cast<int32_t>(load_le32(client_->answer.data() + 24));
        if (!client_->request(prepared(create_index(database, "t_a", 1, *table, {1}, 1))) || failed()) return 7;
        return 0;
    }
    bool exists(const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0;
    }

    TestClient* client_ = nullptr;
};

}  // namespace qx::test
