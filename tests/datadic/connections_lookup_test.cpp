// Names, columns, descriptions and DESCRIBE TABLES through open databases: a remote
// client's copy answers as the data server's block does.
#include "tests/datadic/connections_fixture.h"

#include "datadic/connections/describe_tables.h"

namespace qx::test {
namespace {

// Asks the same questions of the data server's block and of a remote client's copy and expects the
// same answers. SetUp installs the sample on the server first, because the remote client's open is
// answered from that block. The tests then go from names to object words and column numbers, from
// numbers to descriptions, and last to the page of DESCRIBE TABLES. The empty-database test uses
// the plain connections fixture, so that its own database 7 is the one installed.
class ConnectionLookupTest : public ConnectionsTest {
  protected:
    void SetUp() override {
        ConnectionsTest::SetUp();
        install_on_server(sample_.d.get());
        remote_ = remote_client();
        open_through_network(remote_);
    }
    // The column's name and number, or the code.
    static std::string described(const dd::OpenDatabaseEntry* entry, uint32_t object, int16_t number) {
        const uint8_t* found = nullptr;
        ResultCode code = dd::dd_describe(entry, object, number, &found);
        // A failure becomes the code's digits, so a table of cases can hold names and error codes
        // in one string field.
        if (code != kOk) return std::to_string(code);
        const MemoryDictionary* d = dd::entry_dictionary(entry);
        // Number 0 stands for the object itself. The description points into the entry's block,
        // and its distance from the start of the block is the address obj_name needs.
        if (number == 0) return obj_name(d, static_cast<DicAddress>(dic_address(found - d->block)));
        return std::string(dic_text(d, load_le32(found + dic::kColName))) + "#" +
               std::to_string(load_le16(found + dic::kColNumber));
    }
    SampleDatabase sample_;
    DictionaryConnection* remote_ = nullptr;
};

TEST_F(ConnectionLookupTest, ObjectsAndColumnsResolveAlikeOnServerAndRemoteCopies) {
    for (DictionaryConnection* c : {server_, remote_}) {
        SCOPED_TRACE(c == server_ ? "server" : "remote");
        const dd::OpenDatabaseEntry* entry = entry_of(c);
        uint32_t word = 0;
        // The table is stored as "t", so this also shows that letter case does not matter. The
        // owner does: "bob" finds nothing below.
        EXPECT_EQ(dd::dd_resolve_object(entry, &word, "ann", "T"), kOk);
        EXPECT_EQ(word, SampleDatabase::kTable);
        EXPECT_EQ(dd::dd_resolve_object(entry, &word, "bob", "t"), kUnknownDatabaseObject);
        int16_t number = 0;
        EXPECT_EQ(dd::dd_resolve_column(entry, &number, SampleDatabase::kTable, "a"), kOk);
        EXPECT_EQ(number, 2);
        // A compound column resolves by name like a simple one and gives its own number, 256.
        EXPECT_EQ(dd::dd_resolve_column(entry, &number, SampleDatabase::kTable, "c"), kOk);
        EXPECT_EQ(number, 256);
        EXPECT_EQ(dd::dd_resolve_column(entry, &number, SampleDatabase::kTable, "z"),
                  make_result(kUnknownColumn, kResolveColumnMissing));
        // Column names resolve for tables alone: a view that has an x gets the same answer as
        // table 9, which does not exist.
        EXPECT_EQ(dd::dd_resolve_column(entry, &number, SampleDatabase::kView, "x"),
                  make_result(kUnknownTable, kResolveTableMissing));
        EXPECT_EQ(dd::dd_resolve_column(entry, &number, dic::object_word(dic::kKindTable, 9), "a"),
                  make_result(kUnknownTable, kResolveTableMissing));
        char name[dd::kNameSize];
        dd::dd_database_name(entry, name);
        EXPECT_STREQ(name, "db");
    }
}

TEST_F(ConnectionLookupTest, DescribeReachesSimpleAndCompoundColumnsByNumber) {
    const uint32_t domain = SampleDatabase::kDomain;
    // Both ranges are tried at their ends. Table t has 2 simple columns, so 3 fails, and 1
    // compound column, so 256 works and 257 fails; the view has no compound columns, so 256 fails
    // there. A domain can be described as an object, but asking it for a column gives the unknown
    // object code, not the missing column one.
    const struct {
        uint32_t object;
        int16_t number;
        std::string expected;
    } cases[] = {
        {SampleDatabase::kTable, 0, "t"},
        {SampleDatabase::kTable, 1, "b#1"},
        {SampleDatabase::kTable, 2, "a#2"},
        {SampleDatabase::kTable, 3, std::to_string(kIntegrityColumnNotFound)},
        {SampleDatabase::kTable, 256, "c#256"},
        {SampleDatabase::kTable, 257, std::to_string(kIntegrityColumnNotFound)},
        {SampleDatabase::kTable, -1, std::to_string(kIntegrityColumnNotFound)},
        {SampleDatabase::kView, 2, "y#2"},
        {SampleDatabase::kView, 3, std::to_string(kIntegrityColumnNotFound)},
        {SampleDatabase::kView, 256, std::to_string(kIntegrityColumnNotFound)},
        {domain, 0, "money"},
        {domain, 1, std::to_string(kUnknownDatabaseObject)},
        {dic::object_word(dic::kKindTable, 9), 0, std::to_string(kUnknownDatabaseObject)},
    };
    // The expected strings are shared, so any difference between the two copies fails on one side.
    for (DictionaryConnection* c : {server_, remote_}) {
        for (const auto& k : cases) {
            EXPECT_EQ(described(entry_of(c), k.object, k.number), k.expected)
                << (c == server_ ? "server " : "remote ") << k.object << " column " << k.number;
        }
    }
}

TEST_F(ConnectionLookupTest, DescribeTablesListsTablesAndViewsByOwnerAndName) {
    const dd::OpenDatabaseEntry* entry = entry_of(remote_);
    for (bool with_system : {false, true}) {
        SCOPED_TRACE(with_system ? "with system objects" : "without");
        int16_t count = 0;
        const ColumnDescriptor* columns = nullptr;
        uint8_t* page = nullptr;
        ASSERT_EQ(dd::dd_describe_tables(entry, &count, &columns, &page, with_system), kOk);
        ASSERT_NE(page, nullptr);
        // This counts the columns of the result, not the listed objects; those are counted by the
        // page's row count.
        ASSERT_EQ(count, 10);
        EXPECT_STREQ(columns[0].name, "name");
        EXPECT_STREQ(columns[9].name, "owner");
        const uint32_t row_size = load_le32(page + server_answer::kPageRowLength);
        const uint16_t rows = load_le16(page + server_answer::kPageRowCount);
        EXPECT_EQ(page[server_answer::kType], server_answer::kResPage);
        EXPECT_EQ(page[server_answer::kPageLast], 1);
        std::vector<std::string> listed;
        for (uint16_t i = 0; i < rows; ++i) {
            // Rows have a fixed length and follow the header directly, so row 2 starts two row
            // lengths after it.
            const uint8_t* row = page + dd::kDescribeTablesHeader + size_t{row_size} * i;
            auto text = [&](int column) {
                // Text is stored as a 2-byte length followed by the characters, with the
                // descriptor giving its offset in the row.
                const uint8_t* v = row + columns[column].value_offset;
                return std::string(reinterpret_cast<const char*>(v + 2), load_le16(v));
            };
            // Both numbers are 2 for t although it has three columns, so the compound c is not
            // counted in either.
            listed.push_back(text(9) + "." + text(0) + ":" + text(1) + ":" +
                             std::to_string(load_value<int16_t>(row + columns[3].value_offset)) + ":" +
                             std::to_string(load_value<int16_t>(row + columns[6].value_offset)));
            EXPECT_NE(row[columns[7].null_offset], 0) << "title is null";
            EXPECT_NE(row[columns[8].null_offset], 0) << "remarks is null";
            EXPECT_EQ(row[columns[0].null_offset], 0);
        }
        // Sorted by owner, then name, with tables and views mixed. The domain ann.money does not
        // appear.
        std::vector<std::string> expected = {"ann.t:T:2:2", "ann.v:V:2:2"};
        if (with_system) expected.push_back("system.systab:T:1:1");
        EXPECT_EQ(listed, expected);
        // The page belongs to the caller and is released on both passes; the column descriptors
        // are not.
        dic_memory_free(page);
    }
}

TEST_F(ConnectionsTest, DescribeTablesOfAnEmptyDatabaseGivesNoPage) {
    // Uses id 7 so that entry_of finds it by its default argument.
    OwnedDictionary empty(7, false);
    install_on_server(empty.get());
    int16_t count = 0;
    const ColumnDescriptor* columns = nullptr;
    // Starts as a non-null value, so the check below proves that the call itself wrote the null.
    uint8_t* page = reinterpret_cast<uint8_t*>(this);
    EXPECT_EQ(dd::dd_describe_tables(entry_of(server_), &count, &columns, &page, true), kOk);
    EXPECT_EQ(page, nullptr);
}

}  // namespace
}  // namespace qx::test
