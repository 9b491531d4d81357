// The remote-console functions: declared only for the administrator programs, their
// argument checks, and the failures they report through $ConsoleError.
#include "common/base/app_type.h"
#include "comms/remote/remote_console.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// Runs short DAL programs in a library session while the test process poses as different program
// kinds by setting the global sql_what_am_i. The fixture saves that global before each test and
// restores it after detaching, since the tests assign it directly. One test checks which kinds
// know the console functions; the other that a failed attach or write returns -1 with a text for
// $ConsoleError, while bad arguments raise an error code.
class ConsoleFunctions : public LibraryTest {
  protected:
    uint8_t kind_ = 0;
    void SetUp() override {
        LibraryTest::SetUp();
        kind_ = sql_what_am_i;
    }
    void TearDown() override {
        scon_disconnect();
        sql_what_am_i = kind_;
        LibraryTest::TearDown();
    }
};

TEST_F(ConsoleFunctions, declared_for_the_administrator_programs_only) {
    for (uint8_t kind : {kAppDataServerAdmin, kAppApplicationServerVariant}) {
        sql_what_am_i = kind;
        EXPECT_EQ(values("PRINT $typeof($ConsoleError()), $ConsoleRead() + '|';"), (std::vector<std::string>{"12", "|"}))
            << int{kind};
    }
    sql_what_am_i = kAppDataServer;
    EXPECT_EQ(values("PRINT $ConsoleError();"), (std::vector<std::string>{"!-10004 \"[API]\"@client line 1: No such symbol '$ConsoleError'"}));
}

TEST_F(ConsoleFunctions, failures_and_their_texts) {
    sql_what_am_i = kAppDataServerAdmin;
    EXPECT_EQ(values("PRINT $ConsoleConnect('nosuch', 'Quarlinde'), $ConsoleError();"),
              (std::vector<std::string>{"-1", "Could not attach to server \"nosuch\" brand \"Quarlinde\""}));
    // The connect above failed, so nothing is attached; the write must replace the connect's error
    // text with its own.
    EXPECT_EQ(values("PRINT $ConsoleWrite('status'), $ConsoleError();"),
              (std::vector<std::string>{"-1", "The console is not attached to a service."}));
    const std::pair<const char*, const char*> refused[] = {
        {"$ConsoleConnect('', 'Quarlinde')", "-12386"},
        {"$ConsoleConnect('x', ' ')", "-12386"},
        {"$ConsoleRequest('x', '')", "-12386"},
        {"$ConsoleConnect('x')", "-10018"},
        {"$ConsoleWrite()", "-10018"},
    };
    for (const auto& [call, code] : refused) {
        SCOPED_TRACE(call);
        // ERRORCTL 1 = 1 lets the program continue past the error, so that PRINT can show its
        // code.
        EXPECT_EQ(values(std::string("ERRORCTL 1 = 1; GENERIC g = ") + call + "; PRINT $sqlcode;"),
                  (std::vector<std::string>{code}));
    }
}

}  // namespace
}  // namespace qx::test
