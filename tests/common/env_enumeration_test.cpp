/*
 * Checks how environment settings are listed: rows of the built-in table merged with items stored
 * in the file, filtered by program kind. An enumeration is set up in an EnvEnumeration, started
 * with EnumEnvVars and advanced with EnumEnvNext, and the file stays locked from the first step to
 * the last. Another test checks which environment files are found and in which order. Each test
 * begins with a newly created environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/settings/env_item_descriptors.h"
#include "common/settings/environment_file.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class EnvEnumerationTest : public test::TempInstallTest {
  protected:
    void SetUp() override { ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated); }
    void TearDown() override { DeInitEnv(); }

    // Collects the ids in the order delivered. The options must be set before EnumEnvVars, and
    // since the loop runs until EnumEnvNext returns 0, no EnumEnvDone is needed.
    std::vector<int> enumerate(int mask, bool skip_negative, bool table_only = false) {
        EnvEnumeration e{};
        e.mask = mask;
        e.skip_negative = skip_negative;
        e.table_only = table_only;
        EnumEnvVars(&e);
        std::vector<int> ids;
        int16_t id = 0;
        while (EnumEnvNext(&e, &id)) ids.push_back(id);
        return ids;
    }
};

// Joins the lists in the order given, without sorting or removing duplicates, so that a wrong
// order or a repeated id shows up in the comparison.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(EnvEnumerationTest, merges_table_rows_and_stored_items_in_table_order) {
    // Of these, 301 is also a table row and must be listed once; 310 and 500 come only from the
    // file.
    for (int16_t id : {301, 310, 500}) ASSERT_EQ(IDPutEnv(id, "v"), 0);
    // The expected list is split between 240 and 301 because that is where a stored 300 must
    // appear later on.
    const std::vector<int> head = {150, 153, 154, 155, 156, 157, 158, 161, 162, 163,
                                   164, 165, 166, 167, 168, 169, 170, 171, 172, 173,
                                   174, 180, 181, 182, 183, 184, 185, 186, 187, 188,
                                   189, 210, 211, 212, 213, 230, 231, 232, 233, 235, 240};
    const std::vector<int> tail = {301, 310, 323, 340, 342, 343, 380, 381,  382, 383,
                                   384, 385, 386, 387, 388, 389, 500, 2500, 2501};
    const EnvVarDescriptor* brand = GetEnvInfo(301, 2);
    EXPECT_EQ(enumerate(2, false), concat({head, tail}));
    EXPECT_STREQ(brand->text_default, "Quarlinde");  // enumerating adjusts no row

    // A stored 300 has a row for bit 8 only, so it is reported as a stored item.
    ASSERT_EQ(IDPutEnv(300, "v"), 0);
    std::vector<int> with300 = concat({head, {300}, tail});
    EXPECT_EQ(enumerate(2, false), with300);

    // Negative ids come first unless skipped; a stored 32767 ends the enumeration.
    ASSERT_EQ(IDPutEnv(-5, "v"), 0);
    EXPECT_EQ(enumerate(2, false), concat({{-5}, with300}));
    EXPECT_EQ(enumerate(2, true), with300);
    // With table_only the stored 300, 310 and 500 disappear, while 301 stays because the table has
    // a row for it.
    EXPECT_EQ(enumerate(2, true, true), concat({head,
                                                {301, 323, 340, 342, 343, 380, 381, 382, 383, 384,
                                                 385, 386, 387, 388, 389, 2500, 2501}}));
    // A stored 32767 marks the end of the stored items: it is never reported.
    ASSERT_EQ(IDPutEnv(32767, "v"), 0);
    EXPECT_EQ(enumerate(2, true), with300);
}

// Whether another process sees a lock on the file.
bool locked_for_others(const char* path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens the file itself. This kind of lock belongs to the open file description,
        // so a descriptor inherited from the parent would share the lock and see no conflict.
        int fd = ::open(path, O_RDWR);
        // Zeroed start and length cover the whole file, and a query of this kind requires the
        // process id to be 0.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        // _exit ends the child without running the exit handlers and buffered output copied from
        // the test process. Status 2 means the probe itself failed.
        if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &probe) != 0) ::_exit(2);
        ::_exit(probe.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only status 1 counts as locked; a failed probe reads as not locked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(EnvEnumerationTest, the_file_is_locked_until_the_enumeration_ends) {
    ASSERT_EQ(IDPutEnv(310, "v"), 0);
    EXPECT_FALSE(locked_for_others("db/setup/qxds.env"));
    // Covers both ways to end an enumeration: giving up after one id, which needs EnumEnvDone, and
    // reading on until EnumEnvNext returns 0, which releases the lock by itself.
    for (bool early : {true, false}) {
        EnvEnumeration e{};
        e.mask = 2;
        EnumEnvVars(&e);
        int16_t id = 0;
        ASSERT_EQ(EnumEnvNext(&e, &id), 1);
        EXPECT_TRUE(locked_for_others("db/setup/qxds.env"));
        if (early) {
            EnumEnvDone(&e);
        } else {
            while (EnumEnvNext(&e, &id)) {
            }
        }
        EXPECT_FALSE(locked_for_others("db/setup/qxds.env")) << early;
    }
}

TEST_F(EnvEnumerationTest, find_env_files_reports_each_file_with_its_kind_and_scope) {
    install_.write_file("setup/qxas.env", "");
    install_.write_file("home/quarlinde.setup/global.env", "");
    install_.write_file("home/qxcm.env", "");  // qxcm.env is looked for locally only
    EnvFileFound found[kEnvFilesMax];
    // Three and not four: the file made by SetUp and the first two written here count, but the one
    // placed in the home folder does not.
    ASSERT_EQ(find_env_files(found), 3);
    EXPECT_EQ(found[0].program_kind, 2);  // the environment of this test
    EXPECT_EQ(found[0].scope, 1);
    EXPECT_STREQ(found[0].name, "qxds.env");
    EXPECT_STREQ(found[0].folder, "./db/setup/");
    EXPECT_EQ(found[1].program_kind, 8);
    EXPECT_STREQ(found[1].folder, "./setup/");
    EXPECT_EQ(found[2].program_kind, 32);
    // Scope 2 marks a file found under the home folder, scope 1 one found under the working
    // folder.
    EXPECT_EQ(found[2].scope, 2);
    EXPECT_EQ(std::string(found[2].folder), install_.home() + "/quarlinde.setup/");
}

}  // namespace
}  // namespace qx
