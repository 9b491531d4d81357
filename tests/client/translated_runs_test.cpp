// Translated trees run on the data server: SELECT statements compiled from DAL text
// are translated over the model database's dictionary (its system tables), encoded
// as SELECT images and run by a ServerProcess of the test process through its
// preparation and fetch loop; the rows are the expected ones and the server's row
// length is the QuerySupport's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/translation/query_specs.h"
#include "client/translation/tree_free.h"
#include "common/memory/page_store.h"
#include "dal/names/database_alias.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "isam/hooks/isam_install.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "server/answers/dictionary_connections.h"
#include "server/processes/process_install.h"
#include "server/processes/process_table.h"
#include "tests/client/view_builder.h"
#include "tests/client/probe_services.h"
#include "tests/dal/vm_fixture.h"
#include "tests/datadic/installation_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/select_answer.h"

namespace qx::test {
namespace {

using select_image::Bytes;
using select_image::Out;

// One statement translated: its SELECT image and its QuerySupport's row length.
struct Translated {
    Bytes image;
    uint32_t row_length = 0;
    // Copied from the run's outcome after the statement has run, so it also reports a statement
    // that failed before the probe was reached; 0 means it compiled, ran and translated.
    int16_t error = 0;
};

// A DAL process of its own inside the server test: compiles and runs the statements,
// the SELECT slot translating each over the given entry.
class DalSide : public VmTest {
  public:
    // Google Test leaves TestBody pure virtual; this empty body lets DalSide be created as an
    // ordinary local object, which the framework does not run itself.
    void TestBody() override {}
    // Calls SetUp by hand because the framework does not do so for this object. Clearing the
    // executor table first leaves SELECT as the one statement with an executor of its own here;
    // the default alias then ties the process to the caller's entry, where names are looked up.
    void start(dd::OpenDatabaseEntry* entry) {
        SetUp();
        for (auto& e : executors) e = nullptr;
        executors[kStatementSelect] = probe;
        install_probe_services(executors);
        add_default_alias(proc, entry, kModelDatabaseId, "model", "System");
    }
    // The aliases belong to this process, so it is made current before they are freed, and the
    // default alias pointer is cleared so that TearDown does not meet a freed alias.
    void stop() {
        current.process = proc;
        vm::free_database_aliases(proc);
        proc->default_alias = nullptr;
        TearDown();
    }
    // Runs the text through the compiler and machine, which call probe; probe leaves image and row
    // length in last. Clearing last first means a statement that fails early returns an empty
    // image, not the previous statement's.
    Translated translate(const std::string& text) {
        last = Translated{};
        free_session_result(&proc->result);
        proc->result = SessionResult{};
        const RunOutcome out = run_text(text + "\n", false);
        last.error = out.error;
        return last;
    }

  private:
    // The executor receives no object pointer, so the probe hands its result back through this
    // static.
    static inline Translated last;
    static inline vm::StatementExecutor executors[kStatementCodes] = {};
    static intptr_t probe(const char*) {
        QueryHeader* q = translate::translate_query(1);
        // With no tree there is nothing to encode; last keeps its cleared image and the run's
        // outcome carries the error.
        if (q == nullptr) return kExecutorDone;
        last.row_length = q->support->row_length;
        QuerySupport* support = q->support;
        // The support is taken off the query before encoding, so that it has one owner here and is
        // freed separately below; its row length has already been saved.
        q->support = nullptr;
        last.image = select_image::image([q] { return q; }, 16000);
        free_query_support(support);
        return kExecutorDone;
    }
};

class TranslatedRuns : public InstalledTest {
  protected:
    // The order matters: the dictionary is built from the system tables, given its extra view, and
    // entered as open, and the connection then opens the database by that same id.
    void SetUp() override {
        InstalledTest::SetUp();
        install_isam();
        dd::exit_isam_cache();
        begin_current();
        ASSERT_EQ(dd_build_memory_dictionary(&d_, kModelDatabaseId), 0);
        commit_current();
        // The view goes into the memory dictionary alone, after the build has filled it and before
        // anything can look names up in it.
        add_ids_view(&d_);
        ASSERT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &d_), 0);
        ASSERT_EQ(connect_process_dictionary(&connection_), 0);
        begin_current();
        ASSERT_EQ(dd::dd_open_database(static_cast<DictionaryConnection*>(connection_), "model",
                                       kModelDatabaseId),
                  0);
        commit_current();
        // The entry used for translation reaches the same dictionary as the server, through slot_,
        // so object numbers in an image mean the same tables on both sides.
        std::snprintf(entry_.user_name, sizeof entry_.user_name, "System");
        entry_.user_id = 1;
        entry_.slot = &slot_;
        entry_.privileges = dd::kDbaByte;
    }
    // Undoes SetUp from the users down to what they use: server processes, then the connection,
    // then the open dictionary's registration, and last the dictionary's memory.
    void TearDown() override {
        select_answer::stop_server_processes();
        VM_Terminate();  // a sort's pages and swap file go before the devices
        close_process_dictionary(connection_);
        set_new_node_func(nullptr, nullptr);
        dd::leave_open_dictionary(kModelDatabaseId);
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        uninstall_isam();
        InstalledTest::TearDown();
    }

    // Translates every statement first (the DAL side is closed before the server
    // runs), then runs each image and compares the rows, sorted.
    struct Shape {
        const char* text;
        // A function instead of ready values, because text() reads the catalogue; it is called
        // when the statement's rows are compared.
        std::function<std::vector<std::vector<Out>>()> rows;  // values by output column
    };
    void run_shapes(const std::vector<Shape>& shapes) {
        // Filled in the order of shapes, so index i below pairs an image with its expected rows.
        std::vector<Translated> translated;
        {
            DalSide dal;
            dal.start(&entry_);
            for (const Shape& s : shapes) translated.push_back(dal.translate(s.text));
            dal.stop();
        }
        select_answer::run_server_processes();
        for (size_t i = 0; i < shapes.size(); ++i) {
            SCOPED_TRACE(shapes[i].text);
            ASSERT_EQ(translated[i].error, 0);
            // Each statement gets a server process of its own, so no state of one statement's
            // fetch loop reaches the next.
            ServerProcess* p = nullptr;
            ASSERT_EQ(create_server_process(&p, connection_, 1), 0);
            bool compressed = false;
            std::vector<Bytes> rows = select_answer::answer(p, translated[i].image, &compressed);
            const select_answer::TopSelection& top = select_answer::top();
            ASSERT_FALSE(top.columns.empty());
            // Checks that the client's computed row length agrees with the one the server derived
            // from the image.
            EXPECT_EQ(top.description.row_length, translated[i].row_length);
            std::vector<Bytes> wanted;
            for (const std::vector<Out>& values : shapes[i].rows()) {
                // The callback ignores its two arguments and counts its calls instead, so values
                // match output columns by position: for {number(2), number(1)} the first call
                // takes 2 and the second 1. Columns beyond the listed values get an Out marked
                // true in its first field.
                int at = 0;
                wanted.push_back(select_image::row_of(&top.description, [&](int16_t, int16_t) {
                    const size_t k = static_cast<size_t>(at++);
                    return k < values.size() ? values[k] : Out{true, 0, {}};
                }));
            }
            // Both sides are sorted as bytes, so the server's row order does not matter, but
            // duplicates still count: the grouped COUNT(*) shape needs two equal rows of 1.
            std::sort(rows.begin(), rows.end());
            std::sort(wanted.begin(), wanted.end());
            EXPECT_EQ(rows, wanted);
            kill_server_process(p);
        }
    }

    // View System.SysIds (ID, PLUS) over SysTables: project(restrict(SysTables, DBID < 4))
    // {DBID, DBID + 10}, as the translation would have stored it.
    static void add_ids_view(MemoryDictionary* m) {
        constexpr TypeWord kInt4 = 0x400D;
        set_new_node_func(nullptr, nullptr);
        // Makes a new column node at each call; the sum, the condition and the project each need
        // their own, since a tree's nodes are released one by one and cannot be shared.
        auto dbid = [] { return &new_column_var(kInt4, 0, kDbidColumn)->header; };
        OperatorNode* plus = new_operator_expr(0x080A0000, kInt4);
        plus->operands[0] = dbid();
        plus->operands[1] = &new_literal_expr(kInt4, 10)->header;
        // Relation 0 here and in the column references stands for entry 0 of the query's table
        // list, which is set to SysTables below.
        RestrictNode* restrict = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
        restrict->condition = &new_binary_bool_expr(0x10120000, dbid(), &new_literal_expr(kInt4, 4)->header)->header;
        ProjectNode* project = new_project_rel(&restrict->header, 2);
        append_project_spec(project, {{0, kDbidColumn}, dbid()});
        // A computed value has no base table, so it is named by a negative relation: {-1, 1} is
        // the sum. A row with DBID 3 gives 13 here.
        append_project_spec(project, {{-1, 1}, &plus->header});
        QueryHeader* q = new_query(&project->header, 1);
        q->select_flags = kSelectAllRows;
        q->tables[0] = {static_cast<uint32_t>(kModelDatabaseId), dic::object_word(dic::kKindTable, kSysTables)};
        // The reference list follows the order of the view's columns: ID is {0, DBID} and PLUS is
        // {-1, 1}, the same two references the project produces.
        add_stored_view(m, 900, "System", "SysIds", q, {{0, kDbidColumn}, {-1, 1}}, 1,
                        {new_column(m, "ID", 1, kInt4, 0, 1), new_column(m, "PLUS", 2, kInt4, 0, 1)});
        dic_set_u16(m, dic::kViewCount, static_cast<uint16_t>(dic_u16(m, dic::kViewCount) + 1));
    }
    static constexpr int16_t kDbidColumn = 2;  // SysTables.DBID

    static Out number(int32_t n) { return Out{false, n, {}}; }
    // The expected file name comes from the catalogue and is brought to exactly 8 bytes, padded
    // with zeros, because rows are compared byte by byte.
    static Out text(int32_t id) {
        std::string file = catalogue_table(id)->file_name;
        file.resize(8, '\0');
        return Out{false, 0, file};
    }

    MemoryDictionary d_{};
    void* connection_ = nullptr;
    dd::DataServerSlot slot_{kModelDatabaseId, "model", &d_, nullptr};
    dd::OpenDatabaseEntry entry_{};
};

// The view shapes test the merging of a stored tree. SysIds keeps DBID 1 to 3, so ID > 1 leaves 2
// and 3 with PLUS 12 and 13. In the three-way join the view stands between two tables, and PLUS +
// 1 for ID 1 is 1 + 10 + 1 = 12.
TEST_F(TranslatedRuns, translated_shapes_give_their_rows_on_the_data_server) {
    run_shapes({
        {"SELECT DBID, FileName FROM SysTables WHERE DBID < 4",
         [] { return std::vector<std::vector<Out>>{{number(1), text(1)}, {number(2), text(2)}, {number(3), text(3)}}; }},
        {"SELECT x.DBID FROM SysTables x, SysTables y WHERE x.DBID = y.DBID AND y.DBID < 3",
         [] { return std::vector<std::vector<Out>>{{number(1)}, {number(2)}}; }},
        {"SELECT DBID + 10 FROM SysTables WHERE DBID < 3",
         [] { return std::vector<std::vector<Out>>{{number(11)}, {number(12)}}; }},
        {"SELECT DBID, COUNT(*) FROM SysTables WHERE DBID < 3 GROUP BY DBID",
         [] { return std::vector<std::vector<Out>>{{number(1), number(1)}, {number(2), number(1)}}; }},
        {"SELECT DBID, COUNT(*) FROM SysTables WHERE DBID < 4 GROUP BY DBID HAVING COUNT(*) > 0 AND DBID > 1",
         [] { return std::vector<std::vector<Out>>{{number(2), number(1)}, {number(3), number(1)}}; }},
        {"SELECT COUNT(*) FROM SysTables WHERE DBID < 3 GROUP BY DBID",
         [] { return std::vector<std::vector<Out>>{{number(1)}, {number(1)}}; }},
        {"SELECT ID, PLUS FROM SysIds WHERE ID > 1",
         [] { return std::vector<std::vector<Out>>{{number(2), number(12)}, {number(3), number(13)}}; }},
        {"SELECT PLUS + 1, y.DBID FROM SysTables x, SysIds, SysTables y WHERE ID = y.DBID AND x.DBID = ID",
         [] { return std::vector<std::vector<Out>>{{number(12), number(1)}, {number(13), number(2)}, {number(14), number(3)}}; }},
        {"SELECT DISTINCT DBID / DBID FROM SysTables",
         [] { return std::vector<std::vector<Out>>{{number(1)}}; }},
    });
}

}  // namespace
}  // namespace qx::test
