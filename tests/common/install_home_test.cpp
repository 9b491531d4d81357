#include "common/settings/install_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/temp_install.h"

namespace qx {
namespace {

class InstallHome : public test::TempInstallTest {
  protected:
    void TearDown() override {
        quib_home = nullptr;
        set_executable_path("");
    }
    void make_executable(const std::string& relative) {
        install_.write_file(relative, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(install_.path(relative).c_str(), 0700), 0);
    }
};

TEST_F(InstallHome, load_gcd_takes_override_then_environment_then_default) {
    char buffer[64];
    EXPECT_EQ(load_gcd(buffer, 0), 22);
    EXPECT_EQ(load_gcd(buffer, -1), 22);

    ::setenv("QUARLINDEHOME", "/opt/q", 1);
    ASSERT_EQ(load_gcd(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/q");
    EXPECT_EQ(load_gcd(buffer, 6), 34);  // "/opt/q" needs 7 bytes
    EXPECT_EQ(load_gcd(buffer, 7), 0);

    quib_home = "/preset";
    ASSERT_EQ(load_gcd(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/preset");
    quib_home = nullptr;

    ::unsetenv("QUARLINDEHOME");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(load_gcd(buffer, 5), 34);
    EXPECT_EQ(buffer[0], '#');
    ASSERT_EQ(load_gcd(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/usr/local/quarlinde");
}

TEST_F(InstallHome, executable_search_prefers_folder_then_cwd_then_home) {
    // Nothing executable anywhere: the bare name.
    EXPECT_STREQ(get_executable_path("prog"), "prog");

    make_executable("home/bin/prog");
    EXPECT_EQ(std::string(get_executable_path("prog")), install_.home() + "/bin/prog");

    make_executable("prog");
    EXPECT_STREQ(get_executable_path("prog"), "./prog");

    make_executable("programs/prog");
    set_executable_path((install_.path("programs") + "/").c_str());
    EXPECT_EQ(std::string(get_executable_path("prog")), install_.path("programs/prog"));

    // A file that is not executable is passed over.
    install_.write_file("programs/plain", "data");
    install_.write_file("plain", "data");
    EXPECT_STREQ(get_executable_path("plain"), "plain");
}

}  // namespace
}  // namespace qx
