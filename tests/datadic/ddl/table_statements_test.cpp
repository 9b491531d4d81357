// CREATE, ALTER and DROP TABLE through the dispatch: the rows, the files and the memory
// dictionary each leaves, and the refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datadic/cache/table_cache.h"
#include "isam/blocks/block_file.h"
#include "isam/rows/row_operations.h"
#include "tests/datadic/ddl/definitions_fixture.h"

namespace qx::test {
namespace {

// Runs CREATE, ALTER and DROP TABLE statements and compares what they leave in four places: the
// catalogue rows, the database's files, the memory dictionary and the headers of the table's
// files. The helpers at the top build column types and definitions, while the fixture's own
// methods read file headers through the table cache. Refusal tests take a snapshot of rows, files
// and a fresh load first, run their cases against it and call expect_unchanged after each one.
// Successful statements are mostly closed by loads_equal, which holds the memory dictionary
// against the stored rows.
std::string cl1(TypeWord t) {
    return std::to_string(internal_to_cl1_type(t)) + " " + std::to_string(type_scale(t)) + " " +
           std::to_string(internal_type_cl1_size(t));
}

TypeWord chars(uint32_t n) { return make_type_word(kTypeChar, 0, n); }
TypeWord int2() { return make_type_word(kTypeInt, 0, 2); }

// Columns "c1", "c2", ... of one type (names that live as long as the program).
std::vector<Def> plain_columns(int n, TypeWord type = kInt4) {
    // A Def keeps only the pointer to its name, so the strings must outlive the vector returned;
    // hence the static list. It is built once and holds 300 names, so n must not exceed 300. The
    // largest request here is 256.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (int i = 1; i <= 300; ++i) all.push_back("c" + std::to_string(i));
        return all;
    }();
    std::vector<Def> defs;
    for (int i = 0; i < n; ++i) defs.push_back({names[static_cast<size_t>(i)].c_str(), dic::kSourceBuiltIn, type});
    return defs;
}

class TableStatements : public DefinitionsTest {
  protected:
    // The u16 at `offset` of the header of the table's data or index file, through
    // the cache.
    uint16_t header_u16(int32_t table, bool data, size_t offset) {
        begin_current();
        IsamTable* t = nullptr;
        uint8_t header[512] = {};
        EXPECT_EQ(dd::open_table(&t, kSalesDatabase, table, 3), 0);
        // If the open fails, the header stays zeroed and the caller gets 0 after the recorded
        // failure, instead of a read through a null table.
        if (t != nullptr) {
            EXPECT_EQ(BLKhdrd(data ? t->data_file : t->index_file, header), 0);
        }
        // Closing goes by database and table id, not by the handle. A table left open would count
        // as in use and make a later DROP fail.
        dd::close_table(kSalesDatabase, table);
        commit_current();
        return load_le16(header + offset);
    }
    // The record length of the open table and of its data file's header, through the
    // cache.
    std::pair<uint16_t, uint16_t> record_lengths(int32_t table) {
        begin_current();
        IsamTable* t = nullptr;
        EXPECT_EQ(dd::open_table(&t, kSalesDatabase, table, 3), 0);
        uint8_t header[512] = {};
        EXPECT_EQ(BLKhdrd(t->data_file, header), 0);
        // Offset 150 of the data file's header holds the record length. The first number comes
        // from the open table, the second from the file, so a change that reached just one of them
        // shows up.
        const std::pair<uint16_t, uint16_t> lengths{t->record_length, load_le16(header + 150)};
        dd::close_table(kSalesDatabase, table);
        commit_current();
        return lengths;
    }
    // The three arguments must be taken before the statement under test. `loaded` comes from
    // fresh_load and is held against both the live memory dictionary and a new load, so the two
    // must agree with each other as well as with the past. Comparing inside EXPECT_TRUE keeps
    // gtest from printing both long dumps when they differ.
    void expect_unchanged(const std::string& rows, const std::set<std::string>& files, const std::string& loaded) {
        EXPECT_TRUE(all_rows() == rows) << "the dictionary tables and counters as before";
        EXPECT_EQ(sales_files(), files);
        EXPECT_TRUE(memory() == loaded) << "the memory dictionary as before";
        EXPECT_TRUE(fresh_load() == loaded);
    }
};

// In CREATE TABLE a composite names its components by their position in the list, counted from 0,
// while the rows hold column ids. Plain columns get ids from 1 and composites from 256, so {0, 2}
// is stored as columns 1 and 3.
TEST_F(TableStatements, create_table_writes_object_columns_components_table_row_and_files) {
    as(Who::Ann);
    const std::set<std::string> before = sales_files();
    const int32_t id = created(create_table(kSalesDatabase, "parts",
                                            {{"id", dic::kSourceBuiltIn, kInt4, 0},
                                             {"name", dic::kSourceBuiltIn, kText12, 1},
                                             {"price", dic::kSourceDomain, kMoney, 1},
                                             {"pair", dic::kSourceBuiltIn, 0, 1, {0, 2}},
                                             {"money_pair", dic::kSourceDomain, kMoney, 1, {2, 1}}}));
    ASSERT_GE(id, 20) << "from the table counter";
    EXPECT_EQ(answer_type(), server_answer::kResDd);
    EXPECT_EQ(request_.answer_length, 40u);
    const ObjectRow object = object_row("Tab", id);
    EXPECT_EQ(object.name, "parts");
    EXPECT_EQ(object.owner, "ann");
    EXPECT_EQ(object.creator, ann_);
    const std::string domain = std::to_string(kMoney);
    // A null shows as "-". The price column names its domain and also carries the type behind it,
    // here the same as a plain int4. Composites have no type of their own, and their missing-value
    // field is 0 although the definition passed 1.
    EXPECT_EQ(rows_of_id(kSysColumns, 2, id, {1, 3, 4, 6, 8, 9, 10, 11, 12, 13}),
              (std::vector<std::string>{"Tab 1 id 0 - - 0 " + cl1(kInt4), "Tab 2 name 0 - - 1 " + cl1(kText12),
                                        "Tab 3 price 0 Dom " + domain + " 1 " + cl1(kInt4),
                                        "Tab 256 pair 2 - - 0 - - -", "Tab 257 money_pair 2 Dom " + domain + " 0 - - -"}));
    // The order of the components is kept: {2, 1} gives column 3 at position 1 and column 2 at
    // position 2, not the sorted pair.
    EXPECT_EQ(rows_of_id(kSysColumnComps, 2, id, {3, 4, 5, 6, 7}),
              (std::vector<std::string>{"256 1 Tab " + std::to_string(id) + " 1", "256 2 Tab " + std::to_string(id) + " 3",
                                        "257 1 Tab " + std::to_string(id) + " 3", "257 2 Tab " + std::to_string(id) + " 2"}));
    const std::string file = file_name();
    // The table row counts plain and composite columns apart: 3 and 2 here.
    EXPECT_EQ(rows_of_id(kSysTables, 2, id, {1, 3, 4, 5}), (std::vector<std::string>{"Tab 3 2 " + file}));
    std::set<std::string> expected = before;
    expected.insert(file + ".dat");
    expected.insert(file + ".ind");
    EXPECT_EQ(sales_files(), expected);
    EXPECT_TRUE(loads_equal());
}

// The domain is created with 0 for missing values and the column asks for 1. The stored 0 shows
// that the domain's refusal wins over the column's own wish.
TEST_F(TableStatements, a_domain_that_refuses_missing_values_clears_them_on_its_columns) {
    as(Who::Ann);
    const int32_t strict = created(create_domain(kSalesDatabase, "strict", {{dic::kSourceBuiltIn, kInt4}}, 0));
    const int32_t id = created(create_table(kSalesDatabase, "t", {{"x", dic::kSourceDomain, static_cast<uint32_t>(strict), 1}}));
    EXPECT_EQ(rows_of_id(kSysColumns, 2, id, {3, 10}), (std::vector<std::string>{"1 0"}));
    EXPECT_TRUE(loads_equal());
}

// The lengths fit the data plus one byte for each plain column, rounded up: twenty int2 take 20 x
// 3 = 60, twenty-one take 63 and are stored as 64, and char 98 and char 99 both end at 100. The
// flag 0x100 has two triggers. Twenty-one columns set it at a length of just 64, and char 100 sets
// it with a single column because its 102 bytes pass 100.
TEST_F(TableStatements, the_data_file_is_sized_and_flagged_by_record_length_and_plain_columns) {
    const struct {
        const char* name;
        std::vector<Def> columns;
        uint16_t length;
        uint16_t units;
        uint16_t flags;
    } cases[] = {
        {"one_int", plain_columns(1), 8, 10, 0},
        {"twenty_int2", plain_columns(20, int2()), 60, 10, 0},
        {"twenty_one_int2", plain_columns(21, int2()), 64, 10, 0x100},
        {"char_98", {{"c", dic::kSourceBuiltIn, chars(98)}}, 100, 10, 0},
        {"char_99", {{"c", dic::kSourceBuiltIn, chars(99)}}, 100, 10, 0},
        {"char_100", {{"c", dic::kSourceBuiltIn, chars(100)}}, 102, 10, 0x100},
        {"char_200", {{"c", dic::kSourceBuiltIn, chars(200)}}, 202, 20, 0x100},
        {"char_12000", {{"c", dic::kSourceBuiltIn, chars(12000)}}, 12002, 1000, 0x100},
    };
    as(Who::Ann);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = created(create_table(kSalesDatabase, c.name, c.columns));
        ASSERT_GT(id, 0);
        EXPECT_EQ(header_u16(id, true, 150), c.length) << "record length";
        // Initial and growth units are equal in every case. They stay at 10 for the short records,
        // reach 20 at 202 bytes and 1000 at 12002.
        EXPECT_EQ(header_u16(id, true, 80), c.units) << "initial units";
        EXPECT_EQ(header_u16(id, true, 82), c.units) << "growth units";
        EXPECT_EQ(header_u16(id, true, 152), c.flags) << "compressed flag";
        // The index file's header does not depend on the columns: 10 units and the same node size
        // for every case. Offset 150, the record length in a data file, holds the node size here.
        EXPECT_EQ(header_u16(id, false, 80), 10);
        EXPECT_EQ(header_u16(id, false, 150), 4087) << "node size";
        EXPECT_EQ(header_u16(id, false, 154), 0) << "no indexes";
    }
}

// The last argument asks for a table without files. Its table row is still written, with 2 plain
// columns and a null where the file name would be.
TEST_F(TableStatements, a_table_without_files_gets_a_null_file_name_and_no_files) {
    as(Who::Ann);
    const std::set<std::string> before = sales_files();
    const int32_t id = created(create_table(kSalesDatabase, "virtual", plain_columns(2), true));
    EXPECT_EQ(rows_of_id(kSysTables, 2, id, {3, 5}), (std::vector<std::string>{"2 -"}));
    EXPECT_EQ(file_name(), "");
    EXPECT_EQ(sales_files(), before);
    EXPECT_TRUE(loads_equal());
}

// The same mistake can give different results: an unknown domain on a plain column is reported as
// an unknown table, on a composite as an unknown object together with its id 99. In the component
// cases, {0, 2} points past a list of two, and {1} points at "p", which is itself a composite.
TEST_F(TableStatements, create_table_refusals_leave_rows_files_and_dictionary_as_they_were) {
    const struct {
        const char* name;
        Who who;
        int32_t database;
        std::vector<Def> columns;
        Result32 expected;
    } cases[] = {
        {"the master", Who::System, kMasterDatabaseId, plain_columns(1), make_result(kOperationNotAllowed)},
        {"256 plain columns", Who::Ann, kSalesDatabase, plain_columns(256), make_result(kTooManyColumns)},
        {"a record of 61402 bytes", Who::Ann, kSalesDatabase, {{"c", dic::kSourceBuiltIn, chars(61400)}},
         make_result(kPhysicalRowTooLarge)},
        {"an unknown domain", Who::Ann, kSalesDatabase, {{"c", dic::kSourceDomain, 99}}, make_result(kUnknownTable)},
        {"an unknown domain of a composite", Who::Ann, kSalesDatabase,
         {{"a"}, {"p", dic::kSourceDomain, 99, 1, {0}}}, make_result(kUnknownDatabaseObject, 99)},
        {"a component outside the list", Who::Ann, kSalesDatabase, {{"a"}, {"p", dic::kSourceBuiltIn, 0, 1, {0, 2}}},
         make_result(kQueryStructureBad)},
        {"a component naming a composite", Who::Ann, kSalesDatabase,
         {{"a"}, {"p", dic::kSourceBuiltIn, 0, 1, {0}}, {"q", dic::kSourceBuiltIn, 0, 1, {1}}},
         make_result(kQueryStructureBad)},
        {"no plain column", Who::Ann, kSalesDatabase, {}, make_result(kQueryStructureBad)},
        {"an empty column name", Who::Ann, kSalesDatabase, {{""}}, make_result(kQueryStructureBad)},
        {"no resource right", Who::NoRights, kSalesDatabase, plain_columns(1),
         make_result(kCommandPrivilegeViolation, kResourceRequired)},
        {"another user's domain", Who::Bob, kSalesDatabase, {{"c", dic::kSourceDomain, kMoney}},
         make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired)},
    };
    // One snapshot serves all the cases. A refusal that leaves something behind therefore fails in
    // its own case and in those after it.
    const std::string rows = all_rows();
    const std::set<std::string> files = sales_files();
    const std::string loaded = fresh_load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.who);
        EXPECT_EQ(exec(create_table(c.database, "fresh", c.columns)), c.expected);
        // The result must reach the client too, so the error in the answer is compared as well as
        // the value returned.
        EXPECT_EQ(answer_error(), c.expected);
        expect_unchanged(rows, files, loaded);
    }
    // Run apart from the table above because its cases all use the unused name "fresh". Here the
    // name itself is the reason for the refusal.
    as(Who::Ann);
    EXPECT_EQ(exec(create_table(kSalesDatabase, "orders", plain_columns(1))), make_result(kObjectExists))
        << "the name in use";
    expect_unchanged(rows, files, loaded);
}

TEST_F(TableStatements, the_limits_themselves_are_accepted) {
    as(Who::Ann);
    EXPECT_GT(created(create_table(kSalesDatabase, "wide", plain_columns(255))), 0);
    // The other side of the refusals above: 61399 characters and one more byte make exactly 61400,
    // which is still accepted, while 61400 characters come to 61402.
    const int32_t id = created(create_table(kSalesDatabase, "long", {{"c", dic::kSourceBuiltIn, chars(61399)}}));
    EXPECT_EQ(header_u16(id, true, 150), 61400);
    EXPECT_TRUE(loads_equal());
}

TEST_F(TableStatements, adding_a_plain_column_grows_the_record_length_but_rewrites_no_row) {
    as(Who::Ann);
    const int32_t id = created(create_table(kSalesDatabase, "t", {{"a"}}));
    // A whole record of the table as it is now: one int4 makes a record length of 8, with the
    // value 7 in the first four bytes.
    const uint8_t stored[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    begin_current();
    IsamTable* t = nullptr;
    ASSERT_EQ(dd::open_table(&t, kSalesDatabase, id, 5), 0);
    // The row calls report success as 1, unlike the dictionary calls around them, which return 0.
    ASSERT_EQ(IsNew(t, stored), 1);
    dd::close_table(kSalesDatabase, id);
    commit_current();

    ASSERT_EQ(exec(alter_add(kSalesDatabase, id, {"b"})), 0);
    EXPECT_EQ(rows_of_id(kSysColumns, 2, id, {3, 4}), (std::vector<std::string>{"1 a", "2 b"}));
    EXPECT_EQ(rows_of_id(kSysTables, 2, id, {3, 4}), (std::vector<std::string>{"2 0"}));
    // The new int4 takes the length from 8 to 12, both in the open table and in the file's header.
    // The stored row keeps its 8 bytes.
    EXPECT_EQ(record_lengths(id), (std::pair<uint16_t, uint16_t>{12, 12}));
    begin_current();
    ASSERT_EQ(dd::open_table(&t, kSalesDatabase, id, 3), 0);
    IsamScan* scan = nullptr;
    uint8_t read[12];
    // Filled with a value the row does not contain, so that bytes the reader sets can be told from
    // bytes it leaves alone.
    std::memset(read, 0xEE, sizeof read);
    ASSERT_EQ(SeqFirst(t, &scan, read), 1);
    EXPECT_EQ(std::memcmp(read, stored, sizeof stored), 0) << "the stored row as written";
    // The row lacks 12 - 8 = 4 bytes, and the first byte past the stored part holds that number in
    // place of the 0xEE put there before.
    EXPECT_EQ(read[8], 4) << "the row is 4 bytes short: the reader pads it";
    SeqClose(scan);
    dd::close_table(kSalesDatabase, id);
    commit_current();
    EXPECT_TRUE(loads_equal());

    // ALTER TABLE names the components by column id, not by list position as CREATE TABLE does:
    // {1, 2} means columns "a" and "b" and is stored unchanged.
    ASSERT_EQ(exec(alter_add(kSalesDatabase, id, {"ab", dic::kSourceBuiltIn, 0, 1, {1, 2}})), 0);
    EXPECT_EQ(rows_of_id(kSysColumns, 2, id, {3, 4, 6}), (std::vector<std::string>{"1 a 0", "2 b 0", "256 ab 2"}));
    EXPECT_EQ(rows_of_id(kSysColumnComps, 2, id, {3, 4, 7}), (std::vector<std::string>{"256 1 1", "256 2 2"}));
    EXPECT_EQ(rows_of_id(kSysTables, 2, id, {3, 4}), (std::vector<std::string>{"2 1"}));
    EXPECT_EQ(record_lengths(id), (std::pair<uint16_t, uint16_t>{12, 12})) << "a composite changes no header";
    EXPECT_TRUE(loads_equal());

    // The column to rename is given by its id. Its place and the composite built on it stay as
    // they were.
    ASSERT_EQ(exec(alter_rename(kSalesDatabase, id, 2, "renamed_b")), 0);
    EXPECT_EQ(rows_of_id(kSysColumns, 2, id, {3, 4}), (std::vector<std::string>{"1 a", "2 renamed_b", "256 ab"}));
    EXPECT_TRUE(loads_equal());
}

// The two tables are made at the limits first, so that one more column breaks a single rule in
// each: "wide" has 255 plain columns already, and "big" has 61002 bytes, which 400 more characters
// would take past 61400.
TEST_F(TableStatements, alter_table_refusals_leave_everything_as_it_was) {
    as(Who::Ann);
    const int32_t wide = created(create_table(kSalesDatabase, "wide", plain_columns(255)));
    const int32_t big = created(create_table(kSalesDatabase, "big", {{"c", dic::kSourceBuiltIn, chars(61000)}}));
    const struct {
        const char* name;
        Who who;
        std::vector<uint8_t> statement;
        Result32 expected;
    } cases[] = {
        {"the master", Who::System, alter_rename(kMasterDatabaseId, 40, 1, "x"), make_result(kOperationNotAllowed)},
        {"a system table", Who::System, alter_rename(kSalesDatabase, 19, 1, "x"), make_result(kOperationNotAllowed)},
        {"sub-kind 1", Who::Ann, alter_rename(kSalesDatabase, kOrders, 1, "x", 1), make_result(kOperationNotImplemented)},
        {"sub-kind 3", Who::Ann, alter_rename(kSalesDatabase, kOrders, 1, "x", 3), make_result(kOperationNotImplemented)},
        {"an unknown table", Who::Ann, alter_rename(kSalesDatabase, 77, 1, "x"), make_result(kUnknownDatabaseObject, 77)},
        {"a 256th plain column", Who::Ann, alter_add(kSalesDatabase, wide, {"more"}), make_result(kTooManyColumns)},
        {"a record above 61400", Who::Ann, alter_add(kSalesDatabase, big, {"more", dic::kSourceBuiltIn, chars(400)}),
         make_result(kPhysicalRowTooLarge)},
        {"a column name in use", Who::Ann, alter_add(kSalesDatabase, kOrders, {"b"}), make_result(kObjectExists)},
        {"a new name in use", Who::Ann, alter_rename(kSalesDatabase, kOrders, 1, "b"), make_result(kObjectExists)},
        {"renaming a column the table lacks", Who::Ann, alter_rename(kSalesDatabase, kOrders, 9, "x"),
         make_result(kIntegrityColumnNotFound)},
        {"a component the table lacks", Who::Ann, alter_add(kSalesDatabase, kOrders, {"p", dic::kSourceBuiltIn, 0, 1, {1, 3}}),
         make_result(kQueryStructureBad)},
        {"another user's table", Who::Bob, alter_add(kSalesDatabase, kOrders, {"x"}),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"another user's domain", Who::Bob, alter_add(kSalesDatabase, kStock, {"x", dic::kSourceDomain, kMoney}),
         make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired)},
    };
    // Taken after "wide" and "big" exist, since they belong to the state that the refusals must
    // keep.
    const std::string rows = all_rows();
    const std::set<std::string> files = sales_files();
    const std::string loaded = fresh_load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.who);
        EXPECT_EQ(exec(c.statement), c.expected);
        expect_unchanged(rows, files, loaded);
    }
    // The refused column has left no trace in the open table or the header: 61000 characters and
    // one byte, rounded up, are still 61002.
    EXPECT_EQ(record_lengths(big), (std::pair<uint16_t, uint16_t>{61002, 61002}));
}

TEST_F(TableStatements, drop_table_removes_every_row_of_it_and_its_files_at_commit) {
    as(Who::Ann);
    // Both snapshots come before the table is created, because the drop has to lead back to this
    // state.
    const std::set<std::string> files = sales_files();
    const std::string rows = dictionary_rows();
    const int32_t id = created(create_table(kSalesDatabase, "t", {{"a"}, {"b"}, {"ab", dic::kSourceBuiltIn, 0, 1, {0, 1}}}));
    // Keys first: an index's uniqueness is derived from the keys it covers.
    created(create_key(kSalesDatabase, "t_pk", id, 1, 0));
    // Column 256 is the composite "ab", so this key covers two columns and refers to two tables.
    // The drop has to find and remove both references.
    created(create_key(kSalesDatabase, "t_fk", id, 256, 2, {kOrders, kStock}));
    created(create_index(kSalesDatabase, "t_a", 1, id, {1, 2}));
    created(create_default(kSalesDatabase, "t_b", {word(dic::kKindTable, static_cast<uint32_t>(id)), 2}));
    // Two files more, the data and the index file: the keys and the index bring no files of their
    // own.
    ASSERT_EQ(sales_files().size(), files.size() + 2);

    // A failure at any write, the last after the files' deletion, keeps files and rows.
    const std::string file = rows_of_id(kSysTables, 2, id, {5})[0];
    // The helper hands back the number of writes through the pointer. Fixing that number makes the
    // test notice when a dependent row is no longer deleted, or when a new write is added.
    int writes = 0;
    EXPECT_EQ(fail_at_every_write([&] {
        return drop_objects(kStmtDropTable, kSalesDatabase, {word(dic::kKindTable, static_cast<uint32_t>(id))});
    }, &writes), 0);
    EXPECT_EQ(writes, 21) << "objects, tables, files, 3 columns and 2 components, an index with 2 columns, "
                             "2 keys with 2 references, a default, the grants";
    // The pair is gone; the transaction system removes the deletion names it left.
    for (const std::string& f : sales_files()) {
        // Files from before the test are passed over. Any other file must carry the dropped
        // table's name followed by ".0", so a stray file of another kind fails here.
        if (files.count(f) == 0) {
            EXPECT_EQ(f.substr(0, file.size() + 2), file + ".0") << f;
        }
    }
    EXPECT_EQ(sales_files().count(file + ".dat"), 0u);
    EXPECT_EQ(sales_files().count(file + ".ind"), 0u);
    // Here dictionary_rows is compared and not all_rows, which takes in the counters too: the
    // create statements draw their ids from those.
    EXPECT_TRUE(dictionary_rows() == rows) << "every row of the table and of what depends on it gone";
    EXPECT_TRUE(loads_equal());
}

// Each case meets a different obstacle, and the tables are set up for it: "target" is referred to
// by "source", "held" is open, and "sys_owned" belongs to the system user.
TEST_F(TableStatements, drop_table_refusals_change_nothing) {
    as(Who::System);
    const int32_t system_table = created(create_table(kSalesDatabase, "sys_owned", {{"a"}}));
    as(Who::Ann);
    const int32_t target = created(create_table(kSalesDatabase, "target", {{"a", dic::kSourceDomain, kMoney}}));
    const int32_t source = created(create_table(kSalesDatabase, "source", {{"a", dic::kSourceDomain, kMoney}}));
    created(create_key(kSalesDatabase, "target_pk", target, 1, 0));
    created(create_key(kSalesDatabase, "source_fk", source, 1, 2, {target}));
    const int32_t held = created(create_table(kSalesDatabase, "held", {{"a"}}));
    const auto drop = [](int32_t id) {
        return drop_objects(kStmtDropTable, kSalesDatabase, {word(dic::kKindTable, static_cast<uint32_t>(id))});
    };
    // The table stays open past the commit, since ending the transaction does not close it. That
    // is what makes the drop report it as in use, with the number 1, until it is closed further
    // down.
    begin_current();
    IsamTable* open = nullptr;
    ASSERT_EQ(dd::open_table(&open, kSalesDatabase, held, 3), 0);
    commit_current();
    const struct {
        const char* name;
        Who who;
        int32_t table;
        Result32 expected;
    } cases[] = {
        {"an unknown table", Who::Ann, 77, make_result(kUnknownDatabaseObject, 77)},
        {"owned by system", Who::System, system_table, make_result(kCommandPrivilegeViolation)},
        {"referenced by another table's foreign key", Who::Ann, target, make_result(kTableReferenced)},
        {"in use by another process", Who::Ann, held, make_result(kObjectInUse, 1)},
        {"another user's table", Who::Bob, source, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"no rights at all", Who::NoRights, source, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
    };
    const std::string rows = all_rows();
    const std::set<std::string> files = sales_files();
    const std::string loaded = fresh_load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.who);
        EXPECT_EQ(exec(drop(c.table)), c.expected);
        expect_unchanged(rows, files, loaded);
    }
    // With the last use gone, the same drop that was refused above succeeds.
    dd::close_table(kSalesDatabase, held);
    as(Who::Dba);
    EXPECT_EQ(exec(drop(held)), 0) << "the DBA drops another user's table";
    as(Who::Ann);
    // The order matters: "target" cannot go while the foreign key of "source" refers to it, and
    // dropping "source" takes that key away.
    EXPECT_EQ(exec(drop(source)), 0) << "a table's own foreign key does not hold it";
    EXPECT_EQ(exec(drop(target)), 0) << "the reference gone, the table goes";
    EXPECT_TRUE(loads_equal());
}

}  // namespace
}  // namespace qx::test
