// The switch's mount-table logic over two real containers, one mounted inside the
// other's mount path.
#include <cstring>
#include <string>

#include "common/container/qxfs_mount.h"
#include "common/files/file_switch.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// Creates two containers and mounts "db" first and "inner" second, inside the first one's path.
// The mounting order gives them table indexes 0 and 1, which the tests use as plain numbers.
class MountTable : public test::TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(create_qxfs_file_system("db", 16, 0, 0, 128), 0);
        ASSERT_EQ(create_qxfs_file_system("inner", 16, 0, 0, 128), 0);
        ASSERT_EQ(mount_file_system("db", "db", 0), 0);
        ASSERT_EQ(mount_file_system("inner", "db/inner", 0), 0);
    }
    void TearDown() override {
        // After the last unmount the table itself must be released, whichever entries a test has
        // already unmounted.
        unmount_all();
        EXPECT_EQ(envrec_list, nullptr);
        EXPECT_EQ(envrec_list_size, 0);
    }
    // get_qxfs_index rewrites its argument in place: inside a mount the part after the mount path
    // is left, otherwise the full host path. It therefore gets a writable copy of full path size,
    // and the caller's string stays as it was.
    static std::string resolved(const std::string& path, int* index) {
        char buf[kMaxPath];
        std::strcpy(buf, path.c_str());
        *index = get_qxfs_index(buf);
        return buf;
    }
};

// Index 1024 means that no entry matches. "dbx" gets it because the mount path ends in a slash, so
// a name that merely starts with the same letters does not count. Dots are resolved before the
// comparison, which is why "db/../f" leaves the mount.
TEST_F(MountTable, paths_resolve_to_the_first_entry_whose_mount_path_prefixes_them) {
    const std::string root = install_.root();
    struct Case {
        std::string path;
        int index;
        std::string rest;
    } const cases[] = {
        {"db", 0, ""},
        {"./db/", 0, ""},
        {"db/x/y", 0, "x/y"},
        {root + "/db/inner/z", 0, "inner/z"},  // nested: the lower index wins
        {"dbx", 1024, root + "/dbx"},
        {"db/../f", 1024, root + "/f"},
        {"sub/./g/", 1024, root + "/sub/g/"},
    };
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(resolved(c.path, &index), c.rest) << c.path;
        EXPECT_EQ(index, c.index) << c.path;
    }
    // Entry 1 keeps its index when entry 0 goes; nothing moves up. With the outer mount gone, the
    // same path now reaches the inner one and only "z" remains.
    unmount(0);
    int index = -1;
    EXPECT_EQ(resolved("db/inner/z", &index), "z");
    EXPECT_EQ(index, 1);
}

TEST_F(MountTable, operations_inside_a_container_reach_its_driver) {
    install_.write_file("f", "");
    // A rename cannot cross from the host into a container.
    EXPECT_EQ(quib_rename("f", "db/f"), -16003);
    EXPECT_EQ(quib_create("db/a", 0), 0);
    EXPECT_EQ(quib_rename("db/a", "db/inner/b"), 2);  // both in entry 0, which has no "inner"
    FileHandle h = -1;
    EXPECT_EQ(quib_open_rw(&h, "db/x"), 2);
    // The failed open must leave no handle behind: nothing is counted as in use and no room for
    // handles has been set up.
    EXPECT_EQ(envrec_list[0].in_use, 0);
    EXPECT_EQ(envrec_list[0].capacity, 0u);
    EXPECT_EQ(quib_exists("db/x"), 0);
    EXPECT_EQ(quib_exists("db/a"), 1);
    int code = 0;
    EXPECT_EQ(quib_is_path("db", &code), 1);  // the container's root
    EXPECT_EQ(code, 0);
    EXPECT_EQ(quib_exists("f"), 1);  // the host still serves the rest

    EXPECT_EQ(quib_set_cwd("db/x"), 0);  // inside a container: only recorded
    char cwd[kMaxPath];
    // The recorded directory is reported although "db/x" does not exist in the container, as the
    // check above showed.
    EXPECT_EQ(quib_cwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(std::string(cwd), install_.root() + "/db/x");
    EXPECT_EQ(quib_exists("f"), 1);  // the process did not move
}

TEST_F(MountTable, a_path_inside_a_mount_is_reported_as_in_a_container) {
    const std::string root = install_.root();
    uint8_t is_container = 0;
    int32_t length = 0;
    EXPECT_EQ(get_file_system_info((root + "/db/x").c_str(), &is_container, &length), 0);
    EXPECT_EQ(is_container, 1);
    EXPECT_EQ(length, static_cast<int32_t>(root.size() + 4));  // "<root>/db/"
    EXPECT_EQ(get_file_system_info("db", &is_container, &length), 0);
    EXPECT_EQ(length, 2);  // never more than the path
    FileSystemInfo records[1];
    // The return value counts both mounts although the array has room for one record, so a caller
    // can learn the size it needs.
    EXPECT_EQ(file_system_info(records, 1), 2);
    EXPECT_STREQ(records[0].mount_path, (root + "/db/").c_str());
}

// Follows one handle past the unmounting of its container. The entry is marked free but the table
// stays while another entry is mounted, so the old handle can still be looked up and refused.
TEST_F(MountTable, unmounting_makes_the_entrys_handles_stale_and_frees_the_table_at_last) {
    ASSERT_EQ(quib_create("db/f", 0), 0);
    FileHandle h = -1;
    ASSERT_EQ(quib_open_rw(&h, "db/f"), 0);
    int code = 0;
    char buf[4];
    EXPECT_EQ(quib_read(h, buf, 4, 4, &code), 0);
    EXPECT_EQ(code, 29);  // reached the container driver

    // Any path below the mount selects the entry; the file named here need not exist.
    EXPECT_EQ(unmount_file_system("db/anything"), 0);
    EXPECT_EQ(envrec_list[0].kind, kDriverFree);
    EXPECT_EQ(quib_read(h, buf, 4, 4, &code), 0);
    EXPECT_EQ(code, -16001);
    EXPECT_EQ(quib_close(h), -16001);
    // The size counts slots, not mounted entries, and so stays 5 with one of the two containers
    // gone.
    EXPECT_EQ(envrec_list_size, 5);  // entry 1 is still mounted

    EXPECT_EQ(unmount_file_system("elsewhere"), 0);  // a host path: nothing
    EXPECT_EQ(envrec_list_size, 5);
    unmount(1);
    EXPECT_EQ(envrec_list_size, 0);
    EXPECT_EQ(envrec_list, nullptr);
}

}  // namespace
}  // namespace qx
