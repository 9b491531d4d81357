// CREATE INDEX end to end: on "Sales" the system client makes a table, rows are
// written through the storage layer, and CREATE INDEX requests run their program over
// the data server (copy of the index file, the creation over the rows, the copy put in
// place, the dictionary row, the backup mark, the commit). The new index holds one
// entry per row in key order, the dictionary equals a fresh load; refusals answer
// no-data with their code and change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/memory/page_store.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "isam/blobs/blob_store.h"
#include "isam/rows/row_operations.h"
#include "query/index/index_keys.h"
#include "query/process/result_description.h"
#include "query/tree/node_constructors.h"
#include "server/core/server_formats.h"
#include "server/core/server_global.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/server/insert_request.h"
#include "tests/server/pair_pages.h"
#include "tests/server/two_column_rows.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

using Pair = std::pair<int32_t, int32_t>;

// Fixture shared by the tests below. SetUp leaves the system client logged on to "Sales" in
// system_; each make_table call overwrites file_, so index_bytes reads the index file of the table
// made last. The helpers that return a value check with EXPECT, since ASSERT needs a void
// function; a failed check there is recorded and the test goes on.
class EndToEndIndexes : public UserDatabaseTest {
  protected:
    void SetUp() override {
        // The base fixture comes first, because install_, make_sales and the system client used
        // below belong to it. A failing ASSERT in SetUp makes gtest skip the test body, so no test
        // runs without the unicode folder or the open database.
        UserDatabaseTest::SetUp();
        // Unicode keys collate by the default sequence of the unicode folder.
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        // The result of mkdir is not looked at, but a missing folder shows here, as the link
        // cannot then be made.
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        // An array and not a pointer, so that sizeof gives the length of the text; the 1 taken off
        // below is the closing NUL.
        const char map[] =
            "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
            "compositionexclusions=CompositionExclusions.txt;language=LATIN";
        ASSERT_EQ(set_system_unicode_seq(map, sizeof map - 1), 0);
        // A map that was accepted but gave no collation stops the test here, before any text key
        // is sorted with it.
        ASSERT_NE(server_global.conversion.collation, nullptr);
        make_sales();
        system_ = &system_client();
        open_database(*system_, "Sales", kSales);
    }
    // A table of two INTEGER columns a and b (nullable unless said); its id, its file
    // name in file_.
    int32_t make_table(const char* name, int16_t nulls = 1) {
        // The answer to CREATE TABLE carries the new table's id at byte 24 and its file name from
        // byte 28. The name fills at most 10 bytes and need not end in a NUL, hence the bounded
        // strnlen.
        EXPECT_TRUE(system_->request(
            sent(create_table(kSales, name, {{"a", dic::kSourceBuiltIn, kInt4, nulls}, {"b", dic::kSourceBuiltIn, kInt4, nulls}},
                              false, true))));
        EXPECT_EQ(whole_error(*system_), 0);
        const char* file = reinterpret_cast<const char*>(system_->answer.data() + 28);
        file_.assign(file, strnlen(file, 10));
        return static_cast<int32_t>(load_le32(system_->answer.data() + 24));
    }
    // The bytes of the table's index file, its cached pages written first.
    std::string index_bytes() const {
        // Pages changed in the cache may not have reached the disk yet. Without this flush the
        // stream below could read an older state of the file, and a comparison of two readings
        // would prove nothing.
        EXPECT_EQ(as_server_statement([] { return make_result(rm_flush_db(kSales)); }), 0);
        std::ifstream in(install_.path("logs/Sales/" + file_ + ".ind"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The rows (a, b) read through the table's last index, in its order; the index count.
    static std::vector<Pair> by_last_index(int32_t table, int* indexes) {
        // A table without an index gives no pairs and sets the count to 0, which the tests of
        // refused creations and of the drop rely on. The order of the pairs is that of the index,
        // so comparing whole vectors checks the order as well as the content.
        std::vector<Pair> pairs;
        EXPECT_EQ(as_server_statement([&] { return read_by_last_index(kSales, table, &pairs, indexes); }), 0);
        return pairs;
    }
    // CREATE INDEX over the columns; the whole error of its answer.
    Result32 create_index_on(int32_t table, const char* name, const std::vector<int16_t>& columns, uint8_t unique) {
        // Columns are numbered from 1 in key order: {2} is an index on b, {2, 1} one on b and then
        // a. The unique argument is a byte of flags, which the word index test also uses to pass
        // kIndexText.
        EXPECT_TRUE(system_->request(sent(create_index(kSales, name, 1, table, columns, unique))));
        // A new index answers with the dictionary's answer (its id, with which a client
        // that keeps its own copy of the dictionary patches it); a refusal with no data.
        const Result32 error = whole_error(*system_);
        EXPECT_EQ(system_->type(), error == 0 ? sa::kResDd : sa::kResNoData);
        return error;
    }

    // DROP INDEX of the index named so in Sales; the whole error of its answer.
    static Result32 drop_index(TestClient& client, uint32_t word) {
        // The index is named by its ObjectWord at byte 56 and its database at byte 48, not by its
        // text name, so callers look the word up with object_named first. The client is a
        // parameter so that a user other than the system client can try the drop. Success and
        // refusal both answer no-data; only the error tells them apart.
        EXPECT_TRUE(client.request(make_request(kStmtDropIndex, 0, 64, [&](uint8_t* r) {
            store_le32(r + 48, static_cast<uint32_t>(kSales));
            store_le16(r + 52, 1);
            store_le32(r + 56, word);
        })));
        EXPECT_EQ(client.type(), sa::kResNoData);
        return whole_error(client);
    }
    // The ObjectWord of the object of the owner, 0 when unknown.
    static uint32_t object_named(const TestClient& client, const char* owner, const char* name) {
        // The lookup goes through the dictionary connection of the client's own server process. An
        // unknown database and an unknown object both give 0, so a test that needs the object must
        // assert that the word is not 0.
        auto* connection = static_cast<DictionaryConnection*>(process_of(client)->dictionary_connection);
        dd::OpenDatabaseEntry* entry = nullptr;
        uint32_t word = 0;
        if (dd::dd_resolve_database(connection, &entry, nullptr, kSales) != 0) return 0;
        return dd::dd_resolve_object(entry, &word, owner, name) == 0 ? word : 0;
    }

    TestClient* system_ = nullptr;
    std::string file_;
};

// Three rows share b = 30 and two share b = 10, so the test sees the order within equal keys too.
// Sorted by b the rows come as (2,10), (5,10), (4,20), (1,30), (3,30), (6,30).
TEST_F(EndToEndIndexes, a_new_index_holds_one_entry_per_row_in_key_and_record_order) {
    const int32_t orders = make_table("orders");
    ASSERT_GT(orders, 0);
    const std::vector<Pair> rows{{1, 30}, {2, 10}, {3, 30}, {4, 20}, {5, 10}, {6, 30}};
    write_rows(orders, rows);
    // Listed after the rows are written, so that a difference later on can only come from the
    // creation of the index.
    const std::vector<std::string> files = sales_files();
    EXPECT_EQ(backup_mark(orders, 0), 0);
    EXPECT_EQ(create_index_on(orders, "orders_b", {2}, 0), 0);
    const uint32_t made = object_named(*system_, "system", "orders_b");
    ASSERT_NE(made, 0u);
    EXPECT_EQ(load_le32(system_->answer.data() + 24), object_id(made)) << "the answer carries the new index's id";
    EXPECT_EQ(backup_mark(orders), 1) << "the table needs a backup";
    EXPECT_EQ(sales_files(), files) << "no copy left beside the table's files";
    std::vector<Pair> expected = rows;
    // The rows stand in the order they were written, which is record order. A stable sort on b
    // alone keeps that order among equal keys, as the index must.
    std::stable_sort(expected.begin(), expected.end(), [](const Pair& x, const Pair& y) { return x.second < y.second; });
    int indexes = 0;
    EXPECT_EQ(by_last_index(orders, &indexes), expected);
    EXPECT_EQ(indexes, 1);
    EXPECT_TRUE(loads_equal());
    // The same columns again: refused; in another order: accepted.
    EXPECT_EQ(result_primary(create_index_on(orders, "orders_b2", {2}, 0)), kDuplicateIndex);
    EXPECT_EQ(create_index_on(orders, "orders_ba", {2, 1}, 0), 0);
    // The key (b, a) gives the same sequence as b alone, since a rises with the record number in
    // these rows. The count of 2 shows that the refused orders_b2 left nothing behind.
    EXPECT_EQ(by_last_index(orders, &indexes), expected);
    EXPECT_EQ(indexes, 2);
    EXPECT_TRUE(loads_equal());
}

// SELECTs restricted on the key of a new index, read through that index (its entries
// joined to their rows by record id, as the client names it) and by the table scan: the
// same rows, the index's in key and record order, the scan's in file order.
TEST_F(EndToEndIndexes, a_select_through_a_new_index_gives_the_rows_of_the_table_scan) {
    const int32_t table = make_table("picks");
    std::vector<Pair> rows;
    // 7919 and 500 have no common factor, so b takes each value from 0 to 499 exactly four times
    // over the 2000 rows, in scattered order: 0, 419, 338 and so on. Column a stays distinct,
    // which lets picks_a be unique.
    for (int32_t i = 0; i < 2000; ++i) rows.emplace_back(i, (i * 7919) % 500);
    write_rows(table, rows);
    EXPECT_EQ(create_index_on(table, "picks_b", {2}, 0), 0);
    EXPECT_EQ(create_index_on(table, "picks_a", {1}, 1), 0);
    const uint32_t by_b = object_named(*system_, "system", "picks_b");
    const uint32_t by_a = object_named(*system_, "system", "picks_a");
    ASSERT_NE(by_b, 0u);
    ASSERT_NE(by_a, 0u);
    const OperatorWord equal = make_operator(kClassCompare, kCompEqual, 2);
    const OperatorWord less = make_operator(kClassCompare, kCompLess, 2);
    struct Case {
        const char* name;
        uint32_t index;
        int16_t column;
        OperatorWord op;
        int32_t value;
    };
    // Both columns are tried with an equality and a range. b = 137 finds rows 23, 523, 1023 and
    // 1523, b < 40 finds 160 rows, and b = 700 lies above the largest value 499, so it covers the
    // empty answer.
    const Case cases[] = {
        {"b = 137", by_b, 2, equal, 137}, {"b < 40", by_b, 2, less, 40},   {"b = 700 (no row)", by_b, 2, equal, 700},
        {"a = 1234", by_a, 1, equal, 1234}, {"a < 300", by_a, 1, less, 300},
    };
    // The rows of the answer: a page, or no data when none qualifies.
    const auto answered_rows = [this] {
        EXPECT_TRUE(system_->type() == sa::kResPage || system_->type() == sa::kResNoData);
        return system_->type() == sa::kResPage ? page_pairs(*system_) : std::vector<Pair>{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A function and not a ready tree: it is called once while each of the two requests is
        // being built, so each query tree gets condition nodes of its own.
        const auto condition = [c] {
            return &new_binary_bool_expr(c.op, &new_column_var(kInt4, 0, c.column)->header,
                                         &new_literal_expr(kInt4, c.value)->header)
                        ->header;
        };
        std::vector<Pair> scanned;
        // Works out the expected rows without the server. copy_if keeps the order of rows, which
        // is the file order the table scan must give.
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(scanned), [&](const Pair& r) {
            const int32_t v = c.column == 1 ? r.first : r.second;
            return c.op == equal ? v == c.value : v < c.value;
        });
        std::vector<Pair> keyed = scanned;
        // The same rows in the order the index must give them. The sort has to be stable: under b
        // < 40 each key value has four rows, and these must stay in record order.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Pair& x, const Pair& y) {
            return c.column == 1 ? x.first < y.first : x.second < y.second;
        });
        ASSERT_TRUE(system_->request(select_pairs_from(kSales, table, [&] {
            RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
            r->condition = condition();
            return &r->header;
        })));
        ASSERT_EQ(whole_error(*system_), 0);
        EXPECT_EQ(answered_rows(), scanned);
        // The index's entries joined to their rows by record id.
        ASSERT_TRUE(system_->request(select_pairs_from(kSales, table, [&] {
            // The condition goes to the index node, so the key range is applied to the entries.
            // The record id is given out as column kRecordIdColumnBase, and the base node, which
            // is relation 1 here, is marked as the side reached by record. The index is the outer
            // side of the join, so its order carries over to the answer.
            IndexNode* index = new_index_rel(0, kSales, c.index, condition(), 1, 0, 0);
            index->rowid_column = kRecordIdColumnBase;
            BaseNode* by_record = new_base_rel(0, 0, 1);
            by_record->header.access_flags = kDescRecordAccessSide;
            return &new_join_rel(&index->header, &by_record->header, nullptr, nullptr)->header;
        })));
        ASSERT_EQ(whole_error(*system_), 0);
        EXPECT_EQ(answered_rows(), keyed);
    }
}

// Rows 1 and 3 share b = 30, so a unique index on b must fail after the creation has begun. The
// test then compares the index file, the list of files, the index count and the dictionary with
// their state before.
TEST_F(EndToEndIndexes, a_duplicate_key_in_a_unique_index_changes_nothing) {
    const int32_t orders = make_table("orders");
    write_rows(orders, {{1, 30}, {2, 10}, {3, 30}});
    const std::vector<std::string> files = sales_files();
    const std::string before = index_bytes();
    EXPECT_EQ(result_primary(create_index_on(orders, "orders_b", {2}, 1)), kDuplicateKey);
    // Compared inside EXPECT_TRUE so that a difference prints the message and not two whole binary
    // files.
    EXPECT_TRUE(index_bytes() == before) << "the table's index file changed";
    EXPECT_EQ(sales_files(), files);
    int indexes = 0;
    EXPECT_TRUE(by_last_index(orders, &indexes).empty());
    EXPECT_EQ(indexes, 0);
    EXPECT_TRUE(loads_equal());
    // A unique index on a, whose values differ, must still succeed afterwards: the refused
    // creation may leave no lock or half-made state that hinders the next one.
    EXPECT_EQ(create_index_on(orders, "orders_a", {1}, 1), 0);
    EXPECT_EQ(by_last_index(orders, &indexes), (std::vector<Pair>{{1, 30}, {2, 10}, {3, 30}}));
}

// An INSERT refused by a unique index answers -803 naming that index as the dictionary
// knows it (the table's second index here), and the table keeps its rows.
TEST_F(EndToEndIndexes, an_insert_refused_by_a_unique_index_names_the_index) {
    const int32_t orders = make_table("orders");
    // The index on b is made first and is not unique, so the one that refuses the row is the
    // table's second. A server that always named the first index would fail this test.
    ASSERT_EQ(create_index_on(orders, "orders_by_b", {2}, 0), 0);
    ASSERT_EQ(create_index_on(orders, "orders_a", {1}, 1), 0);
    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders));
    const auto insert = [&](int32_t a, int32_t b) {
        std::vector<uint8_t> row;
        // The row is built inside a server statement because its layout comes from the table's
        // description in the open database.
        EXPECT_EQ(as_server_statement([&] { return pair_row(kSales, orders, a, b, &row); }), 0);
        std::vector<uint8_t> request = insert_request(kSales, word, row);
        // The answer size a client holds ready: room for a named error.
        store_le32(request.data() + sh::kAnswerSize, 18424);
        EXPECT_TRUE(system_->request(request));
    };
    insert(1, 10);
    ASSERT_EQ(whole_error(*system_), 0);
    // Repeats a = 1 but takes a new b, so only the unique index orders_a can object.
    insert(1, 20);
    const TestClient& c = *system_;
    ASSERT_EQ(c.type(), sa::kResError);
    EXPECT_EQ(load_le16(c.answer.data() + sa::kErrorPrimary), static_cast<uint16_t>(kDuplicateKey));
    // kErrorText1 holds an offset counted from kErrorTexts, not from the start of the answer. The
    // assertion after it makes sure that the text begins inside the answer before it is read, and
    // strnlen below stops at the bytes that are left.
    const uint16_t at = load_le16(c.answer.data() + sa::kErrorText1);
    ASSERT_GT(c.answer_length, sa::kErrorTexts + at);
    const auto* text = reinterpret_cast<const char*>(c.answer.data() + sa::kErrorTexts + at);
    EXPECT_EQ(std::string(text, strnlen(text, c.answer_length - sa::kErrorTexts - at)), "orders_a");
    int indexes = 0;
    // Read through orders_a: only the first row is there, so the refused insert left no entry in
    // the index that refused it.
    EXPECT_EQ(by_last_index(orders, &indexes), (std::vector<Pair>{{1, 10}}));
}

// Runs the same data through NOT NULL and nullable keys. Both tables live in one database, so
// tables and indexes get different names in the two rounds.
TEST_F(EndToEndIndexes, not_null_keys_and_keys_over_many_time_slices_give_the_same_entries) {
    for (int16_t nulls : {0, 1}) {
        SCOPED_TRACE(nulls ? "nullable" : "NOT NULL");
        const int32_t table = make_table(nulls ? "many_n" : "many", nulls);
        std::vector<Pair> rows;
        // 7919 and 1000 have no common factor, so each b from 0 to 999 occurs three times among
        // the 3000 rows and the order within equal keys matters.
        for (int32_t i = 0; i < 3000; ++i) rows.emplace_back(i, (i * 7919) % 1000);
        write_rows(table, rows);
        std::vector<Pair> by_b = rows;
        std::stable_sort(by_b.begin(), by_b.end(), [](const Pair& x, const Pair& y) { return x.second < y.second; });
        std::vector<Pair> by_ba = by_b;
        std::stable_sort(by_ba.begin(), by_ba.end(),
                         [](const Pair& x, const Pair& y) { return x.second != y.second ? x.second < y.second : x.first < y.first; });
        int indexes = 0;
        EXPECT_EQ(create_index_on(table, nulls ? "many_n_b" : "many_b", {2}, 0), 0);
        EXPECT_EQ(by_last_index(table, &indexes), by_b);
        // The smallest slice makes the creation give up its turn again and again, so its state has
        // to survive many interruptions. The default is put back before the index is read, and
        // create_index_on holds no ASSERT, so a refused creation cannot skip that.
        server_global.time_slice = 1;
        EXPECT_EQ(create_index_on(table, nulls ? "many_n_ba" : "many_ba", {2, 1}, 0), 0);
        server_global.time_slice = kDefaultTimeSlice;
        EXPECT_EQ(by_last_index(table, &indexes), by_ba);
        EXPECT_EQ(indexes, 2);
    }
    EXPECT_TRUE(loads_equal());
}

// The sort of the rows passes the smallest virtual memory limit: its pages go to the
// swap file and the creation ends as with room to spare.
TEST_F(EndToEndIndexes, a_creation_whose_sort_passes_the_virtual_memory_limit_swaps_and_completes) {
    const int32_t table = make_table("big");
    std::vector<Pair> rows;
    // Each of the 5000 key values occurs 12 times. The largest product, 59999 * 7919, is about 475
    // million and stays within int32_t.
    for (int32_t i = 0; i < 60000; ++i) rows.emplace_back(i, (i * 7919) % 5000);
    write_rows(table, rows);
    std::vector<Pair> by_b = rows;
    std::stable_sort(by_b.begin(), by_b.end(), [](const Pair& x, const Pair& y) { return x.second < y.second; });
    // Lowered only after the rows are written, so that the creation is what runs under the small
    // limit.
    ASSERT_EQ(VM_SetSize(kVmMinimumLimit), 0);
    // Read after the limit is lowered, so that pages written out by the lowering itself do not
    // count as the work of the sort.
    const uint32_t written = VM_Statistics().pages_written;
    EXPECT_EQ(create_index_on(table, "big_b", {2}, 0), 0);
    EXPECT_GT(VM_Statistics().pages_written, written) << "the sort stayed under the limit";
    // The checks since the limit was lowered are EXPECTs, so this line is reached even when the
    // creation fails and the small limit does not stay in force for the reading below.
    ASSERT_EQ(VM_SetSize(kVmDefaultLimit), 0);
    int indexes = 0;
    EXPECT_EQ(by_last_index(table, &indexes), by_b);
    EXPECT_EQ(indexes, 1);
}

TEST_F(EndToEndIndexes, only_the_creator_or_a_dba_creates_and_drops_an_index) {
    ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kSales, {{"bob", "bob", "bobpass1"}})));
    ASSERT_EQ(system_->error(), 0);
    const int32_t orders = make_table("orders");
    const std::vector<Pair> rows{{1, 30}, {2, 10}, {3, 20}};
    write_rows(orders, rows);
    EXPECT_EQ(create_index_on(orders, "orders_b", {2}, 0), 0);
    const uint32_t word = object_named(*system_, "system", "orders_b");
    ASSERT_NE(word, 0u);

    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);
    // The same code and detail are expected for the drop and for the creation: bob made neither
    // the index nor the table and is no DBA.
    const Result32 refused = make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
    EXPECT_EQ(drop_index(bob, word), refused);
    ASSERT_TRUE(bob.request(sent(create_index(kSales, "bobs", 1, orders, {1}, 0))));
    EXPECT_EQ(whole_error(bob), refused);
    // Even the system client, which may index its own tables, is refused on table 7. The primary
    // code is the one bob gets, but the detail differs.
    ASSERT_TRUE(system_->request(sent(create_index(kSales, "sys", 1, 7, {1}, 0))));
    EXPECT_EQ(whole_error(*system_), make_result(kCommandPrivilegeViolation, 7)) << "a system table";
    int indexes = 0;
    std::vector<Pair> by_b{{2, 10}, {3, 20}, {1, 30}};
    // After the three refusals orders_b still holds its entries in key order, so bob's drop
    // removed nothing.
    EXPECT_EQ(by_last_index(orders, &indexes), by_b);

    const std::vector<std::string> files = sales_files();
    // The creator's drop takes the entries and the name away but neither adds nor removes a file,
    // as the indexes of a table share its one index file.
    EXPECT_EQ(drop_index(*system_, word), 0);
    EXPECT_TRUE(by_last_index(orders, &indexes).empty());
    EXPECT_EQ(indexes, 0);
    EXPECT_EQ(object_named(*system_, "system", "orders_b"), 0u);
    EXPECT_EQ(sales_files(), files);
    EXPECT_TRUE(loads_equal());
}

// Text keys of each kind, NOT NULL or nullable (codes 25 and 23, 7 and 24, 1 and 22),
// in plain and compressed rows: the entries come in key order (equal keys by record),
// a nullable key's NULL rows apart after them in record order.
TEST_F(EndToEndIndexes, text_keys_give_their_entries_in_key_order_and_null_keys_after_them) {
    // "apple" stands in rows 1 and 5 and "fig" in rows 2 and 7, so equal keys occur. In the NOT
    // NULL cases the expected rows are 1, 5, 4, 6, 2, 7, 3, 0. With rows 2 and 5 NULL they are 1,
    // 4, 6, 7, 3, 0 and then 2, 5.
    const std::vector<std::string> names{"pear", "apple", "fig", "kiwi", "banana", "apple", "cherry", "fig"};
    const std::vector<size_t> null_rows{2, 5};
    // A value into its column of `length` bytes.
    using Encode = void (*)(const std::string&, uint8_t*, uint32_t);
    const Encode blank_padded = [](const std::string& text, uint8_t* value, uint32_t length) {
        std::memset(value, ' ', length);
        std::memcpy(value, text.data(), text.size());
    };
    // A 16-bit count and then the text, which is why varchar8 below is 10 bytes long for 8
    // characters. The bytes after the text are not set here.
    const Encode counted = [](const std::string& text, uint8_t* value, uint32_t) {
        store_value<uint16_t>(value, static_cast<uint16_t>(text.size()));
        std::memcpy(value + 2, text.data(), text.size());
    };
    // One 16-bit unit for each character, so the 16 bytes of unicode8 hold 8 units. The widening
    // is enough because the names are plain ASCII. Units after the text are not set here.
    const Encode units = [](const std::string& text, uint8_t* value, uint32_t) {
        for (size_t i = 0; i < text.size(); ++i) store_value<uint16_t>(value + 2 * i, static_cast<uint8_t>(text[i]));
    };
    struct Case {
        const char* table;
        TypeWord type;
        Encode encode;
        int16_t nulls;
        bool compressed;
    };
    const TypeWord char8 = make_type_word(kTypeChar, 0, 8);
    const TypeWord varchar8 = make_type_word(kTypeVarchar, 0, 10);
    const TypeWord unicode8 = make_type_word(kTypeUnicode, 0, 16);
    const std::vector<Case> cases{
        {"ch", char8, blank_padded, 0, false},      {"ch_n", char8, blank_padded, 1, false},
        {"ch_nz", char8, blank_padded, 1, true},    {"vc", varchar8, counted, 0, false},
        {"vc_n", varchar8, counted, 1, false},      {"vc_nz", varchar8, counted, 1, true},
        {"uc", unicode8, units, 0, false},          {"uc_n", unicode8, units, 1, false},
        {"uc_z", unicode8, units, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        std::vector<Def> columns{{"a", dic::kSourceBuiltIn, kInt4, c.nulls}, {"b", dic::kSourceBuiltIn, c.type, c.nulls}};
        // A long row is stored compressed.
        if (c.compressed) columns.push_back({"pad", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 120), 1});
        ASSERT_TRUE(system_->request(sent(create_table(kSales, c.table, columns, false, true))));
        ASSERT_EQ(whole_error(*system_), 0);
        const auto table = static_cast<int32_t>(load_le32(system_->answer.data() + 24));
        bool compressed = false;
        // Column a receives the row's number counted from 0, so the later checks can tell rows
        // apart by a alone. The callback fills only b: either it sets the indicator to 1 for NULL
        // and leaves the value alone, or it encodes the name.
        ASSERT_EQ(as_server_statement([&] {
                      return write_numbered_rows(
                          kSales, table, names.size(),
                          [&](size_t i, uint8_t* value, uint8_t* indicator) {
                              if (c.nulls != 0 && std::count(null_rows.begin(), null_rows.end(), i) != 0) {
                                  *indicator = 1;
                              } else {
                                  c.encode(names[i], value, type_length(c.type));
                              }
                              return Result32{0};
                          },
                          &compressed);
                  }),
                  0);
        // Proves that the rows were really stored in the form the case is meant for; otherwise a
        // compressed case could pass while testing plain rows.
        EXPECT_EQ(compressed, c.compressed);
        EXPECT_EQ(create_index_on(table, (std::string(c.table) + "_b").c_str(), {2}, 0), 0);
        std::vector<std::pair<std::string, int32_t>> keyed;
        std::vector<int32_t> expected;
        for (size_t i = 0; i < names.size(); ++i) {
            if (c.nulls != 0 && std::count(null_rows.begin(), null_rows.end(), i) != 0) continue;
            keyed.emplace_back(names[i], static_cast<int32_t>(i));
        }
        // Byte order of the names stands in for the collation, which works because they are all
        // lower-case ASCII letters. Equal names keep record order through the stable sort.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& k : keyed) expected.push_back(k.second);
        // null_rows is in ascending order, so appending it gives the record order expected of the
        // NULL keys.
        if (c.nulls != 0) expected.insert(expected.end(), null_rows.begin(), null_rows.end());
        int indexes = 0;
        std::vector<int32_t> got;
        for (const Pair& p : by_last_index(table, &indexes)) got.push_back(p.first);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(indexes, 1);
    }
    EXPECT_TRUE(loads_equal());
}

// Word indexes: a text index over a NOT NULL text blob, an index (code 26) and a text
// index over a nullable one, and an index over a nullable CHAR too long for a whole
// key (code 23 made a word index) hold the words of each row's text, in word order and
// by record within a word; a NULL text is one empty word, ahead of the others.
TEST_F(EndToEndIndexes, word_indexes_hold_the_words_of_each_rows_text) {
    // Row 0 repeats "red", several words occur in more than one row, and row 3 is empty. The NOT
    // NULL case therefore expects rows 1, 2, 2, 4, 0, 4, 0, 2, for blue, green, red and violet in
    // turn. The nullable cases expect the same list with row 3 in front.
    const std::vector<std::string> texts{"red violet red", "blue", "violet blue green", "", "green red"};
    // The row with the empty text. Nullable tables store NULL there, which gives one empty word,
    // while the NOT NULL table stores a text of length 0, which gives no entry at all.
    const size_t null_row = 3;
    const TypeWord longchar = make_type_word(kTypeLongchar, 0, sizeof(BlobReference));
    const TypeWord long_char = make_type_word(kTypeChar, 0, 300);
    struct Case {
        const char* table;
        TypeWord type;
        int16_t nulls;
        uint8_t unique;
    };
    const std::vector<Case> cases{{"doc", longchar, 0, kIndexText},
                                  {"doc_n", longchar, 1, 0},
                                  {"doc_nt", longchar, 1, kIndexText},
                                  {"long_n", long_char, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_TRUE(system_->request(sent(create_table(
            kSales, c.table, {{"a", dic::kSourceBuiltIn, kInt4, c.nulls}, {"b", dic::kSourceBuiltIn, c.type, c.nulls}},
            false, true))));
        ASSERT_EQ(whole_error(*system_), 0);
        const auto table = static_cast<int32_t>(load_le32(system_->answer.data() + 24));
        ASSERT_EQ(as_server_statement([&] {
                      return write_numbered_rows(kSales, table, texts.size(), [&](size_t i, uint8_t* value, uint8_t* indicator) {
                          if (c.nulls != 0 && i == null_row) {
                              *indicator = 1;
                              return Result32{0};
                          }
                          const auto size = static_cast<uint32_t>(texts[i].size());
                          if (c.type != longchar) {
                              // The CHAR value is padded with blanks to its 300 bytes. The padding
                              // must add no words to the index, as the expected list has none for
                              // it.
                              std::memset(value, ' ', type_length(c.type));
                              std::memcpy(value, texts[i].data(), size);
                              return Result32{0};
                          }
                          BlobReference blob{};
                          // The text itself goes into the blob store and the row keeps only the
                          // reference. The result is handed back to the row writer, so a blob that
                          // could not be made fails the assertion around the whole write.
                          const Result32 made = make_result(new_blob(&blob, kSales, size, texts[i].data(), size));
                          std::memcpy(value, blob.bytes, sizeof blob.bytes);
                          return made;
                      });
                  }),
                  0);
        EXPECT_EQ(create_index_on(table, (std::string(c.table) + "_b").c_str(), {2}, c.unique), 0);
        std::vector<std::pair<std::string, int32_t>> words;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (c.nulls != 0 && i == null_row) {
                words.emplace_back("", static_cast<int32_t>(i));
                continue;
            }
            std::istringstream in(texts[i]);
            // The set drops repeated words, as a row has one entry for each different word: "red
            // violet red" gives red and violet. An empty text leaves the set empty.
            std::set<std::string> distinct{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
            for (const std::string& w : distinct) words.emplace_back(w, static_cast<int32_t>(i));
        }
        // Pairs compare by word and then by row number, which is the expected order of the
        // entries. The empty word of a NULL sorts ahead of the others.
        std::sort(words.begin(), words.end());
        std::vector<int32_t> expected;
        for (const auto& w : words) expected.push_back(w.second);
        int indexes = 0;
        std::vector<int32_t> got;
        for (const Pair& p : by_last_index(table, &indexes)) got.push_back(p.first);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(indexes, 1);
    }
    EXPECT_TRUE(loads_equal());
}

TEST_F(EndToEndIndexes, a_held_lock_on_the_table_makes_the_creation_wait_for_its_release) {
    const int32_t orders = make_table("orders");
    write_rows(orders, {{1, 30}, {2, 10}});
    TransactionHandle holder = kNoTransaction;
    ASSERT_EQ(tm_begin(&holder, nullptr, -1, -1), 0);
    uint32_t set = 0;
    // The table is opened only to learn the set id of its data file, which is what the lock is
    // taken on. The id is copied out before the table is closed again, so the test holds the lock
    // and no open table.
    ASSERT_EQ(as_server_statement([&] {
                  IsamTable* t = nullptr;
                  const Result32 opened = dd::open_table(&t, kSales, orders, 0);
                  if (opened != 0) return opened;
                  set = t->data_file->set_id;
                  dd::close_table(kSales, orders);
                  return Result32{0};
              }),
              0);
    // Taken for the holder transaction, which is separate from the client's, so the creation has
    // to wait for it.
    ASSERT_EQ(result_primary(sql_lock_set(holder, set, static_cast<SetLockMode>(3), nullptr, nullptr)), 0);
    // Lock waits without limit (a request without one is refused at once, -10105).
    std::vector<uint8_t> request = create_index(kSales, "orders_b", 1, orders, {2}, 0);
    store_le32(request.data() + sh::kLockWaitLimit, 0xFFFFFFFF);
    std::vector<uint8_t> image = sent(request);
    // Uses send and not request: the answer cannot come while this test holds the lock, so waiting
    // for it here would not end well. serve_until below lets the server work in the meantime.
    ASSERT_EQ(system_->send(image), 0);
    EXPECT_FALSE(serve_until([&] { return system_->answered != 0; }, 400)) << "answered under the lock";
    // The commit ends the holder and releases its lock. The waiting creation must then go on by
    // itself, with no second request, and answer without an error.
    ASSERT_EQ(tm_commit(holder), 0);
    ASSERT_TRUE(serve_until([&] { return system_->answered != 0; }));
    EXPECT_EQ(whole_error(*system_), 0);
    int indexes = 0;
    EXPECT_EQ(by_last_index(orders, &indexes), (std::vector<Pair>{{2, 10}, {1, 30}}));
}

TEST_F(EndToEndIndexes, refused_requests_answer_no_data_with_their_code) {
    const int32_t orders = make_table("orders");
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        ResultCode code;
    };
    // Three well-formed requests, each spoiled in one place. This one has its mode byte at 72 of
    // the body changed from what create_index wrote.
    std::vector<uint8_t> other_kind = create_index(kSales, "x", 1, orders, {1}, 0);
    other_kind[sh::kBody + 72] = 2;
    std::vector<uint8_t> no_columns = create_index(kSales, "x", 1, orders, {}, 0);
    std::vector<uint8_t> count_beyond = create_index(kSales, "x", 1, orders, {1}, 0);
    // Claims 40 columns while the request carries one. The server has to check the count against
    // the size of the request before it reads the column numbers.
    store_le16(count_beyond.data() + sh::kBody + 84, 40);
    std::vector<Case> cases{
        {"mode byte not 1", other_kind, kServerNotImplemented},
        {"no columns", no_columns, kServerNotImplemented},
        {"count beyond the request", count_beyond, kServerNotImplemented},
        {"no such table", create_index(kSales, "x", 1, orders + 50, {1}, 0), kUnknownTable},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(system_->request(sent(c.image)));
        EXPECT_EQ(system_->type(), sa::kResNoData);
        EXPECT_EQ(result_primary(whole_error(*system_)), c.code);
    }
    // Column 1 exists and column 9 does not, in a table of two, so one bad column must refuse the
    // whole index. Only a non-zero code is asked for, not a certain one.
    EXPECT_NE(result_primary(create_index_on(orders, "x", {1, 9}, 0)), 0) << "column beyond the table";
    int indexes = 0;
    // Called for the count alone; the pairs are not needed. The 0 shows that none of the refused
    // requests left an index on orders.
    by_last_index(orders, &indexes);
    EXPECT_EQ(indexes, 0);
}

}  // namespace
}  // namespace qx::test
