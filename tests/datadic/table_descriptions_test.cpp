// The query layer's table descriptions read from a loaded dictionary of the model
// database: system tables against the catalogue, a user table with a compound primary
// key, a candidate key, indexes and a domain with a collating sequence, the failures,
// and descriptions that outlive a move of the dictionary's block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/open_dictionaries.h"
#include "query/columns/projection_work.h"
#include "query/dml/table_rules.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_release.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "server/processes/process_install.h"
#include "server/processes/table_descriptions.h"
#include "tests/datadic/model_objects_fixture.h"
#include "tests/datadic/stored_tree_images.h"

namespace qx::test {
namespace {

using Columns = std::vector<uint16_t>;

ServerProcess* arena_process = nullptr;

class TableDescriptions : public ModelObjectsTest {
  protected:
    void TearDown() override {
        dd::leave_open_dictionary(kModelDatabaseId);
        if (process_ != nullptr) {
            close_arena(&process_->arena);
            arena_process = nullptr;
            register_fake_process();  // the storage fixture's process comes back
        }
        ModelObjectsTest::TearDown();
    }
    // Loads the model, enters it as open and makes a process with an arena current.
    void open_model() {
        ASSERT_EQ(build(kModelDatabaseId), 0);
        ASSERT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &d_), 0);
        process_ = std::make_unique<ServerProcess>();
        init_arena(&process_->arena);
        arena_process = process_.get();
        ServerGlobalServices global;
        global.current_process = [] { return arena_process; };
        register_server_global(global);
    }
    ResultCode describe(uint32_t database, uint32_t word, TableColumns* out) {
        return source_.describe(source_.context, QueryTableEntry{database, word}, out);
    }
    static uint32_t table(uint32_t id) { return dic::object_word(dic::kKindTable, id); }
    static uint32_t index(uint32_t id) { return dic::object_word(dic::kKindIndex, id); }

    const TableColumnsSource& source_ = dictionary_table_columns();
    std::unique_ptr<ServerProcess> process_;
};

Columns columns_of(uint16_t count, const uint16_t* columns) {
    return Columns(columns, columns + count);
}

// Every system table of the model: its catalogue's types, its index 0 with the
// catalogue's key columns and uniqueness, no collating sequences.
TEST_F(TableDescriptions, SystemTablesAsTheCatalogueHasThem) {
    open_model();
    for (int t = 1; t <= kModelSystemTables; ++t) {
        const CatalogueTable& catalogue = *catalogue_table(t);
        SCOPED_TRACE(catalogue.name);
        TableColumns out{};
        ASSERT_EQ(describe(kModelDatabaseId, table(static_cast<uint32_t>(t)), &out), 0);
        ASSERT_EQ(out.column_count, catalogue.column_count);
        EXPECT_EQ(out.keys.column_count, catalogue.column_count);
        for (int c = 0; c < catalogue.column_count; ++c) EXPECT_EQ(out.types[c], catalogue.columns[c].type);
        EXPECT_EQ(out.sequences, nullptr);
        if (catalogue.file_name[0] == '\0') {
            EXPECT_EQ(out.keys.index_count, 0);
            continue;
        }
        ASSERT_GE(out.keys.index_count, 1);
        Columns expected;
        for (uint8_t c : catalogue.key_columns) {
            if (c != 0) expected.push_back(c);
            if (c == 0) break;
        }
        const TableIndexKeys& first = out.keys.indexes[0];
        EXPECT_EQ(columns_of(first.column_count, first.columns), expected);
        EXPECT_EQ(first.unique, catalogue.unique_key ? 1 : 0);
    }
}

// "Orders": keys in column order (foreign on 1, candidate on 3, primary on the compound
// 256 = columns 1 and 2); index 500 on (2, 1) covers the primary key, 501 on 2 does
// not; column 3's domain carries the sequence. The query layer's key tests agree.
TEST_F(TableDescriptions, UserTableKeysIndexesAndSequences) {
    add_user_objects();
    change_rows(kSysDomains, [](dd::CatalogueRow* r) { return dd::get_int(r, 2) == 300; },
                [](dd::CatalogueRow* r) { dd::put_int(r, 13, 600); });
    open_model();
    TableColumns out{};
    ASSERT_EQ(describe(kModelDatabaseId, table(100), &out), 0);
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    ASSERT_EQ(out.column_count, 3);
    EXPECT_EQ(std::vector<TypeWord>(out.types, out.types + 3), std::vector<TypeWord>(3, int4));
    ASSERT_NE(out.sequences, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(out.sequences, out.sequences + 3),
              (std::vector<uint32_t>{0, 0, dic::object_word(dic::kKindVariable, 600)}));

    const TableKeys& keys = out.keys;
    ASSERT_EQ(keys.key_count, 3);
    const struct { uint8_t kind; Columns columns; } expected_keys[] = {
        {2, {1}}, {kKeyCandidate, {3}}, {kKeyPrimary, {1, 2}}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(keys.keys[k].kind, expected_keys[k].kind) << k;
        EXPECT_EQ(columns_of(keys.keys[k].column_count, keys.keys[k].columns), expected_keys[k].columns) << k;
    }
    ASSERT_EQ(keys.index_count, 2);
    EXPECT_EQ(columns_of(keys.indexes[0].column_count, keys.indexes[0].columns), (Columns{2, 1}));
    EXPECT_EQ(keys.indexes[0].unique, 1);
    EXPECT_EQ(columns_of(keys.indexes[1].column_count, keys.indexes[1].columns), (Columns{2}));
    EXPECT_EQ(keys.indexes[1].unique, 0);

    const struct { Columns set; int need_index; int unique; } matches[] = {
        {{1, 2}, 1, 1}, {{1, 2}, 0, 1}, {{3}, 0, 1}, {{3}, 1, 0}, {{2}, 0, 0}, {{1}, 0, 0}};
    for (const auto& m : matches) {
        uint32_t set[kColumnSetWords] = {};
        for (uint16_t c : m.set) set_column_bit(set, c);
        EXPECT_EQ(match_unique_key(keys, set, m.need_index), m.unique)
            << "columns " << m.set.size() << " need_index " << m.need_index;
    }

    for (const auto& [word, expected] : {std::pair{index(500), Columns{2, 1}}, std::pair{index(501), Columns{2}}}) {
        uint16_t count = 0;
        const uint16_t* columns = nullptr;
        ASSERT_EQ(source_.index_keys(source_.context, kModelDatabaseId, word, &count, &columns), 0);
        EXPECT_EQ(columns_of(count, columns), expected);
    }
}

// Unknown objects, objects of another kind and a database without a dictionary give
// the dictionary's codes and empty outputs; without a process there is no memory.
TEST_F(TableDescriptions, FailuresGiveTheDictionarysCodes) {
    add_user_objects();
    open_model();
    const struct { uint32_t database; uint32_t word; ResultCode code; } tables[] = {
        {kModelDatabaseId, table(999), kUnknownDatabaseObject},
        {kModelDatabaseId, index(500), kUnknownDatabaseObject},
        {kModelDatabaseId, dic::object_word(dic::kKindDomain, 300), kUnknownDatabaseObject},
        {kMasterDatabaseId, table(1), kDatabaseNotOpen},
    };
    for (const auto& c : tables) {
        TableColumns out{};
        out.column_count = 7;
        EXPECT_EQ(describe(c.database, c.word, &out), c.code) << std::hex << c.word;
        EXPECT_EQ(out.column_count, 0);
        EXPECT_EQ(out.types, nullptr);
    }
    const struct { uint32_t database; uint32_t word; ResultCode code; } indexes[] = {
        {kModelDatabaseId, index(999), kUnknownDatabaseObject},
        {kModelDatabaseId, table(100), kUnknownDatabaseObject},
        {kMasterDatabaseId, index(500), kDatabaseNotOpen},
    };
    for (const auto& c : indexes) {
        uint16_t count = 9;
        const uint16_t* columns = nullptr;
        EXPECT_EQ(source_.index_keys(source_.context, c.database, c.word, &count, &columns), c.code);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(columns, nullptr);
    }
    arena_process = nullptr;
    TableColumns out{};
    EXPECT_EQ(describe(kModelDatabaseId, table(100), &out), kServerNoMemory);
}

// A description is the process's own copy: the block may move and be patched under it.
TEST_F(TableDescriptions, DescriptionsOutliveABlockThatMoves) {
    add_user_objects();
    open_model();
    TableColumns out{};
    ASSERT_EQ(describe(kModelDatabaseId, table(100), &out), 0);
    ASSERT_EQ(dic_expand(&d_, 4 * dic_capacity(&d_)), 0);  // grows, and so moves, the block
    const DicAddress orders = find_obj_by_ID(&d_, dic::kKindTable, 100);
    const DicAddress first = dic_field32(&d_, dic_field32(&d_, orders, dic::kTabColumns), 0);
    dic_set_field32(&d_, first, dic::kColType + dic::kCompTypeWord, 0);
    EXPECT_EQ(out.types[0], make_type_word(kTypeInt, 0, 4));
    EXPECT_EQ(columns_of(out.keys.keys[2].column_count, out.keys.keys[2].columns), (Columns{1, 2}));
    EXPECT_EQ(columns_of(out.keys.indexes[0].column_count, out.keys.indexes[0].columns), (Columns{2, 1}));
}

// Rules and defaults of "Orders": the literal default of column 1 (its bytes by the
// column's type), the serial default of column 3's domain (its counter's word), and a
// table rule whose stored tree is copied whole, so that it decodes from the copy alone.
TEST_F(TableDescriptions, RulesAndDefaultsOfAUserTable) {
    add_user_objects();
    constexpr uint32_t kStoredBase = 0x00500000;
    ExpressionNode* rule = column_equals(7);
    std::vector<uint8_t> image(4);
    store_le32(image.data(), kStoredBase);
    const std::vector<uint8_t> stored = expression_image(rule, kStoredBase);
    release_expression_tree(rule);
    image.insert(image.end(), stored.begin(), stored.end());
    add_row(kModelDatabaseId, kSysRules, [&](dd::CatalogueRow* r) {
        dd::put_text(r, 1, "Rul");
        dd::put_int(r, 2, 900);
        dd::put_text(r, 3, "Tab");
        dd::put_int(r, 4, 100);
        dd::put_bytes(r, 6, image.data(), image.size());
    });
    add_object("Rule", 900, "OrdersRule");
    install_dictionary_conversions();
    open_model();
    uninstall_dictionary_conversions();
    TableRules out{};
    ASSERT_EQ(source_.rules(source_.context, QueryTableEntry{kModelDatabaseId, table(100)}, &out), 0);
    ASSERT_EQ(out.column_count, 3);
    const ColumnDefault& literal = out.columns[0].column_default;
    EXPECT_EQ(literal.kind, kDefaultLiteral);
    EXPECT_EQ(literal.indicator, 0);
    EXPECT_EQ(literal.type, make_type_word(kTypeInt, 0, 4));
    ASSERT_EQ(literal.length, 4u);
    EXPECT_EQ(load_value<int32_t>(literal.value), 42);
    EXPECT_EQ(out.columns[1].column_default.kind, kDefaultNone);
    EXPECT_EQ(out.columns[2].column_default.kind, kDefaultNone);
    EXPECT_EQ(out.columns[2].domain_default.kind, kDefaultSerial);
    EXPECT_EQ(out.columns[2].domain_default.serial, dic::object_word(dic::kKindVariable, 9));
    EXPECT_EQ(out.columns[2].domain_rule.bytes, nullptr);
    ASSERT_NE(out.table_rule.bytes, nullptr);
    EXPECT_EQ(out.table_rule.length, stored.size());
    // The copy is the process's: the block may be freed under it.
    std::vector<uint8_t> copy(out.table_rule.bytes, out.table_rule.bytes + out.table_rule.length);
    ExpressionNode* decoded = nullptr;
    set_new_node_func(nullptr, nullptr);
    ASSERT_EQ(decode_stored_expression_tree(TreeImage{copy.data(), copy.size(), out.table_rule.base}, &decoded), 0);
    EXPECT_EQ(expression_image(decoded, kStoredBase), stored);
    release_expression_tree(decoded);
    EXPECT_EQ(source_.rules(source_.context, QueryTableEntry{kModelDatabaseId, table(999)}, &out),
              kUnknownDatabaseObject);
    EXPECT_EQ(out.columns, nullptr);
}

// The server's start fills the query layer's source with these descriptions.
TEST_F(TableDescriptions, ServerProcessesRegisterTheSource) {
    install_server_processes();
    EXPECT_EQ(&table_columns_source(), &dictionary_table_columns());
    uninstall_server_processes();
    register_fake_process();
    EXPECT_NE(&table_columns_source(), &dictionary_table_columns());
}

}  // namespace
}  // namespace qx::test
