// A SELECT image over a stored table (plain and compressed) run by a ServerProcess
// through the server's states, from COLLECT_TABLES to its answer page, with the query
// layer's preparation and Selections behind the bridges (the image checked and taken
// into use, its tables collected, opened, prepared and locked): scan, restriction and
// projection shapes answered by the Selection kinds they must prepare into, flat and
// compressed pages whose rows equal the expected ones; then the same statements
// prepared over the data server's table descriptions of a memory dictionary.
#include <gtest/gtest.h>

#include <vector>

#include "datadic/memory/open_dictionaries.h"
#include "query/process/query_server_services.h"
#include "server/processes/table_descriptions.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "tests/isam/row_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/select_answer.h"

namespace qx::test {
namespace {

using namespace select_image;
using select_answer::top;

IsamTable* stored_table = nullptr;

ResultCode open_stored(ServerProcess*, QueryObject* entry) {
    fake->open_uses++;
    entry->table = stored_table;
    entry->set_id = stored_table->data_file->set_id;
    entry->object_set_id = stored_table->data_file->set_id;
    return 0;
}

class SelectImage : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        // Loaded as the storage tests load tables, before the process layer takes over.
        plain_ = loaded(false);
        packed_ = loaded(true);
        install_fake_query(&query_);
        select_answer::register_select_bridges(open_stored);
        QueryServerServices services;
        services.table_columns = []() -> const TableColumnsSource& { return kDictionary; };
        register_query_server_services(services);
    }
    void TearDown() override {
        remove_fake_query(&query_);
        set_new_node_func(nullptr, nullptr);
        stored_table = nullptr;
        RowTest::TearDown();
    }

    IsamTable* loaded(bool compressed) {
        IsamTable* t = make_table(compressed ? "packed" : "plain", layout_.length, {}, 0, compressed);
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, layout_.stored(source(id)).data()), 1);
        commit_current();
        return t;
    }

    std::vector<Bytes> answer(const Bytes& statement, bool* compressed) {
        return select_answer::answer(&query_, statement, compressed);
    }

    FakeQuery query_;
    Layout layout_;
    IsamTable* plain_ = nullptr;
    IsamTable* packed_ = nullptr;
};

TEST_F(SelectImage, a_server_process_answers_a_select_over_a_stored_table) {
    for (bool compressed_table : {false, true}) {
        stored_table = compressed_table ? packed_ : plain_;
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
            EXPECT_EQ(query_.open_uses, 0);
        }
    }
}

TEST_F(SelectImage, a_scan_in_the_users_transaction_asks_both_lock_modes) {
    stored_table = plain_;
    TransactionHandle user = kNoTransaction;
    ASSERT_EQ(tm_begin(&user, nullptr, 0, 0), 0);
    query_.users[1] = user;
    const Shape shape = shapes()[1];
    bool compressed = false;
    const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
    EXPECT_EQ(top().lock_modes, 0x33);
    EXPECT_EQ(rows, expected_rows(shape, &top().description));
    EXPECT_EQ(tm_commit(user), 0);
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
    stored_table = plain_;
    for (const Shape& shape : all) {
        SCOPED_TRACE(shape.name);
        bool compressed = false;
        const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
        ASSERT_FALSE(top().columns.empty());
        EXPECT_EQ(top().kinds, shape.kinds);
        EXPECT_EQ(compressed, shape.compressed);
        EXPECT_EQ(rows, expected_rows(shape, &top().description));
        EXPECT_EQ(query_.open_uses, 0);
    }
}

}  // namespace
}  // namespace qx::test
