// Sessions of the plug-ins: each library's session opened with every DAL process and
// closed when it ends, DAL text queued while loading or opening a session, and the
// log lines of a session that fails to open or a folder that is not there.
#include "dal/api/api_entry.h"
#include "tests/syslib/plugins/plugin_fixture.h"

namespace qx::test {
namespace {

class PluginSessions : public PluginTest {};

TEST_F(PluginSessions, every_process_opens_a_session_of_each_library_in_load_order_and_closes_it) {
    add_plugin("recorder");
    add_plugin("no_exit");
    const int32_t first = init();
    const int32_t second = init();
    const int32_t slot1 = api::handle_slot(first);
    const int32_t slot2 = api::handle_slot(second);
    const std::vector<std::string> order = loaded();
    ASSERT_EQ(order.size(), 2u);
    std::vector<std::string> opened;
    for (const PluginEvent& e : plugin_events())
        if (e.event == "QXNOpenSession") opened.push_back(e.library + "@" + std::to_string(e.slot));
    auto name = [](const std::string& file) { return file.substr(0, file.size() - 3); };
    EXPECT_EQ(opened, (std::vector<std::string>{name(order[0]) + "@" + std::to_string(slot1),
                                                name(order[1]) + "@" + std::to_string(slot1),
                                                name(order[0]) + "@" + std::to_string(slot2),
                                                name(order[1]) + "@" + std::to_string(slot2)}));
    plugin_events().clear();
    end(first);
    EXPECT_EQ(events_of("recorder"), (std::vector<std::string>{"QXNCloseSession@" + std::to_string(slot1)}));
    EXPECT_EQ(syslib::library_count(), 2) << "the libraries stay while a session is left";
    end(second);
    EXPECT_EQ(syslib::library_count(), 0);
}

TEST_F(PluginSessions, a_failed_session_is_logged_with_the_error_raised_for_it_reset_for_the_next) {
    add_plugin("recorder");
    add_plugin("no_exit");
    plugin_action() = [](const PluginEvent& e, const PluginCallbackTable* table) -> int32_t {
        if (e.event != "QXNOpenSession") return 0;
        if (e.library == "recorder") {
            table->RaiseError(e.environment, -777, "no session");
            return 3;
        }
        return 4;
    };
    int32_t h = 0;
    // The error raised on the new process ends its creation.
    EXPECT_EQ(_CLInit(&h, "", nullptr, nullptr, ""), -1);
    EXPECT_EQ(get_err(0).error, -777);
    EXPECT_TRUE(logged("<now> : recorder.so: QXNOpenSession()  err = 3: (-777)")) << log_text();
    EXPECT_TRUE(logged("<now> : no_exit.so: QXNOpenSession()  err = 4: (0)")) << log_text();
    EXPECT_EQ(syslib::library_count(), 0) << "the runtime went with its only session";
}

TEST_F(PluginSessions, text_queued_while_loading_runs_in_the_template_process) {
    add_plugin("recorder");
    plugin_action() = [](const PluginEvent& e, const PluginCallbackTable* table) -> int32_t {
        if (e.event == "QXNInit") {
            // The last queued runs first.
            EXPECT_EQ(table->ExecString(e.environment, "plugin_mark = plugin_mark * 10;"), 0);
            EXPECT_EQ(table->ExecString(e.environment, "INTEGER plugin_mark = 7;"), 0);
        } else if (e.event == "QXNOpenSession") {
            EXPECT_EQ(table->ExecString(e.environment, "VARCHAR session_mark = 'opened';"), 0);
        }
        return 0;
    };
    // The clone's globals reach every session; a session's own text runs in it.
    EXPECT_EQ(values("PRINT plugin_mark, session_mark;"), (std::vector<std::string>{"70", "opened"}));
}

TEST_F(PluginSessions, text_queued_while_loading_that_fails_ends_the_start_and_unloads) {
    add_plugin("recorder");
    plugin_action() = [](const PluginEvent& e, const PluginCallbackTable* table) -> int32_t {
        if (e.event == "QXNInit") {
            EXPECT_EQ(table->ExecString(e.environment, "PRINT nobody_declared;"), 0);
        }
        return 0;
    };
    int32_t h = 0;
    EXPECT_EQ(_CLInit(&h, "", nullptr, nullptr, ""), -1);
    EXPECT_EQ(events_of("recorder"), (std::vector<std::string>{"QXNVersion@0", "QXNInit@-1", "QXNExit@-1"}));
    EXPECT_EQ(syslib::library_count(), 0);
    EXPECT_EQ(syslib::env_table_size(), 0);
}

TEST_F(PluginSessions, a_missing_folder_loads_nothing_and_says_so_at_level_three) {
    std::filesystem::remove_all(folder());
    EXPECT_EQ(values("PRINT 1;"), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(logged("<now> :load_plugins(): open_control_file() returned 1, err = 0")) << log_text();
}

TEST_F(PluginSessions, lines_above_the_log_level_are_left_out) {
    numbers[342] = kLogWarning;
    add_plugin("version2");
    add_file("broken.so", "not a library\n");
    EXPECT_EQ(values("PRINT 1;"), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(logged("<now> : Incompatable Plugin \"version2.so\" version 2 required 1")) << log_text();
    for (const std::string& line : log_lines()) EXPECT_EQ(line.find("broken.so"), std::string::npos) << line;
}

}  // namespace
}  // namespace qx::test
