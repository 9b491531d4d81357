// LONGBIN and LONGCHAR values through SQL over "mem" and TCP against the real data
// server: host files read by $readfile, inserted (big values go to the server in parts
// first), selected back through cursors, written out by $writefile and compared, and
// changed by UPDATE with a concatenation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/client/dml_fixture.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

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
