// Loading the plug-in libraries with the template process: the checks before a file
// is opened, the interface each library must export, the log line of every refusal
// and failure, and unloading with the last session.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/syslib/plugins/plugin_fixture.h"

namespace qx::test {
namespace {

// 31 characters: two files that share them are one library name.
const std::string kLongPrefix = "abcdefghijklmnopqrstuvwxyz01234";

// Builds the complete line, because logged() compares whole lines once the time stamp has become
// "<now>". The path must therefore be spelled as the loader logs it, starting with "./".
std::string refused(const std::string& path, const std::string& reason) {
    return "<now> :load_plugins(): \"" + path + "\" not loaded: " + reason;
}

// Stops after the error number and a space; the caller appends the dynamic linker's own text, such
// as the library path followed by ": undefined symbol: QXNInit".
std::string missing(const std::string& name, const std::string& function) {
    return "<now> :  \"" + name + "\": Could not load Plugin function \"" + function +
           "\", error -16013: ";
}

class PluginLoading : public PluginTest {};

TEST_F(PluginLoading, every_library_of_the_folder_is_checked_bound_or_refused_and_logged) {
    add_plugin("recorder");
    add_plugin("no_exit");
    add_plugin("version2");
    add_plugin("no_version");
    add_plugin("no_open");
    add_plugin("no_close");
    add_plugin("no_init");
    add_plugin("failing_init");
    add_plugin("unresolved");
    // Both names are the same in their first 31 characters, so loaded() must show that prefix
    // once, without "_a" or "_b", and the log must not mention either file.
    add_plugin("second", kLongPrefix + "_a.so");
    add_plugin("second", kLongPrefix + "_b.so");
    add_file("broken.so", "not a library\n");
    add_file("qxosrv.so", "never opened\n");
    add_file("notes.txt", "not a library name\n");
    std::filesystem::create_directory(folder() + "/sub.so");
    ASSERT_EQ(::symlink((folder() + "/recorder.so").c_str(), (folder() + "/link.so").c_str()), 0);
    // Only root can give a file away (the tests run as root).
    const bool root = ::geteuid() == 0;
    // Without root the file is not created, and the list of expected lines repeats the link.so
    // line in its place.
    if (root) {
        add_plugin("recorder", "foreign.so");
        ASSERT_EQ(::chown((folder() + "/foreign.so").c_str(), 4321, 4321), 0);
    }
    // add_plugin leaves the copy at mode 0755; the group write bit added next is the only reason
    // for its refusal.
    add_plugin("recorder", "shared.so");
    ::chmod((folder() + "/shared.so").c_str(), 0775);

    // The first session triggers the loading, so the folder has to be complete before this call.
    const int32_t h = init();
    std::vector<std::string> names = loaded();
    // Sorted so that the comparison does not depend on the order in which the libraries were
    // loaded.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLongPrefix, "no_exit.so", "recorder.so"}));

    const std::string dir = "./quarlinde.setup/plugins/";
    // Each line must appear somewhere in the log; their order is not checked. The plain literals
    // are wrapped in std::string because the braced list needs a single element type.
    for (const std::string& line : {
             refused(dir + "notes.txt", "the name does not end in \".so\""),
             refused(dir + "link.so", "it is a symbolic link"),
             root ? refused(dir + "foreign.so", "it is not owned by the server's user or root")
                  : refused(dir + "link.so", "it is a symbolic link"),
             refused(dir + "shared.so", "it is writable by its group or others"),
             std::string("<now> : Incompatable Plugin \"version2.so\" version 2 required 1"),
             missing("no_version.so", "QXNVersion") + dir + "no_version.so: undefined symbol: QXNVersion",
             missing("no_open.so", "QXNOpenSession") + dir + "no_open.so: undefined symbol: QXNOpenSession",
             missing("no_close.so", "QXNCloseSession") + dir + "no_close.so: undefined symbol: QXNCloseSession",
             missing("no_init.so", "QXNInit") + dir + "no_init.so: undefined symbol: QXNInit",
             std::string("<now> :  \"failing_init.so\": QXNInit() failed, err = -5 "),
         }) {
        EXPECT_TRUE(logged(line)) << line << "\nin\n" << log_text();
    }
    // Both flags start false and are set only by an exact match, so a log without these lines, or
    // an empty one, fails after the loop.
    bool unresolved = false;
    bool broken = false;
    for (const std::string& line : log_lines()) {
        const std::string opened = "<now> :load_plugins(): quib_open_dll(\"" + dir;
        if (line == opened + "unresolved.so\") returned  err = -16013: " + dir +
                        "unresolved.so: undefined symbol: qx_test_function_nothing_defines")
            unresolved = true;
        if (line == opened + "broken.so\") returned  err = -16013: " + dir + "broken.so: file too short")
            broken = true;
        // These entries are passed over silently: the file named qxosrv.so, the directory sub.so
        // and the two files sharing the long prefix.
        EXPECT_EQ(line.find("qxosrv.so"), std::string::npos) << line;
        EXPECT_EQ(line.find("sub.so"), std::string::npos) << line;
        EXPECT_EQ(line.find(kLongPrefix), std::string::npos) << line;
    }
    EXPECT_TRUE(unresolved);
    EXPECT_TRUE(broken);

    // Bound in full: version, then init in the template process (slot -1).
    EXPECT_EQ(events_of("recorder"), (std::vector<std::string>{"QXNVersion@0", "QXNInit@-1",
                                                               "QXNOpenSession@0"}));
    // A wrong version ends the binding before QXNInit is called. A library without QXNInit also
    // gets no further than its version, while failing_init runs its init, returns -5 and never
    // sees a session opened.
    EXPECT_EQ(events_of("version2"), (std::vector<std::string>{"QXNVersion@0"}));
    EXPECT_EQ(events_of("no_init"), (std::vector<std::string>{"QXNVersion@0"}));
    EXPECT_EQ(events_of("failing_init"), (std::vector<std::string>{"QXNVersion@0", "QXNInit@-1"}));

    // Drops the events of loading, so the lists below hold only what unloading causes.
    plugin_events().clear();
    end(h);  // the last session: the clone goes, and the plug-ins with it
    EXPECT_EQ(syslib::library_count(), 0);
    EXPECT_EQ(syslib::env_table_size(), 0);
    EXPECT_EQ(events_of("recorder"), (std::vector<std::string>{"QXNCloseSession@0", "QXNExit@-1"}));
    // QXNExit is optional: this library was loaded without it, and unloading reports just the
    // closed session.
    EXPECT_EQ(events_of("no_exit"), (std::vector<std::string>{"QXNCloseSession@0"}));
}

// The file itself has an acceptable owner and mode; the folder's mode 0777 alone keeps it from
// loading.
TEST_F(PluginLoading, a_folder_others_may_write_to_loads_nothing) {
    add_plugin("recorder");
    ::chmod(folder().c_str(), 0777);
    const int32_t h = init();
    EXPECT_TRUE(loaded().empty());
    // The folder's fault is logged against the path of the file in it, not against the folder.
    EXPECT_TRUE(logged(refused("./quarlinde.setup/plugins/recorder.so",
                               "the folder is writable by its group or others")))
        << log_text();
    // Not even QXNVersion was reported, so the refusal came before any of the library's exports
    // ran.
    EXPECT_TRUE(plugin_events().empty()) << "never opened";
    end(h);
}

}  // namespace
}  // namespace qx::test
