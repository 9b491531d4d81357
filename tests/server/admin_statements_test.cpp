// The administrative statements through the dispatch over "mem": the codes the
// grammar answers, the privilege of each SERVER word, the words' effects, and ADD,
// ALTER and REMOVE of devices, locations and partitions over the real Master tables
// and managers.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "comms/connections/net_api.h"
#include "common/memory/server_memory.h"
#include "common/time/clock_source.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "server/admin/admin_operations.h"
#include "server/admin/admin_tokens.h"
#include "server/core/server_global.h"
#include "server/restart/restart.h"
#include "server/transactions/server_errors.h"
#include "tests/server/admin_tokens.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// The token list follows 48 bytes of headers and the request size covers both: a list of 20 bytes
// makes a request of 68.
std::vector<uint8_t> statement_image(const std::vector<uint8_t>& list) {
    return make_request(0, 1, static_cast<uint32_t>(48 + list.size()),
                        [&](uint8_t* r) { std::memcpy(r + 48, list.data(), list.size()); });
}

// Gives the tests one logged-in client at privilege level 1 and ways to send it token lists. The
// answer stays in client_->answer after a run, so a test can look at its type and rows as well as
// at the returned error word.
class AdminStatements : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the lines below would work on a half-built fixture.
        if (HasFatalFailure()) return;
        make_first_databases();
        client_ = &logged_in_client();
        // Level 1 is the one that may run the administrator's statements; levels 0 and 2 are
        // refused in the privilege tests.
        set_level(1);
    }
    // Writes the level straight into the server's session block, so it holds from the next
    // statement on without a new login. The cast keeps the 16 bits of a signed level as they are.
    void set_level(int16_t level) {
        store_le16(server_side()->session.bytes + session_block::kPrivilege, static_cast<uint16_t>(level));
    }
    // Sends the statement; the whole error word of its answer.
    Result32 run(const Tokens& tokens) { return run_list(tokens.end()); }
    // `answer_size`: the longest answer the client takes (0: the server's default).
    Result32 run_list(const std::vector<uint8_t>& list, uint32_t answer_size = 0) {
        // The list is sent just as given. run() passes a list closed by end(), while a caller may
        // hand over the bare bytes to send an unterminated one.
        std::vector<uint8_t> image = statement_image(list);
        // Patched into the finished image, so that 0 leaves the request's own value in place.
        if (answer_size != 0) store_le32(image.data() + statement_header::kAnswerSize, answer_size);
        EXPECT_TRUE(client_->request(image));
        return static_cast<Result32>(load_le32(client_->answer.data() + sa::kError));
    }
    // Creates the folder first, since a device whose path does not exist is refused. The result of
    // mkdir is not checked, so calling it for a folder that is already there does no harm. The
    // path has no trailing slash; tests that use it as a database location add one.
    std::string folder(const char* name) {
        const std::string path = install_.path(name);
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    // The id of the first row of the Master table whose column `key` holds the text.
    static int32_t row_id(int table, int key, const char* text) {
        // Stays 0 when no row matches or the table cannot be opened, so tests compare with 0 to
        // show that a row is absent.
        int32_t id = 0;
        as_server_statement([&]() -> Result32 {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, table, 3, &error);
            if (a == nullptr) return error;
            // A return of 1 means a row is current; another value ends the scan, be it the end of
            // the table or an error.
            for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                char value[64] = {};
                dd::get_str_col(a, key, value, sizeof value);
                if (std::strcmp(value, text) == 0) id = dd::get_int_col(a, dd::kKeyId, &error);
            }
            dd::exit_table(a);
            return error;
        });
        return id;
    }

    TestClient* client_ = nullptr;
};

// Leaves the parenthesis open: the caller appends the parameters and the closing kUnitRightParen,
// or leaves that out to test the error.
Tokens add(const char* kind) {
    return Tokens().kw(kw::kAdd).name(kind).word(kUnitLeftParen);
}

// Runs malformed or refused statements one after the other on the same connection, so it also
// shows that an error leaves the session usable for the next statement. The expected code tells
// which check comes first, for example a wrong parameter count against a wrong parameter type.
TEST_F(AdminStatements, TheGrammarAnswersTheFirstErrorOfEachStatement) {
    const struct {
        const char* what;
        Tokens list;
        Result32 answer;
    } cases[] = {
        {"DROP DATABASE without a name", Tokens().kw(kw::kDrop).word(kw::kDatabase),
         make_result(kServerNotImplemented)},
        {"no keyword first", Tokens().name("SERVER"), make_result(kServerNotImplemented)},
        {"an unknown first keyword", Tokens().kw(kw::kCheckpoint), make_result(kServerNotImplemented)},
        {"SERVER PLAN (1, 2)", Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).i32(1).word(kUnitComma).i32(2).word(kUnitRightParen),
         make_result(kWrongParameterCount)},
        {"SERVER PLAN (1 without )", Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).i32(1),
         make_result(kWrongParameterCount)},
        {"an unknown SERVER word", Tokens().kw(kw::kServer).kw(kw::kData), make_result(kServerNotImplemented)},
        {"SERVER RESTART COLD with a relative master path", Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kCold).word(kw::kLocation).str("").word(kUnitComma).str("").word(kUnitComma).str("x/y"),
         make_result(kNoDirectoryAccess)},
        {"SERVER INTERRUPT with a text", Tokens().kw(kw::kServer).name("INTERRUPT").word(kUnitLeftParen).str("x").word(kUnitRightParen),
         make_result(kIllegalBinaryTypes)},
        {"SERVER PROTOCOL (9)", Tokens().kw(kw::kServer).name("PROTOCOL").word(kUnitLeftParen).i32(9).word(kUnitRightParen),
         make_result(kBadParameterValue)},
        {"ADD of an unknown kind", add("THING").word(kUnitRightParen), make_result(kServerNotImplemented)},
        {"REMOVE of an unknown kind after its parameters", Tokens().kw(kw::kRemove).name("THING").word(kUnitLeftParen).i32(5).word(kUnitRightParen),
         make_result(kServerNotImplemented)},
        {"a named parameter at a position of another", add("LOCATION").str("l").word(kUnitComma).name("DEV").word(kUnitEqual).i32(1).word(kUnitRightParen),
         make_result(kBadParameterType)},
        {"an unnamed third parameter of ADD DEVICE", add("DEVICE").str("a").str("/x").word(kUnitComma).str("c").word(kUnitRightParen),
         make_result(kBadParameterType)},
        {"ADD with 21 parameters", [] {
             // Two positional parameters and nineteen named ones make 21. The names are valid for
             // a partition, so it is the number that is refused.
             Tokens t = add("PARTITION").i32(1).word(kUnitComma).i32(2);
             for (int i = 0; i < 19; ++i) t.word(kUnitComma).name("DATA").word(kUnitEqual).i32(1);
             return t.word(kUnitRightParen);
         }(), make_result(kWrongParameterCount)},
        {"ALTER without ) after one parameter", Tokens().kw(kw::kAlter).name("DEV").word(kUnitLeftParen).i32(1).i32(2),
         make_result(kBadParameterType)},
        {"REMOVE with two parameters", Tokens().kw(kw::kRemove).name("DEVICE").word(kUnitLeftParen).i32(1).word(kUnitComma).i32(2).word(kUnitRightParen),
         make_result(kWrongParameterCount)},
        {"a relative device path", add("DEVICE").name("NAME").word(kUnitEqual).str("d").word(kUnitComma).name("PATH").word(kUnitEqual).str("x/y").word(kUnitRightParen),
         make_result(kNoDirectoryAccess)},
        {"a device path with ..", add("DEVICE").str("d").word(kUnitComma).str("/a/../b").word(kUnitRightParen),
         make_result(kNoDirectoryAccess)},
        {"COMM on a device", add("DEVICE").str("d").word(kUnitComma).str("/a").word(kUnitComma).name("COMM").word(kUnitEqual).str("c").word(kUnitRightParen),
         make_result(kProcedureInputError)},
        {"a location of type VM", add("LOCATION").str("l").word(kUnitComma).name("TYPE").word(kUnitEqual).name("VM").word(kUnitComma).name("CURRENTS").word(kUnitComma).i32(1).word(kUnitRightParen),
         make_result(kIllegalBinaryTypes)},
        {"a location on an unknown device", add("LOCATION").str("l").word(kUnitComma).name("DATA").word(kUnitComma).name("CURRENTS").word(kUnitComma).i32(99).word(kUnitRightParen),
         make_result(kDeviceNotFound)},
        {"a text for an integer", add("LOCATION").str("l").word(kUnitComma).name("DATA").word(kUnitComma).name("CURRENTS").word(kUnitComma).str("one").word(kUnitRightParen),
         make_result(kIllegalBinaryTypes)},
        {"REMOVE DEVICE of a device the Master uses", Tokens().kw(kw::kRemove).name("DEV").word(kUnitLeftParen).i32(1).word(kUnitRightParen),
         make_result(kObjectInUse)},
        {"REMOVE LOCATION of none", Tokens().kw(kw::kRemove).name("LOC").word(kUnitLeftParen).i32(77).word(kUnitRightParen),
         make_result(kLocationNotFound)},
        {"ALTER DEVICE of none", Tokens().kw(kw::kAlter).name("DEV").word(kUnitLeftParen).i32(99).word(kUnitComma).name("NAME").word(kUnitEqual).str("x").word(kUnitRightParen),
         make_result(kDeviceNotFound)},
        {"UNMOUNT of an unknown database", Tokens().kw(kw::kUnmount).word(kw::kDatabase).name("Nowhere"),
         make_result(kUnknownDatabase)},
        // A string and NULL (its empty string) reach the operation as names.
        {"MOUNT of a database named by a string that has no files",
         Tokens().kw(kw::kMount).word(kw::kDatabase).str("Nowhere"), make_result(kLocationNotFound, kSysTablesError)},
        {"DROP DATABASE NULL", Tokens().kw(kw::kDrop).word(kw::kDatabase).null_str(),
         make_result(kOperationNotAllowed)},
        {"RECOVER DATABASE of an unknown database", Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Nowhere").kw(kw::kCold),
         make_result(kUnknownDatabase)},
    };
    for (const auto& c : cases) {
        // Sent before the type is looked at, because type() reads the answer that this run left in
        // the client.
        EXPECT_EQ(run(c.list), c.answer) << c.what;
        // RESTART answers itself: an error answer.
        const bool own = std::strstr(c.what, "RESTART") != nullptr;
        // The expected type hangs on the case's label: a label that contains RESTART expects
        // kResNoData, so rewording one can change what is checked.
        EXPECT_EQ(client_->type(), own ? sa::kResNoData : sa::kResResult) << c.what;
    }
    // A list that runs past the body without an end token.
    EXPECT_EQ(run_list(Tokens().kw(kw::kServer).str("abc").bytes), make_result(kQueryStructureBad));
}

// Doubles of the operations the grammar hands its arguments to: each call is recorded
// as a line with its arguments ("-" for a null text) and answered with kTmDown, which
// the client then sees as the statement's error.
struct RecordedOperations {
    // Static because the lambdas below capture nothing. It outlives a single statement, so it has
    // to be cleared before a run whose calls are to be compared.
    static inline std::vector<std::string> calls;

    // Keeps a missing text apart from an empty one. BACKUP DATABASE NULL passes an empty name,
    // which is why its expected line has two blanks after backup_database.
    static std::string text(const char* t) { return t != nullptr ? t : "-"; }
    // Reads through the pointer without a check, so the grammar has to pass a stop point even when
    // there is no UNTIL clause; that one reads 0,0,0. UNTIL LOG {4,5} reads 1,4,5, a time has kind
    // 2 and UNTIL ERROR kind 3.
    static std::string stop(const StopPoint* s) {
        return std::to_string(s->kind) + "," + std::to_string(s->first) + "," + std::to_string(s->second);
    }
    // Answers an error on purpose: when the statement then ends with kTmDown, the operation's own
    // code has reached the client.
    static ResultCode note(std::string line) {
        calls.push_back(std::move(line));
        return kTmDown;
    }
    static AdminOperationServices services() {
        AdminOperationServices s;
        // The mode is 0 for a plain RESTART, 1 with PARTIAL and 2 with COLD; the form is 0 after
        // SERVER and 1 after TRANSACTION. The three texts of LOCATION arrive as r1, r2 and master
        // in that order, and a position left empty between commas arrives as null.
        s.recover_server = [](int mode, int form, const char* master, const char* r1, const char* r2,
                              const int32_t* excluded, int32_t count) {
            std::string without;
            // Joins the excluded ids without a leading comma: 5 and 7 become "5,7". An empty list
            // is written as "-" below.
            for (int32_t i = 0; i < count; ++i) without += (i > 0 ? "," : "") + std::to_string(excluded[i]);
            return note("recover_server mode=" + std::to_string(mode) + " form=" + std::to_string(form) +
                        " master=" + text(master) + " r1=" + text(r1) + " r2=" + text(r2) +
                        " without=" + (without.empty() ? "-" : without));
        };
        // LOCATION has the same order as in RESTART, with the master path last: "/a/", "/b/",
        // "/m/" give r1, r2 and master. The number after FROM becomes the backup, which is 0
        // without that clause.
        s.restore_server = [](const char* master, const char* r1, const char* r2, int32_t backup, int partial,
                              const StopPoint* at) {
            return note("restore_server master=" + text(master) + " r1=" + text(r1) + " r2=" + text(r2) +
                        " backup=" + std::to_string(backup) + " partial=" + std::to_string(partial) +
                        " stop=" + stop(at));
        };
        // Uses the same mode numbers as the server's recovery: 0 plain, 1 for PARTIAL, 2 for COLD.
        s.recover_database = [](const char* name, int mode) {
            return note("recover_database " + text(name) + " mode=" + std::to_string(mode));
        };
        // The options are 1 by default and with REPLACE PRESERVE, and 2 with REPLACE PREVIOUS. A
        // plain LOCATION fills data, index and blob, and a clause for one file type replaces just
        // that one: "/b/" with INDEX LOCATION "/i/" gives /b/, /i/, /b/.
        s.backup_database = [](ServerProcess*, const char* name, const char* data, const char* index,
                               const char* blob, int32_t options) {
            // Reads answer_pending while the operation is running, since its value after the
            // statement would not show what the operation found when it was called.
            return note("backup_database " + text(name) + " data=" + text(data) + " index=" + text(index) +
                        " blob=" + text(blob) + " options=" + std::to_string(options) +
                        " pending=" + std::to_string(admin_parse.result->answer_pending));
        };
        s.restore_database = [](ServerProcess*, const char* name, int32_t backup, int partial,
                                const StopPoint* at) {
            return note("restore_database " + text(name) + " backup=" + std::to_string(backup) +
                        " partial=" + std::to_string(partial) + " stop=" + stop(at));
        };
        s.server_checkpoint = [](ServerProcess*) {
            // As with the backup, the pending mark has to be read during the call.
            return note("server_checkpoint pending=" + std::to_string(admin_parse.result->answer_pending));
        };
        return s;
    }
};

// Each statement reaches its operation once with the arguments its clauses give.
TEST_F(AdminStatements, TheGrammarHandsEachOperationTheArgumentsOfItsClauses) {
    // Has to be in place before the first run and last until the end of the test. Without it these
    // statements would reach the server's own restart, restore and backup operations.
    ScopedAdminOperations doubles(RecordedOperations::services());
    // A lambda rather than a shared list, because the chained calls append to the list they are
    // made on and one case would carry over into the next.
    const auto restore_db = [] { return Tokens().kw(kw::kRestore).word(kw::kDatabase).name("d"); };
    const auto backup_db = [] { return Tokens().kw(kw::kBackup).word(kw::kDatabase).name("d"); };
    // The stop point of the textual date-time is its two structures read as little-endian 32-bit
    // words. The date {2026, 12, 16} has 16-bit fields: 2026 + 12 * 65536 + 16 * 16777216 =
    // 269223914, here with the day in the top byte. The time {19, 42, 42, 0} has 8-bit fields: 19
    // + 42 * 256 + 42 * 65536 = 2763283.
    const struct {
        Tokens list;
        const char* call;
    } cases[] = {
        {backup_db(), "backup_database d data=- index=- blob=- options=1 pending=0"},
        {backup_db().kw(kw::kWithout).kw(kw::kIndex).kw(kw::kReplace).word(kw::kPrevious),
         "backup_database d data=- index=- blob=- options=2 pending=0"},
        {backup_db().word(kw::kLocation).str("/b/").kw(kw::kIndex).word(kw::kLocation).str("/i/")
             .word(kw::kWith).kw(kw::kIndex).kw(kw::kReplace).kw(kw::kPreserve),
         "backup_database d data=/b/ index=/i/ blob=/b/ options=1 pending=0"},
        {backup_db().kw(kw::kBlobLocation).word(kw::kLocation).str("/x/").kw(kw::kData).word(kw::kIn)
             .word(kw::kLocation).str("/d/"),
         "backup_database d data=/d/ index=- blob=/x/ options=1 pending=0"},
        {Tokens().kw(kw::kBackup).word(kw::kDatabase).null_str(),
         "backup_database  data=- index=- blob=- options=1 pending=0"},
        {restore_db(), "restore_database d backup=0 partial=0 stop=0,0,0"},
        {restore_db().word(kw::kFrom).i32(3).kw(kw::kPartial).kw(kw::kUntil).kw(kw::kLog)
             .word(kUnitLeftBrace).i32(4).word(kUnitComma).i32(5).word(kUnitRightBrace),
         "restore_database d backup=3 partial=1 stop=1,4,5"},
        {restore_db().kw(kw::kUntil).word(kw::kTime).timestamp(20, 30), "restore_database d backup=0 partial=0 stop=2,20,30"},
        {restore_db().kw(kw::kUntil).kw(kw::kError), "restore_database d backup=0 partial=0 stop=3,0,0"},
        // A date-time written as text: {2026, 12, 16} and {19, 42, 42, 0} as their words.
        {restore_db().kw(kw::kUntil).word(kw::kTime).str("12/16/2026 19:42:42"),
         "restore_database d backup=0 partial=0 stop=2,269223914,2763283"},
        {Tokens().kw(kw::kRecover).word(kw::kDatabase).str("d").kw(kw::kCold), "recover_database d mode=2"},
        {Tokens().kw(kw::kRecover).word(kw::kDatabase).name("d").kw(kw::kPartial), "recover_database d mode=1"},
        {Tokens().kw(kw::kRecover).word(kw::kDatabase).name("Master"), "recover_database Master mode=0"},
        {Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kCold),
         "recover_server mode=2 form=0 master=- r1=- r2=- without=-"},
        {Tokens().kw(kw::kTransaction).kw(kw::kRestart), "recover_server mode=0 form=1 master=- r1=- r2=- without=-"},
        {Tokens().kw(kw::kServer).kw(kw::kRestart).kw(kw::kPartial).kw(kw::kWithout).i32(5).word(kUnitComma).i32(7)
             .word(kw::kLocation).word(kUnitComma).word(kUnitComma).str("/db/master"),
         "recover_server mode=1 form=0 master=/db/master r1=- r2=- without=5,7"},
        {Tokens().kw(kw::kServer).kw(kw::kRestart).word(kw::kIn).word(kw::kLocation).str("/r1/").word(kUnitComma)
             .str("/r2/"),
         "recover_server mode=0 form=0 master=- r1=/r1/ r2=/r2/ without=-"},
        {Tokens().kw(kw::kServer).kw(kw::kRestore).word(kw::kLocation).str("/a/").word(kUnitComma).str("/b/")
             .word(kUnitComma).str("/m/").word(kw::kFrom).i32(2).kw(kw::kUntil).kw(kw::kError),
         "restore_server master=/m/ r1=/a/ r2=/b/ backup=2 partial=0 stop=3,0,0"},
        {Tokens().kw(kw::kTransaction).kw(kw::kRestore).kw(kw::kPartial),
         "restore_server master=- r1=- r2=- backup=0 partial=1 stop=0,0,0"},
        {Tokens().kw(kw::kServer).kw(kw::kCheckpoint), "server_checkpoint pending=0"},
    };
    for (const auto& c : cases) {
        RecordedOperations::calls.clear();
        EXPECT_EQ(run(c.list), make_result(kTmDown)) << c.call;
        // Comparing the whole vector also catches an operation that is called twice or a second
        // one called along with it.
        EXPECT_EQ(RecordedOperations::calls, std::vector<std::string>{c.call});
    }
    // An error in a later clause answers before the operation runs.
    RecordedOperations::calls.clear();
    // The log position lacks its braces. The record is cleared once before these three statements,
    // so the check after them covers them all.
    EXPECT_EQ(run(restore_db().kw(kw::kUntil).kw(kw::kLog).i32(4)), make_result(kServerNotImplemented));
    EXPECT_EQ(run(backup_db().word(kw::kWith).kw(kw::kData)), make_result(kServerNotImplemented));
    EXPECT_EQ(run(restore_db().kw(kw::kUntil).word(kw::kTime).str("yesterday")), make_result(kInvalidDateTimeLiteral))
        << "a text that is no date-time";
    EXPECT_TRUE(RecordedOperations::calls.empty());
}

// The list holds words that would stop the manager or change the log levels if they got through,
// so the state is compared after the loop as well as the answers.
TEST_F(AdminStatements, OnlyTheAdministratorRunsTheServerWordsButPlan) {
    const Tokens words[] = {
        Tokens().kw(kw::kServer).kw(kw::kShutdown),
        Tokens().kw(kw::kServer).kw(kw::kCrash),
        Tokens().kw(kw::kTransaction).kw(kw::kShutdown).i32(5),
        Tokens().kw(kw::kServer).kw(kw::kComment).str("hello"),
        Tokens().kw(kw::kServer).kw(kw::kRestart),
        Tokens().kw(kw::kServer).kw(kw::kCheckpoint),
        Tokens().kw(kw::kServer).kw(kw::kError),
        Tokens().kw(kw::kTransaction).kw(kw::kDown).name("x"),
        Tokens().kw(kw::kServer).name("PROTOCOL").word(kUnitLeftParen).i32(0).word(kUnitRightParen),
        Tokens().kw(kw::kServer).name("INTERRUPT").word(kUnitLeftParen).bin({1}).word(kUnitRightParen),
        Tokens().kw(kw::kRestore).word(kw::kDatabase).name("Master"),
    };
    // Saved because PROTOCOL (0) is among the refused words and would change the level if it ran.
    const LogLevel logging = get_logging_level();
    // One level below and one above the administrator's 1, so a check that merely compared in one
    // direction would let one of them through.
    for (int16_t level : {0, 2}) {
        set_level(level);
        for (const Tokens& w : words) {
            // The error word has two parts: the violation itself and kSaRequired, which says that
            // the administrator is needed.
            EXPECT_EQ(run(w), make_result(kCommandPrivilegeViolation, kSaRequired)) << "level " << level;
        }
        // PLAN is the exception and must succeed at the same two levels, which also shows that the
        // session itself is in order.
        EXPECT_EQ(run(Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).i32(1).word(kUnitRightParen)), 0);
    }
    EXPECT_EQ(get_logging_level(), logging);
    EXPECT_EQ(rm_state, 1) << "the transaction manager still runs";
}

TEST_F(AdminStatements, TheServerWordsTakeEffect) {
    // Switches plan recording on through the named parameter LOG; the call further down switches
    // it off through the same parameter by position.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).name("LOG").word(kUnitEqual).i32(1).word(kUnitRightParen)), 0);
    EXPECT_EQ(client_->type(), sa::kResResult);
    // The flag is looked up in the server's process for this connection, as the answer of PLAN
    // does not show it.
    ServerProcess* process = process_of(*client_);
    ASSERT_NE(process, nullptr);
    EXPECT_NE(process->flags & kProcRecordPlan, 0);
    EXPECT_EQ(run(Tokens().kw(kw::kServer).name("PLAN").word(kUnitLeftParen).i32(0).word(kUnitRightParen)), 0);
    EXPECT_EQ(process->flags & kProcRecordPlan, 0);

    // The levels belong to the whole process, so they are saved here and put back for the tests
    // that follow. The checks in between are EXPECTs, so the restoring lines are reached even when
    // one fails.
    const LogLevel logging = get_logging_level();
    const LogLevel display = get_display_level();
    // The first parameter is the logging level, the second the display level.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).name("PROTOCOL").word(kUnitLeftParen).i32(3).word(kUnitComma).i32(2).word(kUnitRightParen)), 0);
    EXPECT_EQ(get_logging_level(), 3);
    EXPECT_EQ(get_display_level(), 2);
    set_logging_level(logging);
    set_display_level(display);

    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kComment).str("hello")), 0);
    EXPECT_EQ(client_->type(), sa::kResNoData);

    // SHUTDOWN 5 arms the halt, SHUTDOWN NULL takes it back.
    server_global.service_flags = 0;
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kShutdown).i32(5)), 0);
    EXPECT_EQ(client_->type(), sa::kResNoData);
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kShutdown).null_int()), 0);
    // Passes a time ten seconds ahead instead of waiting. That is beyond the five seconds asked
    // for, so a halt still armed would set the flag.
    rm_service(get_ticks() + 10000);
    EXPECT_EQ(server_global.service_flags & kFlagShutdownDue, 0u) << "cancelled";
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kShutdown).i32(-5)), 0) << "a negative delay is 0";
    // Ten milliseconds ahead is enough for a delay of 0 and far too little for one taken from the
    // size of the number.
    rm_service(get_ticks() + 10);
    EXPECT_NE(server_global.service_flags & kFlagShutdownDue, 0u) << "due at once";
    server_global.service_flags = 0;
    // A delay above two days is two days.
    const uint32_t asked = get_ticks();
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kShutdown).i32(200000)), 0);
    // 200000 seconds are cut to 172800, two days of 86400. `asked` is read before the statement,
    // so the halt falls due shortly after asked + 172800000 ms. The two calls ask one second
    // before and one second after that, which leaves a second for the statement itself.
    rm_service(asked + 172800u * 1000u - 1000u);
    EXPECT_EQ(server_global.service_flags & kFlagShutdownDue, 0u) << "not yet";
    rm_service(asked + 172800u * 1000u + 1000u);
    EXPECT_NE(server_global.service_flags & kFlagShutdownDue, 0u) << "due after two days";
    server_global.service_flags = 0;
    // Leaves no halt armed for whatever runs after this test.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kShutdown).null_int()), 0);
}

// The name an error cursor answer carries after its rows (row 336 bytes, page 488);
// the count of rows in `rows`.
std::string error_cursor_name(const TestClient& client, size_t* rows) {
    // The rows start at byte 40 and the rest of the page follows them. An answer of 1160 bytes
    // holds (1160 - 488) / 336 = 2 rows, and the name lies at 40 + 672 + 8 = 720.
    constexpr size_t kRow = 336;
    const std::vector<uint8_t>& a = client.answer;
    // Returns before *rows is set, so the caller's count keeps its former value and the name check
    // has to catch this case.
    if (client.answer_length < 488 || a[sa::kType] != 4) return "<no cursor answer>";
    *rows = (client.answer_length - 488) / kRow;
    // The count derived from the length must agree with the one the answer states at byte 34.
    EXPECT_EQ(static_cast<size_t>(load_le16(&a[34])), *rows);
    const auto* name = reinterpret_cast<const char*>(&a[40 + *rows * kRow + 8]);
    // The name field has 32 bytes and need not end in a zero byte when it is full.
    return std::string(name, strnlen(name, 32));
}

// Room for (4096 - 488) / 336 = 10 full rows, more than the three at most that these tests expect.
constexpr uint32_t kCursorRoom = 4096;

TEST_F(AdminStatements, ErrorAndDownAnswerErrorCursorsAndShutdownAndCrashStopTheManager) {
    // SERVER ERROR lists the recent registered errors, newest first.
    reg_primary_error(kDeadlock);
    // Counted instead of fixed, because earlier tests may have registered errors too. Three is the
    // most the cursor is expected to list.
    size_t recent = 0;
    while (recent < 3 && prev_result(static_cast<int>(recent)) != 0) ++recent;
    ASSERT_GE(recent, 1u);
    size_t rows = 0;
    // The returned word is ignored: a cursor answer is judged by its type, name and rows.
    run_list(Tokens().kw(kw::kServer).kw(kw::kError).end(), kCursorRoom);
    EXPECT_EQ(error_cursor_name(*client_, &rows), "$cursor");
    ASSERT_EQ(rows, recent);
    // A row begins with the 16-bit error code, so byte 40 holds the code of the first row.
    EXPECT_EQ(static_cast<int16_t>(load_le16(&client_->answer[40])), kDeadlock) << "newest first";
    run_list(Tokens().kw(kw::kServer).kw(kw::kError).word(kw::kInto).end(), kCursorRoom);
    EXPECT_EQ(error_cursor_name(*client_, &rows), "") << "INTO leaves the name empty";

    run_list(Tokens().kw(kw::kTransaction).kw(kw::kDown).name("x").end(), kCursorRoom);
    EXPECT_EQ(error_cursor_name(*client_, &rows), "$cursor");
    EXPECT_EQ(rows, 0u) << "no row while the manager runs";

    // TRANSACTION SHUTDOWN takes the manager down; SERVER CRASH crashes it, and DOWN
    // then names why.
    EXPECT_EQ(run(Tokens().kw(kw::kTransaction).kw(kw::kShutdown).i32(0)), 0);
    // The shutdown may be finished or still under way when the answer arrives, so only leaving the
    // running state 1 is certain.
    EXPECT_NE(rm_state, 1) << "going down or down";
    // Puts the manager back to running by hand, so that CRASH starts from state 1 and the change
    // to 2 is its own doing.
    set_rm_state_for_test(1);
    EXPECT_EQ(run(Tokens().kw(kw::kServer).kw(kw::kCrash)), 0);
    EXPECT_EQ(rm_state, 2);
    run_list(Tokens().kw(kw::kTransaction).kw(kw::kDown).name("x").end(), kCursorRoom);
    EXPECT_EQ(error_cursor_name(*client_, &rows), "$cursor");
    ASSERT_EQ(rows, 1u);
    EXPECT_EQ(static_cast<int16_t>(load_le16(&client_->answer[40])), rm_down_error());
    EXPECT_EQ(rm_down_error(), kTmDown);
    // Set back to running for the teardown and the tests that follow.
    set_rm_state_for_test(1);
}

// Global because the handler is a plain function that ignores its context pointer. Tests clear it
// before they send a signal.
std::vector<std::pair<int32_t, std::vector<uint8_t>>> signals;

// Copies the bytes, since the test compares them after the handler has returned and must not lean
// on the caller's buffer.
int note_signal(int32_t index, void*, Result32, void* buffer, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    signals.push_back({index, std::vector<uint8_t>(bytes, bytes + length)});
    return 0;
}

TEST_F(AdminStatements, InterruptSignalsOneConnectionOrEveryOtherOne) {
    TestClient& other = connect();
    ASSERT_NE(other.index, 0);
    signals.clear();
    // Both connections get the handler, so a signal that goes to the sender by mistake would show
    // up as well.
    NetInterrupt(client_->index, note_signal, nullptr);
    NetInterrupt(other.index, note_signal, nullptr);
    // Names the target by the server's slot number, whereas the handler reports the client's
    // index, so the two are not compared with each other.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).name("INTERRUPT").word(kUnitLeftParen).i32(other.server_slot).word(kUnitComma)
                      .bin({1, 2}).word(kUnitRightParen)),
              0);
    // Signals arrive only while the connections are served. The limit of 200 keeps a lost signal
    // from hanging the test, and the size check below then fails.
    serve_until([] { return !signals.empty(); }, 200);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].first, other.index);
    // The signal carries the length in front of the data: the two bytes {1, 2} arrive as {2, 1,
    // 2}, and the single 7 below as {1, 7}.
    EXPECT_EQ(signals[0].second, (std::vector<uint8_t>{2, 1, 2}));
    signals.clear();
    // Without a slot number the signal goes to the other connections. The handlers registered
    // above serve for this one too.
    EXPECT_EQ(run(Tokens().kw(kw::kServer).name("INTERRUPT").word(kUnitLeftParen).bin({7}).word(kUnitRightParen)), 0);
    serve_until([] { return !signals.empty(); }, 200);
    ASSERT_EQ(signals.size(), 1u) << "every connection but the current one";
    EXPECT_EQ(signals[0].first, other.index);
    EXPECT_EQ(signals[0].second, (std::vector<uint8_t>{1, 7}));
}

// Takes one device through its whole life and after the main steps compares the row in the Master
// table, the managers and the name registry. The order matters: a device cannot be removed while a
// location uses it, so the location goes first at the end.
TEST_F(AdminStatements, DevicesLocationsAndPartitionsKeepRowsAndManagersInStep) {
    const std::string path = folder("d2");
    EXPECT_EQ(run(add("DEVICE").name("NAME").word(kUnitEqual).str("d2").word(kUnitComma).name("PATH").word(kUnitEqual)
                      .str(path.c_str()).word(kUnitRightParen)),
              0);
    const int32_t device = row_id(kSysDevices, dd::kKeyName, "d2");
    // Device 1 is the one the Master uses, so a new device must have a higher id.
    ASSERT_GT(device, 1);
    ASSERT_NE(describe_device(device), nullptr);
    // The path was given without a trailing slash; the manager keeps it with one.
    EXPECT_EQ(std::string(device_path(describe_device(device))), path + "/");
    int32_t id = 0;
    int32_t sub = 0;
    ASSERT_EQ(dsdb_get_id(kNameDevice, "d2", &id, &sub), 0);
    EXPECT_EQ(id, device);
    // The same parameters by position instead of by name. The name d2 is taken, so nothing is
    // added.
    EXPECT_EQ(run(add("DEVICE").str("d2").word(kUnitComma).str(path.c_str()).word(kUnitRightParen)),
              make_result(kObjectExists));

    // Type and purpose are given as strings here, while the ALTER further down gives the purpose
    // as a bare name; both forms must work.
    EXPECT_EQ(run(add("LOCATION").name("NAME").word(kUnitEqual).str("l2").word(kUnitComma).name("TYPE").word(kUnitEqual)
                      .str("DATA").word(kUnitComma).name("PURPOSE").word(kUnitEqual).str("FUTURES").word(kUnitComma)
                      .name("DEV").word(kUnitEqual).i32(device).word(kUnitRightParen)),
              0);
    const int32_t location = row_id(kSysLocations, dd::kKeyName, "l2");
    EXPECT_GT(location, 0);
    EXPECT_EQ(device_in_use(device, 0), 1);
    // Refused because of the location just added, which shows that the use count guards the
    // removal.
    EXPECT_EQ(run(Tokens().kw(kw::kRemove).name("DEVICE").word(kUnitLeftParen).i32(device).word(kUnitRightParen)),
              make_result(kObjectInUse));

    // Only a new name: path and flags stay, the name is registered anew.
    const uint32_t flags = device_flags(describe_device(device));
    EXPECT_EQ(run(Tokens().kw(kw::kAlter).name("DEV").word(kUnitLeftParen).i32(device).word(kUnitComma).name("NAME")
                      .word(kUnitEqual).str("d3").word(kUnitRightParen)),
              0);
    EXPECT_STREQ(device_name(describe_device(device)), "d3");
    EXPECT_EQ(std::string(device_path(describe_device(device))), path + "/");
    // Compares only the lowest three bits, so other flags may differ after the change.
    EXPECT_EQ(device_flags(describe_device(device)) & 7u, flags & 7u);
    ASSERT_EQ(dsdb_get_id(kNameDevice, "d3", &id, &sub), 0);
    EXPECT_EQ(id, device);
    // The same id under the new name means that the row was changed in place and not replaced by a
    // new one.
    EXPECT_EQ(row_id(kSysDevices, dd::kKeyName, "d3"), device);

    // A partition of the model with only its index files on the device.
    const int32_t before = server_global.sys_database_location_id;
    // DATA and BLOB are switched off and INDEX is not mentioned, so its default must be on for the
    // loop below to find the device under the index type alone.
    EXPECT_EQ(run(add("PARTITION").i32(kModelDatabaseId).word(kUnitComma).i32(device).word(kUnitComma).name("DATA")
                      .word(kUnitEqual).i32(0).word(kUnitComma).name("BLOB").word(kUnitEqual).i32(0).word(kUnitRightParen)),
              0);
    EXPECT_GT(server_global.sys_database_location_id, before) << "the id from the server's counter";
    ResultCode code = 0;
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        DeviceList* list = list_devices(kModelDatabaseId, 0, kCurrentStorage, type, &code);
        ASSERT_NE(list, nullptr);
        bool found = false;
        for (int j = 0; j < list->count; ++j) found |= device_list_items(list)[j].device == device;
        EXPECT_EQ(found, type == kFileIndex) << "type " << type;
        // The caller owns the list and has to free it.
        sql_free(list);
    }
    // The counter still holds the id just given out, as no other partition has been added since.
    const int32_t partition = server_global.sys_database_location_id;
    // Like the loop above, but a missing list simply counts as "not on the device", which suits
    // the checks after the partition is gone.
    const auto on_device = [&](int type) {
        ResultCode code = 0;
        DeviceList* list = list_devices(kModelDatabaseId, 0, kCurrentStorage, type, &code);
        bool found = false;
        for (int j = 0; list != nullptr && j < list->count; ++j) found |= device_list_items(list)[j].device == device;
        sql_free(list);
        return found;
    };
    // Swaps the two types, so one statement shows both that a file type is added and that another
    // is taken off.
    EXPECT_EQ(run(Tokens().kw(kw::kAlter).name("PARTITION").word(kUnitLeftParen).i32(partition).word(kUnitComma)
                      .name("DATA").word(kUnitEqual).i32(1).word(kUnitComma).name("INDEX").word(kUnitEqual).i32(0)
                      .word(kUnitRightParen)),
              0);
    EXPECT_TRUE(on_device(kFileData));
    EXPECT_FALSE(on_device(kFileIndex));
    // An id above the counter has not been given out, so no row can match.
    EXPECT_EQ(run(Tokens().kw(kw::kAlter).name("PARTITION").word(kUnitLeftParen).i32(partition + 7).word(kUnitComma)
                      .name("DATA").word(kUnitEqual).i32(1).word(kUnitRightParen)),
              make_result(kLocationNotFound));
    EXPECT_EQ(run(Tokens().kw(kw::kRemove).name("PART").word(kUnitLeftParen).i32(partition).word(kUnitRightParen)), 0);
    EXPECT_FALSE(on_device(kFileData)) << "the removed partition's locations are dropped";
    // A location moved to another purpose leaves its old place.
    EXPECT_EQ(run(Tokens().kw(kw::kAlter).name("LOC").word(kUnitLeftParen).i32(location).word(kUnitComma).name("PURPOSE")
                      .word(kUnitEqual).name("FUTUREB").word(kUnitRightParen)),
              0);
    // Still 1 and not 2: the moved location is counted once, under its new purpose.
    EXPECT_EQ(device_in_use(device, 0), 1);
    EXPECT_EQ(run(Tokens().kw(kw::kRemove).name("LOC").word(kUnitLeftParen).i32(location).word(kUnitRightParen)), 0);
    EXPECT_EQ(row_id(kSysLocations, dd::kKeyName, "l2"), 0);
    // The use count must be back at 0 before the removal below can succeed.
    EXPECT_EQ(device_in_use(device, 0), 0);
    EXPECT_EQ(run(Tokens().kw(kw::kRemove).name("DEVICE").word(kUnitLeftParen).name("ID").word(kUnitEqual).i32(device)
                      .word(kUnitRightParen)),
              0);
    // The device must be gone from the manager, the table and the name registry alike.
    EXPECT_EQ(describe_device(device), nullptr);
    EXPECT_EQ(row_id(kSysDevices, dd::kKeyName, "d3"), 0);
    EXPECT_NE(dsdb_get_id(kNameDevice, "d3", &id, &sub), 0);
}

TEST_F(AdminStatements, ADeviceWhoseWriteTestFailsIsNeitherMountedNorStored) {
    // The parent folder is never created, so nothing can be written under this path.
    const std::string missing = install_.path("missing") + "/below";
    EXPECT_NE(run(add("DEVICE").str("gone").word(kUnitComma).str(missing.c_str()).word(kUnitRightParen)), 0);
    EXPECT_EQ(row_id(kSysDevices, dd::kKeyName, "gone"), 0);
    int32_t id = 0;
    int32_t sub = 0;
    EXPECT_NE(dsdb_get_id(kNameDevice, "gone", &id, &sub), 0);
    // Id 1 belongs to the Master's device, so a device left mounted would be looked for under the
    // next id.
    EXPECT_EQ(describe_device(2), nullptr);
}

TEST_F(AdminStatements, AMasterUserAddsNoDeviceAndALevelZeroSessionNothing) {
    const std::string path = folder("d4");
    // At level 2 the refusal adds kSaRequired, since a device needs the administrator; at level 0
    // the violation comes without it.
    set_level(2);
    EXPECT_EQ(run(add("DEVICE").str("d4").word(kUnitComma).str(path.c_str()).word(kUnitRightParen)),
              make_result(kCommandPrivilegeViolation, kSaRequired));
    set_level(0);
    // The parameters are complete and device 1 exists, so the refusal can only come from the
    // privilege.
    EXPECT_EQ(run(add("LOCATION").str("l").word(kUnitComma).name("DATA").word(kUnitComma).name("CURRENTS").word(kUnitComma)
                      .i32(1).word(kUnitRightParen)),
              make_result(kCommandPrivilegeViolation));
    EXPECT_EQ(row_id(kSysDevices, dd::kKeyName, "d4"), 0);
    EXPECT_EQ(row_id(kSysLocations, dd::kKeyName, "l"), 0);
}

TEST_F(AdminStatements, LocationClausesPlaceEachFileTypeAndALaterClauseOverrides) {
    const std::string all = folder("all") + "/";
    const std::string data = folder("data") + "/";
    const std::string index = folder("index") + "/";
    // The first LOCATION covers all file types; the DATA and INDEX clauses after it then replace
    // it for their own type.
    EXPECT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Parts").word(kw::kLocation).str(all.c_str())
                      .kw(kw::kData).word(kw::kIn).word(kw::kLocation).str(data.c_str()).kw(kw::kIndex)
                      .word(kw::kLocation).str(index.c_str())),
              0);
    struct stat st{};
    // The files lie in a subfolder named after the database, not directly in the location.
    EXPECT_EQ(::stat((data + "Parts/SysTable.dat").c_str(), &st), 0);
    EXPECT_EQ(::stat((index + "Parts/SysTable.ind").c_str(), &st), 0);
    EXPECT_NE(::stat((all + "Parts/SysTable.dat").c_str(), &st), 0) << "overridden by DATA LOCATION";
    EXPECT_NE(::stat((data + "Parts/SysTable.ind").c_str(), &st), 0);
    // Removes the database again, so that its files and devices are not left in use.
    EXPECT_EQ(run(Tokens().kw(kw::kDrop).word(kw::kDatabase).name("Parts")), 0);
}

TEST_F(AdminStatements, CreateDatabaseInALocationPutsItsFilesThere) {
    const std::string path = folder("sales") + "/";
    // Cleared first, so that finding the flag set afterwards proves this statement set it. The
    // cast is there because ~ widens the operand to int.
    server_global.flags &= static_cast<uint8_t>(~kServerDatabaseOperation);
    EXPECT_EQ(run(Tokens().kw(kw::kCreate).word(kw::kDatabase).name("Sales").word(kw::kIn).word(kw::kLocation)
                      .str(path.c_str())),
              0);
    EXPECT_NE(server_global.flags & kServerDatabaseOperation, 0) << "the server marks the operation";
    struct stat st{};
    EXPECT_EQ(::stat((path + "Sales/SysTable.dat").c_str(), &st), 0) << "the files on the new device";
    // The lookup uses the path with its trailing slash, as that is the text the row holds.
    const int32_t device = row_id(kSysDevices, 36, path.c_str());
    EXPECT_GT(device, 1) << "a device row with its path under key 36";
    ASSERT_NE(describe_device(device), nullptr);
    // Created by a bare name and dropped by a string, so both forms must lead to the same
    // database.
    EXPECT_EQ(run(Tokens().kw(kw::kDrop).word(kw::kDatabase).str("Sales")), 0);
    EXPECT_NE(::stat((path + "Sales/SysTable.dat").c_str(), &st), 0);
}

}  // namespace
}  // namespace qx::test
