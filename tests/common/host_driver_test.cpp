/*
 * Checks the stdfs_ functions, which do file work directly on host descriptors, against real
 * files, pipes, links and folders in a temporary installation. Failures come back as errno values
 * or the driver's own codes, and calls that return a count or size report them through a pointer.
 * The flushing switch, the count of files in use, the umask and the working folder belong to the
 * whole process, so a test that changes one must put it back. Checks that need other rights or a
 * read-only mount go through child-process helpers.
 */
#include "common/files/host_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/support/temp_install.h"

// Counts physical flushes of the whole program; the driver's fsync resolves to this one.
static int g_fsync_calls = 0;
extern "C" int fsync(int fd) {
    ++g_fsync_calls;
    // The system call is made directly, since calling fsync here would come back to this function
    // without end.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace qx {
namespace {

class HostDriver : public test::TempInstallTest {
  protected:
    // The switch holds for the whole process, so it is turned on again after each test, also when
    // a failed assertion ended the test early.
    void TearDown() override { quib_set_flushing(1); }

    int32_t open_rw(const std::string& name) {
        int32_t fd = -1;
        EXPECT_EQ(stdfs_open_rw(nullptr, &fd, name.c_str()), 0) << name;
        return fd;
    }
    // This works because the driver's handle is the host descriptor itself, so the position can be
    // read without another driver call.
    static off_t position(int32_t fd) { return ::lseek(fd, 0, SEEK_CUR); }
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(HostDriver, read_reports_end_of_file_when_fewer_than_the_minimum_remain) {
    install_.write_file("f", std::string(33, 'x'));
    // Fewer bytes than the minimum count as the end of the file, yet they are consumed. From 29 in
    // a 33-byte file 4 bytes remain: with minimum 10 the result is 0 and the code 29, with minimum
    // 4 the result is 4 and the code 0. Both end at position 33.
    struct Case {
        int64_t start, maximum, minimum, result;
        int code;
        int64_t position_after;
    };
    const Case cases[] = {
        {29, 10, 10, 0, 29, 33},  // 4 bytes left: nothing counted, position at the end
        {33, 10, 0, 0, 0, 33},    // at the end with minimum 0
        {20, 10, 10, 10, 0, 30},
        {29, 10, 4, 4, 0, 33},
    };
    int32_t fd = open_rw("f");
    for (const Case& c : cases) {
        ASSERT_EQ(stdfs_seek(fd, c.start), 0);
        char buf[16];
        int code = -1;
        EXPECT_EQ(stdfs_read(fd, buf, c.maximum, c.minimum, &code), c.result) << c.start;
        EXPECT_EQ(code, c.code) << c.start;
        EXPECT_EQ(position(fd), c.position_after) << c.start;
    }
    EXPECT_EQ(stdfs_close(fd), 0);
}

TEST_F(HostDriver, seek_past_a_bad_descriptor_and_write_to_a_read_only_one_give_errno) {
    install_.write_file("f", "abc");
    int32_t fd = -1;
    ASSERT_EQ(stdfs_open_ro(nullptr, &fd, "f"), 0);
    EXPECT_EQ(stdfs_write(fd, "x", 1), EBADF);
    EXPECT_EQ(stdfs_seek(-1, 0), EBADF);
    int code = 0;
    EXPECT_EQ(stdfs_eof(fd, &code), 3);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    EXPECT_EQ(stdfs_open_ro(nullptr, &fd, "missing"), ENOENT);
    EXPECT_EQ(fd, -1);
}

// An empty handler is enough: the signal must be caught to interrupt a blocked write, while the
// default action would end the program.
void on_alarm(int) {}

// A child reads one pipe and counts the bytes while the parent writes 4 MiB into it with a single
// call and a timer fires every millisecond. The count comes back over the second pipe.
TEST_F(HostDriver, write_delivers_every_byte_through_signals_and_partial_writes) {
    int data[2], result[2];
    ASSERT_EQ(::pipe(data), 0);
    ASSERT_EQ(::pipe(result), 0);
    constexpr int64_t kSize = 4 << 20;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(data[1]);
        int64_t total = 0;
        char chunk[512];
        // The read gives 0 only once every write end is closed, so child and parent each close
        // their copy; one left open in the child would make it wait forever.
        for (ssize_t n; (n = ::read(data[0], chunk, sizeof chunk)) != 0;) {
            if (n > 0) total += n;
            // A chunk is at most 512 bytes, so the total cannot jump over this window at a
            // multiple of 256 KiB, and the child sleeps there for at least a millisecond.
            if (total % (256 * 1024) < 512) ::usleep(1000);  // keeps the pipe full now and then
        }
        (void)::write(result[1], &total, sizeof total);
        ::_exit(0);
    }
    ::close(data[0]);
    struct sigaction action {
    }, old_action{};
    action.sa_handler = on_alarm;  // no SA_RESTART: a blocked write returns short or EINTR
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_action), 0);
    struct itimerval every_ms = {{0, 1000}, {0, 1000}}, off = {};
    ::setitimer(ITIMER_REAL, &every_ms, nullptr);
    std::string bytes(kSize, 'q');
    int code = stdfs_write(data[1], bytes.data(), kSize);
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_EQ(code, 0);
    ::close(data[1]);
    int64_t received = 0;
    // The child sends the total after it has seen the end of the data, so this read also waits for
    // the counting to finish.
    EXPECT_EQ(::read(result[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, kSize);
    ::waitpid(pid, nullptr, 0);
    ::close(result[0]);
    ::close(result[1]);
}

// Growing to 50 leaves the 100 bytes alone, and growing to 4096 puts a zero at byte 4095. The
// position stays at 10 although the file was extended at its end, so a caller can go on where it
// was.
TEST_F(HostDriver, grow_extends_with_a_zero_byte_never_shortens_and_restores_the_position) {
    install_.write_file("f", std::string(100, 'x'));
    int32_t fd = open_rw("f");
    ASSERT_EQ(stdfs_seek(fd, 10), 0);
    EXPECT_EQ(stdfs_grow(fd, 50, 1), 0);
    int code = 0;
    EXPECT_EQ(stdfs_eof(fd, &code), 100);
    EXPECT_EQ(stdfs_grow(fd, 4096, 0), 0);
    EXPECT_EQ(stdfs_eof(fd, &code), 4096);
    EXPECT_EQ(position(fd), 10);
    EXPECT_EQ(stdfs_close(fd), 0);
    std::string bytes = install_.read_file("f");
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[99], 'x');
    EXPECT_EQ(bytes[4095], '\0');
}

TEST_F(HostDriver, flushing_switched_off_skips_fsync_in_flush_and_grow) {
    install_.write_file("f", "abc");
    int32_t fd = open_rw("f");
    g_fsync_calls = 0;
    EXPECT_EQ(stdfs_flush(fd), 0);
    EXPECT_EQ(stdfs_grow(fd, 10, 0), 0);
    // One fsync comes from the flush and one from the grow. The later grow goes to 20, beyond the
    // 10 reached here, so it has work to do and its count of 0 is due to the switch alone.
    EXPECT_EQ(g_fsync_calls, 2);

    quib_set_flushing(0);
    EXPECT_EQ(quib_get_flushing(), 0);
    g_fsync_calls = 0;
    EXPECT_EQ(stdfs_flush(fd), 0);
    EXPECT_EQ(stdfs_grow(fd, 20, 0), 0);
    EXPECT_EQ(g_fsync_calls, 0);
    EXPECT_EQ(stdfs_close(fd), 0);
}

TEST_F(HostDriver, while_the_write_fault_file_exists_writes_fail_with_enospc_and_write_nothing_to_the_files_it_names) {
    install_.write_file("f", "abc");
    const std::string marker = install_.path("disk-full");
    // The variable holds the path of a marker file. The driver looks for the marker as writes
    // happen, so making or removing it takes effect on files that are already open.
    ASSERT_EQ(::setenv(kWriteFaultVariable, marker.c_str(), 1), 0);
    int32_t fd = open_rw("f");
    ASSERT_EQ(stdfs_seek(fd, 3), 0);
    EXPECT_EQ(stdfs_write(fd, "d", 1), 0) << "no marker yet";
    install_.write_file("disk-full", "");
    // The refused "e" neither reaches the file nor moves the position, so "abc" becomes "abcd",
    // then "abcdf" and at last "abcdfg".
    EXPECT_EQ(stdfs_write(fd, "e", 1), ENOSPC);
    EXPECT_EQ(stdfs_grow(fd, 100, 0), ENOSPC);
    ::unlink(marker.c_str());
    EXPECT_EQ(stdfs_write(fd, "f", 1), 0) << "the disk has room again";
    // A text in the marker keeps the fault to the files whose paths hold it.
    install_.write_file("g.dat", "");
    int32_t other = open_rw("g.dat");
    // The line break is not part of the text looked for, since "g.dat" is refused although its
    // path holds none.
    install_.write_file("disk-full", ".dat\n");
    EXPECT_EQ(stdfs_write(other, "x", 1), ENOSPC);
    EXPECT_EQ(stdfs_write(fd, "g", 1), 0) << "not a .dat file";
    ::unlink(marker.c_str());
    ::unsetenv(kWriteFaultVariable);
    EXPECT_EQ(stdfs_close(other), 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    EXPECT_EQ(install_.read_file("f"), "abcdfg");
    EXPECT_EQ(install_.read_file("g.dat"), "");
}

TEST_F(HostDriver, set_eof_shortens_and_extends) {
    install_.write_file("f", std::string(100, 'x'));
    int32_t fd = open_rw("f");
    int code = 0;
    EXPECT_EQ(stdfs_set_eof(fd, 40), 0);
    EXPECT_EQ(stdfs_eof(fd, &code), 40);
    EXPECT_EQ(stdfs_set_eof(fd, 5000), 0);
    EXPECT_EQ(stdfs_eof(fd, &code), 5000);
    EXPECT_EQ(stdfs_seek_eof(fd), 0);
    EXPECT_EQ(position(fd), 5000);
    EXPECT_EQ(stdfs_close(fd), 0);
}

TEST_F(HostDriver, create_empties_an_existing_file_and_create_new_refuses_it) {
    install_.write_file("f", "old contents");
    EXPECT_EQ(stdfs_create(nullptr, "f", 0), 0);
    EXPECT_EQ(install_.read_file("f"), "");
    EXPECT_EQ(stdfs_create_new(nullptr, "f"), EEXIST);
    EXPECT_EQ(stdfs_create_new(nullptr, "g"), 0);
    EXPECT_TRUE(install_.exists("g"));
}

TEST_F(HostDriver, new_files_are_0600_and_folders_0700_whatever_the_folder_mode) {
    // With the mask at 0 nothing but the mode the driver asks for limits the new names, so 0600
    // and 0700 are its own doing.
    mode_t old_mask = ::umask(0);
    ASSERT_EQ(::mkdir("open", 0777), 0);
    ASSERT_EQ(::chmod("open", 07777), 0);
    EXPECT_EQ(stdfs_create(nullptr, "open/f", 0), 0);
    EXPECT_EQ(stdfs_create_new(nullptr, "open/g"), 0);
    EXPECT_EQ(stdfs_mkdir(nullptr, "open/d/"), 0);
    install_.write_file("x", "");
    EXPECT_EQ(stdfs_rename(nullptr, "x", "open/x"), 0);
    int32_t fd = -1;
    EXPECT_EQ(stdfs_open_resource_rw(nullptr, &fd, "open/r"), 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    ::umask(old_mask);
    EXPECT_EQ(mode_of("open/f"), 0600u);
    EXPECT_EQ(mode_of("open/g"), 0600u);
    EXPECT_EQ(mode_of("open/d") & 0777, 0700u);  // the kernel may add the folder's set-group-id
    EXPECT_EQ(mode_of("open/.AppleDouble") & 0777, 0700u);
    EXPECT_EQ(mode_of("open/.AppleDouble/r"), 0600u);
    EXPECT_NE(mode_of("open/x"), 07777u);
}

TEST_F(HostDriver, creation_does_not_follow_a_symbolic_link) {
    install_.write_file("target", "keep");
    ASSERT_EQ(::symlink("target", "link"), 0);
    // Following the link would empty "target", a file the caller did not name.
    EXPECT_EQ(stdfs_create(nullptr, "link", 0), ELOOP);
    EXPECT_EQ(install_.read_file("target"), "keep");
}

// A plain open of a FIFO for reading waits for a writer, so the driver has to open without
// blocking and then look at the kind of file. Existing names that are not regular files give
// kFileNotRegular, except the link, which gives ELOOP.
TEST_F(HostDriver, opens_take_only_a_regular_file_and_never_wait) {
    install_.write_file("plain", "x");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    ASSERT_EQ(::symlink("plain", "link"), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "socket");
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {
        {"plain", 0},
        {"fifo", kFileNotRegular},
        {"folder", kFileNotRegular},
        {"/dev/null", kFileNotRegular},
        {"socket", kFileNotRegular},
        {"link", ELOOP},
        {"missing", ENOENT},
    };
    ::alarm(10);  // a wait on the FIFO ends the test program instead
    const int32_t before = stdfs_files_in_use;
    for (const Case& c : cases) {
        for (auto open : {stdfs_open_ro, stdfs_open_rw}) {
            int32_t fd = -7;
            EXPECT_EQ(open(nullptr, &fd, c.path), c.code) << c.path;
            if (c.code != 0) {
                EXPECT_EQ(fd, -1) << c.path;
                continue;
            }
            int flags = ::fcntl(fd, F_GETFL);
            EXPECT_EQ(flags & O_NONBLOCK, 0) << c.path;  // blocking again once checked
            EXPECT_EQ(stdfs_close(fd), 0);
        }
    }
    EXPECT_EQ(stdfs_files_in_use, before);
    // Creating over a FIFO neither waits nor replaces it.
    EXPECT_EQ(stdfs_create(nullptr, "fifo", 0), kFileNotRegular);
    ::alarm(0);
    EXPECT_EQ(mode_of("fifo") & 0777, 0600u);
    struct stat st {};
    ASSERT_EQ(::lstat("fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Giving a file to another owner needs root's rights. 65534 differs from root's own 0, so the user
// id checked at the end must come from the folder.
TEST_F(HostDriver, as_root_new_names_take_their_folders_owner_and_group) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::mkdir("shared", 0700), 0);
    ASSERT_EQ(::chown("shared", 65534, 65534), 0);
    EXPECT_EQ(stdfs_create(nullptr, "shared/f", 0), 0);
    EXPECT_EQ(stdfs_mkdir(nullptr, "shared/d"), 0);
    install_.write_file("moved", "");
    EXPECT_EQ(stdfs_rename(nullptr, "moved", "shared/moved"), 0);
    // Through a linked folder the names take the owner of the folder that holds them.
    ASSERT_EQ(::symlink("shared", "via"), 0);
    // The link belongs to root and its target to 65534, so taking the owner from the link itself
    // would give 0 and fail below.
    EXPECT_EQ(stdfs_mkdir(nullptr, "via/d2"), 0);
    install_.write_file("moved2", "");
    EXPECT_EQ(stdfs_rename(nullptr, "moved2", "via/moved2"), 0);
    for (const char* name :
         {"shared/f", "shared/d", "shared/moved", "shared/d2", "shared/moved2"}) {
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << name;
        EXPECT_EQ(st.st_gid, 65534u) << name;
    }
}

TEST_F(HostDriver, mkdir_and_rmdir_accept_a_trailing_slash) {
    EXPECT_EQ(stdfs_mkdir(nullptr, "t/"), 0);
    int code = -1;
    EXPECT_EQ(stdfs_is_path(nullptr, "t", &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stdfs_mkdir(nullptr, "t/"), EEXIST);
    EXPECT_EQ(stdfs_rmdir(nullptr, "t/"), 0);
    EXPECT_EQ(stdfs_is_path(nullptr, "t", &code), 0);
    EXPECT_EQ(code, ENOENT);
}

// "..x" begins with two dots but is an ordinary name, so only "." and ".." may be left out and the
// count is 2. The second round shows that a reset brings the same entries again.
TEST_F(HostDriver, scan_skips_dot_entries_counts_and_appends_names) {
    install_.write_file("d/..x", "1");
    ASSERT_EQ(::mkdir("d/a", 0700), 0);
    DirectoryScan scan;
    int before = stdfs_files_in_use;
    ASSERT_EQ(stdfs_scan_dir(nullptr, "d", &scan, 2), 0);
    EXPECT_EQ(scan.count, 2);
    EXPECT_EQ(stdfs_files_in_use, before + 1);
    std::set<std::string> names;
    std::set<int> kinds;
    for (int round = 0; round < 2; ++round) {
        char name[16] = "d/";
        int is_file = -1, code = -1;
        while (stdfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1) {
            names.insert(name);
            // Each entry becomes a number: a file gives 10, and a name starting with "a" adds 1.
            // The file "..x" is 10 and the folder "a" is 1; swapped kinds would give 0 and 11.
            kinds.insert(is_file * 10 + (name[2] == 'a'));
            EXPECT_NE(scan.modified, 0u);
            name[2] = '\0';
        }
        EXPECT_EQ(code, 0);
        stdfs_scan_reset(&scan);
    }
    EXPECT_EQ(names, (std::set<std::string>{"d/..x", "d/a"}));
    EXPECT_EQ(kinds, (std::set<int>{10, 1}));  // "..x" a file, "a" a folder
    stdfs_scan_close(&scan);
    stdfs_scan_close(&scan);  // harmless twice
    EXPECT_EQ(stdfs_files_in_use, before);
}

TEST_F(HostDriver, scan_next_cuts_a_name_to_the_buffer) {
    install_.write_file("d/abcdefgh", "");
    DirectoryScan scan;
    ASSERT_EQ(stdfs_scan_dir(nullptr, "d/", &scan, 0), 0);
    char name[8] = "xy";
    name[7] = 'Z';
    int is_file = 0, code = 0;
    // Size 7 covers "xy", four letters of the name and the NUL, so "abcdefgh" is cut to "abcd" and
    // the call still returns 1. The 'Z' behind it shows that nothing is written past the size.
    ASSERT_EQ(stdfs_scan_next(&scan, &is_file, name, 7, &code), 1);
    EXPECT_STREQ(name, "xyabcd");
    EXPECT_EQ(name[7], 'Z');
    EXPECT_EQ(stdfs_scan_next(&scan, &is_file, name, 7, &code), 0);
    stdfs_scan_close(&scan);
    EXPECT_EQ(stdfs_scan_dir(nullptr, "missing", &scan, 0), ENOENT);
    EXPECT_EQ(scan.path, nullptr);
}

TEST_F(HostDriver, resource_fork_side_file_lives_in_the_apple_double_folder) {
    ASSERT_EQ(::mkdir("d", 0700), 0);
    int32_t fd = -1;
    EXPECT_EQ(stdfs_open_resource_ro(nullptr, &fd, "d/f"), ENOENT);
    ASSERT_EQ(stdfs_open_resource_rw(nullptr, &fd, "d/f"), 0);
    EXPECT_EQ(stdfs_write(fd, "fork", 4), 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    EXPECT_EQ(install_.read_file("d/.AppleDouble/f"), "fork");
    EXPECT_EQ(stdfs_open_resource_rw(nullptr, &fd, "bare"), 0);
    EXPECT_EQ(stdfs_close(fd), 0);
    EXPECT_TRUE(install_.exists(".AppleDouble/bare"));
}

TEST_F(HostDriver, fixed_answers_of_unsupported_slots_and_path_queries) {
    install_.write_file("f", "");
    FileProperties props{};
    EXPECT_EQ(stdfs_get_prop(nullptr, "f", &props), -10114);
    EXPECT_EQ(stdfs_set_prop(nullptr, "f", &props), -10114);
    EXPECT_EQ(stdfs_resolve_path(nullptr, "f", 0), 888);
    EXPECT_EQ(stdfs_exists(nullptr, "f"), 1);
    EXPECT_EQ(stdfs_exists(nullptr, "g"), 0);
    int code = -1;
    EXPECT_GT(stdfs_stamp(nullptr, "f", &code), 0u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stdfs_created(nullptr, "g", &code), 0u);
    EXPECT_EQ(code, ENOENT);
    EXPECT_EQ(stdfs_delete(nullptr, "f"), 0);
    EXPECT_EQ(stdfs_delete(nullptr, "f"), ENOENT);
}

TEST_F(HostDriver, read_only_paths_answer_as_read_only_to_an_unprivileged_user) {
    // The child may run as another user, who has to pass through the installation's folder to
    // reach the files.
    ASSERT_EQ(::chmod(install_.root().c_str(), 0755), 0);
    install_.write_file("ro", "x");
    install_.write_file("rw", "x");
    ASSERT_EQ(::chmod("ro", 0444), 0);
    ASSERT_EQ(::chmod("rw", 0666), 0);
    // Root is not stopped by file modes, so the second argument tells the helper whether the
    // program runs as root. The child returns the number of the first check that fails, and 0 when
    // all hold.
    int status = test::run_in_child(
        [] {
            if (stdfs_readonly(nullptr, "ro") != 1) return 1;
            if (stdfs_readonly(nullptr, "rw") != 0) return 2;
            if (stdfs_access_rw(nullptr, "ro") != EACCES) return 3;
            if (stdfs_access_ro(nullptr, "ro") != 0) return 4;
            if (stdfs_readonly(nullptr, "missing") != 0) return 5;
            return 0;
        },
        ::geteuid() == 0);
    EXPECT_EQ(status, 0);
}

TEST_F(HostDriver, a_read_only_file_system_answers_30) {
    install_.write_file("ro/f", "x");
    std::string folder = install_.path("ro");
    int status = test::run_on_read_only_folder(folder.c_str(), [] {
        int32_t fd = -1;
        // Here the refusal comes from the mount and not from file modes, so reading has to go on
        // working while writing and creating fail.
        if (stdfs_readonly(nullptr, "ro/f") != 1) return 1;
        if (stdfs_open_rw(nullptr, &fd, "ro/f") != 30) return 2;
        if (stdfs_create(nullptr, "ro/g", 0) != 30) return 3;
        if (stdfs_open_ro(nullptr, &fd, "ro/f") != 0 || stdfs_close(fd) != 0) return 4;
        return 0;
    });
    if (status == test::kNoReadOnlyMount) GTEST_SKIP() << "no read-only bind mount allowed here";
    EXPECT_EQ(status, 0);
}

// The descriptor used for the listing shows up in it and is left out, since it is closed on return
// and would only blur a comparison of two calls.
std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) {
            fds.insert(std::atoi(e->d_name));
        }
    }
    ::closedir(dir);
    return fds;
}

TEST_F(HostDriver, no_descriptor_of_the_driver_survives_exec) {
    install_.write_file("f", "x");
    ASSERT_EQ(::mkdir("d", 0700), 0);
    std::set<int> before = open_descriptors();
    int32_t ro = -1, rw = -1, fork_fd = -1;
    ASSERT_EQ(stdfs_open_ro(nullptr, &ro, "f"), 0);
    ASSERT_EQ(stdfs_open_rw(nullptr, &rw, "f"), 0);
    ASSERT_EQ(stdfs_open_resource_rw(nullptr, &fork_fd, "f"), 0);
    ASSERT_EQ(stdfs_lock(rw, 0), 0);
    DirectoryScan scan;
    ASSERT_EQ(stdfs_scan_dir(nullptr, "d", &scan, 0), 0);
    std::set<int> after = open_descriptors();
    int added = 0;
    for (int fd : after) {
        if (before.count(fd) != 0) continue;
        int flags = ::fcntl(fd, F_GETFD);
        ++added;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GE(added, 5);  // three opens, the lock's duplicate, the scan
    stdfs_scan_close(&scan);
    EXPECT_EQ(stdfs_close(fork_fd), 0);
    EXPECT_EQ(stdfs_close(rw), 0);
    EXPECT_EQ(stdfs_close(ro), 0);
    // Equality shows that closing rw also gave back the duplicate made by its lock, with no
    // unlocking call in between.
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace qx
