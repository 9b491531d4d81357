// SELECT statements over a system table of the model database, opened on the
// process's dictionary connection from its system tables: run by a ServerProcess
// through COLLECT_TABLES with the server's own table descriptions and the open-table
// cache, the rows read from the table's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datadic/connections/open_databases.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "isam/hooks/isam_install.h"
#include "server/answers/dictionary_connections.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_table.h"
#include "tests/datadic/installation_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/process_fixture.h"
#include "tests/server/model_indexes.h"
#include "tests/server/select_answer.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using select_image::Bytes;
using select_image::Out;

class SelectModel : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        install_isam();
        dd::exit_isam_cache();  // the bootstrap's tables leave the cache
        begin_current();
        ASSERT_EQ(dd_build_memory_dictionary(&d_, kModelDatabaseId), 0);
        commit_current();
        ASSERT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &d_), 0);
        // The data server's connection with the model open, as OPEN DATABASE leaves it.
        ASSERT_EQ(connect_process_dictionary(&connection_), 0);
        begin_current();
        ASSERT_EQ(dd::dd_open_database(static_cast<DictionaryConnection*>(connection_), "model",
                                       kModelDatabaseId),
                  0);
        commit_current();
        // From here on the server's processes are the current ones.
        select_answer::run_server_processes();
    }
    void TearDown() override {
        select_answer::stop_server_processes();
        close_process_dictionary(connection_);
        set_new_node_func(nullptr, nullptr);
        dd::leave_open_dictionary(kModelDatabaseId);
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        uninstall_isam();
        InstalledTest::TearDown();
    }

    // The rows of the statement, sorted, and the rows expected from the values of
    // the rows kept, laid out by the top Selection's description.
    void expect_rows(const std::function<QueryHeader*()>& build,
                     const std::vector<std::function<Out(int16_t)>>& expected) {
        const uint32_t uses = cache_uses();
        bool compressed = false;
        ServerProcess* p = nullptr;
        ASSERT_EQ(create_server_process(&p, connection_, 1), 0);
        std::vector<Bytes> rows =
            select_answer::answer(p, select_image::image(build, 16000), &compressed);
        ASSERT_FALSE(select_answer::top().columns.empty());
        EXPECT_FALSE(compressed);
        std::vector<Bytes> wanted;
        for (const auto& value : expected) {
            wanted.push_back(select_image::row_of(&select_answer::top().description,
                                                  [&](int16_t, int16_t c) { return value(c); }));
        }
        std::sort(rows.begin(), rows.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(rows, wanted);
        EXPECT_EQ(cache_uses(), uses) << "the statement's table use is given back";
        kill_server_process(p);
    }

    MemoryDictionary d_{};
    void* connection_ = nullptr;
};

QueryHeader* over_systables(RelationNode* root) {
    QueryHeader* q = new_query(root, 1);
    q->tables[0] = {kModelDatabaseId, object_word(kSysTables, kObjectKindTable)};
    q->select_flags = kSelectAllRows;
    return q;
}

constexpr int16_t kDbId = 2;      // DBID, INTEGER
constexpr int16_t kFileName = 5;  // FileName, CHAR(8)

// The ids below 5 through a restriction on DBID.
TEST_F(SelectModel, a_restriction_over_systables_reads_the_stored_rows) {
    std::vector<std::function<Out(int16_t)>> expected;
    for (int32_t id = 1; id < 5; ++id) expected.push_back([id](int16_t) { return Out{false, id, {}}; });
    expect_rows(
        [] {
            RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
            r->condition = &new_binary_bool_expr(select_image::kLess, select_image::column(kDbId),
                                                 select_image::literal(5))->header;
            ProjectNode* p = new_project_rel(&r->header, 1);
            append_project_spec(p, {{0, kDbId}, nullptr});
            return over_systables(&p->header);
        },
        expected);
}

// The ids below 5 through the index of SysTables on DBID: an Index Selection over the
// system table's file, its key columns named by the dictionary's index.
TEST_F(SelectModel, a_restriction_over_systables_reads_through_its_index) {
    static uint32_t index_word = 0;
    index_word = model_index_word(kSysTables);
    ASSERT_EQ(dic::word_kind(index_word), dic::kKindIndex);
    std::vector<std::function<Out(int16_t)>> expected;
    for (int32_t id = 1; id < 5; ++id) expected.push_back([id](int16_t) { return Out{false, id, {}}; });
    expect_rows(
        [] {
            ExpressionNode* below = &new_binary_bool_expr(select_image::kLess, select_image::column(kDbId),
                                                          select_image::literal(5))->header;
            IndexNode* index = new_index_rel(0, kModelDatabaseId, index_word, below, 1, 0, 0);
            ProjectNode* p = new_project_rel(&index->header, 1);
            append_project_spec(p, {{0, kDbId}, nullptr});
            return over_systables(&p->header);
        },
        expected);
    EXPECT_EQ(select_answer::top().kinds, (std::vector<int32_t>{kSelProjection, kSelIndex}));
}

// Every table of the model with its file name, the columns in another order.
TEST_F(SelectModel, a_projection_over_systables_gives_every_table_and_file) {
    std::vector<std::function<Out(int16_t)>> expected;
    for (int32_t id = 1; id <= kModelSystemTables; ++id) {
        std::string file = catalogue_table(id)->file_name;
        file.resize(8, '\0');  // stored names are filled with zeros
        expected.push_back([id, file](int16_t c) { return c == kDbId ? Out{false, id, {}} : Out{false, 0, file}; });
    }
    expect_rows(
        [] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
            append_project_spec(p, {{0, kFileName}, nullptr});
            append_project_spec(p, {{0, kDbId}, nullptr});
            return over_systables(&p->header);
        },
        expected);
}

}  // namespace
}  // namespace qx::test
