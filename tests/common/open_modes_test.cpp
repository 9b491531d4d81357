/*
 * Checks on real files which access, creation and truncation each mode number of bksopen stands
 * for, and what bksmove returns. Each row opens a path, looks at the descriptor's flags, writes
 * one byte and compares the file afterwards.
 */
#include "common/files/open_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_install.h"

namespace qx {
namespace {

using OpenModes = test::TempInstallTest;

TEST_F(OpenModes, each_mode_opens_with_its_access_and_creation) {
    // With an empty mask the permissions found later are exactly those bksopen asked for. The mask
    // belongs to the whole process, so it is put back at the end.
    mode_t old_mask = umask(0);
    install_.write_file("existing", "abc");
    struct Case {
        int mode;
        const char* path;
        int access;  // O_ACCMODE of the result, -1 when the open fails
        const char* contents_after_write;
    } cases[] = {
        {0, "existing", O_RDONLY, "abc"},  {0, "missing0", -1, ""},
        {1, "created1", O_WRONLY, "x"},    {0x71, "existing", O_WRONLY, "x"},
        {2, "existing", O_RDWR, "xbc"},    {2, "missing2", -1, ""},
        {3, "existing", O_WRONLY, "abcx"}, {3, "created3", O_WRONLY, "x"},
        {4, "existing", O_RDWR, "x"},      {4, "created4", O_RDWR, "x"},
    };
    for (const Case& c : cases) {
        // Every row starts from "abc", whatever the row before has written.
        install_.write_file("existing", "abc");
        int fd = bksopen(c.path, c.mode);
        if (c.access < 0) {
            EXPECT_EQ(fd, -1) << c.mode << " " << c.path;
            EXPECT_EQ(errno, ENOENT);
            continue;
        }
        ASSERT_GE(fd, 0) << c.mode << " " << c.path;
        int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, c.access) << c.mode;
        EXPECT_NE(flags & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        if (c.access != O_RDONLY) {
            EXPECT_EQ(write(fd, "x", 1), 1);
        }
        close(fd);
        // The contents tell the modes apart: "xbc" means opened in place, "abcx" appended, and "x"
        // truncated or newly created.
        EXPECT_EQ(install_.read_file(c.path), c.contents_after_write) << c.mode << " " << c.path;
        struct stat st;
        ASSERT_EQ(stat(c.path, &st), 0);
        // The file "existing" was made by the fixture, so its permissions say nothing about
        // bksopen.
        if (std::string(c.path) != "existing") {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
        }
    }
    errno = 0;
    EXPECT_EQ(bksopen("existing", 7), -1);
    // An unsupported mode sets a negative errno, which cannot be mistaken for one from the host.
    EXPECT_EQ(errno, -11112);
    EXPECT_EQ(bksopen("existing", 5), -1);
    umask(old_mask);
}

TEST_F(OpenModes, bksmove_renames_or_returns_the_negated_errno) {
    install_.write_file("from", "data");
    EXPECT_EQ(bksmove("from", "to"), 0);
    EXPECT_EQ(install_.read_file("to"), "data");
    EXPECT_FALSE(install_.exists("from"));
    // The first move took "from" away, so a second one finds no source.
    EXPECT_EQ(bksmove("from", "again"), -ENOENT);
}

}  // namespace
}  // namespace qx
