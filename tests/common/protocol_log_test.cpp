/*
 * Drives the protocol log from its writers to the file and the echoed console text. A message
 * passes two separate decisions: the logging level and a configured name decide about the file,
 * the display level about the echo. The path is computed from program kind, name, level and date,
 * unless reset_logging has set an explicit one. The file stays open until a message ends a line,
 * which is also when a change of day is noticed. Level, name and path are process-wide, so tests
 * set what they need, and the expected time stamps rely on the clock standing at 12/25/2002
 * 10:11:12.
 */
#include "common/log/protocol_log.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/base/app_type.h"
#include "common/base/assertion.h"
#include "common/hooks/console_sink.h"
#include "tests/common/log_fixture.h"

namespace qx {
namespace {

const char* const kLog = "db/setup/qxds.log";

class ProtocolLog : public test::LogTest {
  protected:
    std::string log_text(const char* relative = kLog) { return install_.read_file(relative); }
};

enum class Writer { kLogFormat, kLogString, kProtocolFormat, kProtocolString, kLogf, kLogfEcho };

// Writes "message\n".
void write(Writer writer, LogLevel level) {
    const char* text = "message\n";
    switch (writer) {
        case Writer::kLogFormat:
            LogFormat(level, "%s\n", "message");
            break;
        case Writer::kLogString:
            LogString(level, text);
            break;
        case Writer::kProtocolFormat:
            ProtocolFormat(level, "%s\n", "message");
            break;
        case Writer::kProtocolString:
            ProtocolString(level, text);
            break;
        case Writer::kLogf:
            // The second argument switches the echo on or off; a null argument list goes with a
            // text that has nothing to format.
            QX_logf(level, 0, text, nullptr);
            break;
        case Writer::kLogfEcho:
            QX_logf(level, 1, text, nullptr);
            break;
    }
}

struct LevelCase {
    const char* what;
    Writer writer;
    LogLevel logging;
    LogLevel display;
    const char* name;
    LogLevel level;
    bool in_file;
    bool echoed;
};

// A message reaches the file when a name is set and its level lies between 1 and the logging
// level. Independently, Protocol writers and QX_logf with echo show it when its level is not above
// the display level. Thus level 3 with logging 4 and display 2 is written but not shown. Level -1
// turns into a huge unsigned number and fails both tests.
TEST_F(ProtocolLog, levels_decide_file_and_echo) {
    const LevelCase cases[] = {
        {"error at error level", Writer::kLogFormat, 1, 3, kDefaultLogName, 1, true, false},
        {"debug at trace level", Writer::kLogString, 3, 4, kDefaultLogName, 4, false, false},
        {"warning at warning level", Writer::kLogString, 2, 0, kDefaultLogName, 2, true, false},
        {"logging off still echoes", Writer::kProtocolFormat, 0, 3, kDefaultLogName, 1, false,
         true},
        {"no name still echoes", Writer::kProtocolString, 4, 3, nullptr, 1, false, true},
        {"above the display level", Writer::kProtocolString, 4, 2, kDefaultLogName, 3, true, false},
        {"level 0 is off", Writer::kProtocolFormat, 0, 0, kDefaultLogName, 0, false, false},
        {"unsigned comparison", Writer::kProtocolString, 4, 4, kDefaultLogName,
         static_cast<LogLevel>(-1), false, false},
        {"QX_logf without echo", Writer::kLogf, 1, 4, kDefaultLogName, 1, true, false},
        {"QX_logf with echo", Writer::kLogfEcho, 1, 4, kDefaultLogName, 1, true, true},
    };
    for (const auto& c : cases) {
        ::unlink(kLog);
        // File and console text are cleared for each case, since both are compared as a whole.
        console().clear();
        set_logging_stat(c.name, c.logging);
        set_display_level(c.display);
        write(c.writer, c.level);
        EXPECT_EQ(log_text() == "message\n", c.in_file) << c.what << ": " << log_text();
        EXPECT_EQ(console() == "message\n", c.echoed) << c.what << ": " << console();
        set_logging_stat(nullptr, 1);
    }
}

std::string echoed_at_start;

void capture_at_start(const char* text) {
    echoed_at_start += text;
}

// 0 when a Protocol* message is echoed up to trace level and not beyond.
int echo_levels_at_start() {
    // Installed before the first message, so that the text is captured here and can be compared;
    // the display level itself is deliberately left untouched.
    ScopedConsoleSink sink({capture_at_start, nullptr});
    for (LogLevel level : {kLogError, kLogWarning, kLogTrace, kLogDebug}) {
        ProtocolString(level, level == kLogDebug ? "debug\n" : "shown\n");
    }
    return echoed_at_start == "shown\nshown\nshown\n" ? 0 : 1;
}

// The child is a fresh run of the program, so no test has set a level in it yet.
TEST(ProtocolLogStart, a_fresh_program_echoes_up_to_trace_level) {
    // The "threadsafe" style runs the binary again instead of only forking, so levels set by
    // earlier tests are not carried over. The child reports through its exit code, and _Exit ends
    // it without running exit handlers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(echo_levels_at_start()), ::testing::ExitedWithCode(0), "");
}

// The two single setters cut values above 4 down to 4, while set_logging_stat stores 9 as given,
// so callers cannot count on the level being at most 4.
TEST_F(ProtocolLog, level_setters_clamp_but_set_logging_stat_does_not) {
    set_logging_level(9);
    EXPECT_EQ(get_logging_level(), 4u);
    set_display_level(7);
    EXPECT_EQ(get_display_level(), 4u);
    set_logging_stat(kDefaultLogName, 9);
    EXPECT_EQ(get_logging_level(), 9u);
}

TEST_F(ProtocolLog, time_stamp_and_text_make_one_line_and_close_the_file) {
    set_logging_stat(kDefaultLogName, 1);
    LogNow(1);
    // A time stamp has no line end, so the file stays open and the next text continues the same
    // line.
    EXPECT_TRUE(is_open(kLog));
    LogString(1, " hello\n");
    EXPECT_EQ(log_text(), "12/25/2002 10:11:12 hello\n");
    EXPECT_FALSE(is_open(kLog));
    EXPECT_STREQ(GetNow(), "12/25/2002 10:11:12");
    EXPECT_EQ(console(), "");  // Log* writers never echo
}

TEST_F(ProtocolLog, only_a_line_end_in_the_format_closes_the_file) {
    set_logging_stat(kDefaultLogName, 1);
    // The line break comes from the argument and not from the format, so the file stays open
    // although the written text contains one.
    LogFormat(1, "a%s", "x\ny");
    EXPECT_TRUE(is_open(kLog));
    LogString(1, "no end");
    EXPECT_TRUE(is_open(kLog));
    LogFormat(1, "\rb\n");
    EXPECT_FALSE(is_open(kLog));
    LogFormat(1, "c\nd\n");
    EXPECT_FALSE(is_open(kLog));
    EXPECT_EQ(log_text(), "ax\nyno end\rb\nc\nd\n");
}

TEST_F(ProtocolLog, echo_formats_the_same_arguments_as_the_file) {
    set_logging_stat(kDefaultLogName, 1);
    ProtocolFormat(1, "%s=%d\n", "x", 42);
    ProtocolNow(1);
    // ProtocolString does not format its text, so the lone percent sign must come through
    // unchanged in both outputs.
    ProtocolString(1, " 100%\n");
    EXPECT_EQ(log_text(), "x=42\n12/25/2002 10:11:12 100%\n");
    EXPECT_EQ(console(), log_text());
}

// Builds the va_list that QX_logf takes by pointer, with echo on. Such a list can be walked only
// once unless it is copied, so matching text in file and console shows that both outputs got the
// full arguments.
void logf_through_list(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QX_logf(1, 1, format, &args);
    va_end(args);
}

TEST_F(ProtocolLog, QX_logf_formats_a_prepared_argument_list) {
    set_logging_stat(kDefaultLogName, 1);
    logf_through_list("%s %d\n", "count", 3);
    EXPECT_EQ(log_text(), "count 3\n");
    EXPECT_EQ(console(), "count 3\n");
}

struct PathCase {
    const char* what;
    uint8_t app_type;
    const char* name;
    LogLevel level;
    const char* file;
};

// Level 3 alone adds a date, as day, month and year: 25 December 2002 gives "-251202", while level
// 4 leaves the name plain. The default name is matched without regard to case and replaced by a
// name that depends on the program kind. Of a given path only the last component is used, so
// "/var/log/server.log" ends up in the setup folder.
TEST_F(ProtocolLog, log_path_by_program_kind_name_and_level) {
    const PathCase cases[] = {
        {"default at error level", 1, kDefaultLogName, 1, "db/setup/qxds.log"},
        {"default at trace level", 1, kDefaultLogName, 3, "db/setup/qxds.log-251202"},
        {"default at debug level", 2, kDefaultLogName, 4, "db/setup/qxds.log"},
        {"default name in any case", 1, "<< DEFAULT log >>", 2, "db/setup/qxds.log"},
        {"unlisted program kind", 99, kDefaultLogName, 2, "home/quarlinde.setup/qxvm.log"},
        {"last component of a path", 1, "/var/log/server.log", 2, "db/setup/server.log"},
        {"dated given name", 1, "server.log", 3, "db/setup/server.log-251202"},
    };
    for (const auto& c : cases) {
        sql_what_am_i = c.app_type;
        set_logging_stat(c.name, c.level);
        LogString(1, "line\n");
        EXPECT_EQ(log_text(c.file), "line\n") << c.what;
        // The name is cleared before the file is removed, so that the next case starts with no log
        // configured.
        set_logging_stat(nullptr, 1);
        std::remove(c.file);
    }
}

// The directory does not use up any of the 63 characters: all of them come from the 80 after the
// slash.
TEST_F(ProtocolLog, configured_name_keeps_63_characters) {
    std::string name(80, 'n');
    set_logging_stat(("dir/" + name).c_str(), 1);
    LogString(1, "x\n");
    EXPECT_EQ(log_text(("db/setup/" + name.substr(0, 63)).c_str()), "x\n");
}

// The day is checked when a line ends, not when a message begins. The two pieces written after
// midnight therefore stay together in the old file, and their line end moves only what follows to
// the file of the 26th.
TEST_F(ProtocolLog, first_line_end_after_midnight_moves_the_next_message) {
    set_logging_stat(kDefaultLogName, 3);
    set_time(2002, 12, 25, 23, 59, 59);
    LogString(1, "before\n");
    set_time(2002, 12, 26, 0, 0, 1);
    LogString(1, "part ");
    LogString(1, "same file\n");
    LogString(1, "after\n");
    EXPECT_EQ(log_text("db/setup/qxds.log-251202"), "before\npart same file\n");
    EXPECT_EQ(log_text("db/setup/qxds.log-261202"), "after\n");
}

TEST_F(ProtocolLog, explicit_path_never_changes_by_day) {
    // Level 3 would add the date to a computed path; an explicit path is used exactly as given.
    ASSERT_EQ(reset_logging("explicit.log", 3), 1);
    EXPECT_FALSE(install_.exists("explicit.log"));  // the test file is deleted again
    LogString(1, "one\n");
    set_time(2002, 12, 26, 0, 0, 1);
    LogString(1, "two\n");
    LogString(1, "three\n");
    EXPECT_EQ(log_text("explicit.log"), "one\ntwo\nthree\n");
    EXPECT_EQ(get_logging_level(), 3u);
    // The same name keeps the explicit path; another one computes a path again.
    set_logging_stat("explicit.log", 1);
    LogString(1, "four\n");
    EXPECT_EQ(log_text("explicit.log"), "one\ntwo\nthree\nfour\n");
    // A different name gives up the explicit path, so the file is placed in the setup folder
    // again.
    set_logging_stat("other.log", 1);
    LogString(1, "five\n");
    EXPECT_EQ(log_text("db/setup/other.log"), "five\n");
}

TEST_F(ProtocolLog, reset_logging_refusals_change_nothing) {
    set_logging_stat(kDefaultLogName, 1);
    // "plain" is a regular file, so creating "plain/x.log" fails with errno 20, not a directory.
    install_.write_file("plain", "x");
    std::string long_path(1024, 'a');
    struct {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"too long", long_path,
         " ERROR : On setting log file: \"" + long_path +
             "\", name exceeds maximum name size of 64 \n"},
        {"cannot be created", "plain/x.log",
         " ERROR 20: On setting log file: Cannot create file \"plain/x.log\", Not a "
         "directory\n"},
    };
    for (const auto& c : cases) {
        console().clear();
        // Asks for level 4 while level 1 is in force, so a refusal that had already stored the new
        // level would be noticed below.
        EXPECT_EQ(reset_logging(c.path.c_str(), 4), 0) << c.what;
        EXPECT_EQ(console(), c.message) << c.what;
        EXPECT_EQ(get_logging_level(), 1u) << c.what;
    }
    LogString(1, "still here\n");
    EXPECT_EQ(log_text(), "still here\n");
}

// Root passes access() on any writable file system, so the file lies on a read-only
// bind mount, made in a child's own mount namespace.
TEST_F(ProtocolLog, reset_logging_refuses_a_file_it_cannot_write) {
    set_logging_stat(kDefaultLogName, 1);
    install_.write_file("ro/existing.log", "");
    // The mounts are made in a child so that they vanish with it and the parent's view of the file
    // system stays unchanged.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters. The new namespace comes first, then its mounts are made private so
        // that nothing spreads back to the parent. The folder is bound onto itself to become a
        // mount of its own, and a second call makes it read-only, because a first bind ignores
        // that flag. Exit code 77 reports that the system does not permit this.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ro", "ro", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, "ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        console().clear();
        // A failed expectation in the child would not reach the parent's test result, so all
        // conditions are folded into the exit code.
        bool refused = reset_logging("ro/existing.log", 4) == 0 &&
                       console() ==
                           " ERROR : On setting log file: Cannot access file "
                           "\"ro/existing.log\"\n for read/write." &&
                       get_logging_level() == 1;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Missing mount rights say nothing about the log, so the test is skipped and not failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-only bind mount possible here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProtocolLog, path_that_cannot_be_computed_is_tried_again) {
    // A regular file named "db" keeps the setup folder from being created, so no log path can be
    // computed.
    install_.write_file("db", "a file where the setup folder belongs");
    set_logging_stat(kDefaultLogName, 1);
    ProtocolString(1, "lost\n");
    EXPECT_EQ(console().rfind("12/25/2002 10:11:12 ERROR ", 0), 0u) << console();
    EXPECT_NE(console().find(": On create log file: \"<< Default Log >>\"\n"), std::string::npos)
        << console();
    // The message is lost for the file but still echoed, after the error report.
    EXPECT_EQ(console().substr(console().size() - 5), "lost\n");
    ::unlink("db");
    // No name is set again in between: a path that could not be computed is tried anew with the
    // next message. This differs from a failed open, which keeps file logging off.
    LogString(1, "kept\n");
    EXPECT_EQ(log_text(), "kept\n");
}

TEST_F(ProtocolLog, failed_open_stops_file_logging_until_a_name_is_set) {
    set_logging_stat(kDefaultLogName, 1);
    // Writing one line creates the setup folder and settles the path, so that what fails next is
    // the open alone.
    LogString(1, "first\n");
    ::unlink(kLog);
    // A directory in place of the log makes the open fail with errno 21, is a directory.
    ASSERT_EQ(::mkdir(kLog, 0700), 0);
    LogString(1, "lost\n");
    EXPECT_EQ(console(),
              "12/25/2002 10:11:12 ERROR 21: On open log file: \"./db/setup/qxds.log\"\n");
    ::rmdir(kLog);
    // The obstacle is gone, yet nothing is written until set_logging_stat is called, even with the
    // same name as before.
    LogString(1, "still off\n");
    EXPECT_FALSE(install_.exists(kLog));
    set_logging_stat(kDefaultLogName, 1);
    LogString(1, "back\n");
    EXPECT_EQ(log_text(), "back\n");
}

TEST_F(ProtocolLog, log_file_is_private) {
    ASSERT_EQ(reset_logging("private.log", 1), 1);
    LogString(1, "x\n");
    struct stat st {};
    ASSERT_EQ(::stat("private.log", &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProtocolLog, assertions_of_lower_layers_reach_the_file) {
    set_logging_stat(kDefaultLogName, 1);
    EXPECT_EQ(cl_assert("count > 0", "pages.cpp", 42), 1);
    EXPECT_EQ(log_text(), "Assertion failed: count > 0, file pages.cpp, line 42\n");
    // Assertion texts go to the file only and are not echoed.
    EXPECT_EQ(console(), "");
}

// Messages written from the display callback or the console sink are dropped.
int callbacks = 0;

// Counts its calls and then logs from within the outer write. If that message were accepted, its
// echo would call this function again without end.
void log_from_callback() {
    ++callbacks;
    ProtocolString(1, "from callback\n");
}

// Stands in for the console and adds to the same captured text, so console() still shows what was
// echoed. Its own message must not reach the file.
void log_from_console(const char* text) {
    test::Captured::console += text;
    LogString(1, "from console\n");
}

TEST_F(ProtocolLog, messages_written_while_writing_are_dropped) {
    set_logging_stat(kDefaultLogName, 1);
    set_display_callback(log_from_callback);
    callbacks = 0;
    ProtocolString(1, "outer\n");
    LogString(1, "not echoed\n");  // no echo, no callback
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(log_text(), "outer\nnot echoed\n");
    EXPECT_EQ(console(), "outer\n");

    // The callback is taken out first, so that the second half tests messages from the console
    // sink alone.
    set_display_callback(nullptr);
    ScopedConsoleSink from_console({log_from_console, nullptr});
    ProtocolString(1, "second\n");
    EXPECT_EQ(log_text(), "outer\nnot echoed\nsecond\n");
    EXPECT_EQ(console(), "outer\nsecond\n");
    // Shows that messages are dropped only while a write is running: the next ordinary one is
    // accepted again.
    LogString(1, "after\n");
    EXPECT_EQ(log_text(), "outer\nnot echoed\nsecond\nafter\n");
}

}  // namespace
}  // namespace qx
