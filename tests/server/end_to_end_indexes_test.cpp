// CREATE INDEX end to end: on "Sales" the system client makes a table, rows are
// written through the storage layer, and CREATE INDEX requests run their program over
// the data server (copy of the index file, the creation over the rows, the copy put in
// place, the dictionary row, the backup mark, the commit). The new index holds one
// entry per row in key order, the dictionary equals a fresh load; refusals answer
// no-data with their code and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

using Pair = std::pair<int32_t, int32_t>;

class EndToEndIndexes : public UserDatabaseTest {
  protected:
    void SetUp() override {
        UserDatabaseTest::SetUp();
        make_sales();
        system_ = &system_client();
        open_database(*system_, "Sales", kSales);
    }
    static std::vector<uint8_t> sent(std::vector<uint8_t> image) {
        store_le32(image.data() + sh::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    // A table of two INTEGER columns a and b; its id.
    int32_t make_table(const char* name) {
        EXPECT_TRUE(system_->request(sent(create_table(kSales, name, {{"a"}, {"b"}}, false, true))));
        EXPECT_EQ(whole_error(*system_), 0);
        return static_cast<int32_t>(load_le32(system_->answer.data() + 24));
    }
    // The rows (a, b) read through the table's last index, in its order; the index count.
    static std::vector<Pair> by_last_index(int32_t table, int* indexes) {
        std::vector<Pair> pairs;
        EXPECT_EQ(as_server_statement([&] {
                      const void* description = nullptr;
                      const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
                      Result32 code = dd::describe_dictionary_table(kSales, word, &description);
                      RowColumn a{};
                      RowColumn b{};
                      if (code == 0) {
                          dd::dictionary_row_column(description, 0, &a);
                          dd::dictionary_row_column(description, 1, &b);
                      }
                      IsamTable* t = nullptr;
                      if (code == 0) code = dd::open_table(&t, kSales, table, 0);
                      if (code != 0) return code;
                      *indexes = t->index_count;
                      std::vector<uint8_t> row(t->record_length);
                      for (int more = t->index_count > 0 ? IsFirst(t, t->index_count - 1, row.data()) : 0; more == 1;
                           more = IsNext(t, row.data())) {
                          pairs.emplace_back(static_cast<int32_t>(load_le32(&row[a.value_offset])),
                                             static_cast<int32_t>(load_le32(&row[b.value_offset])));
                      }
                      dd::close_table(kSales, table);
                      return Result32{0};
                  }),
                  0);
        return pairs;
    }
    // CREATE INDEX over the columns; the whole error of its answer.
    Result32 create_index_on(int32_t table, const char* name, const std::vector<int16_t>& columns, uint8_t unique) {
        EXPECT_TRUE(system_->request(sent(create_index(kSales, name, 1, table, columns, unique))));
        EXPECT_EQ(system_->type(), sa::kResNoData);
        return whole_error(*system_);
    }

    TestClient* system_ = nullptr;
};

TEST_F(EndToEndIndexes, a_new_index_holds_one_entry_per_row_in_key_and_record_order) {
    const int32_t orders = make_table("orders");
    ASSERT_GT(orders, 0);
    const std::vector<Pair> rows{{1, 30}, {2, 10}, {3, 30}, {4, 20}, {5, 10}, {6, 30}};
    write_rows(orders, rows);
    EXPECT_EQ(create_index_on(orders, "orders_b", {2}, 0), 0);
    std::vector<Pair> expected = rows;
    std::stable_sort(expected.begin(), expected.end(), [](const Pair& x, const Pair& y) { return x.second < y.second; });
    int indexes = 0;
    EXPECT_EQ(by_last_index(orders, &indexes), expected);
    EXPECT_EQ(indexes, 1);
    EXPECT_TRUE(loads_equal());
    // The same columns again: refused; in another order: accepted.
    EXPECT_EQ(result_primary(create_index_on(orders, "orders_b2", {2}, 0)), kDuplicateIndex);
    EXPECT_EQ(create_index_on(orders, "orders_ba", {2, 1}, 0), 0);
    EXPECT_EQ(by_last_index(orders, &indexes), expected);
    EXPECT_EQ(indexes, 2);
    EXPECT_TRUE(loads_equal());
}

TEST_F(EndToEndIndexes, a_duplicate_key_in_a_unique_index_changes_nothing) {
    const int32_t orders = make_table("orders");
    write_rows(orders, {{1, 30}, {2, 10}, {3, 30}});
    EXPECT_EQ(result_primary(create_index_on(orders, "orders_b", {2}, 1)), kDuplicateKey);
    int indexes = 0;
    EXPECT_TRUE(by_last_index(orders, &indexes).empty());
    EXPECT_EQ(indexes, 0);
    EXPECT_TRUE(loads_equal());
    EXPECT_EQ(create_index_on(orders, "orders_a", {1}, 1), 0);
    EXPECT_EQ(by_last_index(orders, &indexes), (std::vector<Pair>{{1, 30}, {2, 10}, {3, 30}}));
}

TEST_F(EndToEndIndexes, refused_requests_answer_no_data_with_their_code) {
    const int32_t orders = make_table("orders");
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        ResultCode code;
    };
    std::vector<uint8_t> other_kind = create_index(kSales, "x", 1, orders, {1}, 0);
    other_kind[sh::kBody + 72] = 2;
    std::vector<uint8_t> no_columns = create_index(kSales, "x", 1, orders, {}, 0);
    std::vector<uint8_t> count_beyond = create_index(kSales, "x", 1, orders, {1}, 0);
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
    EXPECT_NE(result_primary(create_index_on(orders, "x", {1, 9}, 0)), 0) << "column beyond the table";
    int indexes = 0;
    by_last_index(orders, &indexes);
    EXPECT_EQ(indexes, 0);
}

}  // namespace
}  // namespace qx::test
