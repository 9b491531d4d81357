// A SELECT image over a stored table (plain and compressed) run by a ServerProcess
// through the server's states to its answer page, with the query layer's preparation
// and Selections and the open-table cache (the image checked and taken into use, its
// tables collected without descriptions, opened through the cache, prepared and
// locked): scan, restriction and projection shapes answered by the Selection kinds
// they must prepare into, flat and compressed pages whose rows equal the expected
// ones; then the same statements prepared over the data server's table descriptions of
// a memory dictionary. The table is table 1 of database 3 for the cache: its files
// carry the dictionary's names, and it is in the cache before the statement runs.
#include <gtest/gtest.h>

#include <vector>

#include "datadic/cache/table_cache.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/open_dictionaries.h"
#include "isam/table/table_ops.h"
#include "query/process/query_server_services.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_table.h"
#include "server/processes/table_descriptions.h"
#include "tests/datadic/dictionary_fixture.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "tests/isam/row_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/process_fixture.h"
#include "tests/server/select_answer.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using namespace select_image;
using select_answer::top;

class SelectImage : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        // Loaded as the storage tests load tables, before the process layer takes over.
        loaded("plain", false);
        loaded("packed", true);
        loaded("indexed", false, true);
        select_answer::run_server_processes();
        QueryServerServices services;
        services.table_columns = []() -> const TableColumnsSource& { return kDictionary; };
        register_query_server_services(services);
    }
    void TearDown() override {
        dd::exit_isam_cache();
        select_answer::stop_server_processes();
        set_new_node_func(nullptr, nullptr);
        RowTest::TearDown();
    }

    // The table's files under the dictionary's names ("<base>.dat", "<base>.ind").
    void loaded(const std::string& base, bool compressed, bool id_index = false) {
        FileDescriptorBlock data = descriptor(base);
        FileDescriptorBlock index = descriptor(base, kFileIndex);
        ASSERT_EQ(dd::data_file_name(&data), 1);
        ASSERT_EQ(dd::index_file_name(&index), 1);
        begin_current();
        const auto count = static_cast<uint16_t>(compressed ? kTableCompressed : 0);
        // With id_index: a unique index on id.
        Descriptions ids{key_at(kInt, static_cast<uint16_t>(layout_.value[0]), 0)};
        ASSERT_EQ(IsCreat(&data, &index, 0, 0, layout_.length, layout_.length,
                          static_cast<uint16_t>(count | (id_index ? 1 : 0)), id_index ? ids.data() : nullptr, 0, 0,
                          1015),
                  1);
        commit_current();
        begin_current();
        IsamTable* t = nullptr;
        ASSERT_EQ(IsOpen(&t, &data, &index, 2, 7), 1);
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, layout_.stored(source(id)).data()), 1);
        commit_current();
        IsClose(t);
    }
    // Table 1 of database 3 is the table of that base from now on, idle in the cache.
    static void cache(const std::string& base) {
        dd::exit_isam_cache();
        const FileDescriptorBlock fdb = descriptor(base);
        IsamTable* t = nullptr;
        ASSERT_EQ(dd::open_described_table(&t, 3, 1, 0, &fdb), 0);
        dd::close_table(3, 1);
    }

    std::vector<Bytes> answer(const Bytes& statement, bool* compressed,
                              TransactionHandle user = kNoTransaction) {
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, nullptr, 1), 0);
        std::vector<Bytes> rows = select_answer::answer(p, statement, compressed, true, user);
        kill_server_process(p);
        return rows;
    }

    Layout layout_;
};

TEST_F(SelectImage, a_server_process_answers_a_select_over_a_stored_table) {
    for (bool compressed_table : {false, true}) {
        cache(compressed_table ? "packed" : "plain");
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(shape.name + (compressed_table ? ", compressed table" : ", plain table"));
            bool compressed = false;
            const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
            ASSERT_FALSE(top().columns.empty());
            EXPECT_EQ(top().kinds, shape.kinds);
            // In a transaction of its own the scan asks only the first mode.
            EXPECT_EQ(top().lock_modes, 0x03);
            EXPECT_EQ(compressed, shape.compressed);
            EXPECT_EQ(rows, expected_rows(shape, &top().description));
            EXPECT_EQ(cache_uses(), 0u) << "the statement gave its table back";
        }
    }
}

TEST_F(SelectImage, a_scan_in_the_users_transaction_asks_both_lock_modes) {
    cache("plain");
    TransactionHandle user = kNoTransaction;
    ASSERT_EQ(tm_begin(&user, nullptr, 0, 0), 0);
    const Shape shape = shapes()[1];
    bool compressed = false;
    const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed, user);
    EXPECT_EQ(top().lock_modes, 0x33);
    EXPECT_EQ(rows, expected_rows(shape, &top().description));
    EXPECT_EQ(tm_commit(user), 0);
}

// The index of the indexed table holds id.
ResultCode id_index(const void*, uint32_t, uint32_t, uint16_t* count, const uint16_t** columns) {
    *count = 1;
    *columns = kIdColumn;
    return 0;
}
const TableColumnsSource kIndexedTable{nullptr, describe, id_index};

TEST_F(SelectImage, a_select_reads_a_stored_table_through_its_index) {
    QueryServerServices services;
    services.table_columns = []() -> const TableColumnsSource& { return kIndexedTable; };
    register_query_server_services(services);
    cache("indexed");
    const Shape shape{"id and a through the index on id, 3 < id < 12",
                      [] {
                          ExpressionNode* range =
                              &new_binary_bool_expr(make_operator(kClassBoolean, 2, 2),
                                                    &new_binary_bool_expr(make_operator(kClassCompare, 1, 2),
                                                                          column(1), literal(3))->header,
                                                    &new_binary_bool_expr(kLess, column(1), literal(12))->header)
                                   ->header;
                          IndexNode* index = new_index_rel(0, 3, object_word(1, 3), range, 1, 0, 0);
                          ProjectNode* p = new_project_rel(&index->header, 1);
                          append_project_spec(p, {{0, 1}, nullptr});
                          return over_the_table(&p->header, kSelectAllRows);
                      },
                      {kSelProjection, kSelIndex}, false, [](const Source& s) { return s.id > 3 && s.id < 12; },
                      [](const Source& s, int16_t, int16_t c) { return table_value(s, c); }};
    bool compressed = false;
    const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
    ASSERT_FALSE(top().columns.empty());
    EXPECT_EQ(top().kinds, shape.kinds);
    // A read through an index asks the index file's mode too.
    EXPECT_EQ(top().lock_modes, 0x30);
    EXPECT_EQ(rows, expected_rows(shape, &top().description));
    EXPECT_EQ(cache_uses(), 0u);
    services.table_columns = []() -> const TableColumnsSource& { return kDictionary; };
    register_query_server_services(services);
}

// The same statements prepared over the data server's own table descriptions: the
// table in a memory dictionary of its database, the key on id making a projection of
// some columns unique without a sort.
class SelectThroughDictionary : public SelectImage {
  protected:
    void SetUp() override {
        SelectImage::SetUp();
        MemoryDictionary* d = dictionary_.get();
        const DicAddress table = add_table(d, 1, "Ann", "stored", {"id", "name", "a", "pad"});
        const DicAddress columns = dic_field32(d, table, dic::kTabColumns);
        for (uint32_t c = 0; c < 4; ++c) {
            dic_set_field32(d, dic_field32(d, columns, 4 * c), dic::kColType + dic::kCompTypeWord, kTypes[c]);
        }
        const DicAddress key = add_object(d, dic::kKindKey, 10, dic::kKeySize, "Ann", "ById");
        dic_set_field32(d, key, dic::kKeyTable, dic::object_word(dic::kKindTable, 1));
        dic_set_field16(d, key, dic::kKeyColumn, 1);
        const DicAddress keys = dic_alloc(d, 4);
        dic_set_field32(d, keys, 0, key + static_cast<uint32_t>(dic::kKindPart));
        dic_set_field16(d, table, dic::kTabKeyCount, 1);
        dic_set_field32(d, table, dic::kTabKeys, keys);
        ASSERT_EQ(dd::enter_open_dictionary(3, d), 0);
        QueryServerServices services;
        services.table_columns = dictionary_table_columns;
        register_query_server_services(services);
    }
    void TearDown() override {
        dd::leave_open_dictionary(3);
        SelectImage::TearDown();
    }

    OwnedDictionary dictionary_{3, false};
};

TEST_F(SelectThroughDictionary, a_select_is_prepared_over_the_dictionarys_description) {
    std::vector<Shape> all = shapes();
    all.push_back({"the key and another column without select flags: unique by the key",
                   [] {
                       ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
                       append_project_spec(p, {{0, 3}, nullptr});
                       append_project_spec(p, {{0, 1}, nullptr});
                       return over_the_table(&p->header, 0);
                   },
                   {kSelSequentialScan}, false, [](const Source&) { return true; },
                   [](const Source& s, int16_t, int16_t c) { return table_value(s, c); }});
    cache("plain");
    for (const Shape& shape : all) {
        SCOPED_TRACE(shape.name);
        bool compressed = false;
        const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
        ASSERT_FALSE(top().columns.empty());
        EXPECT_EQ(top().kinds, shape.kinds);
        EXPECT_EQ(compressed, shape.compressed);
        EXPECT_EQ(rows, expected_rows(shape, &top().description));
        EXPECT_EQ(cache_uses(), 0u);
    }
}

}  // namespace
}  // namespace qx::test
