// Errors about dictionary objects name them as a person reads them: the raisers over
// a real dictionary connection with a table and a view.
#include <string>

#include "dal/errors/dictionary_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/dictionary_services.h"
#include "tests/datadic/connections_fixture.h"

namespace qx::test {
namespace {

// Runs the raisers of dictionary-object errors against a sample database and checks the codes,
// class and names they leave behind. SetUp opens a link, sends the open statement, feeds back the
// answer and resolves the database, so that alias_ holds a live entry. The test then describes a
// table and one of its columns and passes both records, with the alias, to every case. The
// interpreter context stays empty meanwhile, which sends the errors to global_session; TearDown
// puts the saved context back and closes the link.
class DictionaryErrorsTest : public ConnectionsTest {
  protected:
    void SetUp() override {
        ConnectionsTest::SetUp();
        install_on_server(sample_.d.get());
        ASSERT_EQ(vm::dd_open_connection(&link_, 9, "far", "zone", 1, "ann", 5), kOk);
        open_request_ = open_statement("db");
        Outcome outcome;
        // The request and answer fields belong to the fixture and outcome lives to the end of
        // SetUp, so the pointers given here still hold when dd_service takes in the answer.
        vm::dd_execute_statement(link_, open_request_.data(), &answer_length_, &answer_, &outcome,
                                 &Outcome::record);
        // The order matters: the answer is queued, dd_service takes it in, and only then is the
        // database open on the link and able to be resolved.
        network_.answer(open_answer(dd::get_database(SampleDatabase::kId), 5));
        dd::dd_service(1);
        ASSERT_EQ(vm::dd_resolve_database(link_, &alias_.entry, nullptr, SampleDatabase::kId), kOk);
        // The resolve is handed only the entry to fill, so the name is written separately; most
        // cases expect items that begin with "db!".
        std::snprintf(alias_.database_name, sizeof alias_.database_name, "db");
        saved_ = current;
        current = InterpreterContext{};
    }
    void TearDown() override {
        current = saved_;
        free_session_result(&global_session);
        global_session = SessionResult{};
        vm::dd_close_connection(link_);
        ConnectionsTest::TearDown();
    }
    SampleDatabase sample_;
    DictionaryConnection* link_ = nullptr;
    DatabaseAlias alias_{};
    InterpreterContext saved_{};
};

TEST_F(DictionaryErrorsTest, items_name_objects_and_columns) {
    const uint8_t* table_head = nullptr;
    ASSERT_EQ(vm::dd_describe(alias_.entry, SampleDatabase::kTable, 0, &table_head), kOk);
    const uint8_t* column_a = nullptr;
    // The third argument is a column number, with 0 asking for the table's own record. Number 2 is
    // column a and number 1 is column b, as the expected names below show.
    ASSERT_EQ(vm::dd_describe(alias_.entry, SampleDatabase::kTable, 2, &column_a), kOk);
    struct Case {
        const char* name;
        // One signature for all cases lets captureless lambdas convert to a plain function
        // pointer; each leaves unnamed the arguments it does not use.
        int (*raise)(const DatabaseAlias*, const uint8_t*, const uint8_t*);
        const char* item1;
        const char* item2;
        // Cases that omit this expect 0, so a raiser given only a primary code must leave no
        // second one.
        int16_t secondary = 0;
    };
    const Case cases[] = {
        {"an object record: creator.name",
         [](const DatabaseAlias*, const uint8_t* head, const uint8_t*) {
             // Only the record is passed, without an alias, so the name has no "db!" in front.
             return vm::i_error_with_object_ptr(-923, head);
         },
         "ann.t", ""},
        {"an object with an item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             // A given item takes item1 and pushes the object's name to item2; without an item the
             // name itself moves up to item1 and item2 stays empty.
             return vm::i_error_with_object(-923, "the item", a, SampleDatabase::kTable);
         },
         "the item", "db!ann.t"},
        {"a view without item: the name alone",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             return vm::i_error_with_object(-923, nullptr, a, SampleDatabase::kView);
         },
         "db!ann.v", ""},
        {"a column by number",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             // Column errors leave out the creator: "db!t.b", where an object error says
             // "db!ann.t".
             return vm::i_error_with_column(-923, "col", a, SampleDatabase::kTable, 1);
         },
         "col", "db!t.b"},
        {"a view's column without item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             return vm::i_error_with_column(-923, nullptr, a, SampleDatabase::kView, 2);
         },
         "db!v.y", ""},
        {"a column record",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t* column) {
             return vm::i_error_with_column_ptr(-923, "col", a, SampleDatabase::kTable, column);
         },
         "col", "db!t.a"},
        {"a value's two codes with an object and an item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             // One value carries both codes: -923 must arrive in error and -7 in secondary.
             return vm::i_sql_error_with_object(make_result(-923, -7), "the item", a,
                                                SampleDatabase::kTable);
         },
         "the item", "db!ann.t", -7},
        {"a value's two codes with an object, no item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             // An empty item counts as none, just as a null one does.
             return vm::i_sql_error_with_object(make_result(-923, -8), "", a,
                                                SampleDatabase::kView);
         },
         "db!ann.v", "", -8},
        {"a value's two codes with a column and an item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             return vm::i_sql_error_with_column(make_result(-923, -9), "col", a,
                                                SampleDatabase::kTable, 2);
         },
         "col", "db!t.a", -9},
        {"a value's two codes with a column, no item",
         [](const DatabaseAlias* a, const uint8_t*, const uint8_t*) {
             return vm::i_sql_error_with_column(make_result(-923), nullptr, a,
                                                SampleDatabase::kView, 2);
         },
         "db!v.y", ""},
        {"a column named by its three names",
         [](const DatabaseAlias*, const uint8_t*, const uint8_t*) {
             return vm::i_error_with_column_name(-923, "db", "t", "b");
         },
         "db!t.b", ""},
        {"a column named without database",
         [](const DatabaseAlias*, const uint8_t*, const uint8_t*) {
             // An empty database name drops the "!" along with it.
             return vm::i_error_with_column_name(-923, "", "t", "b");
         },
         "t.b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Freed before it is blanked, since the assignment alone would lose what the last case
        // stored. Blanking also keeps a raiser that does nothing from passing on the previous
        // case's values.
        free_session_result(&global_session);
        global_session = SessionResult{};
        // Without a running process the error stops nothing and lands in global_session.
        c.raise(&alias_, table_head, column_a);
        EXPECT_EQ(global_session.error, -923);
        EXPECT_EQ(global_session.error_class, 1);
        EXPECT_STREQ(global_session.item1, c.item1);
        EXPECT_STREQ(global_session.item2, c.item2);
        EXPECT_EQ(global_session.secondary, c.secondary);
    }
}

}  // namespace
}  // namespace qx::test
