/*
 * Exercises the search for control files and their creation in a temporary installation with real
 * folders, sockets and a FIFO. The main test builds a small tree for each case, runs
 * open_control_file and compares result, folder and name with a table that fixes the order of
 * places. Further tests cover creation, items of the local environment and the derivation of
 * working folders. The working directory, QUARLINDEHOME, the search root, sql_what_am_i and the
 * environment belong to the whole process, so each test has to set up what it relies on.
 */
#include "common/settings/control_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/settings/environment_file.h"
#include "common/files/file_switch.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// Creates each parent in turn and then the path itself: a/b/c makes a, a/b and a/b/c. The search
// starts at index 1 so that a leading slash does not yield an empty name. Results of mkdir are
// ignored because folders may exist already.
void make_dirs(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

// Tree entries: "f:path" a file, "d:path" a folder, "s:path" a socket (exists, but no
// open succeeds, even for root). Paths are relative to the case's own folder.
void build_tree(const std::vector<std::string>& tree) {
    for (const std::string& entry : tree) {
        const std::string path = entry.substr(2);
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) make_dirs(path.substr(0, slash));
        if (entry[0] == 'd') {
            make_dirs(path);
        } else if (entry[0] == 'f') {
            std::ofstream(path) << "x";
        } else {
            // bind creates the socket's entry in the file system, and the entry stays after the
            // descriptor is closed.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path is a short fixed array, which is one reason to keep the tree's paths
            // relative.
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
    }
}

// Noon keeps the date clear of changes between summer and winter time, and tm_isdst of -1 leaves
// it to mktime to find out which one applies.
int32_t local_time(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return static_cast<int32_t>(std::mktime(&t));
}

class ControlFiles : public test::TempInstallTest {
  protected:
    void TearDown() override {
        // A search root or program type left behind would change the places that the next test
        // looks in.
        set_search_root(nullptr);
        sql_what_am_i = 1;
    }
    // Runs `body` inside a fresh folder "c<n>" with its own home "c<n>/home".
    template <typename Body>
    void in_case_folder(int n, Body body) {
        const std::string folder = install_.root() + "/c" + std::to_string(n);
        make_dirs(folder + "/home");
        // Lookups name their places relative to the working directory ("./setup/"), so each case
        // has to run inside its own folder.
        ASSERT_EQ(::chdir(folder.c_str()), 0);
        ::setenv("QUARLINDEHOME", (folder + "/home").c_str(), 1);
        body(folder);
        ASSERT_EQ(::chdir(install_.root().c_str()), 0);
    }
};

TEST_F(ControlFiles, lookup_finds_the_first_place_in_order) {
    // Gives the log name suffix 070303: day, month and two-digit year.
    const int32_t march7 = local_time(2003, 3, 7);
    // Too long for a path buffer, so that a search which gets as far as the home ends with -2.
    const std::string long_home(2000, 'h');
    struct Case {
        std::vector<std::string> tree;
        int kind;
        // Null and the names in double angle brackets select the kind's default file. The match is
        // exact: "<< Startup File >>" finds startup.dal, but with a trailing blank it is an
        // ordinary file name.
        const char* name;
        // 1 looks in the local places, 2 under the home, and 0 in both with the local ones first.
        // That is why a local setup/qxds.env is found even when the home is too long.
        int scope;
        // For kind 5 a time whose date ends the log's name, with 0 for the undated log; for kind 6
        // the number in the file's name.
        int32_t number;
        // Searched ahead of the local places. If it holds no match, the lookup goes on to "./".
        const char* root;  // search root, relative to the case folder
        const char* home;  // replaces QUARLINDEHOME when set
        // 0 found, 1 nothing found, -1 found but not opened, -2 home path too long.
        int result;
        const char* folder;  // "H/" stands for the home
        const char* found;
    };
    // The first rows fix the order: quarlinde.setup wins over setup, and db/setup wins over setup
    // as well. A folder named like the wanted file gives 1 even though setup/qxds.env exists. The
    // socket row shows that a failed open ends the search with -1 rather than moving on to
    // ./qxds.env. Kinds 11 and 15 look for folders, so a plain file called setup/scripts does not
    // count.
    const Case cases[] = {
        {{"f:quarlinde.setup/qxds.env", "f:setup/qxds.env"},
         1,
         nullptr,
         0,
         0,
         nullptr,
         nullptr,
         0,
         "./quarlinde.setup/",
         "qxds.env"},
        {{"d:qxds.env", "f:setup/qxds.env"}, 1, nullptr, 0, 0, nullptr, nullptr, 1, "", ""},
        {{"f:setup/qxds.env", "f:db/setup/qxds.env"},
         1,
         nullptr,
         0,
         0,
         nullptr,
         nullptr,
         0,
         "./db/setup/",
         "qxds.env"},
        {{"f:home/qxds.env"}, 1, nullptr, 1, 0, nullptr, nullptr, 1, "", ""},
        {{"f:home/setup/qxds.env"}, 1, nullptr, 0, 0, nullptr, nullptr, 0, "H/setup/", "qxds.env"},
        {{"f:qxds.env"}, 1, nullptr, 2, 0, nullptr, nullptr, 1, "", ""},
        {{}, 1, nullptr, 0, 0, nullptr, long_home.c_str(), -2, "", ""},
        {{"f:setup/qxds.env"},
         1,
         nullptr,
         0,
         0,
         nullptr,
         long_home.c_str(),
         0,
         "./setup/",
         "qxds.env"},
        {{"f:setup/scripts/startup.dal"},
         2,
         "<< Startup File >>",
         0,
         0,
         nullptr,
         nullptr,
         0,
         "./setup/scripts/",
         "startup.dal"},
        {{"f:setup/scripts/startup.dal", "f:setup/scripts/<< Startup File >> "},
         2,
         "<< Startup File >> ",
         1,
         0,
         nullptr,
         nullptr,
         0,
         "./setup/scripts/",
         "<< Startup File >> "},
        {{"f:home/setup/scripts/x.dal"},
         2,
         "x.dal",
         0,
         0,
         nullptr,
         nullptr,
         0,
         "H/setup/scripts/",
         "x.dal"},
        {{"f:setup/scripts/startup.dal"},
         8,
         nullptr,
         0,
         0,
         nullptr,
         nullptr,
         0,
         "./setup/scripts/",
         "startup.dal"},
        {{"f:setup/scripts/login.dal"}, 18, nullptr, 0, 0, nullptr, nullptr, 1, "", ""},
        {{"f:setup/qxds.log-070303", "f:qxds.log"},
         5,
         "<< Default Log >>",
         1,
         march7,
         nullptr,
         nullptr,
         0,
         "./setup/",
         "qxds.log-070303"},
        {{"f:Protocol.log", "f:setup/qxds.log"},
         5,
         "<< Default Log >>",
         1,
         0,
         nullptr,
         nullptr,
         0,
         "./setup/",
         "qxds.log"},
        {{"f:Protocol.log"},
         5,
         "<< Default Log >>",
         1,
         0,
         nullptr,
         nullptr,
         0,
         "./",
         "Protocol.log"},
        {{"f:Protocol.log"}, 5, "app.log", 1, 0, nullptr, nullptr, 1, "", ""},
        {{"f:db/setup/binary/A0000010.tmp"},
         6,
         nullptr,
         1,
         32,
         nullptr,
         nullptr,
         0,
         "./db/setup/binary/",
         "A0000010.tmp"},
        {{"f:hosts.cl1"}, 3, nullptr, 1, 0, nullptr, nullptr, 0, "./", "hosts.cl1"},
        {{"f:hosts.cl1"}, 3, "my.def", 1, 0, nullptr, nullptr, 1, "", ""},
        {{"d:setup/scripts", "d:quarlinde.setup"},
         11,
         nullptr,
         1,
         0,
         nullptr,
         nullptr,
         0,
         "./setup/",
         "scripts"},
        {{"f:setup/scripts"}, 11, nullptr, 1, 0, nullptr, nullptr, 1, "", ""},
        {{"d:unicode"}, 15, nullptr, 1, 0, nullptr, nullptr, 0, "./", "unicode"},
        {{"f:sub/given.env"}, 13, "sub/given.env", 1, 0, nullptr, nullptr, 0, "sub/", "given.env"},
        {{"f:r/qxds.env", "f:qxds.env"}, 1, nullptr, 1, 0, "r", nullptr, 0, "r/", "qxds.env"},
        {{"s:r/qxds.env", "f:qxds.env"}, 1, nullptr, 1, 0, "r", nullptr, -1, "r/", "qxds.env"},
        {{"f:qxds.env"}, 1, nullptr, 1, 0, "r", nullptr, 0, "./", "qxds.env"},
        {{"f:brand.def"}, 9, nullptr, 0, 0, nullptr, nullptr, 1, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // n has already moved on when the body runs, hence n - 1 in the messages.
        in_case_folder(n++, [&](const std::string& folder) {
            build_tree(c.tree);
            // Has to come after in_case_folder, which points QUARLINDEHOME at the case's own home.
            if (c.home != nullptr) ::setenv("QUARLINDEHOME", c.home, 1);
            // Cases without a root pass null, which drops the root of an earlier case.
            set_search_root(c.root ? (folder + "/" + c.root).c_str() : nullptr);
            char found_folder[kMaxPath] = "";
            char found_name[kMaxPath] = "";
            FileHandle handle = -1;
            int16_t error = 0;
            int r = open_control_file(&handle, c.kind, c.number, c.scope, nullptr, c.name,
                                      found_folder, found_name, nullptr, &error);
            EXPECT_EQ(r, c.result) << "case " << n - 1;
            // Folder and name are compared for -1 too, since the caller is then told which file
            // could not be opened.
            if (r == 0 || r == -1) {
                std::string expected = c.folder;
                // "H/setup/" becomes the case folder plus "/home/setup/".
                if (expected.rfind("H/", 0) == 0) {
                    expected = folder + "/home/" + expected.substr(2);
                }
                // The root was handed over as a full path, so the folder found comes back as a
                // full path as well.
                if (c.root != nullptr && expected.rfind("r/", 0) == 0) {
                    expected = folder + "/" + expected;
                }
                EXPECT_EQ(std::string(found_folder), expected) << "case " << n - 1;
                EXPECT_STREQ(found_name, c.found) << "case " << n - 1;
            }
            if (r == -1) {
                EXPECT_NE(error, 0) << "case " << n - 1;
            }
            if (handle != -1) quib_close(handle);
            // A handle is expected exactly when a file was opened; folders are found without one.
            EXPECT_EQ(r == 0 && !(c.kind == 11 || c.kind == 15), handle != -1) << "case " << n - 1;
        });
    }
}

TEST_F(ControlFiles, a_fifo_where_a_file_is_looked_for_is_refused_without_waiting) {
    ASSERT_EQ(::mkfifo("qxds.env", 0600), 0);  // an open for reading would wait for a writer
    ::alarm(10);                               // a wait ends the test program instead
    // The three access modes must all refuse the FIFO, report its name and leave the handle at -1.
    for (int access : {kAccessReadOnly, kAccessReadWrite, kAccessFallback}) {
        char found_folder[kMaxPath] = "";
        char found_name[kMaxPath] = "";
        FileHandle handle = -1;
        int16_t error = 0;
        EXPECT_EQ(open_control_file(&handle, kControlEnvironment, 0, kScopeLocal, nullptr, nullptr,
                                    found_folder, found_name, &access, &error),
                  kControlOpenFailed)
            << access;
        EXPECT_EQ(error, kFileNotRegular) << access;
        EXPECT_EQ(handle, -1) << access;
        EXPECT_STREQ(found_name, "qxds.env") << access;
    }
    int16_t error = 0;
    // Creation meets the same obstacle and gives kControlNoPlace, with the reason in error.
    EXPECT_EQ(create_control_file(nullptr, kControlNamedFile, 0, kScopeLocal | kCreateSkipSearch, 0,
                                  "qxds.env", nullptr, nullptr, &error),
              kControlNoPlace);
    EXPECT_EQ(error, kFileNotRegular);
    ::alarm(0);
    struct stat st;
    // lstat confirms that the failed creation left the FIFO in place and did not put a file there.
    ASSERT_EQ(::lstat("qxds.env", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ControlFiles, admin_programs_look_in_their_own_folders_first) {
    // With this program type the startup placeholder stands for iadmin.dal instead of startup.dal.
    // The file exists in both folders, so the folder reported shows which one comes first.
    sql_what_am_i = 5;
    install_.write_file("adm/scripts/iadmin.dal", "x");
    install_.write_file("setup/scripts/iadmin.dal", "x");
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    EXPECT_EQ(open_control_file(nullptr, 2, 0, 1, nullptr, "<< Startup File >>", found_folder,
                                found_name, nullptr, nullptr),
              0);
    EXPECT_STREQ(found_folder, "./adm/scripts/");
    EXPECT_STREQ(found_name, "iadmin.dal");
}

TEST_F(ControlFiles, creation_places_files_in_the_setup_folder) {
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int16_t error = 0;
    FileHandle handle = -1;
    // Nothing exists yet, so db/setup has to be made on the way to the new file.
    EXPECT_EQ(create_control_file(&handle, 1, 0, 1, 0, nullptr, found_folder, found_name, &error),
              0);
    EXPECT_NE(handle, -1);
    quib_close(handle);
    EXPECT_STREQ(found_folder, "./db/setup/");
    EXPECT_STREQ(found_name, "qxds.env");
    EXPECT_TRUE(install_.exists("db/setup/qxds.env"));
    struct stat st;
    ASSERT_EQ(::stat("db/setup", &st), 0);
    // The mask removes the file type, leaving the permission bits: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Found again rather than created a second time.
    install_.write_file("db/setup/qxds.env", "keep");
    EXPECT_EQ(create_control_file(nullptr, 1, 0, 1, 0, nullptr, nullptr, nullptr, &error), 0);
    // A file created anew would be empty, so the old content proves that the existing one was
    // kept.
    EXPECT_EQ(install_.read_file("db/setup/qxds.env"), "keep");

    // Kind 0 takes the name as the exact path and makes the missing parents t and t/u.
    EXPECT_EQ(
        create_control_file(nullptr, 0, 0, 1, 0, "t/u/exact.txt", found_folder, found_name, &error),
        0);
    EXPECT_TRUE(install_.exists("t/u/exact.txt"));
    EXPECT_STREQ(found_folder, "t/u/");

    struct Case {
        int32_t number;
        const char* name;
    };
    // The number is written as seven base-32 digits after the A: 32 becomes 0000010. -1 is
    // sign-extended, so each digit is 31, written V; as an unsigned 32-bit value it would begin
    // with 3 instead.
    for (const Case& c :
         {Case{1, "A0000001.tmp"}, Case{32, "A0000010.tmp"}, Case{-1, "AVVVVVVV.tmp"}}) {
        // The flag goes straight to creation without first looking for a file that is already
        // there.
        EXPECT_EQ(create_control_file(nullptr, 6, c.number, 1 | kCreateSkipSearch, 0, nullptr,
                                      found_folder, found_name, &error),
                  0);
        EXPECT_STREQ(found_name, c.name);
        EXPECT_STREQ(found_folder, "./db/setup/binary/");
    }
    // Under the home, programs keep their files in quarlinde.setup.
    EXPECT_EQ(create_control_file(nullptr, 4, 0, 2, 0, nullptr, found_folder, found_name, &error),
              0);
    EXPECT_EQ(std::string(found_folder), install_.home() + "/quarlinde.setup/");
    EXPECT_STREQ(found_name, "install.dal");
}

TEST_F(ControlFiles, create_script_folder_makes_the_scripts_folder_or_reports_why_not) {
    EXPECT_EQ(create_script_folder(), 0);
    int code = 0;
    EXPECT_EQ(quib_is_path("db/setup/scripts", &code), 1);

    in_case_folder(1, [&](const std::string&) {
        // A plain file named db stands where a folder is needed, so making anything below it fails
        // with ENOTDIR. The result carries that errno along with the failure code.
        std::ofstream("db") << "a plain file";
        EXPECT_EQ(create_script_folder(), result_with_errno(kScriptsFolderFailed, ENOTDIR));
    });
}

TEST_F(ControlFiles, items_of_the_local_environment_steer_scripts_and_trace_logs) {
    // The items below are stored in this environment, so it has to exist before the first
    // IDPutEnv.
    ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated);
    // Just the file name of this item takes effect here: boot.dal is found in mine, the folder
    // given by item 155, and not in some/dir.
    ASSERT_EQ(IDPutEnv(153, "some/dir/boot.dal"), 0);
    ASSERT_EQ(IDPutEnv(155, "mine"), 0);
    // A path with the start of a file name, to which a dot and the number are added: 3 gives
    // logs/trace.3.
    ASSERT_EQ(IDPutEnv(156, "logs/trace"), 0);
    install_.write_file("mine/boot.dal", "");
    install_.write_file("mine/x.dal", "");
    install_.write_file("logs/trace.3", "");
    install_.write_file("setup/apilog.4", "");
    struct Case {
        int kind;
        const char* name;
        int32_t number;
        const char* folder;
        const char* found;
    };
    // The folder row splits "mine" into an empty folder and a name because it has no slash. Number
    // 4 has no logs/trace.4, so the lookup falls back to apilog.4 in the setup folder.
    const Case cases[] = {
        {8, nullptr, 0, "mine/", "boot.dal"},
        {2, "x.dal", 0, "mine/", "x.dal"},
        {11, nullptr, 0, "", "mine"},
        {7, nullptr, 3, "logs/", "trace.3"},
        {7, nullptr, 4, "./setup/", "apilog.4"},
    };
    for (const Case& c : cases) {
        char found_folder[kMaxPath];
        char found_name[kMaxPath];
        EXPECT_EQ(open_control_file(nullptr, c.kind, c.number, 1, nullptr, c.name, found_folder,
                                    found_name, nullptr, nullptr),
                  0)
            << c.kind;
        EXPECT_STREQ(found_folder, c.folder) << c.kind;
        EXPECT_STREQ(found_name, c.found) << c.kind;
    }
    // With scope 0 the items choose the folder of a new file.
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int16_t error = 0;
    EXPECT_EQ(create_control_file(nullptr, 2, 0, 0, 0, "new.dal", found_folder, found_name, &error),
              0);
    EXPECT_STREQ(found_folder, "mine/");
    // The environment's folder is used, not db/setup/scripts, where create_script_folder puts
    // scripts.
    EXPECT_TRUE(install_.exists("mine/new.dal"));
    EXPECT_EQ(create_control_file(nullptr, 7, 9, 0, 0, nullptr, found_folder, found_name, &error),
              0);
    EXPECT_TRUE(install_.exists("logs/trace.9"));
    // Takes the items away again, so they cannot steer lookups in later tests.
    DeInitEnv();
}

TEST_F(ControlFiles, working_folders_are_derived_from_paths_and_home) {
    char buffer[kMaxPath];
    struct Case {
        const char* path;
        const char* folder;
    };
    // The file name is cut off first, then a last folder named setup in either case or
    // quarlinde.setup: /a/b/Setup/x.env gives /a/b. A bare file name leaves an empty string.
    const Case cases[] = {{"/a/b/Setup/x.env", "/a/b"},
                          {"/a/b/quarlinde.setup/x.env", "/a/b"},
                          {"/a/b/x.env", "/a/b"},
                          {"x.env", ""}};
    for (const Case& c : cases) {
        get_local_working_dir(buffer, sizeof buffer, c.path);
        EXPECT_STREQ(buffer, c.folder) << c.path;
    }
    EXPECT_EQ(get_global_working_dir(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), install_.home() + "/quarlinde.setup");
}

}  // namespace
}  // namespace qx
