/*
 * Exercises the path helpers through caller-owned buffers, checking both the return code and the
 * text left behind. Most helpers edit or fill a buffer whose size is passed along; 1 stands for
 * done and 0 for refused or, with the small editors, for nothing to change. Table cases copy each
 * literal into a writable array first, since the helpers change the path in place. The tests for
 * small buffers place a guard area behind the usable part, so a write past the stated size shows
 * up even when the return code is right.
 */
#include "common/files/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qx {
namespace {

// A buffer with a guard area behind the part the routine may use.
struct Guarded {
    static constexpr size_t kGuard = 16;
    char bytes[64 + kGuard];
    size_t size;

    // The usable size may be at most 64, so that the 16 guard bytes still lie inside the array.
    // The fill must come before the initial text, which snprintf bounds by the usable size: with
    // 6, "t.dat" and its terminator fill bytes 0 to 5 and the guard begins at byte 6.
    explicit Guarded(size_t usable, const char* initial = "") : size(usable) {
        std::memset(bytes, '#', sizeof bytes);
        std::snprintf(bytes, usable, "%s", initial);
    }
    // Looks only at the 16 bytes from the usable size on; what a routine leaves inside its own
    // part is left to the string comparisons.
    bool guard_intact() const {
        for (size_t i = size; i < size + kGuard; ++i) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

TEST(Paths, normalize_path_resolves_dots_against_the_base) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // A relative path is joined to the base before its dots are resolved, while an absolute one
    // ignores the base. Surplus ".." steps stop at the root, so "../../../etc" under "/db" gives
    // "/etc". A path that climbs to the root with nothing after it becomes the empty string, not
    // "/". A trailing slash survives, as in "/x/y/".
    const Case cases[] = {
        {"/db", "a/../b", "/db/b"},
        {"/db/", "a/./b", "/db/a/b"},
        {"/db", "/x/./y/", "/x/y/"},
        {"/db", "/..", ""},
        {"/db", "/a/b/../../..", ""},
        {"/db", "/a/../../b", "/b"},
        {"/db", "../../../etc", "/etc"},
        {"/db", "a/b/c/../../d", "/db/a/d"},
        {"/db", "/x", "/x"},
    };
    for (const Case& c : cases) {
        char path[128];
        std::snprintf(path, sizeof path, "%s", c.path);
        EXPECT_EQ(normalize_path(c.base, path, sizeof path), 1) << c.path;
        EXPECT_STREQ(path, c.expected) << c.base << " + " << c.path;
    }
}

TEST(Paths, normalize_path_refuses_sizes_it_cannot_hold) {
    char path[16] = "abc";
    // Size 0 leaves no room even for a terminator.
    EXPECT_EQ(normalize_path("/base", path, 0), 0);
    // base and path together reach the size.
    EXPECT_EQ(normalize_path("/basexxxxxxxx", path, sizeof path), 0);
    // A refusal leaves the caller's path as it was.
    EXPECT_STREQ(path, "abc");
    // Fits by the sum rule, but the added "/" makes the result 16 characters.
    char tight[17] = "abc";
    EXPECT_EQ(normalize_path("/basexxxxxxxx", tight, 17), 0);
    EXPECT_STREQ(tight, "abc");

    // The buffer has 2048 bytes and the path only 1031 characters, so this refusal comes from a
    // limit on the path's length and not from the size passed in.
    std::string long_path(1030, 'a');
    std::string buffer = "/" + long_path;
    buffer.resize(2048);
    EXPECT_EQ(normalize_path("/db", buffer.data(), buffer.size()), 0);
}

TEST(Paths, add_and_get_extension_look_only_at_the_file_name) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // A short last extension is replaced: "a.b.cd" loses only ".cd". The dot in "/db.x/t" belongs
    // to a directory and does not count. The long ending of "name.longer" is taken as part of the
    // name, so the new extension is appended after it.
    const Case cases[] = {
        {"t.dat", ".ind", "t.ind"},
        {"table1", ".ind", "table1.ind"},
        {"/db.x/t", ".ind", "/db.x/t.ind"},
        {"a.b.cd", ".ind", "a.b.ind"},
        {"name.longer", ".ind", "name.longer.ind"},
    };
    for (const Case& c : cases) {
        char path[64];
        std::snprintf(path, sizeof path, "%s", c.path);
        EXPECT_EQ(add_extension(path, sizeof path, c.extension), 1);
        EXPECT_STREQ(path, c.expected) << c.path;
    }

    struct GetCase {
        const char* path;
        size_t size;
        const char* expected;
    };
    // The extension comes back without its dot. One that does not fit is not cut but yields an
    // empty string: size 4 holds "abc" and its terminator, while "abcdef" gives "".
    const GetCase gets[] = {
        {"x.bup", 20, "bup"}, {"/a.b/file", 20, ""}, {"file", 20, ""},
        {"x.abcdef", 4, ""},  {"x.abc", 4, "abc"},   {"dir/t.dat", 20, "dat"},
    };
    for (const GetCase& c : gets) {
        char buffer[32];
        // The filler makes an empty result meaningful, because the routine has to write the
        // terminator itself.
        std::memset(buffer, '#', sizeof buffer);
        get_extension(c.path, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.path << " size " << c.size;
    }
}

TEST(Paths, builders_with_a_small_buffer_fail_without_writing_past_it) {
    {
        // "t.index" needs 8 bytes with its terminator and only 6 are usable, so the old extension
        // must still be there after the failure.
        Guarded g(6, "t.dat");
        EXPECT_EQ(add_extension(g.bytes, g.size, ".index"), 0);
        EXPECT_STREQ(g.bytes, "t.dat");
        EXPECT_TRUE(g.guard_intact());
    }
    {
        // "abc/" needs 5 bytes and is refused at 4; "ab/" needs exactly 4 and passes, which pins
        // the limit from both sides.
        Guarded g(4, "abc");
        EXPECT_EQ(max_add_dir_char(g.size, g.bytes), 0);
        EXPECT_STREQ(g.bytes, "abc");
        EXPECT_TRUE(g.guard_intact());
        Guarded two(4, "ab");
        EXPECT_EQ(max_add_dir_char(two.size, two.bytes), 1);
        EXPECT_STREQ(two.bytes, "ab/");
    }
    {
        // "/dir/" with its terminator fills the 6 bytes exactly, and "/dirs/" is one too long. A
        // path without a directory is a success with an empty result.
        Guarded g(6);
        EXPECT_EQ(get_path_of_file(g.bytes, g.size, "/dir/file"), 1);
        EXPECT_STREQ(g.bytes, "/dir/");
        EXPECT_EQ(get_path_of_file(g.bytes, g.size, "file"), 1);
        EXPECT_STREQ(g.bytes, "");
        EXPECT_EQ(get_path_of_file(g.bytes, g.size, "/dirs/x"), 0);
        EXPECT_STREQ(g.bytes, "");
        EXPECT_TRUE(g.guard_intact());
    }
    {
        Guarded g(8);
        EXPECT_EQ(_makepath(g.bytes, g.size, nullptr, "dir", "name", "ext"), 0);
        EXPECT_STREQ(g.bytes, "");
        EXPECT_EQ(quib_makepath(g.bytes, g.size, "a", "b", "name", "txt"), 0);
        // Three characters of the first part, a slash and four of the second make "/db/tabl", 8
        // characters, so only the terminator lacks room.
        EXPECT_EQ(db_name_cpy(g.bytes, g.size, 3, "/dbase", 4, "tablename"), 0);
        // The result "./" needs 3 bytes, one more than the size given here.
        EXPECT_EQ(current_working_dir(g.bytes, 2), 0);
        EXPECT_TRUE(g.guard_intact());
    }
    {
        // Only the middle part "cdef/" is too long for its buffer. It comes back empty and the
        // call returns 0, yet the parts that fit are still filled in.
        char first[4], middle[3], name[3], extension[5];
        EXPECT_EQ(quib_splitpath("ab/cdef/gh.txt", first, sizeof first, middle, sizeof middle, name,
                                 sizeof name, extension, sizeof extension),
                  0);
        EXPECT_STREQ(first, "ab/");
        EXPECT_STREQ(middle, "");
        EXPECT_STREQ(name, "gh");
        EXPECT_STREQ(extension, ".txt");
    }
}

TEST(Paths, small_path_editors_follow_their_rules) {
    // The root slash is not removed, as that would turn an absolute path into an empty one.
    char path[16] = "/";
    EXPECT_EQ(remove_dir_char(path), 0);
    EXPECT_STREQ(path, "/");
    std::strcpy(path, "/a/");
    EXPECT_EQ(remove_dir_char(path), 1);
    EXPECT_STREQ(path, "/a");
    // An empty path gets no slash, which would make it the root. A path that already ends in one
    // is left alone with 0, so repeated calls do not pile up slashes.
    path[0] = '\0';
    EXPECT_EQ(add_dir_char(path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    std::strcpy(path, "a");
    EXPECT_EQ(add_dir_char(path, sizeof path), 1);
    EXPECT_EQ(add_dir_char(path, sizeof path), 0);
    EXPECT_STREQ(path, "a/");

    EXPECT_STREQ(last_name_of_path("/a/b/c.dat"), "c.dat");
    EXPECT_STREQ(last_name_of_path("plain"), "plain");
    EXPECT_EQ(is_absolute_path("/x"), 1);
    EXPECT_EQ(is_absolute_path("x/"), 0);

    char dos[] = "a\\b/c";
    convert_dos_path(dos);
    EXPECT_STREQ(dos, "a/b/c");
    // The way back turns each slash into a backslash, including the one that was a slash at the
    // start, so the two conversions do not restore a mixed path.
    unconvert_dos_path(dos);
    EXPECT_STREQ(dos, "a\\b\\c");

    char cwd[8];
    EXPECT_EQ(current_working_dir(cwd, sizeof cwd), 1);
    EXPECT_STREQ(cwd, "./");
}

TEST(Paths, makepath_variants_join_their_parts) {
    char out[64];
    // The colon, slash and dot between the parts are added only where missing, and null or empty
    // parts bring no separator with them.
    ASSERT_EQ(_makepath(out, sizeof out, "c", "dir", "name", "ext"), 1);
    EXPECT_STREQ(out, "c:dir/name.ext");
    ASSERT_EQ(_makepath(out, sizeof out, "", "dir/", "name", ".ext"), 1);
    EXPECT_STREQ(out, "dir/name.ext");
    ASSERT_EQ(_makepath(out, sizeof out, nullptr, nullptr, "name", nullptr), 1);
    EXPECT_STREQ(out, "name");

    ASSERT_EQ(quib_makepath(out, sizeof out, "/db", "sub/", "name.", "dat"), 1);
    EXPECT_STREQ(out, "/db/sub/name.dat");
    // The extension is cut to three letters after the dot, although the buffer has room for more.
    ASSERT_EQ(quib_makepath(out, sizeof out, "/db/", nullptr, "name", ".extension"), 1);
    EXPECT_STREQ(out, "/db/name.ext");
    ASSERT_EQ(quib_makepath(out, sizeof out, nullptr, "", "name", ""), 1);
    EXPECT_STREQ(out, "name");

    const char path[] = "/data/base";
    const char name[] = "table.dat";
    // The two counts say how many characters to take from each name: 5 of "/data/base" and 5 of
    // "table.dat", joined by a slash.
    ASSERT_EQ(db_name_cpy(out, sizeof out, 5, path, 5, name), 1);
    EXPECT_STREQ(out, "/data/table");
    EXPECT_STREQ(path, "/data/base");
    EXPECT_STREQ(name, "table.dat");
}

TEST(Paths, splitpath_variants_take_paths_apart) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"/a/b/file.txt", "/a/b/", "file", ".txt"},
        {"/a.b/file", "/a.b/", "file", ""},
        {"dir/name.", "dir/", "name.", ""},
        {"x.tar.gz", "", "x.tar", ".gz"},
        {"/p/averyverylongname.extension", "/p/", "averyverylongn", ".extension"},
    };
    for (const Case& c : cases) {
        // The array has room for a terminator only, so anything longer written as the drive would
        // run past it.
        char drive[1] = {'#'};
        // The name array holds 14 characters and the terminator, which is where
        // "averyverylongname" is cut.
        char directory[200], name[15], extension[15];
        _splitpath(c.path, drive, directory, name, extension);
        EXPECT_EQ(drive[0], '\0');
        EXPECT_STREQ(directory, c.directory) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
    // The directory part has 252 characters and is cut to the maximum. Null may be passed for
    // parts the caller does not want.
    std::string deep = "/" + std::string(250, 'd') + "/f";
    char directory[200];
    _splitpath(deep.c_str(), nullptr, directory, nullptr, nullptr);
    EXPECT_EQ(std::strlen(directory), kSplitDirectoryMax);

    struct QuibCase {
        const char* path;
        const char* first;
        const char* middle;
        const char* name;
        const char* extension;
    };
    // Here the name ends at the first dot, unlike _splitpath, which splits at the last: "f.data.z"
    // gives "f" and ".dat", the extension again being cut to three letters. The directory is
    // divided after its first slash, so "a/b/c/" becomes "a/" and "b/c/".
    const QuibCase quib[] = {
        {"/x/y/f.data.z", "/", "x/y/", "f", ".dat"},
        {"a/b/c/d.txt", "a/", "b/c/", "d", ".txt"},
        {"a/f", "a/", "", "f", ""},
        {"plain.c", "", "", "plain", ".c"},
    };
    for (const QuibCase& c : quib) {
        char first[64], middle[64], name[64], extension[8];
        ASSERT_EQ(quib_splitpath(c.path, first, sizeof first, middle, sizeof middle, name,
                                 sizeof name, extension, sizeof extension),
                  1);
        EXPECT_STREQ(first, c.first) << c.path;
        EXPECT_STREQ(middle, c.middle) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

}  // namespace
}  // namespace qx
