// qxenv, the family program that lays out an installation's environment file: items
// written, deleted (an absent one too) and malformed arguments refused, as
// tools/make-installation calls it on a new and on an existing installation.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "common/settings/environment_file.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

class QxenvProgram : public TempInstallTest {
  protected:
    // Runs qxenv for the data server's file (kind 1): its exit status.
    static int run(const std::vector<std::string>& arguments) {
        std::vector<char*> argv{const_cast<char*>("qxenv"), const_cast<char*>("1")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(QX_QXENV_PROGRAM, argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // The item as the data server reads it; "<none>" when it is not there.
    static std::string item(int16_t id) {
        const uint8_t kind = sql_what_am_i;
        sql_what_am_i = kAppDataServer;
        std::string text = "<none>";
        if (!result_failed(QXInitEnv(nullptr, 1, 0, system_malloc, system_free))) {
            char buffer[256] = "";
            if (IDGetEnv(id, buffer, sizeof buffer) == 0) text = buffer;
            DeInitEnv();
        }
        sql_what_am_i = kind;
        return text;
    }
};

TEST_F(QxenvProgram, writes_and_deletes_items_of_the_environment_file) {
    ASSERT_EQ(run({"302=qxds", "300=/srv/master", "190=qxds"}), 0);
    EXPECT_EQ(item(302), "qxds");
    EXPECT_EQ(item(190), "qxds");
    // An existing installation brought up to date: 190 goes, the others stay.
    ASSERT_EQ(run({"-190"}), 0);
    EXPECT_EQ(item(190), "<none>");
    EXPECT_EQ(item(302), "qxds");
    EXPECT_EQ(item(300), "/srv/master");
    EXPECT_EQ(run({"-190"}), 0) << "an item that is not there is no failure";
    ASSERT_EQ(run({"407=YES", "-302"}), 0);
    EXPECT_EQ(item(407), "YES");
    EXPECT_EQ(item(302), "<none>");
}

TEST_F(QxenvProgram, malformed_arguments_fail_and_leave_the_others_carried_out) {
    ASSERT_EQ(run({"302=qxds"}), 0);
    for (const char* bad : {"-", "-x", "-302=a", "--302", "-0", "302", "=a", "0=a", "40000=a", "-40000"}) {
        EXPECT_EQ(run({bad, "407=YES"}), 1) << bad;
        EXPECT_EQ(item(302), "qxds") << bad;
        EXPECT_EQ(item(407), "YES") << bad;
        ASSERT_EQ(run({"-407"}), 0);
    }
}

}  // namespace
}  // namespace qx::test
