// The environment functions: the file selection, NULL items, absent items, the kinds
// of environment files, the listing with its defaults, range and masked secrets.
#include "common/settings/environment_file.h"
#include "syslib/environment/environment_functions.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// Runs DAL programs that read, write, describe, locate and list environment items, and compares
// the values they print. An empty, blank or NULL file name leads to the fixture's texts, which
// stand for the program's own settings, while kEnvPath names a real file that write_file must
// create before a program uses it. The masking of secrets is checked through the listing and also
// by direct calls.
constexpr const char* kEnvPath = "db/setup/qxds.env";

class EnvironmentFunctions : public LibraryTest {
  protected:
    // An environment file of the installation (not the program's own) with the items.
    void write_file(const std::vector<std::pair<int16_t, std::string>>& items) {
        // Expecting kEnvCreated makes sure the test starts from a new file and not from items left
        // in an existing one.
        ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated);
        for (const auto& [id, text] : items) ASSERT_EQ(IDPutEnv(id, text.c_str()), 0) << id;
        // The environment is closed here so that the functions under test have to open the file
        // themselves.
        DeInitEnv();
    }
    // The rest brings its own leading comma: ", 5" gives $getenv('db/setup/qxds.env', 5), and an
    // empty rest leaves the path as the sole argument.
    static std::string call(const std::string& function, const std::string& rest) {
        return function + "('" + kEnvPath + "'" + rest + ")";
    }
};

TEST_F(EnvironmentFunctions, own_file_through_the_settings_store) {
    texts[194] = "UTC";
    EXPECT_EQ(values("PRINT $getenv('', 194), $getenv(NULL, 194); $putenv('  ', 300, 'abc'); PRINT $getenv('', 300);"),
              (std::vector<std::string>{"UTC", "UTC", "abc"}));
    EXPECT_EQ(texts[300], "abc");
    texts[0] = "item zero";
    EXPECT_EQ(values("PRINT $getenv('', NULL);"), (std::vector<std::string>{"item zero"})) << "a NULL item reads as 0";
}

TEST_F(EnvironmentFunctions, a_named_file_for_one_access) {
    write_file({{5, "five"}});
    EXPECT_EQ(values("PRINT " + call("$getenv", ", 5") + ", " + call("$getenv", ", 6") + " IS NULL;"),
              (std::vector<std::string>{"five", "$TRUE"}))
        << "an absent item is NULL, not an error";
    EXPECT_EQ(values(call("$putenv", ", 6, 'six'") + "; PRINT " + call("$getenv", ", 6") + ";"),
              (std::vector<std::string>{"six"}));
    EXPECT_EQ(values("ERRORCTL 1 = 1; GENERIC g = $getenv('no/such.env', 5); PRINT $sqlcode, $sqlcode2;"),
              (std::vector<std::string>{std::to_string(kEnvCannotOpen), std::to_string(kFileNotFound)}))
        << "a file that cannot be opened raises its code";
}

TEST_F(EnvironmentFunctions, descriptions_and_refusals) {
    // Item 5 has no description, which gives an empty text and not an error; the added '|' makes
    // that visible.
    EXPECT_EQ(values("PRINT $envname(240), $envname(240, 'ignored'), $envname(5) + '|', $envinfo(5) + '|';"),
              (std::vector<std::string>{"Mail Server Address", "Mail Server Address", "|", "|"}));
    EXPECT_EQ(values("PRINT $envinfo(240);"), (std::vector<std::string>{";"}));
    // A NULL item is refused here, although $getenv reads it as 0. The last case fails on its
    // count, having six arguments.
    const std::pair<const char*, const char*> refused[] = {
        {"$envinfo(NULL)", "-10150"}, {"$envname(NULL)", "-10150"}, {"$envfilelocate('x')", "-10150"},
        {"$getenv('')", "-10018"},    {"$putenv('', 5)", "-10018"}, {"$envlist('', 1, 2, 3, $true, 6)", "-10018"},
    };
    for (const auto& [call, code] : refused) {
        SCOPED_TRACE(call);
        EXPECT_EQ(values(std::string("ERRORCTL 1 = 1; GENERIC g = ") + call + "; PRINT $sqlcode;"),
                  (std::vector<std::string>{code}));
    }
}

TEST_F(EnvironmentFunctions, locating_files_by_kind) {
    // Even without items this creates qxds.env, which is what the search has to find.
    write_file({});
    const std::vector<std::string> found =
        values("PRINT $envfilelocate('DATABASE server'), $envfilelocate('Cluster Manager') + '|', $envfilelocate();");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_NE(found[0].find("qxds.env"), std::string::npos) << found[0];
    EXPECT_EQ(found[1], "|");
    EXPECT_NE(found[2].find("qxds.env"), std::string::npos);
}

TEST_F(EnvironmentFunctions, listing_with_defaults_range_and_masks) {
    // Without the C++ escapes, item 218 is \dbx\sqpass\\word\tw. The doubled backslash belongs to
    // the secret, which ends at the single one before tw, so the listing shows \dbx\sq*****\tw.
    write_file({{5, "five"}, {-3, "negative"}, {2740, "seed"}, {218, "\\dbx\\sqpass\\\\word\\tw"}, {219, "\\SQx"}});
    // kinds -1: every program kind; the range of one item each.
    EXPECT_EQ(values("PRINT " + call("$envlist", ", -1, 5, 5") + ", " + call("$envlist", ", -1, 2740, 2740") + ";"),
              (std::vector<std::string>{"5;5;five", "2740;Cookie Seed;*****"}));
    EXPECT_EQ(values("PRINT " + call("$envlist", ", -1, 218, 219") + ";"),
              (std::vector<std::string>{"218;218;\\dbx\\sq*****\\tw;219;219;\\SQ*****"}));
    // Defaults: a text default, a number default, a text item without one.
    EXPECT_EQ(values("PRINT " + call("$envlist", ", 3, 150, 154") + ", " + call("$envlist", ", 3, 240, 240") + ";"),
              (std::vector<std::string>{"150;Sleep Frequency;10;153;Startup File;startup.dal;154;Memory Size;0",
                                        "240;Mail Server Address;-"}));
    EXPECT_EQ(values("PRINT " + call("$envlist", ", 3, 210, 210") + ";"),
              (std::vector<std::string>{"210;Lock Timeout;12000"}));
    // Negative ids are never listed, even with all: from and to are unsigned.
    EXPECT_EQ(values("PRINT " + call("$envlist", ", -1, -5, -1, $true") + " + '|';"), (std::vector<std::string>{"|"}));
    // The default range holds every non-negative id.
    const std::vector<std::string> all = values("PRINT " + call("$envlist", "") + ";");
    ASSERT_EQ(all.size(), 1u);
    // The listing must begin with item 5, which shows that item -3 was not put before it.
    EXPECT_EQ(all[0].rfind("5;5;five;", 0), 0u) << all[0].substr(0, 80);
    EXPECT_EQ(all[0].find("negative"), std::string::npos);
    // Only the stored value "seed" can match, since the name "Cookie Seed" has a capital S.
    EXPECT_EQ(all[0].find("seed"), std::string::npos);
    EXPECT_STREQ(LocalEnvFile(), "") << "the listed file is closed and the environment popped";
}

TEST(MaskedEnvValue, only_the_secrets) {
    EXPECT_EQ(syslib::masked_env_value(2740, "abc"), "*****");
    EXPECT_EQ(syslib::masked_env_value(218, "\\sq"), "\\sq*****");
    // Every \sq part is masked, in either case of its letters, and the text between is kept: the
    // first secret is b\\c, the second e.
    EXPECT_EQ(syslib::masked_env_value(219, "a\\Sqb\\\\c\\d\\sqe"), "a\\Sq*****\\d\\sq*****");
    EXPECT_EQ(syslib::masked_env_value(220, "\\sqe"), "\\sqe");
}

}  // namespace
}  // namespace qx::test
