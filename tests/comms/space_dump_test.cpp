// A copy of the space in a file and reading it back.
#include "comms/space/space_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comms/space/resource_space.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;

class SpaceDumpTest : public SpaceTest {};

TEST_F(SpaceDumpTest, the_first_649688_bytes_go_into_a_new_0600_file_and_read_back) {
    // With no space attached there is nothing to copy. The call gives 0 and must not leave an
    // empty file behind.
    EXPECT_EQ(dump_shared_space(install_.path("early").c_str()), 0) << "not attached";
    EXPECT_FALSE(install_.exists("early"));
    attach();
    // The mark fills the last eight bytes of the copied range, 649680 to 649687, so a copy that
    // stops early cannot match by chance on a tail of zeros.
    std::memcpy(base() + 649680, "ENDBYTES", 8);
    std::string path = install_.path("dump");
    ASSERT_EQ(dump_shared_space(path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 649688);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = install_.read_file("dump");
    EXPECT_TRUE(std::memcmp(bytes.data(), base(), 649688) == 0);
    EXPECT_EQ(dump_shared_space(nullptr), 1) << "without a path: the semaphores only";

    EXPECT_EQ(dumped_shared_space(), nullptr);
    // The results differ in kind: the dump gives 1 for success and 0 for failure, the read gives 0
    // for success and an errno value otherwise.
    ASSERT_EQ(read_dumped_shared_space(path.c_str()), 0);
    ASSERT_NE(dumped_shared_space(), nullptr);
    EXPECT_TRUE(std::memcmp(dumped_shared_space(), base(), 649688) == 0);
}

TEST_F(SpaceDumpTest, an_existing_file_or_link_is_never_written_and_a_short_file_never_read) {
    attach();
    install_.write_file("taken", "keep");
    EXPECT_EQ(dump_shared_space(install_.path("taken").c_str()), 0);
    EXPECT_EQ(install_.read_file("taken"), "keep");
    // The link points to a file that does not exist. An open that followed it would create the
    // target, which the check below would find.
    ASSERT_EQ(::symlink(install_.path("target").c_str(), install_.path("link").c_str()), 0);
    EXPECT_EQ(dump_shared_space(install_.path("link").c_str()), 0);
    EXPECT_FALSE(install_.exists("target"));
    // The semaphores were given back each time.
    EXPECT_EQ(lock_resource(0), 0);
    EXPECT_EQ(unlock_resource(0), 0);
    EXPECT_EQ(lock_resource(1), 0);
    EXPECT_EQ(unlock_resource(1), 0);

    // "keep" is four bytes long, far short of 649688. The read gives EINVAL, and
    // dumped_shared_space() stays null instead of pointing at a partial copy.
    EXPECT_EQ(read_dumped_shared_space(install_.path("taken").c_str()), EINVAL);
    EXPECT_EQ(dumped_shared_space(), nullptr);
    EXPECT_EQ(read_dumped_shared_space(install_.path("missing").c_str()), ENOENT);
}

}  // namespace
}  // namespace qx
