// Blob columns of rows through the table-description registration point, and the
// enumeration of a database's blob files over the devices of its location.
#include <unistd.h>

#include <map>
#include <set>

#include "isam/blobs/blob_columns.h"
#include "isam/blobs/blob_enumeration.h"
#include "tests/isam/blob_fixture.h"

namespace qx::test {
namespace {

// A table description of the test: its columns in a vector.
struct FakeTable {
    std::vector<RowColumn> columns;
};

// Each callback gets the table as an opaque pointer and casts it back to FakeTable, so every table
// handed to the blob functions in these tests must be the address of a FakeTable.
TableDescriptionServices fake_tables() {
    TableDescriptionServices services;
    services.column_count = [](const void* table) {
        return static_cast<int>(static_cast<const FakeTable*>(table)->columns.size());
    };
    services.column = [](const void* table, int number, RowColumn* out) {
        const auto& columns = static_cast<const FakeTable*>(table)->columns;
        // A number outside the columns, negative or past the last, is answered with 0 and leaves
        // *out as it was; 1 means that *out has been filled.
        if (number < 0 || number >= static_cast<int>(columns.size())) return 0;
        *out = columns[static_cast<size_t>(number)];
        return 1;
    };
    return services;
}

// Row layout: int (indicator 0, value 4), longbin (8, 12), char (76, 80), longchar
// (84, 88); 152 bytes.
FakeTable blob_table() {
    // Each column gives its type word, the offset of its indicator and the offset of its value. A
    // blob value is a 64-byte reference held in the row: 12 + 64 = 76, where the char column
    // begins, and 88 + 64 = 152, the end of the row.
    return FakeTable{{{make_type_word(kTypeInt, 0, 4), 0, 4},
                      {make_type_word(kTypeLongbin, 0, 64), 8, 12},
                      {make_type_word(kTypeChar, 0, 4), 76, 80},
                      {make_type_word(kTypeLongchar, 0, 64), 84, 88}}};
}

// One visit of the walk as record() saw it, kept so that a test can check the order of the blobs
// and the arguments passed along with them.
struct Call {
    TransactionHandle transaction;
    uint32_t blob_id;
    int32_t database;
};

class BlobColumns : public BlobStoreTest {
  protected:
    ScopedTableDescription tables_{fake_tables()};
    // The data pointer must be a vector of Call. The visit is noted before the result is chosen,
    // so blob 99, which answers -5, still shows up in the list of blobs met.
    static ResultCode record(TransactionHandle t, BlobReference* r, int32_t database, void* data) {
        auto* calls = static_cast<std::vector<Call>*>(data);
        calls->push_back({t, blob_ref_id(*r), database});
        return blob_ref_id(*r) == 99 ? ResultCode{-5} : kOk;
    }
    // Writes a server blob reference into the row at a value offset. The copy takes 64 bytes and
    // checks no bounds, so at + 64 must not pass the row's size; offset 88 in a row of 152 bytes
    // just fits.
    static void put(std::vector<uint8_t>& row, uint32_t at, uint32_t id) {
        BlobReference r{};
        init_blob_reference(&r);
        set_blob_ref_kind(r, kServerBlobKind);
        set_blob_ref_id(r, id);
        std::memcpy(row.data() + at, r.bytes, 64);
    }
};

TEST_F(BlobColumns, the_function_meets_every_present_blob_with_the_process_transaction) {
    const FakeTable table = blob_table();
    const ServerProcess* process = current_server_process();
    const TransactionHandle t = begin_current();
    // One row and what the walk should make of it. The text blob has id 22 in each case, so only
    // the binary blob's id varies.
    struct Case {
        uint8_t binary_indicator;
        uint8_t text_indicator;
        uint32_t binary_id;
        std::vector<uint32_t> met;
        ResultCode result;
    };
    // A non-zero indicator marks the value as absent, whether it is 1 or 2, and the walk passes
    // over it even though a reference lies in the value bytes. With indicators 1 and 0 only blob
    // 22 is met; with 0 and 2 only blob 11.
    const Case cases[] = {
        {0, 0, 11, {11, 22}, 0},
        {1, 0, 11, {22}, 0},
        {0, 2, 11, {11}, 0},
        {1, 1, 11, {}, 0},
        {0, 0, 99, {99}, -5},  // the first non-zero result ends the walk
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row(152, 0);
        row[8] = c.binary_indicator;
        row[84] = c.text_indicator;
        put(row, 12, c.binary_id);
        put(row, 88, 22);
        std::vector<Call> calls;
        EXPECT_EQ(do_to_blobs_in_row(const_cast<ServerProcess*>(process), &table, row.data(), &record, &calls, 7),
                  c.result);
        // Comparing the ids as a vector checks the order too: the binary column comes before the
        // text column, as in the table description.
        std::vector<uint32_t> met;
        for (const Call& call : calls) {
            met.push_back(call.blob_id);
            EXPECT_EQ(call.transaction, t);
            EXPECT_EQ(call.database, 7);
        }
        EXPECT_EQ(met, c.met);
    }
}

TEST_F(BlobColumns, a_table_has_blobs_when_a_column_is_of_a_blob_type) {
    const FakeTable with = blob_table();
    // The varchar column is the near miss here: its values vary in length, but it is not a blob
    // type, so the table counts as having none.
    FakeTable without{{{make_type_word(kTypeInt, 0, 4), 0, 4}, {make_type_word(kTypeVarchar, 0, 12), 8, 9}}};
    EXPECT_EQ(table_has_blobs(&with), 1);
    EXPECT_EQ(table_has_blobs(&without), 0);
    // The table that has just answered 1 is asked again, so the 0 that follows can only come from
    // the missing description.
    unregister_table_description();
    EXPECT_EQ(table_has_blobs(&with), 0);  // no description: no columns
}

TEST_F(BlobColumns, deleting_a_row_deletes_its_blobs) {
    const FakeTable table = blob_table();
    BlobReference binary = make_blob("bytes");
    BlobReference text = make_blob("words");
    begin_current();
    ASSERT_EQ(insert_blob(fake_process().transaction, &binary, 7), 0);
    ASSERT_EQ(insert_blob(fake_process().transaction, &text, 7), 0);
    commit_current();
    std::vector<uint8_t> row(152, 0);
    // The references are copied into the row after the insertions, because insert_blob clears the
    // temporary flag in the reference it is given. Copied earlier, the row would still call its
    // blobs temporary.
    std::memcpy(row.data() + 12, binary.bytes, 64);
    std::memcpy(row.data() + 88, text.bytes, 64);
    begin_current();
    ASSERT_EQ(delete_blobs_in_row(current_server_process(), &table, row.data(), 7), 0);
    commit_current();
    // The deletion has only renamed the files to their temporary names. Removing them is the work
    // of the deletion queue, which nothing in this test steps.
    for (const BlobReference& r : {binary, text}) {
        EXPECT_TRUE(has_file(blob_ref_id(r), true));
        EXPECT_FALSE(has_file(blob_ref_id(r), false));
    }
    // The flag is byte 21 of a reference, so it lies at row offsets 33 and 109. It changes in the
    // row's own bytes; the local references binary and text are not touched.
    EXPECT_EQ(row[12 + 21], 1);  // the row's references are flagged temporary
    EXPECT_EQ(row[88 + 21], 1);
}

using BlobEnumerationTest = BlobStoreTest;

// Every file the enumeration gives, as "device:path", in the order given.
std::vector<std::string> enumerate(int purpose, int32_t database, int32_t group) {
    std::vector<std::string> out;
    BlobEnumeration state;
    EXPECT_EQ(enum_blobs(&state, purpose, database, group, kFileBlob), 0);
    int32_t device = 0;
    int32_t medium = 0;
    char path[kMaxPath];
    ResultCode error = 0;
    // Any answer other than 1 ends the loop, a failure as well as the plain end, which is why the
    // error is checked afterwards.
    while (enum_next_blob(&state, &device, &medium, path, sizeof(path), &error) == 1) {
        out.push_back(std::to_string(device) + ":" + path);
    }
    EXPECT_EQ(error, 0);
    // Nothing calls enum_blobs_free here: a walk that runs to its end must have released its lists
    // by itself. A walk that stops early has to be freed by its caller.
    EXPECT_EQ(state.stack, nullptr);  // all freed at the end
    EXPECT_EQ(state.devices, nullptr);
    return out;
}

TEST_F(BlobEnumerationTest, every_file_under_the_blob_folders_of_both_devices_comes_once) {
    install_.write_file("dev1/sales/SysBlobs/blob00/00000001.bin", "a");
    install_.write_file("dev1/sales/SysBlobs/blob00/00000002.tmp", "b");
    // The folders need not have the usual shape: a file in a deeper folder and one directly under
    // SysBlobs both count, whatever their names. Files outside SysBlobs or under another
    // database's folder do not.
    install_.write_file("dev1/sales/SysBlobs/blob01/deeper/stray", "c");
    install_.write_file("dev2/sales/SysBlobs/blob00/00000003.bin", "d");
    install_.write_file("dev2/sales/SysBlobs/loose", "e");
    install_.write_file("dev1/sales/t.dat", "not a blob");
    install_.write_file("dev2/other/SysBlobs/blob00/00000009.bin", "another database");
    ::mkdir(install_.path("dev1/sales/SysBlobs/empty").c_str(), 0700);

    const std::vector<std::string> found = enumerate(kCurrentStorage, 7, 0);
    // The order in which folders are read is not fixed, so the files are compared without it. A
    // multiset rather than a set keeps duplicates, so a file given twice fails the test.
    const std::multiset<std::string> got(found.begin(), found.end());
    const std::multiset<std::string> expected{
        "3:sales/SysBlobs/blob00/00000001.bin", "3:sales/SysBlobs/blob00/00000002.tmp",
        "3:sales/SysBlobs/blob01/deeper/stray", "4:sales/SysBlobs/blob00/00000003.bin",
        "4:sales/SysBlobs/loose"};
    EXPECT_EQ(got, expected);
    // Depth first: the files of one folder come in one run.
    std::set<std::string> finished;
    // A folder is entered in the finished set when its run begins. For the folders A, A, B, A the
    // second A is skipped as current, B is new, and the last A is found in the set already and
    // fails. The device number is part of the folder, so blob00 on two devices counts as two
    // folders.
    std::string current;
    for (const std::string& file : found) {
        const std::string folder = file.substr(0, file.rfind('/'));
        if (folder == current) continue;
        EXPECT_TRUE(finished.insert(folder).second) << file << " comes apart from the rest of its folder";
        current = folder;
    }
}

TEST_F(BlobEnumerationTest, links_are_not_followed_and_overlong_paths_are_skipped) {
    install_.write_file("dev1/sales/SysBlobs/blob00/00000001.bin", "a");
    install_.write_file("outside/secret", "not the database's");
    // One link leads to a folder and the next to a file, since a walk could follow either kind:
    // the first would bring in outside/secret, the second would list a blob that is not there.
    ASSERT_EQ(::symlink(install_.path("outside").c_str(), install_.path("dev1/sales/SysBlobs/link").c_str()), 0);
    ASSERT_EQ(::symlink(install_.path("outside/secret").c_str(),
                        install_.path("dev1/sales/SysBlobs/blob00/00000002.bin").c_str()),
              0);
    // Nested folders of 60-character names until the path passes 1023 bytes.
    std::string deep = "dev2/sales/SysBlobs";
    while (deep.size() < 1100) deep += "/" + std::string(60, 'd');
    // The start has 19 characters and each round adds 61, so 18 rounds give 1117. Without the
    // leading "dev2/" the path still has 1112, well past the limit.
    install_.write_file(deep + "/far", "too deep");
    // An ordinary file on the same device as the overlong path shows that the walk goes on after
    // skipping it.
    install_.write_file("dev2/sales/SysBlobs/blob00/00000003.bin", "c");

    const std::vector<std::string> found = enumerate(kCurrentStorage, 7, 0);
    const std::set<std::string> got(found.begin(), found.end());
    EXPECT_EQ(got, (std::set<std::string>{"3:sales/SysBlobs/blob00/00000001.bin",
                                          "4:sales/SysBlobs/blob00/00000003.bin"}));
}

TEST_F(BlobEnumerationTest, a_reset_starts_again_and_a_database_without_blobs_gives_nothing) {
    install_.write_file("dev1/sales/SysBlobs/blob00/00000001.bin", "a");
    install_.write_file("dev2/sales/SysBlobs/blob00/00000002.bin", "b");
    BlobEnumeration state;
    ASSERT_EQ(enum_blobs(&state, kCurrentStorage, 7, 0, kFileBlob), 0);
    int32_t device = 0;
    int32_t medium = 0;
    char path[kMaxPath];
    ResultCode error = 0;
    ASSERT_EQ(enum_next_blob(&state, &device, &medium, path, sizeof(path), &error), 1);
    const std::string first = path;
    // The reset takes no purpose, database or group: the state keeps what enum_blobs gave it, and
    // the next call gives the first file again.
    enum_blobs_reset(&state);
    ASSERT_EQ(enum_next_blob(&state, &device, &medium, path, sizeof(path), &error), 1);
    EXPECT_EQ(first, path);
    // The walk stopped after one file, so its lists are still held and must be freed by hand.
    enum_blobs_free(&state);
    EXPECT_EQ(state.devices, nullptr);

    // Database 8 gets a folder name and a location on device 3, but no blob file is ever written
    // for it. That is no error: the enumeration starts with 0 and ends at once.
    registry_.set(kNameDatabaseFolder, 8, 0, "empty");
    ASSERT_EQ(add_location(8, 0, kCurrentStorage, kFileBlob, 3, 0, kAllocAutomatic), 0);
    EXPECT_TRUE(enumerate(kCurrentStorage, 8, 0).empty());
}

}  // namespace
}  // namespace qx::test
