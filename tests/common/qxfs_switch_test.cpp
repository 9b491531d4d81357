// The container side of the file-system switch: real containers mounted at host paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/files/file_switch.h"
#include "common/settings/environment_file.h"
#include "tests/common/qxfs_test_support.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// The table of mounts is shared by the whole process, so a mount left behind would be seen by the
// next test. Teardown therefore unmounts what a test left, and the size check shows that the table
// itself is given up too, with no empty entries kept.
class QxfsSwitch : public test::TempInstallTest {
  protected:
    void TearDown() override {
        unmount_all();
        EXPECT_EQ(envrec_list_size, 0);
    }
    // The ASSERT in here returns from this helper alone, so after a failed creation the test body
    // goes on and fails at its mount. The 128 comes back as info.unit in the file system's record.
    static void make(const char* path) {
        ASSERT_EQ(create_qxfs_file_system(path, 16, 0, 0, 128), 0);
    }
};

TEST_F(QxfsSwitch, a_mounted_container_holds_the_paths_below_its_mount_path) {
    make("db");
    // The container is mounted at the path of its own host file, given in absolute form. The steps
    // below reach it by relative names, by a leading ./ and by a path with .., so these forms have
    // to resolve to one mount.
    ASSERT_EQ(mount_file_system("db", install_.path("db").c_str(), 0), 0);
    int code = -1;
    EXPECT_EQ(quib_is_path(install_.path("db").c_str(), &code), 1);  // its root
    EXPECT_EQ(quib_mkdir("db/dir"), 0);
    EXPECT_EQ(quib_create("db/dir/f", 0), 0);
    FileHandle h = -1;
    ASSERT_EQ(quib_open_rw(&h, "./db/dir/f"), 0);
    ASSERT_EQ(quib_write(h, "hello", 5), 0);
    ASSERT_EQ(quib_close(h), 0);
    struct stat st;
    EXPECT_NE(::stat("db/dir", &st), 0);  // nothing of it on the host
    // The comma operator runs stat before st_mode is read. The host still has one plain file at
    // db, while the switch treats the same path as a directory.
    EXPECT_TRUE(S_ISREG((::stat("db", &st), st.st_mode)));
    ASSERT_EQ(quib_open_ro(&h, (install_.root() + "/db/dir/../dir/f").c_str()), 0);
    char buf[8] = {};
    // Eight bytes are asked for and five exist, so the read returns the short count. The zeroed
    // buffer supplies the terminator for the string comparison.
    EXPECT_EQ(quib_read(h, buf, 8, 1, &code), 5);
    EXPECT_EQ(std::string(buf), "hello");
    quib_close(h);
    DirectoryScan scan;
    ASSERT_EQ(quib_scan_dir("db/dir", &scan, 0), 0);
    char name[64] = "";
    int is_file = 0;
    EXPECT_EQ(quib_scan_next(&scan, &is_file, name, sizeof name, &code), 1);
    EXPECT_STREQ(name, "f");
    EXPECT_EQ(is_file, 1);
    EXPECT_EQ(quib_scan_next(&scan, &is_file, name, sizeof name, &code), 0);
    quib_scan_close(&scan);
    install_.write_file("hostfile", "x");
    // A rename cannot cross from the host into a container and gives -16003. Within one container,
    // the next rename succeeds.
    EXPECT_EQ(quib_rename("hostfile", "db/g"), -16003);
    EXPECT_EQ(quib_rename("db/dir/f", "db/g"), 0);
    EXPECT_EQ(quib_exists("db/g"), 1);
    // The refused second mount must not leave a reference behind, so the count of the first mount
    // is still 1 below.
    EXPECT_EQ(mount_file_system("db", "db", 0), 17);  // the same container again
    ASSERT_NE(envrec_list, nullptr);
    EXPECT_EQ(qxfs_mount_references(envrec_list[0].mount), 1);
}

TEST_F(QxfsSwitch, nested_mounts_resolve_to_the_lower_index_and_the_table_grows_by_five) {
    for (int i = 0; i < 7; ++i) make(("c" + std::to_string(i)).c_str());
    ASSERT_EQ(mount_file_system("c0", "m", 0), 0);
    ASSERT_EQ(mount_file_system("c1", "m/inner", 0), 0);
    // The name fits two mounts: it lies below m, entry 0, and it is the mount path of c1, entry 1.
    // The lower index wins, so the file is made in c0 and c1's root stays hidden until entry 0 is
    // unmounted.
    ASSERT_EQ(quib_create("m/inner", 0), 0);  // a file of c0
    EXPECT_EQ(quib_exists("m/inner"), 1);
    for (int i = 2; i < 5; ++i)
        ASSERT_EQ(mount_file_system(("c" + std::to_string(i)).c_str(), nullptr, 0), 0);
    EXPECT_EQ(envrec_list_size, 5);
    // Entries 0 to 4 are taken by c0 to c4, so this mount makes the table grow from 5 to 10.
    // Mounting c6 ahead of c5 keeps container numbers and entry numbers apart. A null mount path
    // puts the container at its own path, as c5/x shows below.
    ASSERT_EQ(mount_file_system("c6", nullptr, 0), 0);  // the sixth
    EXPECT_EQ(envrec_list_size, 10);
    EXPECT_EQ(envrec_list[5].kind, kDriverContainer);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(envrec_list[i].kind, kDriverFree);
    ASSERT_EQ(mount_file_system("c5", nullptr, 0), 0);  // the seventh
    ASSERT_EQ(quib_create("c5/x", 0), 0);
    EXPECT_EQ(quib_exists("c5/x"), 1);
    EXPECT_EQ(quib_exists("c6/x"), 0);
    unmount(0);
    int code = 0;
    EXPECT_EQ(quib_is_path("m/inner", &code), 1);  // now c1's root
    FileSystemInfo records[10];
    // Seven were mounted and one was unmounted. The result counts the mounted containers, not the
    // ten entries of the table.
    EXPECT_EQ(file_system_info(records, 10), 6);
    EXPECT_EQ(records[0].info.unit, 128u);
}

TEST_F(QxfsSwitch, unmounting_with_open_files_stales_their_handles_and_frees_the_container) {
    make("db");
    ASSERT_EQ(mount_file_system("db", "db", 0), 0);
    ASSERT_EQ(quib_create("db/a", 0), 0);
    ASSERT_EQ(quib_create("db/b", 0), 0);
    FileHandle a = -1, b = -1;
    ASSERT_EQ(quib_open_rw(&a, "db/a"), 0);
    ASSERT_EQ(quib_open_ro(&b, "db/b"), 0);
    ASSERT_EQ(quib_write(a, "data", 4), 0);
    // A path below the mount path is enough to name the mount, and open files do not hold the
    // unmount back.
    EXPECT_EQ(unmount_file_system("db/a"), 0);
    EXPECT_EQ(quib_write(a, "x", 1), -16001);
    int code = 0;
    // The 0 returned here could also be the size of an empty file, so the error is told by the
    // code alone.
    EXPECT_EQ(quib_eof(b, &code), 0);
    EXPECT_EQ(code, -16001);
    // This mount by a second process would be refused with -16009 if the unmount had kept the
    // container's lock.
    EXPECT_EQ(test::probe("switch", "db", 0), 0);  // another process mounts it
    ASSERT_EQ(mount_file_system("db", "db", 0), 0);
    ASSERT_EQ(quib_open_ro(&a, "db/a"), 0);
    // The four bytes were written through a handle that was never closed, so the unmount itself
    // had to bring the size into the container.
    EXPECT_EQ(quib_eof(a, &code), 4);
    quib_close(a);
}

TEST_F(QxfsSwitch, container_tests_of_host_paths) {
    make("held");
    make("free");
    ASSERT_EQ(::mkdir("plain", 0700), 0);
    // The 9 is a value that the call does not produce here, so an output left unwritten shows up.
    uint8_t is_container = 9;
    int32_t length = 9;
    EXPECT_EQ(get_file_system_info("plain", &is_container, &length), 0);
    EXPECT_EQ(is_container, 0);
    // Nothing exists below free, yet the path is recognised by its leading part. The length 4 is
    // that of "free", the part that names the container.
    EXPECT_EQ(get_file_system_info("free/x/y", &is_container, &length), 0);
    EXPECT_EQ(is_container, 1);
    EXPECT_EQ(length, 4);
    // Held by another process: the probe mounts and this process asks.
    pid_t pid = ::fork();
    // The child becomes the probe. If exec fails, _exit ends it without running the rest of the
    // tests a second time.
    if (pid == 0) {
        ::execl(QXFS_PROBE_PROGRAM, "qxfs_probe", "hold", "held", "0", nullptr);
        ::_exit(127);
    }
    // Wait until the holder has its lock.
    for (int i = 0; i < 500; ++i) {
        // Polling lasts at most 500 times 10 ms, about five seconds. If the lock never shows, the
        // loop just ends and the -16009 checks below fail.
        int locked = 0;
        test_qxfs_file_system("held", nullptr, &locked);
        if (locked) break;
        ::usleep(10000);
    }
    // A held container gives an error and is still reported as a container, so a caller must look
    // at both.
    EXPECT_EQ(get_file_system_info("held", &is_container, &length), -16009);
    EXPECT_EQ(is_container, 1);
    EXPECT_EQ(mount_file_system("held", nullptr, 0), -16009);
    ASSERT_EQ(::mkdir("tree", 0700), 0);
    ASSERT_EQ(::mkdir("tree/sub", 0700), 0);
    ASSERT_EQ(::rename("free", "tree/sub/free"), 0);
    // The hard link gives the held container a second name inside the tree, so the walk meets a
    // container that it cannot mount.
    ASSERT_EQ(::link("held", "tree/held"), 0);
    install_.write_file("tree/other", "not a container");
    // The two records differ in the last field alone: with 0 the directory itself is refused with
    // -16007, with 1 the container two levels down is found. The record with a null path ends the
    // table.
    const AutoMountRecord table[] = {
        {"tree", nullptr, 0, 0}, {"tree", nullptr, 0, 1}, {nullptr, nullptr, 0, 0}};
    int results[2] = {9, 9};
    // The overall result stays 0 although the first record failed; failures are told per record.
    EXPECT_EQ(auto_mount(table, results), 0);
    EXPECT_EQ(results[0], -16007);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(envrec_list_size, 5);
    int mounted = 0;
    for (int i = 0; i < envrec_list_size; ++i) mounted += envrec_list[i].kind == kDriverContainer;
    EXPECT_EQ(mounted, 1);  // tree/sub/free only
    int code = 0;
    EXPECT_EQ(quib_is_path("tree/sub/free", &code), 1);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST_F(QxfsSwitch, the_environment_file_of_a_db_container_lives_inside_it) {
    make("db");
    ASSERT_EQ(mount_file_system("db", "db", 0), 0);
    // A positive result is accepted as well, since a newly made environment file is reported by a
    // positive code.
    ASSERT_GE(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), 0);
    EXPECT_EQ(quib_exists("db/setup/qxds.env"), 1);
    ASSERT_EQ(IDPutEnv(120, "container text"), 0);
    ASSERT_EQ(IDPutValue(121, 4711), 0);
    DeInitEnv();
    struct stat st;
    EXPECT_NE(::stat("db/setup", &st), 0);
    // Unmounting between the two sessions makes the values come back from the container and not
    // from a mount that is still open.
    EXPECT_EQ(unmount_file_system("db"), 0);
    ASSERT_EQ(mount_file_system("db", "db", 0), 0);
    ASSERT_GE(QXInitEnv(nullptr, 1, 0, nullptr, nullptr), 0);
    char text[64] = "";
    EXPECT_EQ(IDGetEnv(120, text, sizeof text), 0);
    EXPECT_STREQ(text, "container text");
    EXPECT_EQ(IDGetValue(121, 0), 4711);
    DeInitEnv();
}

}  // namespace
}  // namespace qx
