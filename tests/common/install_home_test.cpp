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

TEST_F(InstallHome, executable_search_takes_absolute_candidates_in_order) {
    // Nothing executable anywhere: the bare name.
    EXPECT_STREQ(get_executable_path("prog"), "prog");

    // A program planted in the working folder is never a candidate.
    make_executable("prog");
    EXPECT_STREQ(get_executable_path("prog"), "prog");

    make_executable("home/bin/prog");
    EXPECT_EQ(std::string(get_executable_path("prog")), install_.home() + "/bin/prog");

    // The programs' folder comes first; a relative folder is made absolute at once.
    make_executable("programs/prog");
    set_executable_path("programs/");
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(std::string(get_executable_path("prog")), install_.path("programs/prog"));
    ASSERT_EQ(::chdir(install_.root().c_str()), 0);

    // A file that is not executable, or a folder, is passed over.
    install_.write_file("programs/plain", "data");
    ASSERT_EQ(::mkdir(install_.path("programs/folder").c_str(), 0700), 0);
    EXPECT_STREQ(get_executable_path("plain"), "plain");
    EXPECT_STREQ(get_executable_path("folder"), "folder");

    // A relative installation home yields no candidate.
    set_executable_path("");
    ::setenv("QUARLINDEHOME", "home", 1);
    EXPECT_STREQ(get_executable_path("prog"), "prog");
}

TEST_F(InstallHome, executable_search_finds_programs_beside_the_running_one) {
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const char* name = std::strrchr(self, '/') + 1;
    EXPECT_STREQ(get_executable_path(name), self);
}

}  // namespace
}  // namespace qx
