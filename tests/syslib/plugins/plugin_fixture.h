// Native plug-in tests: the built-in library's API fixture with a "plugins" folder of
// test plug-ins in the temporary installation, the protocol log captured at level 3,
// and the plug-ins' events recorded. Every export of a test plug-in reports to
// qx_test_plugin_event (exported by this program), which records the event and runs
// the test's action for it, as plug-in code: the action may call back through the
// table it is handed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/log/protocol_log.h"
#include "syslib/plugins/plugin_api.h"
#include "syslib/plugins/plugin_environments.h"
#include "syslib/plugins/plugin_libraries.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {

struct PluginEvent {
    std::string library;
    std::string event;
    uint32_t environment = 0;
    int32_t slot = 0;
};

// The action runs inside the plug-in's export; its result is what QXNInit and
// QXNOpenSession return (0 for the others).
using PluginAction = std::function<int32_t(const PluginEvent&, const PluginCallbackTable*)>;

std::vector<PluginEvent>& plugin_events();
PluginAction& plugin_action();

class PluginTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        saved_kind_ = sql_what_am_i;
        sql_what_am_i = kAppDataServer;  // the product lock works from now on
        plugin_events().clear();
        plugin_action() = nullptr;
        // The runtime takes its log from items 340 and 342 when it starts.
        texts[340] = "plugins.log";
        numbers[342] = kLogTrace;
        std::filesystem::create_directories(folder());
        ::chmod(install_.path("quarlinde.setup").c_str(), 0755);
        ::chmod(folder().c_str(), 0755);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        plugin_action() = nullptr;
        set_logging_stat(nullptr, kLogError);
        sql_what_am_i = saved_kind_;
    }

    // values() in a session of the test's own (the clone, and the plug-ins, stay).
    std::vector<std::string> values_in(int32_t h, const std::string& text) {
        send_lines(h, text);
        ApiRun run;
        if (_CLExec(h) != 0) {
            run.final = -1;
            run.error = get_err(h);
        } else {
            run = read_all(h);
        }
        std::vector<std::string> out;
        for (const ApiItem& item : run.items) out.push_back(item.bytes);
        if (run.final != -2) out.push_back("!" + std::to_string(run.error.error) + " " + run.error.details);
        return out;
    }

    std::string folder() const { return install_.path("quarlinde.setup/plugins"); }

    // A built test plug-in copied into the folder (under another name when given).
    void add_plugin(const std::string& name, const std::string& as = "") {
        const std::string target = folder() + "/" + (as.empty() ? name + ".so" : as);
        std::filesystem::copy_file(std::string(QX_TEST_PLUGIN_DIR) + "/" + name + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
    }
    void add_file(const std::string& name, const std::string& contents, mode_t mode = 0644) {
        const std::string target = folder() + "/" + name;
        std::ofstream(target) << contents;
        ::chmod(target.c_str(), mode);
    }

    // The protocol log's lines with their time stamps replaced by "<now>".
    std::vector<std::string> log_lines() const {
        std::string path;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.root()))
            // The log's name has the date appended.
            if (entry.path().filename().string().rfind("plugins.log", 0) == 0) path = entry.path();
        std::ifstream in(path);
        std::vector<std::string> lines;
        static const std::regex stamp("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, stamp, "<now>"));
        return lines;
    }
    std::string log_text() const {
        std::string text;
        for (const std::string& l : log_lines()) text += l + "\n";
        return text;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : log_lines())
            if (l == line) return true;
        return false;
    }

    // The events of a library, as "event@slot".
    static std::vector<std::string> events_of(const std::string& library) {
        std::vector<std::string> out;
        for (const PluginEvent& e : plugin_events())
            if (e.library == library) out.push_back(e.event + "@" + std::to_string(e.slot));
        return out;
    }

    // The names of the loaded libraries, in load order.
    static std::vector<std::string> loaded() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < syslib::library_count(); ++i)
            names.push_back(syslib::library_at(i)->name);
        return names;
    }

    uint8_t saved_kind_ = 0;
};

}  // namespace qx::test
