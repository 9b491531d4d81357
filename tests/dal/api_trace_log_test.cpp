// The API trace log: its files, header lines, text wrapping, values as literals, the
// lines of the call-level API and of a stop, writes that survive a killed session,
// and secrets that never reach the file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "dal/api/api_entry.h"
#include "dal/api/api_trace_log.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {
namespace {

// Checks the trace log by comparing the bytes of real files in the temporary installation with the
// expected text. The log's writing state (column, open quote, secret scanner) belongs to the
// session's process and not to the file, so tests reach it through current.process, and as_session
// has to run before they touch it. start_log leaves a session with an empty log, and logged then
// replays one text in pieces from a fresh state and returns the whole file. Other tests go through
// the call-level API itself, or put obstacles in the file's place.
class TraceLogTest : public ApiTest {
  protected:
    int32_t handle = 0;
    std::string file;

    // A session with its log in an explicit file; the header lines dropped.
    void start_log() {
        handle = init();
        ASSERT_NE(handle, 0);
        file = install_.path("api.log");
        as_session();
        ASSERT_EQ(api::log_init(file.c_str()), 1);
        // With the file gone, the second start has to create it anew. The truncation that follows
        // drops the header lines, so tests can compare the whole content of the file.
        std::remove(file.c_str());
        ASSERT_EQ(api::log_init(file.c_str()), 1) << "made again";
        ::truncate(file.c_str(), 0);
    }

    // The whole context is replaced, so nothing of an earlier process remains in it. handle_slot
    // turns the handle back into the zero-based slot that process_at expects.
    void as_session() {
        current = InterpreterContext{};
        current.process = process_at(api::handle_slot(handle));
    }

    std::string log_text() const { return install_.read_file("api.log"); }

    // The pieces go out in separate calls whose last argument is 0, which adds no line feed; a 1
    // there ends the text with one. State therefore carries over from one piece to the next
    // exactly as it does between two _CLSend calls.
    std::string logged(const std::vector<std::string>& pieces) {
        ::truncate(file.c_str(), 0);
        as_session();
        // Emptying the file does not touch these fields. A quote or a password keyword left open
        // by the previous case would otherwise change how the next text is wrapped or masked.
        current.process->api_log->column = 0;
        current.process->api_log->quote = 0;
        current.process->api_log->scan = LogScanner{};
        for (const std::string& piece : pieces)
            api::log_send_text(piece.data(), static_cast<int32_t>(piece.size()), 0);
        return log_text();
    }
};

TEST_F(TraceLogTest, the_header_lines_give_the_start_and_the_initialisation) {
    handle = init();
    ASSERT_NE(handle, 0);
    file = install_.path("named.log");
    as_session();
    ASSERT_EQ(api::log_init(file.c_str()), 1);
    const std::regex header(
        "/\\* \\*\\*\\* \\d+/\\d+/\\d+ \\d+:\\d+:\\d+\\.\\d+ \\*\\*\\* LIBRARY STARTED \\*/\n"
        "/\\* \\*\\*\\* \\d+/\\d+/\\d+ \\d+:\\d+:\\d+\\.\\d+ \\*\\*\\* LOG INITIALIZED - CLinit\\. \\*/\n");
    // regex_match must cover the entire file, so a third line or a missing line feed fails as
    // well.
    EXPECT_TRUE(std::regex_match(install_.read_file("named.log"), header)) << install_.read_file("named.log");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the log, since it holds the text of programs.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(api::log_init(nullptr), 1) << "an explicit file is kept";
    EXPECT_EQ(current.process->api_log->named, 1);
    // The folder does not exist, so the start fails. It also switches off the log that was active
    // before instead of falling back to it.
    EXPECT_EQ(api::log_init(install_.path("no/such/folder.log").c_str()), 0);
    EXPECT_FALSE(api::log_active()) << "no log after a failed start";
    // Opening a FIFO for writing normally blocks until a reader comes, and there is none here. The
    // start still gives 1, and a write that waited would hang the test at the next call.
    ASSERT_EQ(::mkfifo(install_.path("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(api::log_init(install_.path("fifo.log").c_str()), 1);
    api::log_send_text("PRINT 1;", -1, 1);  // not written, and no wait on the FIFO
    ASSERT_EQ(::symlink(file.c_str(), install_.path("link.log").c_str()), 0);
    ASSERT_EQ(api::log_init(install_.path("link.log").c_str()), 1);
    const std::string before = install_.read_file("named.log");
    api::log_send_text("PRINT 2;", -1, 1);
    EXPECT_EQ(install_.read_file("named.log"), before) << "no write through a final link";
}

struct WrapCase {
    const char* name;
    std::string text;
    std::string expected;
};

// The column is counted from the last line feed, and the blank at which a line breaks stays at its
// end, with the line feed behind it.
TEST_F(TraceLogTest, long_lines_wrap_at_the_first_blank_after_column_100_outside_quotes) {
    start_log();
    const std::string a250(250, 'a');
    // The w's fill columns 1 to 99, so the blank at column 100 does not break the line. The one
    // after x, at column 102, does.
    const std::string words = std::string(99, 'w') + " x " + std::string(20, 'y') + " z";
    // The opening quote, 98 q's, " inside" and the closing quote make 107 characters. The blank
    // behind them is the 108th, so substr(0, 108) ends with it and "after" starts the next line.
    const std::string quoted = "'" + std::string(98, 'q') + " inside' after";
    const std::vector<WrapCase> cases = {
        {"250 characters without blanks stay one line", a250, a250},
        {"a blank after column 100 ends the line", words,
         std::string(99, 'w') + " x \n" + std::string(20, 'y') + " z"},
        {"never inside a quoted run", quoted, quoted.substr(0, 108) + "\nafter"},
        {"a NUL is written as a blank", std::string("a\0b", 3), "a b"},
        {"a line feed resets the column", std::string(90, 'c') + "\n" + std::string(20, 'd') + " e",
         std::string(90, 'c') + "\n" + std::string(20, 'd') + " e"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logged({c.text}), c.expected);
    }
}

TEST_F(TraceLogTest, values_are_written_as_dal_literals) {
    start_log();
    const uint8_t bytes[] = {0x0A, 0xFF};
    Literal* varbin = make_var_literal(kTypeVarbin, bytes, 2);
    // Setting the NULL bit on an ordinary integer literal gives a NULL that still has its type,
    // which the log then names in a comment.
    Literal* null_int = new_int4_literal(0);
    null_int->count_word |= kLiteralNull;
    struct ValueCase {
        const char* name;
        Literal* literal;
        const char* expected;
    };
    // The text with a NUL inside needs make_var_literal and its explicit length 3, because a
    // length of -1 would stop at the NUL.
    const ValueCase cases[] = {
        {"a double quote is doubled", new_varchar_literal("a\"b", -1), "\"a\"\"b\""},
        {"a NUL in a text is a blank", make_var_literal(kTypeVarchar, "a\0b", 3), "\"a b\""},
        {"binary in upper-case hex", varbin, "0x0AFF"},
        {"a NULL integer names its type", null_int, "$NULL /* TYPE: 13. */"},
        {"an integer by its text", new_int4_literal(-42), "-42"},
        {"a boolean by its text", new_boolean_literal(1), "$TRUE"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::truncate(file.c_str(), 0);
        as_session();
        api::log_send_item(c.literal);
        EXPECT_EQ(log_text(), c.expected);
        free_literal(c.literal);
    }
}

TEST_F(TraceLogTest, the_api_calls_and_a_stop_are_logged_in_the_control_file) {
    handle = init();
    ASSERT_NE(handle, 0);
    // The setting takes effect when the program runs, so this program is read to its end before
    // the one whose log lines are checked.
    send_lines(handle, "QXCTL 7 = 1;");
    ASSERT_EQ(_CLExec(handle), 0);
    read_all(handle);
    send_lines(handle, "PRINT 1;");
    const int32_t seven = 7;
    // The bound value is logged as its literal, with no separator, between the two texts around
    // it. That gives "PRINT 1;" + "7" + ";" in the expected line.
    ASSERT_EQ(_CLSendItem(handle, 3, 4, 0, 0, &seven), 0);
    send_lines(handle, ";\nERROR -5;");
    ASSERT_EQ(_CLExec(handle), 0);
    // read_all finishes with _CLGetErr, and that call produces the CLGetErr line looked for below.
    read_all(handle);
    as_session();
    ASSERT_TRUE(api::log_active());
    const std::string text = [&] {
        // The control file's name is not chosen by the test, so it is taken from the session's
        // log.
        FILE* f = std::fopen(current.process->api_log->file_name, "r");
        std::string out;
        char buffer[512];
        size_t n = 0;
        while (f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        if (f != nullptr) std::fclose(f);
        return out;
    }();
    EXPECT_NE(text.find("LOG INITIALIZED - CLinit."), std::string::npos) << text;
    EXPECT_NE(text.find("PRINT 1;7;\nERROR -5;/* CLExec */\ngo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* ERROR -5 (0):\n*/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* CLGetErr: (-5, 0) */\n"), std::string::npos) << text;
}

TEST_F(TraceLogTest, a_killed_session_leaves_every_line_written_before) {
    start_log();
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGKILL runs no exit handlers and flushes no stdio buffers. Both lines can reach the
        // parent only if each write was handed to the system before the call returned.
        api::log_send_text("PRINT 'one';", -1, 1);
        api::log_send_text("PRINT 'two';", -1, 1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died by the signal and did not reach the _exit behind it.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(log_text(), "PRINT 'one';\nPRINT 'two';\n");
}

TEST_F(TraceLogTest, a_file_that_cannot_be_opened_loses_only_that_write) {
    start_log();
    const std::string away = install_.path("away.log");
    // A log that kept its descriptor open would write "lost" into the renamed file, and the text
    // would come back with it. Its absence shows that the file is opened by name for each write.
    ASSERT_EQ(std::rename(file.c_str(), away.c_str()), 0);
    as_session();
    api::log_send_text("lost", -1, 1);
    ASSERT_EQ(std::rename(away.c_str(), file.c_str()), 0);
    api::log_send_text("kept", -1, 1);
    EXPECT_EQ(log_text(), "kept\n");
}

struct SecretCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST_F(TraceLogTest, secrets_are_masked_however_the_text_is_split) {
    start_log();
    // The mask is five asterisks whatever the secret's length, and the quotes around it stay. A
    // doubled quote does not end a literal, and a doubled backslash does not end an \sq option, so
    // "secret5\\more" is masked as one value up to \tw.
    const std::vector<SecretCase> cases = {
        {"a database password", "OPEN DATABASE d PASSWORD 'secret1';", "OPEN DATABASE d PASSWORD '*****';"},
        {"a user's password in double quotes with a doubled quote",
         "ADD USER u PASSWORD \"sec\"\"ret2\" GROUP g;", "ADD USER u PASSWORD \"*****\" GROUP g;"},
        {"lower case and a comment before the literal", "alter user u password /* x */ 'secret3';",
         "alter user u password /* x */ '*****';"},
        {"the word inside a comment or a text is no keyword",
         "/* PASSWORD */ PRINT 'PASSWORD', 'public';", "/* PASSWORD */ PRINT 'PASSWORD', 'public';"},
        {"a name after the word cancels it", "OPEN DBMS x PASSWORD pw; PRINT 'public';",
         "OPEN DBMS x PASSWORD pw; PRINT 'public';"},
        {"every literal of $pop3login", "b = $pop3login('user', 'secret4'); PRINT 'public';",
         "b = $pop3login('*****', '*****'); PRINT 'public';"},
        {"option \\sq inside a text", "OPTION '\\dbx\\sqsecret5\\\\more\\tw';",
         "OPTION '\\dbx\\sq*****\\tw';"},
        {"option \\sq up to the closing quote", "x = 'a\\SQsecret6';", "x = 'a\\SQ*****';"},
    };
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logged({c.text}), c.expected);
        // Each inner position is tried: a text of 35 characters gives 34 splits. These include
        // cuts inside the keyword, inside the secret and between the two halves of a doubled
        // quote, where the scanner can't yet know whether the literal has ended.
        for (size_t at = 1; at < c.text.size(); ++at) {
            const std::string split = logged({c.text.substr(0, at), c.text.substr(at)});
            ASSERT_EQ(split, c.expected) << "split at " << at;
        }
    }
    // A value item in the place of the literal.
    ::truncate(file.c_str(), 0);
    as_session();
    current.process->api_log->scan = LogScanner{};
    // The keyword arrives as text and the secret as a value, so what the scanner remembers must
    // carry over from log_send_text to log_send_item. The mask stands in double quotes because
    // text values are logged that way.
    api::log_send_text("OPEN DATABASE d PASSWORD ", -1, 0);
    Literal* secret = new_varchar_literal("secret7", -1);
    api::log_send_item(secret);
    free_literal(secret);
    api::log_send_text(";", -1, 0);
    EXPECT_EQ(log_text(), "OPEN DATABASE d PASSWORD \"*****\";");
    EXPECT_EQ(log_text().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
