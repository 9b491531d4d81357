/*
 * Runs the quib_ calls, which turn a handle or a path into a call on a driver, against real files
 * in a temporary installation. An open returns a number that packs a table cell with a mount
 * entry, and later calls find the host file through it again. No test here gets a container
 * mounted, so paths end at the host entry. The working folder, the handle table and the file
 * driver are state that carries over from one step of a test to the next.
 */
#include "common/files/file_switch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/files/apple_double.h"
#include "common/files/directory_paths.h"
#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class FileSwitch : public test::TempInstallTest {
  protected:
    // A path of exactly `length` bytes that names "f" in the working folder.
    static std::string path_of_length(size_t length) {
        // Whole "./" pairs are added and the surplus is cut. For 1023 the loop stops at 1022 bytes
        // and nothing is cut; for 1024 it overshoots to 1024, and the cut to 1023 leaves a final
        // dot, which would turn "f" into ".f". The length must be 3 or more, since 2 would give
        // "/f".
        std::string p;
        while (p.size() + 1 < length) p += "./";
        p.resize(length - 1);
        if (p.back() == '.') p.back() = '/';  // "././/f" still names ./f
        return p + "f";
    }
};

TEST_F(FileSwitch, handles_count_cells_of_the_host_entry_and_go_stale_after_close) {
    install_.write_file("f", "0123456789");
    std::vector<FileHandle> handles;
    for (int i = 0; i < 11; ++i) {  // the eleventh grows the handle table
        FileHandle h = -1;
        ASSERT_EQ(quib_open_ro(&h, "f"), 0);
        // The cell index sits above the low 16 bits, which hold the mount entry, here 1024 for the
        // host. The eleventh handle is (10 << 16) | 1024 = 656384.
        EXPECT_EQ(h, (i << 16) | 1024);
        handles.push_back(h);
    }
    char buf[4];
    int code = -1;
    EXPECT_EQ(quib_read(handles[10], buf, 4, 4, &code), 4);
    EXPECT_EQ(code, 0);
    for (FileHandle h : handles) EXPECT_EQ(quib_close(h), 0);

    // With all handles closed, the old value is refused with -16001. Calls that return a count or
    // size hand the code back through the pointer and return 0; the others return it directly.
    FileHandle old = handles[10];
    EXPECT_EQ(quib_read(old, buf, 4, 0, &code), 0);
    EXPECT_EQ(code, -16001);
    EXPECT_EQ(quib_write(old, "x", 1), -16001);
    EXPECT_EQ(quib_seek(old, 0), -16001);
    EXPECT_EQ(quib_close(old), -16001);
    EXPECT_EQ(quib_eof(old, &code), 0);
    EXPECT_EQ(code, -16001);
    // 0x10401 is cell 1 with 1025 in the low half, one above the host's 1024.
    EXPECT_EQ(quib_lock(0x10401, 0), -16001);  // no mount entry 1
}

// The second handle stays open, so the closed first one still lies within the table and is not
// refused with -16001 as above. The next open takes the free cell, and the old number then names a
// different file, so a caller must drop a handle once it is closed.
TEST_F(FileSwitch, a_freed_cell_within_the_table_reaches_the_driver_until_reused) {
    install_.write_file("f", "abc");
    install_.write_file("g", "xyz");
    FileHandle first = -1, second = -1, reused = -1;
    ASSERT_EQ(quib_open_ro(&first, "f"), 0);
    ASSERT_EQ(quib_open_ro(&second, "f"), 0);
    EXPECT_EQ(quib_close(first), 0);
    int code = 0;
    char buf[3];
    EXPECT_EQ(quib_read(first, buf, 3, 3, &code), 0);
    EXPECT_EQ(code, EBADF);  // the cell's -1 went to the host
    ASSERT_EQ(quib_open_ro(&reused, "g"), 0);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(quib_read(first, buf, 3, 3, &code), 3);  // the old handle names the new file
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(quib_close(reused), 0);
    EXPECT_EQ(quib_close(second), 0);
}

// A cell kept by the failed open would push the next handle to (1 << 16) | 1024 = 66560 instead of
// 1024.
TEST_F(FileSwitch, a_failed_open_leaves_no_cell_in_use) {
    FileHandle h = -1;
    EXPECT_EQ(quib_open_ro(&h, "missing"), ENOENT);
    install_.write_file("f", "");
    ASSERT_EQ(quib_open_rw(&h, "f"), 0);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(quib_close(h), 0);
}

TEST_F(FileSwitch, handle_operations_reach_the_driver) {
    install_.write_file("f", "");
    FileHandle h = -1;
    ASSERT_EQ(quib_open_rw(&h, "f"), 0);
    EXPECT_EQ(quib_write(h, "abcdef", 6), 0);
    EXPECT_EQ(quib_seek(h, 2), 0);
    char buf[8] = {};
    int code = -1;
    // Six bytes less the two skipped leave four, fewer than the maximum of 8 but enough for the
    // minimum of 1, so the read succeeds. The zeroed buffer supplies the NUL for the string
    // comparison.
    EXPECT_EQ(quib_read(h, buf, 8, 1, &code), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(quib_set_eof(h, 3), 0);
    EXPECT_EQ(quib_eof(h, &code), 3);
    EXPECT_EQ(quib_grow(h, 10, 0), 0);
    EXPECT_EQ(quib_flush(h), 0);
    EXPECT_EQ(quib_seek_eof(h), 0);
    EXPECT_EQ(quib_lock(h, 0), 0);
    EXPECT_EQ(quib_lock(h, 1), 0);
    EXPECT_EQ(quib_close(h), 0);
    EXPECT_EQ(install_.read_file("f"), std::string("abc") + std::string(7, '\0'));
}

TEST_F(FileSwitch, a_1023_byte_path_reaches_the_driver_and_1024_bytes_are_refused) {
    install_.write_file("f", "x");
    const std::string ok = path_of_length(1023);
    ASSERT_EQ(ok.size(), 1023u);
    EXPECT_EQ(quib_exists(ok.c_str()), 1);
    EXPECT_EQ(quib_access_ro(ok.c_str()), 0);
    FileHandle h = -1;
    ASSERT_EQ(quib_open_ro(&h, ok.c_str()), 0);
    EXPECT_EQ(quib_close(h), 0);

    const std::string p = path_of_length(1024);
    const char* s = p.c_str();
    DirectoryScan scan;
    FileProperties props{};
    const int refused[] = {
        quib_open_ro(&h, s),
        quib_open_rw(&h, s),
        quib_open_resource_ro(&h, s),
        quib_open_resource_rw(&h, s),
        quib_access_ro(s),
        quib_access_rw(s),
        quib_create(s, 0),
        quib_delete(s),
        quib_rename(s, "g"),
        quib_rename("f", s),
        quib_mkdir(s),
        quib_rmdir(s),
        quib_resolve_path(s, 0),
        quib_scan_dir(s, &scan, 0),
        quib_get_prop(s, &props),
        quib_set_prop(s, &props),
        quib_set_cwd(s),
        unmount_file_system(s),
        mount_file_system(s, nullptr, 0),
    };
    for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refused[i], kPathTooLong) << i;
    EXPECT_EQ(quib_exists(s), 0);
    EXPECT_EQ(quib_readonly(s), 0);
    // quib_is_path answers a long path with 0 and code 0, while quib_stamp and quib_created report
    // kPathTooLong. Starting from -1 shows that the 0 was written by the call.
    int code = -1;
    EXPECT_EQ(quib_is_path(s, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(quib_stamp(s, &code), 0u);
    EXPECT_EQ(code, kPathTooLong);
    code = 0;
    EXPECT_EQ(quib_created(s, &code), 0u);
    EXPECT_EQ(code, kPathTooLong);
    uint8_t is_container = 9;
    int32_t length = 9;
    EXPECT_EQ(get_file_system_info(s, &is_container, &length), kPathTooLong);
    EXPECT_EQ(is_container, 0);
    EXPECT_EQ(length, 0);
    // The long path named this very file, so a create, delete or rename that slipped through would
    // have emptied, removed or moved it.
    EXPECT_EQ(install_.read_file("f"), "x");
}

TEST_F(FileSwitch, relative_paths_pass_unchanged_while_nothing_is_mounted) {
    char path[kMaxPath] = "a/../b/./c";
    EXPECT_EQ(get_qxfs_index(path), 1024);
    EXPECT_STREQ(path, "a/../b/./c");
}

TEST_F(FileSwitch, path_operations_reach_the_host_driver) {
    install_.write_file("f", "x");
    FileProperties props{};
    EXPECT_EQ(quib_get_prop("f", &props), kFunctionNotImplemented);  // callers tolerate it
    EXPECT_EQ(quib_resolve_path("f", 0), 888);
    int code = -1;
    EXPECT_GT(quib_stamp("f", &code), 0u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(quib_rename("f", "g"), 0);
    EXPECT_EQ(quib_exists("f"), 0);
    EXPECT_EQ(quib_create("h", 0), 0);
    EXPECT_EQ(quib_delete("h"), 0);
    EXPECT_EQ(quib_mkdir("d/"), 0);
    EXPECT_EQ(quib_is_path("d", &code), 1);
    EXPECT_EQ(quib_rmdir("d"), 0);
    EXPECT_EQ(quib_is_path("d", &code), 0);
    EXPECT_EQ(code, ENOENT);
}

TEST_F(FileSwitch, scan_next_appends_each_name_to_the_buffers_text) {
    install_.write_file("d/one", "");
    DirectoryScan scan;
    ASSERT_EQ(quib_scan_dir("d", &scan, 0), 0);
    EXPECT_EQ(scan.driver, 0);
    EXPECT_EQ(scan.count, 1);
    char name[32] = "d/";
    int is_file = 0, code = -1;
    EXPECT_EQ(quib_scan_next(&scan, &is_file, name, sizeof name, &code), 1);
    EXPECT_STREQ(name, "d/one");
    EXPECT_EQ(is_file, 1);
    EXPECT_EQ(quib_scan_next(&scan, &is_file, name, sizeof name, &code), 0);
    EXPECT_EQ(quib_scan_reset(&scan), 0);
    // The buffer still holds "d/one", so it is cut back to "d/" before the scan starts over;
    // otherwise the name would be added behind the old one.
    name[2] = '\0';
    EXPECT_EQ(quib_scan_next(&scan, &is_file, name, sizeof name, &code), 1);
    quib_scan_close(&scan);
}

TEST_F(FileSwitch, current_directory_changes_only_when_the_host_accepts_it) {
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    char cwd[kMaxPath];
    // The path is folded before it is kept, but its closing slash stays.
    EXPECT_EQ(quib_set_cwd("sub/../sub/"), 0);
    EXPECT_EQ(quib_cwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(std::string(cwd), install_.root() + "/sub/");
    EXPECT_EQ(install_.exists("sub/here"), false);
    EXPECT_EQ(quib_create("here", 0), 0);  // the process moved too
    EXPECT_TRUE(install_.exists("sub/here"));

    EXPECT_EQ(quib_set_cwd("missing"), ENOENT);
    // Five bytes hold four characters and the NUL, so the text is cut to four and the call still
    // returns 0.
    EXPECT_EQ(quib_cwd(cwd, 5), 0);
    EXPECT_EQ(std::string(cwd), install_.root().substr(0, 4));
    EXPECT_EQ(quib_cwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(std::string(cwd), install_.root() + "/sub/");
}

TEST(WorkingFolder, follows_the_process_and_starts_afresh_in_each_installation) {
    char cwd[kMaxPath];
    {
        test::TempInstall first;
        EXPECT_EQ(stdfs_cwd(nullptr, cwd, sizeof cwd), 0);
        EXPECT_EQ(std::string(cwd), first.root());
        ASSERT_EQ(::mkdir("sub", 0700), 0);
        ASSERT_EQ(::chdir("sub"), 0);  // behind the file switch
        EXPECT_EQ(stdfs_cwd(nullptr, cwd, sizeof cwd), 0);
        EXPECT_EQ(std::string(cwd), first.root() + "/sub") << "the host driver keeps no copy";
        EXPECT_EQ(quib_cwd(cwd, sizeof cwd), 0);
        EXPECT_EQ(std::string(cwd), first.root() + "/sub");
    }
    test::TempInstall second;
    EXPECT_EQ(quib_cwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(std::string(cwd), second.root()) << "the first installation's folder is forgotten";
}

TEST_F(FileSwitch, a_file_without_the_magic_mounts_nothing) {
    install_.write_file("db", std::string(64, 'x'));
    ASSERT_EQ(::mkdir("dir", 0700), 0);
    EXPECT_EQ(mount_file_system("db", "db", 0), -16007);
    EXPECT_EQ(mount_file_system("db", nullptr, 1), -16007);
    EXPECT_EQ(envrec_list_size, 0);
    EXPECT_EQ(file_system_info(nullptr, 0), 0);
    EXPECT_EQ(unmount_file_system("db"), 0);

    struct Case {
        const char* path;
    } const cases[] = {{"db"}, {"db/inner/name"}, {"dir"}, {"missing/x"}, {"/"}};
    for (const Case& c : cases) {
        uint8_t is_container = 9;
        int32_t length = 9;
        EXPECT_EQ(get_file_system_info(c.path, &is_container, &length), 0) << c.path;
        EXPECT_EQ(is_container, 0) << c.path;
        EXPECT_EQ(length, 0) << c.path;
    }

    // The record with the null path ends the table, so four records fill four results. With 0 in
    // the last field "dir" itself is tried as a container and gives -16007; with 1 the search goes
    // below it and finding nothing is 0. A failing record does not stop the ones after it.
    const AutoMountRecord table[] = {{"dir", nullptr, 0, 0},
                                     {"missing", nullptr, 0, 0},
                                     {"db", nullptr, 0, 0},
                                     {"dir", nullptr, 0, 1},
                                     {nullptr, nullptr, 0, 0}};
    int results[4] = {9, 9, 9, 9};
    EXPECT_EQ(auto_mount(table, results), 0);
    EXPECT_EQ(results[0], -16007);
    EXPECT_EQ(results[1], ENOENT);
    EXPECT_EQ(results[2], -16007);
    EXPECT_EQ(results[3], 0);  // nothing below "dir" is a container
    EXPECT_EQ(envrec_list_size, 0);
}

TEST_F(FileSwitch, gen_path_makes_every_missing_folder_and_refuses_long_paths) {
    EXPECT_EQ(gen_path("t/a/b/c"), 0);
    EXPECT_EQ(is_path("t/a/b/c"), 1);
    EXPECT_EQ(gen_path("t/a/b/c"), 0);
    EXPECT_EQ(gen_path("t/a/x/"), 0);
    EXPECT_EQ(is_path("t/a/x"), 1);
    EXPECT_EQ(gen_path(""), 0);

    // The limit is on the whole path: "l/" and 229 letters make 231 bytes, which pass, and 232 are
    // refused. The last part stays below the 255 bytes Linux commonly allows for a name, so the
    // refusal is gen_path's own.
    std::string longest = "l/" + std::string(229, 'n');
    EXPECT_EQ(gen_path(longest.c_str()), 0);
    errno = 0;
    EXPECT_EQ(gen_path((longest + "n").c_str()), ENAMETOOLONG);
    EXPECT_EQ(errno, ENAMETOOLONG);

    install_.write_file("file", "");
    EXPECT_EQ(is_path("file"), 0);
    EXPECT_EQ(gen_path("file/sub"), ENOTDIR);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    // is_path has three answers: 1 for a folder, 0 for something else that exists, and -1 with
    // errno set for a missing name.
    EXPECT_EQ(is_path("none"), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(del_path("t/a/b"), ENOTEMPTY);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(del_path("t/a/b/c"), 0);
    EXPECT_EQ(is_path("t/a/b/c"), -1);
}

// Opening a fork for writing creates its side file. The deletion removes that file first, then
// tries the shared folder and returns the folder's result, so "d/f" gives ENOTEMPTY although its
// side file is gone.
TEST_F(FileSwitch, deleting_a_resource_fork_removes_the_side_file_and_its_folder) {
    install_.write_file("d/f", "");
    install_.write_file("d/g", "");
    FileHandle h = -1;
    ASSERT_EQ(quib_open_resource_rw(&h, "d/f"), 0);
    EXPECT_EQ(quib_close(h), 0);
    ASSERT_EQ(quib_open_resource_rw(&h, "d/g"), 0);
    EXPECT_EQ(quib_close(h), 0);
    EXPECT_EQ(delete_resource_fork("d/f"), ENOTEMPTY);  // g's side file remains
    EXPECT_FALSE(install_.exists("d/.AppleDouble/f"));
    EXPECT_EQ(delete_resource_fork("d/g"), 0);
    EXPECT_FALSE(install_.exists("d/.AppleDouble"));
    EXPECT_EQ(delete_resource_fork("d/g"), ENOENT);
}

// The switch reaches host files through the file driver seam: a registered write is
// what quib_write calls, the other calls stay the host's, and the host's write is back
// when the scope ends.
int64_t seam_writes = 0;
int failing_write(int32_t, const void*, int64_t size) {
    seam_writes += size;
    return EIO;
}

// The handle is opened inside the scope and used after it, so the write function is looked up at
// each call and not fixed at the open. The failed write left the host position at 0, so the later
// "xyz" replaces "abc".
TEST_F(FileSwitch, a_scoped_file_driver_serves_the_switch_until_its_scope_ends) {
    install_.write_file("f", "abc");
    FileHandle h = -1;
    seam_writes = 0;
    {
        ScopedFileDriver driver({.write = failing_write});
        ASSERT_EQ(quib_open_rw(&h, "f"), 0) << "an entry not given stays the host's";
        EXPECT_EQ(quib_write(h, "xyz", 3), EIO);
        EXPECT_EQ(seam_writes, 3);
    }
    EXPECT_EQ(quib_write(h, "xyz", 3), 0);
    EXPECT_EQ(seam_writes, 3);
    EXPECT_EQ(quib_close(h), 0);
    EXPECT_EQ(install_.read_file("f"), "xyz");
}

}  // namespace
}  // namespace qx
