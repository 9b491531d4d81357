// EXECUTE through the call-level API: texts, files and their places, the errors of
// each form, and a statement handed to a connection of a foreign brand.
#include "dal/statements/statement_records.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {
namespace {

// One row is one script and what a host sees of it: the printed items in order, the final result
// and the error. An error of 0 means that the code is not compared, which is how the row with the
// absent file leaves its code open.
struct ExecuteCase {
    const char* name;
    const char* text;
    std::vector<std::string> printed;
    int32_t final;
    int32_t error;
    const char* details;  // null: not checked
};

// Two rows depend on lengths. 'PRINT 3;' has 8 characters in a CHAR[12], so the rest of the field
// must not disturb the parse. The location starts as one 'x' and the loop adds one for i = 1 to
// 254, which makes 255, one above the limit of 254 named in the message.
const ExecuteCase kExecuteCases[] = {
    {"a text runs and returns after the statement",
     "EXECUTE 'PRINT 6 * 7;'; PRINT 'back';", {"42", "back"}, -2, 0, "OK"},
    {"names the text declares stay for the caller",
     "EXECUTE 'INTEGER e = 5;'; PRINT e + 1;", {"6"}, -2, 0, nullptr},
    {"a CHAR text runs whole", "CHAR[12] c = 'PRINT 3;'; EXECUTE c;", {"3"}, -2, 0, nullptr},
    {"a syntax error names the program after the text", "EXECUTE 'PRINT 1';\nPRINT 2;", {}, -1, -10005,
     "\"PRINT 1\"@client line 1: ';' token expected in place of end of program"},
    {"an empty text", "EXECUTE '';", {}, -1, -12386, nullptr},
    {"a NULL text", "EXECUTE (VARCHAR) NULL;", {}, -1, -12386, nullptr},
    {"an INTEGER", "EXECUTE 7;", {}, -1, -12387, "\"[API]\"@client line 1: CHAR or VARCHAR type expected"},
    {"IMMEDIATE without a connection", "EXECUTE IMMEDIATE 'PRINT 1;';", {}, -1, -12152, nullptr},
    {"a file of the script places", "EXECUTE FILE 'p.dal'; PRINT 'after';", {"from p", "2", "after"}, -2, 0,
     nullptr},
    {"a file under a location, its slash added", "EXECUTE FILE 'q.dal' IN LOCATION 'sub';", {"from q"}, -2, 0,
     nullptr},
    {"a missing file", "EXECUTE FILE 'none.dal';", {}, -1, 0, nullptr},
    {"a location of 255 characters",
     "VARCHAR[300] l = 'x'; INTEGER i; FOR (i = 1; i < 255; i++) l = l + 'x'; EXECUTE FILE 'p.dal' LOCATION l;",
     {}, -1, -12358, "\"[API]\"@client line 1: Location string too long, the limit is 254 characters"},
};

// The test framework builds a new fixture object for each row.
class ExecuteTest : public ApiTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteTest, runs_or_raises) {
    // Both files are written for each row, before the script runs. The first prints two items,
    // "from p" and "2"; the second is found only when a slash is put between 'sub' and 'q.dal'.
    install_.write_file("p.dal", "PRINT 'from p';\nPRINT 1 + 1;\n");
    install_.write_file("sub/q.dal", "PRINT 'from q';\n");
    const ExecuteCase& c = GetParam();
    const ApiRun run = run_dal(c.text);
    // Items are reduced to their bytes, so the table compares printed text and not item types. The
    // list is compared for failing rows too, where it has to be empty.
    std::vector<std::string> printed;
    for (const ApiItem& item : run.items) printed.push_back(item.bytes);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(run.final, c.final) << run.error.details;
    if (c.error != 0) {
        EXPECT_EQ(run.error.error, c.error) << run.error.details;
    }
    if (c.details != nullptr) {
        EXPECT_EQ(run.error.details, c.details);
    }
}

// Test names may hold only letters, digits and underscores, so "a NULL text" becomes a_NULL_text.
// Two rows whose names differ only in other characters would collide.
INSTANTIATE_TEST_SUITE_P(Execute, ExecuteTest, ::testing::ValuesIn(kExecuteCases), [](const auto& info) {
    std::string name = info.param.name;
    // The cast in this loop matters because std::isalnum is undefined for negative values, which a
    // plain char can have.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// The hooks are lambdas without captures, so they can reach only static members. These are reset
// in SetUp because they keep their values from one test to the next.
class ForeignExecuteTest : public ApiTest {
  protected:
    static inline int sent = 0;
    static inline int marker = 0;
    static inline std::string named;
    static inline int own = 0;

    void SetUp() override {
        ApiTest::SetUp();
        sent = marker = own = 0;
        named.clear();
        DalClientServices client;
        client.find_connection = [](DalProcess*, const char* name) -> DbmsConnection* {
            named = name;
            // The address of a static serves as a connection that is not null. The hooks below
            // never look behind the pointer, and nothing may read a connection through it.
            return reinterpret_cast<DbmsConnection*>(&sent);
        };
        // This answer picks the path: 0 sends the statement away, 1 runs its text in this process.
        client.own_brand = [](DbmsConnection*) { return own; };
        client.send_to_dataserver = [](DbmsConnection*, uint8_t* record, uint32_t, Symbol*,
                                       DalObject*, uint8_t, uint8_t m) -> int {
            // The hook receives the statement record as its own and has to free it; the fixture
            // keeps just a count and the marker.
            vm::free_stat(record);
            ++sent;
            marker = m;
            return 1;
        };
        register_dal_client_services(client);
    }
};

TEST_F(ForeignExecuteTest, a_foreign_connection_receives_the_statement) {
    const ApiRun run = run_dal("EXECUTE IN other 'PRINT 1;'; PRINT 'done';");
    // A single item arrives: the text went to the other connection, and the script went on with
    // its next statement.
    EXPECT_EQ(run.items, std::vector<ApiItem>{text_item("done", 1)}) << "nothing ran here";
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(marker, 91);
    EXPECT_EQ(named, "other");
}

// The connection is still looked up by name, as the last check shows; the brand is what keeps the
// text here.
TEST_F(ForeignExecuteTest, an_own_brand_connection_runs_the_text_here) {
    own = 1;
    const ApiRun run = run_dal("EXECUTE IN other 'PRINT 1;';");
    EXPECT_EQ(run.items, std::vector<ApiItem>{text_item("1", 1)});
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(named, "other");
}

// The lookup hook would give a connection for any name, yet the statement fails. IMMEDIATE names
// none and depends on the session's own, which is not open here.
TEST_F(ForeignExecuteTest, immediate_needs_the_sessions_connection) {
    const ApiRun run = run_dal("EXECUTE IMMEDIATE 'PRINT 1;';");
    EXPECT_EQ(run.error.error, kNoOpenConnection);
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace qx::test
