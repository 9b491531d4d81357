// The embedding API as a host uses it: programs compiled once into the program table
// and run in sessions, their output through _CLGetItem or a callback, numbers given
// out again after a release, and the errors of each call.
#include <string>
#include <vector>

#include "dal/api/embedding_api.h"
#include "dal/procedures/shared_procedure.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {
namespace {

// The callback is a plain static function with no session object behind it, so the texts it
// receives go into a static vector. The vector outlives each test and is therefore emptied in
// SetUp.
class EmbeddingTest : public ApiTest {
  protected:
    static inline std::vector<std::string> received;

    void SetUp() override {
        ApiTest::SetUp();
        received.clear();
    }

    // Programs are released before the base class ends its part. Numbers already released may be
    // passed again, since a release of an unknown number returns 0, and after the runtime has
    // ended max_program_count is 0, so the loop does nothing.
    void TearDown() override {
        for (int32_t n = 1; n <= max_program_count; ++n) _QXIRelease(n);
        ApiTest::TearDown();
    }

    // One word carries two values: the options go in and the program number comes out. The number
    // counts only when the call returned 0; a nonzero result is handed on in its place, so a test
    // can compare either with one expectation.
    static int32_t compile(const std::string& text, uint32_t options = 0, const char* name = "host") {
        uint32_t word = options;
        const int32_t r = _QXICompile(&word, text.c_str(), name, 1);
        return r == 0 ? static_cast<int32_t>(word) : r;
    }

    static int collect(uint32_t, int32_t, uint32_t length, int32_t, uint32_t, const uint8_t* data, int32_t) {
        // The text is built from the pointer and the length, without relying on a closing NUL.
        received.emplace_back(reinterpret_cast<const char*>(data), length);
        return 0;
    }
};

TEST_F(EmbeddingTest, program_numbers_are_given_out_again_after_a_release) {
    const int32_t h = init();  // starts the runtime: the clone compiles
    ASSERT_NE(h, 0);
    EXPECT_EQ(compile("PRINT 1;"), 1);
    EXPECT_EQ(compile("PRINT 2;"), 2);
    EXPECT_EQ(_QXIRelease(1), 0);
    // The run itself returns just -1; the reason is kept for the session and read with get_err.
    EXPECT_EQ(_QXIRun(h, 1, -1), -1);
    EXPECT_EQ(get_err(h).error, -12901) << "a released number";
    EXPECT_EQ(_QXIRun(h, 7, -1), -1);
    EXPECT_EQ(get_err(h).error, -12901) << "an unknown number";
    // Number 2 is still taken, so the freed 1 is filled before a new number 3 would be opened.
    EXPECT_EQ(compile("PRINT 3;"), 1);
    EXPECT_EQ(_QXIRelease(99), 0) << "unknown numbers are ignored";
    // Program 1 exists again at this point, so the failure can come from the handle alone.
    EXPECT_EQ(_QXIRun(0x7FFF0000, 1, -1), -1);
    EXPECT_EQ(get_err(0x7FFF0000).error, -12898);
    EXPECT_EQ(_QXIOutput(0x7FFF0000, 0, collect), -1);
}

// The runtime goes with its last session and takes the program table with it; the
// next runtime numbers its programs from 1 again.
TEST_F(EmbeddingTest, the_last_session_takes_the_programs_with_the_runtime) {
    const int32_t h = init();
    ASSERT_NE(h, 0);
    ASSERT_EQ(compile("PRINT 1;"), 1);
    ASSERT_EQ(compile("PRINT 2;"), 2);
    ASSERT_NE(external_programs, nullptr);
    // This was the one open session, so its end also removes the runtime, and with it both
    // programs, though neither was released.
    end(h);
    EXPECT_EQ(external_programs, nullptr);
    EXPECT_EQ(max_program_count, 0);
    uint32_t word = 0;
    EXPECT_EQ(_QXICompile(&word, "PRINT 1;", "host", 1), kNoRuntime);
    const int32_t again = init();
    ASSERT_NE(again, 0);
    EXPECT_EQ(compile("PRINT 3;"), 1);
    // The result -6 says that output waits. Reading "3" proves that number 1 now means the new
    // program and not the earlier PRINT 1.
    EXPECT_EQ(_QXIRun(again, 1, -1), -6);
    ApiItem item;
    ASSERT_EQ(get_item(again, &item), 0);
    EXPECT_EQ(item.bytes, "3");
}

TEST_F(EmbeddingTest, compiling_needs_the_runtime_and_reports_to_any_invalid_handle) {
    uint32_t word = 0;
    EXPECT_EQ(_QXICompile(&word, "PRINT 1;", "host", 1), kNoRuntime);
    const int32_t h = init();
    ASSERT_NE(h, 0);
    EXPECT_EQ(compile("PRINT 1", 0, "broken"), -1);
    // A compile call names no session, so its error is fetched with a handle that belongs to none,
    // here 0.
    const ApiError e = get_err(0);
    EXPECT_EQ(e.error, -10005);
    EXPECT_NE(e.details.find("broken"), std::string::npos) << e.details;
    // Option bits and the level travel in the same word, which the program number then overwrites.
    // The result 1 also shows that the failed compile before it used up no number.
    EXPECT_EQ(compile("PRINT 1;", kQxiStrict | kQxiOptimize | 7), 1) << "options and level";
}

TEST_F(EmbeddingTest, a_program_runs_in_two_sessions_a_thousand_times) {
    const int32_t one = init();
    const int32_t two = init();
    ASSERT_TRUE(one != 0 && two != 0);
    // The loop adds 0 to 9, which gives 45. A run that began with the i or s of an earlier one
    // would print something else.
    const int32_t number = compile("INTEGER i = 0; INTEGER s = 0; WHILE (i < 10) { s = s + i; i = i + 1; } PRINT s;",
                                   kQxiOptimize);
    ASSERT_EQ(number, 1);
    for (int n = 0; n < 1000; ++n) {
        // Even rounds use the first session and odd rounds the second, so each runs the shared
        // program 500 times.
        const int32_t h = n % 2 ? two : one;
        ASSERT_EQ(_QXIRun(h, number, -1), -6) << "output waits";
        ApiItem item;
        ASSERT_EQ(get_item(h, &item), 0);
        ASSERT_EQ(item.bytes, "45");
        // The second read reaches the end of the run, so nothing is left over when this session
        // has its next turn.
        ASSERT_EQ(get_item(h, &item), kClDone);
    }
}

TEST_F(EmbeddingTest, output_goes_to_the_callback_until_it_is_cleared) {
    const int32_t h = init();
    ASSERT_NE(h, 0);
    ASSERT_EQ(_QXIOutput(h, 5, collect), 0);
    const int32_t number = compile("PRINT 'a'; PRINT 'b';");
    // With a callback set no output waits for the host, so the run goes through to -2 instead of
    // stopping at -6.
    EXPECT_EQ(_QXIRun(h, number, -1), -2);
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(_QXIOutput(h, 0, nullptr), 0);
    // The two texts of the first run must go, or the check for an empty vector below would fail
    // for the wrong reason.
    received.clear();
    EXPECT_EQ(_QXIRun(h, number, -1), -6) << "queued for _CLGetItem";
    EXPECT_TRUE(received.empty());
    ApiItem item;
    EXPECT_EQ(get_item(h, &item), 0);
    EXPECT_EQ(item.bytes, "a");
}

TEST_F(EmbeddingTest, a_short_wait_leaves_a_long_program_running) {
    const int32_t h = init();
    ASSERT_NE(h, 0);
    const int32_t number = compile("INTEGER i = 0; WHILE (i < 1000000) i = i + 1; PRINT i;");
    // A wait of 0 returns before the million steps are done. The result is the same -6 as for
    // waiting output, so a host goes on to fetch an item in both cases.
    EXPECT_EQ(_QXIRun(h, number, 0), -6);
    ApiItem item;
    EXPECT_EQ(get_item(h, &item, -1), 0) << "_CLGetItem continues it";
    EXPECT_EQ(item.bytes, "1000000");
    // ERROR ends the program with the number it is given, so the -1 of the run and the -1 in the
    // error record are separate values that happen to agree.
    const int32_t failing = compile("ERROR -1;");
    EXPECT_EQ(_QXIRun(h, failing, 5), -1);
    EXPECT_EQ(get_err(h).error, -1);
}

}  // namespace
}  // namespace qx::test
