// LONGBIN and LONGCHAR values through SQL over "mem" and TCP against the real data
// server: host files read by $readfile, inserted (big values go to the server in parts
// first), selected back through cursors, written out by $writefile and compared, and
// changed by UPDATE with a concatenation. The data server's writes into its temporary
// blob files are watched through the file driver: the parts a value goes in, a part
// that fails, and the files that become the rows' ".bin" files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "isam/blobs/blob_internal.h"
#include "tests/client/dml_fixture.h"
#include "trans/files/blob_names.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One write of the data server into a temporary blob file.
struct BlobFileWrite {
    uint32_t id = 0;
    int64_t position = 0;
    int64_t size = 0;
    bool failed = false;
};

// The data server's temporary blob files as the file driver sees them: every write
// into one is recorded; armed, the first write of a further 40000-byte part (at or
// past 40000) fails as a full disk would.
struct WatchedBlobFiles {
    std::map<int32_t, uint32_t> open;  // handle -> blob id
    std::map<int32_t, int64_t> at;     // handle -> position sought
    std::vector<BlobFileWrite> writes;
    std::map<uint32_t, std::string> folders;  // blob id -> its file's folder
    bool fail_a_further_part = false;
};
WatchedBlobFiles g_watched;

int watched_open_rw(QxfsMount* mount, int32_t* handle, const char* path) {
    const int code = stdfs_open_rw(mount, handle, path);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    int temporary = 0;
    uint32_t id = 0;
    if (code == 0 && get_blob_name(name, &temporary, &id) == 1 && temporary == 1) {
        g_watched.open[*handle] = id;
        g_watched.folders[id].assign(path, static_cast<size_t>(name - path));
    }
    return code;
}

int watched_seek(int32_t handle, int64_t position) {
    g_watched.at[handle] = position;
    return stdfs_seek(handle, position);
}

int watched_write(int32_t handle, const void* buffer, int64_t size) {
    const auto file = g_watched.open.find(handle);
    if (file == g_watched.open.end()) return stdfs_write(handle, buffer, size);
    BlobFileWrite write{file->second, g_watched.at[handle], size, false};
    if (g_watched.fail_a_further_part && size == 40000 && write.position >= 40000) {
        g_watched.fail_a_further_part = false;
        write.failed = true;
        g_watched.writes.push_back(write);
        return ENOSPC;
    }
    g_watched.writes.push_back(write);
    return stdfs_write(handle, buffer, size);
}

int watched_close(int32_t handle) {
    g_watched.open.erase(handle);
    g_watched.at.erase(handle);
    return stdfs_close(handle);
}

// The writes into one blob's file, in order.
std::vector<BlobFileWrite> writes_of(uint32_t id) {
    std::vector<BlobFileWrite> out;
    for (const BlobFileWrite& w : g_watched.writes)
        if (w.id == id) out.push_back(w);
    return out;
}

// The blobs written, in the order their first write came.
std::vector<uint32_t> blobs_written() {
    std::vector<uint32_t> ids;
    for (const BlobFileWrite& w : g_watched.writes)
        if (std::find(ids.begin(), ids.end(), w.id) == ids.end()) ids.push_back(w.id);
    return ids;
}

class BlobEndToEnd : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        dir_ = std::filesystem::temp_directory_path() / ("blob_e2e_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        ASSERT_GT(make_table("b", {{"k"},
                                   {"lb", dic::kSourceBuiltIn, make_type_word(kTypeLongbin, 0, 64)},
                                   {"lc", dic::kSourceBuiltIn, make_type_word(kTypeLongchar, 0, 64)}}),
                  0);
    }
    void TearDown() override {
        unregister_file_driver();
        g_watched = WatchedBlobFiles{};
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        DmlEndToEnd::TearDown();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_file(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Bytes of the size; text ones printable (for LONGCHAR), binary ones every value.
    static Bytes pattern(size_t size, bool text) {
        Bytes b(size);
        for (size_t i = 0; i < size; ++i)
            b[i] = text ? static_cast<uint8_t>('a' + (i * 7 + i / 251) % 26) : static_cast<uint8_t>(i * 31 + i / 977);
        return b;
    }
    // Inserts row k with the two files, then checks it.
    void round_trip(int k, size_t size) {
        SCOPED_TRACE(size);
        const std::string n = std::to_string(k);
        write_file("in" + n + ".bin", pattern(size, false));
        write_file("in" + n + ".txt", pattern(size, true));
        const Run put = run("insert into b values (" + n + ", $readfile('" + path("in" + n + ".bin") + "'), $readfile('" +
                            path("in" + n + ".txt") + "')); print $rowsaffected;");
        ASSERT_EQ(put.items, Items{"1"}) << put.error << " " << put.details;
        check_row(k, size);
    }
    // Selects row k, writes both columns out and compares them with the patterns.
    void check_row(int k, size_t size) {
        const std::string n = std::to_string(k);
        const Run got = run("select lb, lc from b where k = " + n + " into r for extract; fetch first of r; print $len(r->lb); " +
                            "$writefile('" + path("out" + n + ".bin") + "', r->lb); $writefile('" +
                            path("out" + n + ".txt") + "', r->lc); print 'done';");
        ASSERT_EQ(got.items, (Items{std::to_string(size), "done"})) << got.error << " " << got.details;
        EXPECT_TRUE(read_file("out" + n + ".bin") == pattern(size, false));
        EXPECT_TRUE(read_file("out" + n + ".txt") == pattern(size, true));
    }

    // From now on the data server's writes into temporary blob files are recorded.
    static void watch_blob_files() {
        g_watched = WatchedBlobFiles{};
        FileDriverServices driver;
        driver.open_rw = watched_open_rw;
        driver.seek = watched_seek;
        driver.write = watched_write;
        driver.close = watched_close;
        register_file_driver(driver);
    }
    // A value of 100000 bytes went in three parts of 40000, 40000 and 20000 bytes, one
    // after the other from the blob's start, none failed.
    static void expect_three_parts(uint32_t id) {
        SCOPED_TRACE(id);
        const std::vector<BlobFileWrite> parts = writes_of(id);
        ASSERT_EQ(parts.size(), 3u);
        const int64_t start = parts[0].position;
        const int64_t sizes[] = {40000, 40000, 20000};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(parts[i].position - start, static_cast<int64_t>(40000 * i));
            EXPECT_EQ(parts[i].size, sizes[i]);
            EXPECT_FALSE(parts[i].failed);
        }
    }
    // The server's file of the blob: its ".bin" name when it belongs to a row. Each
    // blob's folder is named after its id's top byte: two blobs need not share one.
    static std::string blob_file(uint32_t id, int temporary) {
        const auto folder = g_watched.folders.find(id);
        EXPECT_NE(folder, g_watched.folders.end()) << id;
        FileDescriptorBlock fdb{};
        set_blob_name(&fdb, temporary, id);
        return folder == g_watched.folders.end() ? std::string() : folder->second + fdb.name;
    }

    std::filesystem::path dir_;
};

TEST_F(BlobEndToEnd, values_of_every_size_go_in_and_come_back_the_same_over_mem) {
    open_shop();
    const std::vector<size_t> sizes = {0, 31999, 32000, 32001, 100000, size_t{5} << 20};
    for (size_t i = 0; i < sizes.size(); ++i) round_trip(static_cast<int>(i + 1), sizes[i]);
    // The rows hold the bytes, not the files they were read from.
    for (size_t i = 0; i < sizes.size(); ++i)
        for (const char* name : {"in", "out"})
            for (const char* extension : {".bin", ".txt"})
                std::filesystem::remove(path(name + std::to_string(i + 1) + extension));
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        check_row(static_cast<int>(i + 1), sizes[i]);
    }
}

// A 100000-byte value goes to the server in three parts before the row: its file is
// written 40000, 40000 and 20000 bytes from the start, and once the row is in, the
// temporary file is gone and the ".bin" file of the same id holds the value's bytes.
TEST_F(BlobEndToEnd, a_big_value_goes_in_three_parts_and_its_file_becomes_the_row_s) {
    open_shop();
    watch_blob_files();
    // The two values' ids straddle a change of the ids' top byte (their counter in bits
    // 19-31 going from 31 to 0 modulo 32), so their files lie in different folders.
    while (((next_blob_id() >> 19) & 31) != 30) {
    }
    round_trip(1, 100000);
    const std::vector<uint32_t> ids = blobs_written();
    ASSERT_EQ(ids.size(), 2u);  // the LONGBIN and the LONGCHAR
    EXPECT_NE(ids[0] >> 24, ids[1] >> 24);
    for (uint32_t id : ids) expect_three_parts(id);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(std::filesystem::exists(blob_file(ids[i], 1)));
        std::ifstream in(blob_file(ids[i], 0), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(file.size(), 100000u);
        EXPECT_TRUE(Bytes(file.end() - 100000, file.end()) == pattern(100000, i == 1));
    }
}

// A part the server fails to store fails the INSERT and leaves no row; the same
// statement run again with the same values starts a new copy at the value's start and
// goes in whole.
TEST_F(BlobEndToEnd, a_failed_part_fails_the_insert_and_its_next_run_starts_again) {
    open_shop();
    write_file("in.bin", pattern(100000, false));
    write_file("in.txt", pattern(100000, true));
    const Run read = run("LONGBIN v = $readfile('" + path("in.bin") + "'); LONGCHAR w = $readfile('" + path("in.txt") +
                         "'); print 'read';");
    ASSERT_EQ(read.items, Items{"read"}) << read.error << " " << read.details;
    watch_blob_files();
    g_watched.fail_a_further_part = true;
    const Run failed = run("insert into b values (1, :v, :w); print $rowsaffected;");
    EXPECT_NE(failed.error, 0);
    EXPECT_TRUE(failed.items.empty()) << failed.items.size();
    EXPECT_EQ(run("select k from b; printall; print 'none';").items, Items{"none"});
    // The first value's first part went in, its second failed; the second value was
    // not started.
    std::vector<uint32_t> ids = blobs_written();
    ASSERT_EQ(ids.size(), 1u);
    const std::vector<BlobFileWrite> first = writes_of(ids[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(first[0].failed);
    EXPECT_TRUE(first[1].failed);
    EXPECT_EQ(first[1].position - first[0].position, 40000);

    g_watched.writes.clear();
    const Run again = run("insert into b values (1, :v, :w); print $rowsaffected;");
    ASSERT_EQ(again.items, Items{"1"}) << again.error << " " << again.details;
    ids = blobs_written();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], first[0].id);  // a new server blob, from the start
    for (uint32_t id : ids) expect_three_parts(id);
    check_row(1, 100000);
}

TEST_F(BlobEndToEnd, values_go_in_and_come_back_the_same_over_tcp) {
    char password[kBuiltinPasswordLength + 1] = {};
    ASSERT_EQ(mpw(password, sizeof password), 0);
    const Run opened = run("open '" + server_name_ + "' dbms user 'system' password '" + password +
                           "' option '\\ptcp'; open database Shop alias s; use database s; print 'open';");
    ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    round_trip(1, 100000);
    round_trip(2, 31999);
}

TEST_F(BlobEndToEnd, update_concatenates_a_selected_value_and_a_client_value) {
    open_shop();
    round_trip(1, 40000);
    const Bytes tail = pattern(50000, false);
    write_file("tail.bin", tail);
    const Run changed = run("select lb from b where k = 1 into r for extract; fetch first of r; LONGBIN v = r->lb + $readfile('" +
                            path("tail.bin") + "'); update b set lb = :v where k = 1; print $rowsaffected;");
    ASSERT_EQ(changed.items, Items{"1"}) << changed.error << " " << changed.details;
    const Run got = run("select lb from b where k = 1 into r for extract; fetch first of r; print $len(r->lb); $writefile('" +
                        path("joined.bin") + "', r->lb);");
    ASSERT_EQ(got.items, Items{"90000"}) << got.error << " " << got.details;
    Bytes want = pattern(40000, false);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_TRUE(read_file("joined.bin") == want);
    // The data server has no blob concatenation: its calculator refuses one.
    const Run refused = run("update b set lb = lb + lb where k = 1; print $rowsaffected;");
    EXPECT_EQ(refused.error, -10015) << refused.details;
}

// Changes of rows with blob columns undone by ROLLBACK: an UPDATE storing a new value,
// a DELETE of the row, a DELETE of every row (each row's blobs deleted, then the table
// cleared) and an INSERT with its values; afterwards the first row and both its values
// come back unchanged, and nothing of the inserted row is left.
TEST_F(BlobEndToEnd, rolled_back_changes_leave_the_rows_and_their_values) {
    open_shop();
    round_trip(1, 40000);
    write_file("new.bin", pattern(70000, false));
    write_file("in2.bin", pattern(33000, false));
    write_file("in2.txt", pattern(33000, true));
    const std::vector<std::string> changes = {
        "update b set lb = $readfile('" + path("new.bin") + "') where k = 1;",
        "delete from b where k = 1;",
        "delete from b;",
        "insert into b values (2, $readfile('" + path("in2.bin") + "'), $readfile('" + path("in2.txt") + "'));",
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        const Run changed = run("begin; " + change + " print $rowsaffected; rollback; print 'back';");
        EXPECT_EQ(changed.items, (Items{"1", "back"})) << changed.error << " " << changed.details;
        EXPECT_EQ(run("select k from b; printall;").items, Items{"1"});
        check_row(1, 40000);
    }
    // The same changes committed: the rows and values they leave.
    const Run committed = run("begin; update b set lb = $readfile('" + path("new.bin") + "') where k = 1; insert into b values (2, $readfile('" +
                              path("in2.bin") + "'), $readfile('" + path("in2.txt") + "')); commit; print 'ok';");
    ASSERT_EQ(committed.items, Items{"ok"}) << committed.error << " " << committed.details;
    const Run got = run("select lb from b where k = 1 into r for extract; fetch first of r; print $len(r->lb); $writefile('" +
                        path("updated.bin") + "', r->lb);");
    ASSERT_EQ(got.items, Items{"70000"}) << got.error << " " << got.details;
    EXPECT_TRUE(read_file("updated.bin") == pattern(70000, false));
    check_row(2, 33000);
}

}  // namespace
}  // namespace qx::test
