// The DAL's dictionary link over real dictionary connections: a remote client opens a
// database through the fake network, then resolves, describes and lists through the
// DAL's calls, whose codes and sizes are the DAL's; its privilege calls answer the
// dictionary's whole results.
#include "dal/services/dictionary_services.h"
#include "datadic/connections/describe_tables.h"
#include "datadic/connections/privilege_checks.h"
#include "tests/datadic/connections_fixture.h"

namespace qx::test {
namespace {

// Checks the DAL's calls into the dictionary over one link: resolving a database, its objects and
// columns, describing and listing tables, and asking for privileges. SetUp opens the link but not
// the database; open_database sends the statement and lets dd_service take in the queued answer,
// after which dd_resolve_database yields the entry that the other calls work on. Resolve and
// describe calls are compared with bare primary codes, privilege calls with whole two-part
// results. The last test passes no entry and expects the outputs to be cleared.
class DictionaryLinkTest : public ConnectionsTest {
  protected:
    void SetUp() override {
        ConnectionsTest::SetUp();
        install_on_server(sample_.d.get());
        ASSERT_EQ(vm::dd_open_connection(&link_, 9, "far", "zone", 1, "ann", 5), kOk);
        ASSERT_NE(link_, nullptr);
        EXPECT_EQ(link_->privilege_level, 5);
    }
    void TearDown() override {
        vm::dd_close_connection(link_);
        ConnectionsTest::TearDown();
    }
    // OPEN DATABASE "db" through the link, answered from the data server's block.
    Outcome open_database() {
        // The link gets this local's address for the callback, so the callback has to run inside
        // dd_service below, before the function returns; the caller asserts exactly one call.
        Outcome outcome;
        open_request_ = open_statement("db");
        vm::dd_execute_statement(link_, open_request_.data(), &answer_length_, &answer_, &outcome,
                                 &Outcome::record);
        network_.answer(open_answer(dd::get_database(SampleDatabase::kId), 5));
        dd::dd_service(1);
        return outcome;
    }
    SampleDatabase sample_;
    DictionaryConnection* link_ = nullptr;
};

TEST_F(DictionaryLinkTest, an_opened_database_resolves_through_the_link) {
    dd::OpenDatabaseEntry* entry = nullptr;
    int32_t position = -1;
    // Asked before the open: the link exists, but the database is not yet open on it.
    EXPECT_EQ(vm::dd_resolve_database(link_, &entry, &position, SampleDatabase::kId),
              kDatabaseNotOpen);
    EXPECT_EQ(entry, nullptr);
    const Outcome opened = open_database();
    ASSERT_EQ(opened.calls, 1);
    EXPECT_EQ(opened.status, dd::kStatusDone);
    ASSERT_EQ(vm::dd_resolve_database(link_, &entry, &position, SampleDatabase::kId), kOk);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(position, 1) << "the database's use count on the link";
    // The position is optional; null leaves it out.
    EXPECT_EQ(vm::dd_resolve_database(link_, &entry, nullptr, SampleDatabase::kId), kOk);

    uint32_t word = 0;
    // The creator is found although its case differs: the sample's owner is ann.
    EXPECT_EQ(vm::dd_resolve_object(entry, &word, "ANN", "t"), kOk);
    EXPECT_EQ(word, SampleDatabase::kTable);
    // An unknown creator must also clear word, which still holds the table from the call before.
    EXPECT_EQ(vm::dd_resolve_object(entry, &word, "bob", "t"), kUnknownDatabaseObject);
    EXPECT_EQ(word, 0u);

    // The dictionary's high halves stay behind: the DAL gets the primary code.
    const struct {
        uint32_t table;
        // Column ids are not positions: a has 2 and c has 256, which no longer fits in one byte. A
        // column asked of the view answers that the table is unknown, not the column.
        const char* column;
        int16_t code;
        int16_t id;
    } columns[] = {
        {SampleDatabase::kTable, "a", kOk, 2},
        {SampleDatabase::kTable, "c", kOk, 256},
        {SampleDatabase::kTable, "z", kUnknownColumn, 0},
        {SampleDatabase::kView, "x", kUnknownTable, 0},
    };
    for (const auto& c : columns) {
        // Starts at 99, so the 0 expected in the failing rows proves that the id was cleared.
        DictionaryColumn column{99};
        EXPECT_EQ(vm::dd_resolve_column(entry, c.table, &column, c.column), c.code) << c.column;
        EXPECT_EQ(column.column_id, c.id) << c.column;
    }

    const uint8_t* description = nullptr;
    EXPECT_EQ(vm::dd_describe(entry, SampleDatabase::kTable, 256, &description), kOk);
    EXPECT_NE(description, nullptr);
    // 65536 + 1 cut to 16 bits would be 1, the number of a real column, so a silent truncation
    // would describe the wrong column instead of failing.
    EXPECT_EQ(vm::dd_describe(entry, SampleDatabase::kTable, 65536 + 1, &description),
              kIntegrityColumnNotFound)
        << "a number past 16 bits is no column";
    EXPECT_EQ(description, nullptr);

    // Three bytes hold "db" and its terminator exactly. The two-byte buffer below gets only "d",
    // because the terminator keeps its place when the name is cut.
    char name[3] = "xx";
    vm::dd_database_name(entry, name, sizeof name);
    EXPECT_STREQ(name, "db");
    char cut[2] = "x";
    vm::dd_database_name(entry, cut, sizeof cut);
    EXPECT_STREQ(cut, "d");
}

TEST_F(DictionaryLinkTest, describe_tables_lists_system_objects_under_compatibility) {
    ASSERT_EQ(open_database().status, dd::kStatusDone);
    dd::OpenDatabaseEntry* entry = nullptr;
    ASSERT_EQ(vm::dd_resolve_database(link_, &entry, nullptr, SampleDatabase::kId), kOk);
    // Compatibility 0 must list two rows and 4 must list three, the extra one being the system
    // object.
    for (int compatibility : {0, 4}) {
        int32_t count = 0;
        const ColumnDescriptor* descriptors = nullptr;
        uint8_t* page = nullptr;
        ASSERT_EQ(vm::dd_describe_tables(entry, &count, &descriptors, &page, compatibility), kOk);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(count, dd::kDescribeTablesColumns);
        EXPECT_EQ(load_le16(page + server_answer::kPageRowCount), compatibility != 0 ? 3 : 2)
            << "compatibility " << compatibility;
        // The page is the caller's to free, and each round gets its own; the descriptors are only
        // borrowed.
        dic_memory_free(page);
    }
}

TEST_F(DictionaryLinkTest, privilege_calls_answer_the_whole_result_of_the_checks) {
    ASSERT_EQ(open_database().status, dd::kStatusDone);
    dd::OpenDatabaseEntry* entry = nullptr;
    ASSERT_EQ(vm::dd_resolve_database(link_, &entry, nullptr, SampleDatabase::kId), kOk);
    // ann (user 5) created nothing and the answer carried no list: SELECT is refused
    // with the missing privilege's code high, on the copy and without an entry.
    for (const dd::OpenDatabaseEntry* e : {static_cast<const dd::OpenDatabaseEntry*>(entry),
                                           static_cast<const dd::OpenDatabaseEntry*>(nullptr)}) {
        // Set again in each round, because dd_any_access clears it further down.
        uint32_t privileges = kPrivilegeSelect;
        // Read as signed 16-bit halves, the low FDD9 is -551 and the high D0D1 is -12079. The cast
        // lets the negative result be compared with the hexadecimal pattern.
        EXPECT_EQ(static_cast<uint32_t>(vm::dd_check_access(e, SampleDatabase::kTable, 0, &privileges)),
                  0xD0D1FDD9u);
        int any = 1;
        vm::dd_any_access(e, SampleDatabase::kTable, &any, &privileges);
        EXPECT_EQ(any, 0);
        EXPECT_EQ(privileges, 0u);
    }
    // Filled with nines, so the zeros expected after the 5 must have been written by the call.
    uint8_t command[4] = {9, 9, 9, 9};
    EXPECT_EQ(vm::dd_command_privileges(entry, command), 0);
    EXPECT_EQ(std::vector<uint8_t>(command, command + 4), (std::vector<uint8_t>{5, 0, 0, 0}))
        << "the answer header's command word";
    int32_t columns = 0;
    const ColumnDescriptor* descriptors = nullptr;
    // Points at a local merely to be non-null, so that the null expected later shows the call
    // cleared it.
    uint8_t* page = reinterpret_cast<uint8_t*>(&columns);
    EXPECT_EQ(vm::dd_describe_privileges(entry, &columns, &descriptors, &page, SampleDatabase::kTable),
              make_result(kObjectPrivilegeViolation));
    // The column count is set even though the call is refused: 4 for a single table, 7 when object
    // 0 is asked for.
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(vm::dd_describe_privileges(entry, &columns, &descriptors, &page, 0), 0);
    EXPECT_EQ(columns, 7);
    EXPECT_EQ(page, nullptr) << "nothing created, nothing granted";
    EXPECT_EQ(vm::dd_describe_privileges(nullptr, &columns, &descriptors, &page, 0), make_result(kDatabaseNotOpen));
}

TEST_F(DictionaryLinkTest, without_an_entry_nothing_is_found) {
    // The outputs in this test start with values a failed call must not leave standing: each has
    // to come back as 0 or empty beside the error code.
    uint32_t word = 7;
    EXPECT_EQ(vm::dd_resolve_object(nullptr, &word, "ann", "t"), kDatabaseNotOpen);
    EXPECT_EQ(word, 0u);
    DictionaryColumn column{3};
    EXPECT_EQ(vm::dd_resolve_column(nullptr, SampleDatabase::kTable, &column, "a"),
              kDatabaseNotOpen);
    EXPECT_EQ(column.column_id, 0);
    int32_t count = 1;
    const ColumnDescriptor* descriptors = nullptr;
    uint8_t* page = nullptr;
    EXPECT_EQ(vm::dd_describe_tables(nullptr, &count, &descriptors, &page, 4), kDatabaseNotOpen);
    EXPECT_EQ(count, 0);
    char name[4] = "xyz";
    vm::dd_database_name(nullptr, name, sizeof name);
    EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace qx::test
