// The path functions and $listdir: a table of path cases with their errors, stamps,
// and folder listings read back through the cursor functions.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/syslib/file_fixture.h"

namespace qx::test {
namespace {

// The unnamed namespace further down is the same one as here, so the large listing test there uses
// this fixture too.
class FilePaths : public FileTest {};

// The texts in printed are what the program itself prints, followed by the error's code, system
// code and message if it fails. An empty list therefore means success without output.
struct PathCase {
    const char* name;
    const char* program;
    Texts printed;
};

// All cases run in order in one folder, so each changes only files that no later case relies on in
// their old state.
TEST_F(FilePaths, path_cases) {
    write("keep.txt", "kept");
    write("old.txt", "old");
    write("taken.txt", "taken");
    write("gone.txt", "x");
    write(".AppleDouble/gone.txt", "fork");
    write("fork_only.txt", "x");
    // A side file without its data file: deleting the data file must fail while the side file
    // still goes.
    write(".AppleDouble/orphan.txt", "fork");
    write("full/inside.txt", "x");
    const std::string ok = "0 0 ";
    // Expected messages hold $D because the folder is known only at run time. The delete of
    // gone.txt has blanks around its path and capital mode letters, so it also covers trimming and
    // case.
    const PathCase cases[] = {
        {"create a new file", "$create('$D/new.txt'); PRINT $fileexists('$D/new.txt');", {"$TRUE"}},
        {"create over an existing file", "$create('$D/keep.txt');", {}},
        {"create in a missing folder", "$create('$D/no/new.txt');", {"-12154", "2", "File \"$D/no/new.txt\" not found (file does not exist)"}},
        {"an empty path", "$create('');", {"-12386", "0", "Illegal NULL or empty string value"}},
        {"a NULL path", "$mkdir($null);", {"-12386", "0", "Illegal NULL or empty string value"}},
        {"delete", "$delete('$D/fork_only.txt'); PRINT $fileexists('$D/fork_only.txt');", {"$FALSE"}},
        {"delete with its side file", "$delete(' $D/gone.txt ', 'AS'); PRINT $fileexists('$D/.AppleDouble/gone.txt');",
         {"$FALSE"}},
        {"a failed delete still removes the side file", "$delete('$D/orphan.txt', '/ad');",
         {"-12154", "2", "File \"$D/orphan.txt\" not found (file does not exist)"}},
        {"rename", "$rename('$D/old.txt', '$D/renamed.txt'); PRINT $fileexists('$D/renamed.txt');", {"$TRUE"}},
        {"rename onto an existing file", "$rename('$D/keep.txt', '$D/taken.txt');",
         {"-12141", "17", "File \"$D/taken.txt\" already exists (file already exists)"}},
        {"rename a missing file", "$rename('$D/none.txt', '$D/other.txt');",
         {"-12154", "2", "File \"$D/none.txt\" not found (file does not exist)"}},
        {"mkdir and rmdir", "$mkdir('$D/sub'); PRINT $fileexists('$D/sub'); $rmdir('$D/sub'); PRINT $fileexists('$D/sub');",
         {"$TRUE", "$FALSE"}},
        {"mkdir of an existing folder", "$mkdir('$D/full');",
         {"-12141", "17", "File \"$D/full\" already exists (file already exists)"}},
        {"rmdir of a full folder", "$rmdir('$D/full');",
         {"-10108", "39", "A system level I/O error has occured (directory not empty)"}},
        {"stamp of a missing file", "$filestamp('$D/none.txt');", {"-12154", "2", "File \"\" not found (file does not exist)"}},
        {"modified of a missing file", "$filemodified('$D/none.txt');", {"-12154", "2", "File \"\" not found (file does not exist)"}},
        {"a script EXECUTE FILE cannot find", "PRINT $execfileexists('no_such_script.dal');", {"$FALSE"}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is printed only when $sqlcode is not 0, so a case that succeeds yields just
        // its own output and needs no zeros in the table.
        Texts printed = run(std::string("ERRORCTL 1 = 1; ") + c.program + " IF ($sqlcode <> 0)" + check());
        Texts expected;
        for (const std::string& t : c.printed) expected.push_back(in_dir(t));
        EXPECT_EQ(printed, expected);
    }
    // File contents are compared after the loop because $fileexists could not tell an untouched
    // file from an emptied or replaced one.
    EXPECT_EQ(read("keep.txt"), "kept") << "an existing file is not emptied";
    EXPECT_EQ(read("taken.txt"), "taken") << "an existing target is not replaced";
    EXPECT_FALSE(std::filesystem::exists(path(".AppleDouble/orphan.txt")));
}

TEST_F(FilePaths, stamps_and_the_working_directory) {
    write("a.txt", "x");
    // The expected stamps come from the system's own record of the file, taken before the program
    // runs, so the test does not depend on the clock.
    struct stat st {};
    ASSERT_EQ(::stat(path("a.txt").c_str(), &st), 0);
    char cwd[1100];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // $filestamp prints plain seconds, while the other two give a TIMESTAMP and are compared after
    // a cast. The creation time is matched with st_ctime, which on POSIX systems is the time of
    // the last inode change.
    EXPECT_EQ(run("PRINT $filestamp('$D/a.txt'), $filemodified('$D/a.txt') == (TIMESTAMP) $filestamp('$D/a.txt'),"
                  "$filecreated('$D/a.txt') == (TIMESTAMP) " +
                  std::to_string(st.st_ctime) + ", $getcwd();"),
              (Texts{std::to_string(st.st_mtime), "$TRUE", "$TRUE", cwd}));
}

TEST_F(FilePaths, execfileexists_looks_where_execute_file_looks) {
    const std::string home = path("home");
    // The script lies in the quarlinde.setup folder below the home folder, and the programs name
    // it without any path, so it can be found only through the environment variable.
    write("home/quarlinde.setup/script.dal", "PRINT 'ran';");
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    EXPECT_EQ(run("PRINT $execfileexists('script.dal'), $execfileexists('other.dal');"), (Texts{"$TRUE", "$FALSE"}));
    // Running the script shows that $execfileexists and EXECUTE FILE agree on the place; both runs
    // have to come before the variable is removed.
    EXPECT_EQ(run("EXECUTE FILE 'script.dal';"), (Texts{"ran"}));
    ::unsetenv("QUARLINDEHOME");
}

TEST_F(FilePaths, listdir_gives_a_complete_cursor_of_the_entries) {
    write("list/b.txt", "12");
    write("list/a.txt", "1");
    std::filesystem::create_directories(path("list/folder"));
    std::filesystem::create_directories(path("empty"));
    // The program prints 2 counts, 5 pairs of column name and type, and the 2 file names: 2 + 10 +
    // 2 = 14 texts. The folder counts as a row but is left out of the names by isfile.
    Texts got = run("GENERIC c = $listdir('$D/list'); PRINT $rows(c), $cols(c);"
                    "INTEGER i; FOR (i = 1; i <= 5; i++) PRINT $colname(c, i), $coltype(c, i);"
                    "FOR EACH c IF (c->isfile) PRINT c->name;");
    // The sort below steps back two texts from the end, so a shorter result has to stop the test
    // here.
    ASSERT_EQ(got.size(), 14u);
    std::sort(got.end() - 2, got.end());  // the folder's own order
    EXPECT_EQ(got, (Texts{"3", "5", "name", "12", "isfile", "1", "created", "8", "modified", "8", "permission",
                          "12", "a.txt", "b.txt"}));
    // With no rows the loop body never runs, and $sqlcode is then 100, the code for no more rows.
    EXPECT_EQ(run("GENERIC c = $listdir('$D/empty'); PRINT $rows(c); FOR EACH c PRINT c->name; PRINT $sqlcode;"),
              (Texts{"0", "100"}));
    namespace fs = std::filesystem;
    // The modes are set explicitly because those of newly made files depend on the umask. They
    // differ between group and others, so swapped triplets would show: a.txt has no group rights
    // but is readable by others.
    fs::permissions(path("list/folder"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(path("list/a.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::pair<const char*, Texts> entries[] = {
        {"a.txt", {"$TRUE", "$FALSE", "rw----r--"}},
        {"folder", {"$FALSE", "$FALSE", "rwxr-x---"}},
    };
    // Rows come in no fixed order, so each entry is picked by name from a listing of its own.
    for (const auto& [name, row] : entries) {
        EXPECT_EQ(run(std::string("GENERIC c = $listdir('$D/list'); FOR EACH c IF (c->name == '") + name +
                      "') PRINT c->isfile, c->modified IS NULL, c->permission;"),
                  row)
            << name;
    }
    fs::create_directories(path("dangling"));
    // The link's target is never created, so the entry appears in the folder although following it
    // fails. The row must be kept, with a null permission.
    fs::create_symlink(path("nowhere"), path("dangling/link"));
    EXPECT_EQ(run("GENERIC c = $listdir('$D/dangling'); FOR EACH c PRINT c->name, c->permission;"),
              (Texts{"link", "$NULL"}))
        << "an entry that cannot be looked at has no permission";
    // A missing folder gives the general I/O error -10108, unlike the -12154 that the file
    // functions give for a missing path; the system code is 2 in both.
    EXPECT_EQ(run("ERRORCTL 1 = 1; GENERIC c = $listdir('$D/none');" + check()),
              (Texts{"-10108", "2", "A system level I/O error has occured (file does not exist)"}));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// More entries than a page's 16-bit row count holds.
TEST_F(FilePaths, a_listing_of_70000_entries_keeps_every_row) {
    // 70000 is above 65535, the largest 16-bit count; a wrapped count would come out as 70000 -
    // 65536 = 4464.
    const std::string folder = path("many");
    std::filesystem::create_directories(folder);
    // The stream is a temporary: it creates an empty file and closes it at once, so the loop does
    // not run out of file handles.
    for (int i = 0; i < 70000; ++i) std::ofstream(folder + "/f" + std::to_string(i));
    // $rows gives the stored count and n the rows really fetched. The first and last names made
    // must both turn up, so last ends at 2.
    EXPECT_EQ(run("GENERIC c = $listdir('$D/many'); INTEGER n = 0, last = 0;"
                  "FOR EACH c { n++; IF (c->name == 'f69999' OR c->name == 'f0') last++; }"
                  "PRINT $rows(c), n, last;"),
              (Texts{"70000", "70000", "2"}));
}

}  // namespace
}  // namespace qx::test
