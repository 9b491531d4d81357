// The ServiceError record: setters and its report in the protocol log.
#include "comms/services/service_errors.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/console.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/message_catalogue.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

using test::TempInstallTest;

// Gathers what collect is handed, over any number of calls; it has to be cleared before each check
// of the console.
std::string console_text;

int32_t collect(int32_t, const void* data, int32_t length) {
    console_text.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}
// Stands in the input place of the channel pair: it leaves the buffer alone and reports 0 bytes,
// so no key press ever arrives.
int32_t nothing(int32_t, void*, int32_t) {
    return 0;
}

class ServiceErrorTest : public TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(reset_logging(install_.path("log").c_str(), kLogError), 1);
        console_text.clear();
        register_console_channels({collect, nothing});
        quib_background_console(0, 0, 1);
    }
    // Undoes SetUp in reverse order, so that the console channels and the log do not carry over
    // into the next test.
    void TearDown() override {
        quib_unbackground_console();
        unregister_console_channels();
        set_logging_stat("", kLogNone);
    }
    // The log with the time stamps replaced by "T".
    std::string report() const {
        static const std::regex stamp("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
        return std::regex_replace(install_.read_file("log"), stamp, "T");
    }
};

TEST_F(ServiceErrorTest, setters_fill_code_text_and_secondary) {
    ServiceError error{};
    // 300 characters are more than the record keeps: the text is cut to its first 199, without an
    // error.
    std::string long_text(300, 'x');
    set_service_error(&error, kBadServerName, long_text.c_str());
    EXPECT_EQ(error.code, kBadServerName);
    EXPECT_EQ(std::string(error.text), long_text.substr(0, 199));
    // set_srp formats its arguments and picks the code itself, kServiceFailureText, so callers
    // pass only the text.
    set_srp(&error, "Get service PID failed, bad service id: %d", 131072);
    EXPECT_EQ(error.code, kServiceFailureText);
    EXPECT_STREQ(error.text, "Get service PID failed, bad service id: 131072");
    // One packed result fills both fields: its main code goes to code, its second part to
    // secondary.
    set_service_sql_result(&error, make_result(kInternalError, kOutOfMemory));
    EXPECT_EQ(error.code, kInternalError);
    EXPECT_EQ(error.secondary, kOutOfMemory);
    // A null record is accepted and the call does nothing, so callers that want no details need no
    // check.
    set_service_error(nullptr, 1, "nothing to fill");
}

TEST_F(ServiceErrorTest, the_report_depends_on_code_secondary_text_and_name) {
    std::string internal = get_error_message(kInternalError);
    std::string memory = get_error_message(kOutOfMemory);
    // Information text is logged as it stands, without stamp or full stop. Other texts lose
    // trailing blanks and line ends and gain a full stop if they lack one, so "No luck \t\r\n"
    // becomes "No luck."; an empty text gets a stock sentence. A catalogue code appears in the
    // head line and again with its message, and a secondary code does the same. A name goes to the
    // console with a line end, unless it is empty.
    struct Case {
        const char* label;
        int16_t code;
        int16_t secondary;
        const char* text;
        const char* name;
        std::string logged;
        std::string console;
    } cases[] = {
        {"information text", kServiceInformationText, 0, "Version: 1\n", nullptr, "Version: 1\n",
         ""},
        {"failure text gets its full stop", kServiceFailureText, 0, "No luck \t\r\n", nullptr,
         "T ERROR: No luck.\n", ""},
        {"a full stop is kept", 0, 0, "Done.", nullptr, "T ERROR: Done.\n", ""},
        {"empty text", 0, 0, "", nullptr, "T ERROR: Failed to start service.\n", ""},
        {"catalogue code", kInternalError, 0, "Lost", nullptr,
         "T ERROR -12861: Lost.\n-12861 = " + internal + ".\n", ""},
        {"with a secondary code", kInternalError, kOutOfMemory, "Lost", nullptr,
         "T ERROR -12861 (-10112): Lost.\n-12861 = " + internal + ".\n-10112 = " + memory + ".\n",
         ""},
        {"a name on the console", kServiceFailureText, 0, "Stopped", "Press a key",
         "T ERROR: Stopped.\n", "Press a key\n"},
        {"an empty name", kServiceFailureText, 0, "Stopped", "", "T ERROR: Stopped.\n", ""},
    };
    for (const Case& c : cases) {
        // Each case starts without a log file, so report() holds the lines of that case alone; the
        // logger creates the file again when it writes.
        ASSERT_EQ(reset_logging(install_.path("log").c_str(), kLogError), 1);
        ::remove(install_.path("log").c_str());
        console_text.clear();
        ServiceError error{};
        set_service_error(&error, c.code, c.text);
        // set_service_error takes only a code and a text, so the secondary code and the name are
        // put in directly.
        error.secondary = c.secondary;
        error.name = c.name;
        protocol_service_error(&error);
        EXPECT_EQ(report(), c.logged) << c.label;
        EXPECT_EQ(console_text, c.console) << c.label;
    }
}

TEST_F(ServiceErrorTest, protocol_error_now_prints_a_fresh_record_with_its_code) {
    ::remove(install_.path("log").c_str());
    // No record is passed in: the call formats the text, reports it at once, and the usual full
    // stop follows the 7.
    protocol_error_now(kServiceFailureText, "Set service info failed: invalid service ID: %d", 7);
    EXPECT_EQ(report(), "T ERROR: Set service info failed: invalid service ID: 7.\n");
}

}  // namespace
}  // namespace qx
