// Publishing the server and leaving the terminal, run in this process: the record a
// foreground start publishes, its pid file, and the checks of an engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "comms/engines/engines.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "server/entry/command_line.h"
#include "server/entry/service_start.h"
#include "tests/server/program_fixture.h"

namespace qx::test {
namespace {

class ServiceStartTest : public ProgramTest {
  protected:
    void TearDown() override {
        reset_entry_options();
        ProgramTest::TearDown();
    }
};

TEST_F(ServiceStartTest, ForegroundStartPublishesNoNameAndWritesItsPidFile) {
    sql_what_am_i = kAppDataServer;
    std::vector<std::string> words = {"qxds", "-d"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    reset_entry_options();
    ServiceError error{};
    int32_t id = init_service(2, argv.data(), &error);
    ASSERT_NE(id, 0) << error.text;
    ServiceName name = "";
    ServiceName brand = "";
    int32_t type = 0;
    pid_t pid = 0;
    ASSERT_EQ(get_service_info(id, &name, &brand, &type, &pid, nullptr, &error), 1);
    EXPECT_STREQ(name, "no_name");
    EXPECT_STREQ(brand, "Quarlinde");
    EXPECT_EQ(type, 7);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(install_.read_file(".DS.pid"), std::to_string(::getpid()) + "\n");
    deinit_service(id);
    EXPECT_FALSE(install_.exists(".DS.pid"));
    sql_what_am_i = kAppSharedMemoryManager;
    ASSERT_EQ(init_shared_resources(nullptr, nullptr, 0), 0);
    EXPECT_EQ(get_service_list(nullptr, 0), 0);
    deinit_shared_resources();
}

TEST_F(ServiceStartTest, PidFileIsNeverWrittenThroughALinkPlantedUnderItsName) {
    install_.write_file("elsewhere", "kept");
    ASSERT_EQ(::symlink(install_.path("elsewhere").c_str(), install_.path(".DS.pid").c_str()), 0);
    log_my_pid();
    EXPECT_EQ(install_.read_file("elsewhere"), "kept");
    EXPECT_EQ(install_.read_file(".DS.pid"), std::to_string(::getpid()) + "\n");
    // Removed at the end only while it holds this process's pid.
    remove_my_pid();
    EXPECT_FALSE(install_.exists(".DS.pid"));
    log_my_pid();
    install_.write_file(".DS.pid", "1\n");
    remove_my_pid();
    EXPECT_EQ(install_.read_file(".DS.pid"), "1\n");
}

// A second start while a server runs (its pid file names a live process) fails after
// it would have written its pid: the running server's file stays as it was, and the
// end of the second start removes nothing. A file of a process that is gone is
// replaced.
TEST_F(ServiceStartTest, ASecondStartLeavesTheRunningServersPidFile) {
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string theirs = std::to_string(running) + "\n";
    install_.write_file(".DS.pid", theirs);
    log_my_pid();
    EXPECT_EQ(install_.read_file(".DS.pid"), theirs);
    remove_my_pid();
    EXPECT_EQ(install_.read_file(".DS.pid"), theirs) << "removed by a start that never wrote it";
    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, nullptr, 0), running);
    log_my_pid();
    EXPECT_EQ(install_.read_file(".DS.pid"), std::to_string(::getpid()) + "\n") << "a dead server's file";
    remove_my_pid();
    EXPECT_FALSE(install_.exists(".DS.pid"));
}

TEST_F(ServiceStartTest, EngineChecksFailWithTheirTexts) {
    sql_what_am_i = kAppSharedMemoryManager;
    ASSERT_EQ(init_shared_resources(system_malloc, system_free, 1), 0);
    ServiceError error{};
    int32_t manager = add_service(0, "mgr", "Quarlinde", kServerServiceType, &error);
    int32_t other = add_service(0, "other", "Quarlinde", kServerServiceType, &error);
    ASSERT_NE(manager, 0);
    ASSERT_NE(other, 0);
    int32_t engine = 0;
    ASSERT_EQ(add_engine(manager, ::getpid(), 0, &engine), 0);
    struct Case {
        int32_t engine;
        int32_t manager;
        const char* text;
    } cases[] = {
        {engine == 1000 ? 999 : 1000, manager, "Failed to background server: engine does not exist"},
        {engine, other, "Engine ID does not belong to the service"},
    };
    for (const auto& c : cases) {
        reset_entry_options();
        entry_options.I_am_an_engine = c.engine;
        entry_options.manager_service_id = c.manager;
        error = ServiceError{};
        EXPECT_EQ(background(c.manager, &error), 0);
        EXPECT_EQ(error.code, kServiceFailureText);
        EXPECT_STREQ(error.text, c.text);
    }
    EXPECT_EQ(get_engine_pid(engine), ::getpid());  // untouched
    remove_engine(manager, engine);
    remove_service(other);
    remove_service(manager);
    deinit_shared_resources();
}

}  // namespace
}  // namespace qx::test
