// The services the process layer serves to the query layer: each installed entry
// reaches the server's function, and uninstalling brings the defaults back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base/statement_codes.h"
#include "common/log/protocol_log.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "server/core/server_global.h"
#include "server/processes/process_install.h"
#include "server/processes/process_table.h"
#include "tests/server/process_fixture.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

class QueryServices : public ProcessTest {};

TEST_F(QueryServices, deselect_reaches_only_another_live_process_of_the_connection) {
    ServerProcess* requester = make_process(kStmtSelect, 1);
    ServerProcess* sibling = make_process(kStmtSelect, 1);
    ServerProcess* stranger = make_process(kStmtSelect, 2);
    // The handle is taken before the process is killed, so it is a once valid cursor whose process
    // is gone.
    uint32_t stale = server_process_to_cursor(make_process(kStmtSelect, 1));
    kill_server_process(server_cursor_to_process(stale));
    struct Case {
        uint32_t cursor;
        ResultCode expected;
    };
    // The refusals differ in cause: the requester's own cursor, a live cursor of connection 2
    // while the requester is on connection 1, the cursor of a killed process, and zero. All must
    // give the same code.
    const Case refused[] = {
        {requester->cursor_handle, kBadCursorId},
        {stranger->cursor_handle, kBadCursorId},
        {stale, kBadCursorId},
        {0, kBadCursorId},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(deselect_carried_cursor(requester, c.cursor), c.expected) << c.cursor;
    }
    EXPECT_EQ(server_global.run_length, 0) << "a refused cursor must queue nothing";
    EXPECT_EQ(stranger->state, kStateEmpty);

    // Set by hand so that its clearing can be seen. The accepted call marks the sibling for
    // killing and queues it, hence a run length of 1; run() below then works the queue.
    sibling->flags |= kProcClientWaits;
    EXPECT_EQ(deselect_carried_cursor(requester, sibling->cursor_handle), 0);
    EXPECT_EQ(sibling->state, kStateKillProcess);
    EXPECT_EQ(sibling->flags & kProcClientWaits, 0);
    EXPECT_EQ(server_global.run_length, 1);
    const uint64_t answered = server_global.answer_bytes;
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(server_global.answer_bytes, answered) << "a deselected cursor answers nobody";
    kill_all();
}

TEST_F(QueryServices, counting_row_locking_and_an_empty_login_name_without_a_session) {
    // The counters are global and may already hold counts, so differences are compared: calls with
    // 72 and 8 bytes must add 2 statements and 80 bytes.
    uint64_t statements = server_global.statements_prepared;
    uint64_t bytes = server_global.statement_bytes;
    count_statement(72);
    count_statement(8);
    EXPECT_EQ(server_global.statements_prepared, statements + 2);
    EXPECT_EQ(server_global.statement_bytes, bytes + 80);

    EXPECT_FALSE(server_row_locking());
    server_global.flags |= kServerRowLocking;
    EXPECT_TRUE(server_row_locking());

    // The buffer starts as "x", so an empty string afterwards shows that login_name wrote the
    // terminator itself.
    char name[16] = "x";
    login_name(name, sizeof name);
    EXPECT_STREQ(name, "") << "no current process";
    server_global.current_process = make_process(kStmtSelect, 3);
    std::strcpy(name, "x");
    login_name(name, sizeof name);
    EXPECT_STREQ(name, "") << "a connection without a session";
    EXPECT_EQ(user_number(), 0) << "a connection without a session";
    // Cleared before kill_all, so that the global does not keep pointing at a process being
    // killed.
    server_global.current_process = nullptr;
    kill_all();
}

TEST_F(QueryServices, unloading_and_logging_reach_the_server) {
    // An image too short for its header is refused by the unloader, not left unserved.
    uint8_t short_image[8] = {};
    ResultCode refused = unload_statement_image(short_image, sizeof short_image, nullptr);
    EXPECT_NE(refused, 0);
    // This code is what the default entry answers once the services are uninstalled, so a
    // different error shows that the call reached the installed unloader.
    EXPECT_NE(refused, kServerNotImplemented);

    TempInstall install;
    set_logging_stat(kDefaultLogName, kLogWarning);
    ServerProcess* p = make_process(kStmtSelect, 4);
    log_statement_error(p, refused);
    set_logging_stat(nullptr, kLogError);
    std::string text = install.read_file("db/setup/qxds.log");
    EXPECT_NE(text.find(" WARNING " + std::to_string(refused)), std::string::npos) << text;
    EXPECT_NE(text.find("Connection (4): "), std::string::npos) << text;
    kill_all();
}

TEST_F(QueryServices, uninstalling_brings_the_defaults_back) {
    uninstall_server_processes();
    ServerProcess process{};
    uint64_t statements = server_global.statements_prepared;
    uint8_t image[8] = {};
    EXPECT_EQ(unload_statement_image(image, sizeof image, nullptr), kServerNotImplemented);
    EXPECT_EQ(deselect_carried_cursor(&process, 1), kBadCursorId);
    count_statement(10);
    EXPECT_EQ(server_global.statements_prepared, statements);
    // The flag is set and the answer must still be false: the default does not go by the server's
    // flags, while the installed entry returns true for the same flag.
    server_global.flags |= kServerRowLocking;
    EXPECT_FALSE(server_row_locking());
    char name[8] = "x";
    login_name(name, sizeof name);
    EXPECT_STREQ(name, "");
    // The checks above are EXPECTs, which do not leave the test, so the services are installed
    // again even when one of them fails.
    install_server_processes();
}

}  // namespace
}  // namespace qx::test
