// The command line of qxds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/settings/install_home.h"
#include "server/entry/command_line.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

// Word lists go through parse into commandline, and the tests check its return value, the entry
// options it sets and the ServiceError it fills. The options are process-wide, so parse resets
// them before each call and copies the four that matter into an Outcome. One table of option lists
// drives the parameterized test, while the text tests compare messages and follow the -r option,
// which changes the working directory of the test process itself.
struct Outcome {
    int go_on;
    bool background;
    bool foreground;
    int32_t engine;
    int32_t manager;
};

// The words are taken by value because argv needs writable char pointers, and they stay alive
// until commandline returns. The closing null is not counted in the argument count, as in main.
Outcome parse(std::vector<std::string> words, ServiceError* error) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    reset_entry_options();
    int go_on = commandline(static_cast<int>(words.size()), argv.data(), error);
    return {go_on, entry_options.background_option_on, entry_options.unbackgrounded,
            entry_options.I_am_an_engine, entry_options.manager_service_id};
}

struct OptionCase {
    const char* name;
    std::vector<std::string> words;
    Outcome outcome;
};

class CommandLineTest : public TempInstallTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CommandLineTest, ReadsTheOptions) {
    ServiceError error{};
    Outcome o = parse(GetParam().words, &error);
    EXPECT_EQ(o.go_on, GetParam().outcome.go_on);
    EXPECT_EQ(o.background, GetParam().outcome.background);
    EXPECT_EQ(o.foreground, GetParam().outcome.foreground);
    EXPECT_EQ(o.engine, GetParam().outcome.engine);
    EXPECT_EQ(o.manager, GetParam().outcome.manager);
}

// An -r takes the next word whatever it looks like: in "-r -b" the -b is swallowed and background
// stays false, while a -d after it is still read. In engine_alone the 0 means stop, yet the engine
// number 3 has already been stored.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(OptionCase{"none", {"qxds"}, {1, false, false, 0, 0}},
                      OptionCase{"b_with_letters", {"qxds", "-bx"}, {1, true, false, 0, 0}},
                      OptionCase{"d", {"qxds", "-d"}, {1, false, true, 0, 0}},
                      OptionCase{"plain_word_skipped", {"qxds", "word", "-d"}, {1, false, true, 0, 0}},
                      OptionCase{"unknown_letter", {"qxds", "-z", "-b"}, {1, true, false, 0, 0}},
                      OptionCase{"r_without_value", {"qxds", "-r"}, {1, false, false, 0, 0}},
                      OptionCase{"r_eats_b", {"qxds", "-r", "-b"}, {1, false, false, 0, 0}},
                      OptionCase{"r_eats_b_then_d", {"qxds", "-r", "-b", "-d"}, {1, false, true, 0, 0}},
                      OptionCase{"engine_and_service", {"qxds", "-e", "3", "-s65536"}, {1, false, false, 3, 65536}},
                      OptionCase{"engine_alone", {"qxds", "-e", "3"}, {0, false, false, 3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class CommandLineTextTest : public TempInstallTest {
  protected:
    // The folder that -r records is process-wide and would otherwise reach the next test.
    void TearDown() override { set_executable_path(""); }
};

TEST_F(CommandLineTextTest, EngineWithoutServiceIdStops) {
    ServiceError error{};
    parse({"qxds", "-e", "3"}, &error);
    EXPECT_EQ(error.code, kInternalError);
    EXPECT_STREQ(error.text, "Engine started with out a service id");
}

TEST_F(CommandLineTextTest, HelpAndVersionStopWithTheirTexts) {
    ServiceError error{};
    // The usage line starts with plain "qxds", so the folder part of the first word must be
    // dropped. Help also sets the foreground option, and its list of options arrives in
    // error.name, not in error.text.
    Outcome o = parse({"/some/where/qxds", "-h"}, &error);
    EXPECT_EQ(o.go_on, 0);
    EXPECT_TRUE(o.foreground);
    EXPECT_EQ(error.code, kServiceInformationText);
    EXPECT_STREQ(error.text, "qxds [-b] [-v] [-r <runtime directory>] [-h]\n\n");
    ASSERT_NE(error.name, nullptr);
    EXPECT_EQ(std::string(error.name).rfind("The following are valid command line options:\n\n-b :", 0), 0u);
    error = ServiceError{};
    o = parse({"qxds", "-v"}, &error);
    EXPECT_EQ(o.go_on, 0);
    EXPECT_EQ(error.code, kServiceInformationText);
    EXPECT_EQ(std::string(error.text).rfind("Data Server\nVersion: 4.0.39\n", 0), 0u);
}

TEST_F(CommandLineTextTest, RuntimeFolderIsEnteredOrReportedCutToFit) {
    install_.write_file("run/x", "");
    ServiceError error{};
    EXPECT_EQ(parse({"qxds", "-r", install_.path("run")}, &error).go_on, 1);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), install_.path("run"));
    // This path has 309 characters. The message may have 199, of which 31 go to the opening words
    // and 2 to the closing quote and newline, so 166 of the path remain: the path is cut, never
    // the ending.
    std::string missing = "/nowhere/" + std::string(300, 'd');
    error = ServiceError{};
    EXPECT_EQ(parse({"qxds", "-r", missing}, &error).go_on, 0);
    EXPECT_EQ(error.code, kInternalError);
    std::string text = error.text;
    EXPECT_EQ(text.size(), 199u);
    EXPECT_EQ(text.rfind("Could not change directory to '/nowhere/ddd", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "'\n");
}

TEST_F(CommandLineTextTest, RuntimeFolderRecordsTheFolderLeftAsTheProgramsFolder) {
    install_.write_file("programs/probe", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(install_.path("programs/probe").c_str(), 0700), 0);
    install_.write_file("run/x", "");
    // This must come before parse, since the folder recorded is the one the process is in when -r
    // makes it leave.
    ASSERT_EQ(::chdir(install_.path("programs").c_str()), 0);
    ServiceError error{};
    EXPECT_EQ(parse({"qxds", "-r", install_.path("run")}, &error).go_on, 1);
    EXPECT_EQ(std::string(get_executable_path("probe")), install_.path("programs/probe"));
}

}  // namespace
}  // namespace qx::test
