// The token routines and parameter words of the administrative statements, over hand
// built token lists: values of every kind, the first error kept, the word lookup and
// the parameters with their default codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/admin/admin_tokens.h"
#include "server/devices/server_devices.h"
#include "tests/server/admin_tokens.h"

namespace qx::test {
namespace {

// The tests run the token routines over lists they build themselves and check the values returned,
// the result recorded and how far the reader moved. The routines take their input from the global
// admin_parse, which start() points at the fixture's own list and result, so it must run before
// any of them is called. Each routine continues where the one before it stopped, which makes the
// order of calls in a test part of what it checks. The device path test at the end needs no token
// list and stands outside the fixture.
class AdminTokens : public ::testing::Test {
  protected:
    // Starts reading the list (its end token added).
    void start(const Tokens& tokens) {
        // admin_parse keeps a bare pointer into this vector, so the list has to live in the
        // fixture, and the pointer may be taken only after the assignment, which can move the
        // bytes.
        list_ = tokens.end();
        // A recorded error stays and changes what later calls do, so without a fresh result one
        // failing case of a loop would spoil the next.
        result_ = AdminResult{};
        admin_parse = {&result_, list_.data()};
    }
    // The global outlives the fixture and would otherwise keep pointers to members that are gone.
    void TearDown() override { admin_parse = {}; }
    bool at_end() const { return admin_parse.token[0] == kTokenEnd; }

    std::vector<uint8_t> list_;
    AdminResult result_{};
};

// The kind decides the width and the sign: the bytes of 0xFFFB read as -5 under kTokenSmallint but
// as 65531 under kTokenUint2. A string is refused even when its text is a number.
TEST_F(AdminTokens, IntExpressionReadsEveryIntegerWidthAndNull) {
    const struct {
        Tokens list;
        int32_t value;
        bool null;
        Result32 result;
    } cases[] = {
        {Tokens().u8(kTokenBoolean, 200), 200, false, 0},
        {Tokens().u8(kTokenTinyint, 255), 255, false, 0},
        {Tokens().u8(kTokenSint1, 0xFE), -2, false, 0},
        {Tokens().i16(kTokenSmallint, 0xFFFB), -5, false, 0},
        {Tokens().i16(kTokenUint2, 0xFFFB), 65531, false, 0},
        {Tokens().i32(-70000), -70000, false, 0},
        {Tokens().i32(123456, kTokenUint4), 123456, false, 0},
        {Tokens().null_int(), 0, true, 0},
        {Tokens().str("5"), 0, false, make_result(kServerNotImplemented)},
    };
    for (const auto& c : cases) {
        start(c.list);
        // Starts as the opposite of the expected flag, so the check below fails if int_expression
        // leaves it unwritten.
        bool null = !c.null;
        EXPECT_EQ(int_expression(&null), c.value) << c.value;
        EXPECT_EQ(null, c.null) << c.value;
        EXPECT_EQ(result_.result, c.result) << c.value;
        // Holds in both directions: a value read in full leaves the reader on the end token, while
        // a refused one must leave it short of the end.
        EXPECT_EQ(at_end(), c.result == 0) << "stepped over the whole value " << c.value;
    }
}

// Once an error is recorded, check_token returns 0 even for the token it asks for, so callers must
// look at the result to tell whether the statement is good.
TEST_F(AdminTokens, TheFirstErrorStaysAndLaterChecksOnlyStep) {
    start(Tokens().name("x").word(kUnitLeftParen).word(kUnitRightParen));
    // Cleared first, so the 1 found below can only come from the failing check.
    result_.answer_pending = 0;
    EXPECT_EQ(check_token(kTokenExtended, 9), 0);
    EXPECT_EQ(result_.result, make_result(kServerNotImplemented));
    EXPECT_EQ(result_.answer_pending, 1);
    EXPECT_EQ(check_token(kUnitRightParen), 0) << "a wrong token after the error is not reported";
    // The refused status is another code than the recorded one, so the next line can tell which of
    // the two was kept.
    EXPECT_FALSE(set_status(make_result(kBadParameterType)));
    EXPECT_EQ(result_.result, make_result(kServerNotImplemented));
    EXPECT_EQ(check_token(kUnitLeftParen), 0) << "steps without checking";
    EXPECT_EQ(check_token(kUnitRightParen), 0);
    EXPECT_TRUE(at_end());
    EXPECT_EQ(str_expression(), nullptr);
    bool null = false;
    EXPECT_EQ(int_expression(&null), 0);
}

TEST_F(AdminTokens, LineTokensAreStoredAndStringsBinariesAndTimesRead) {
    start(Tokens().kw(9).line(17).str("text").name("word").null_str().bin({1, 2, 0}).timestamp(20, 30).u8(kTokenBoolean, 1));
    // This one call steps over the keyword and also takes in the line token behind it, so the
    // string is next and no caller has to expect line tokens.
    EXPECT_EQ(check_token(kTokenExtended, 9), 1);
    EXPECT_EQ(result_.line, 17);
    EXPECT_TRUE(is_string());
    EXPECT_STREQ(str_expression(), "text");
    EXPECT_STREQ(any_string(), "word");
    // A NULL comes back as an empty string, not as a null pointer, and both the mark and the
    // string behind it are consumed.
    EXPECT_STREQ(any_string(), "") << "NULL and its empty string";
    EXPECT_TRUE(is_binary());
    uint16_t length = 0;
    const uint8_t* bytes = any_binary(&length);
    ASSERT_EQ(length, 3);
    // Compared by length because the value ends in a zero byte, at which a string comparison would
    // stop.
    EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x00", 3), 0);
    const TimePair t = time_expression();
    EXPECT_EQ(t.date, 20);
    EXPECT_EQ(t.time, 30);
    EXPECT_EQ(str_expression(), nullptr) << "a boolean is no string";
    EXPECT_EQ(result_.result, make_result(kServerNotImplemented));
}

// A table word matches when the text begins with it, in either case, and the first match wins.
// DATABAS also begins with DATA, so the entry for 17 must stand before the one for 19; FILETYPE
// and FILE depend on order in the same way. Code 0 means no match.
TEST_F(AdminTokens, WordsMatchOnlyTextsAtLeastAsLongInTableOrder) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"DATA", 19},     {"DATABAS", 17},  {"database", 17}, {"DAT", 0},       {"FILETYPE", 6},
        {"file", 24},     {"FIL", 0},       {"HostFile", 24}, {"CURRENTSTORAGE", 31}, {"CurBackup", 33},
        {"locations", 2}, {"lo", 0},        {"PARTITION", 3}, {"devices", 1},   {"interrupt", 38},
        {"PROTOCOL", 39}, {"purpose", 12},  {"VM", 30},       {"v", 0},         {"", 0},
        {"AUTOMATIC", 25}, {"ALLOC", 14},   {"name", 4},      {"READONLY", 8},  {"RANDOM", 9},
        {"RAW", 23},      {"REMOTE", 7},    {"RESTART", 29},  {"consolelevel", 40}, {"connection", 36},
    };
    for (const auto& c : cases) EXPECT_EQ(server_token(c.text), c.code) << c.text;
    int count = 0;
    // Counts the entries in use by their nonzero codes; the entry right after them must have code
    // 0.
    for (const ServerWordEntry& e : ds_token) count += e.code != 0 ? 1 : 0;
    EXPECT_EQ(count, kServerWordCount);
    EXPECT_EQ(ds_token[kServerWordCount].code, 0);
    EXPECT_TRUE(ds_token_eq("dEvIcE", "DEV"));
    EXPECT_FALSE(ds_token_eq("DE", "DEV"));
}

// A parameter is either a word, an equal sign and a value, or a bare value that takes the default
// code of its position. With default 0 a bare value is refused. With another default, a word is
// accepted only if its code is that default: TYPE passes at 6, PATH fails at 4.
TEST_F(AdminTokens, ParametersTakeTheirNameOrThePositionsDefault) {
    const struct {
        const char* what;
        Tokens list;
        int default_code;
        int ok;
        // A NULL value succeeds with code 0, so ok alone does not say that a parameter was given.
        // For a binary, integer holds the length, 2 for the bytes 9 and 8.
        int code;
        int32_t integer;
        const char* text;
        int word;
        Result32 result;
    } cases[] = {
        {"named string", Tokens().name("TYPE").word(kUnitEqual).str("HostFile"), 6, 1, 6, 0, "HostFile", 24, 0},
        {"positional integer", Tokens().i32(7), 22, 1, 22, 7, nullptr, 0, 0},
        {"leading comma", Tokens().word(kUnitComma).name("NAME").word(kUnitEqual).name("d1"), 0, 1, 4, 0, "d1", 0, 0},
        {"NULL value", Tokens().name("PATH").word(kUnitEqual).null_str(), 0, 1, 0, 0, nullptr, 0, 0},
        {"binary", Tokens().name("MESSAGE").word(kUnitEqual).bin({9, 8}), 0, 1, 37, 2, nullptr, 0, 0},
        {"unknown word", Tokens().name("COLOR").word(kUnitEqual).i32(1), 0, 0, 0, 0, nullptr, 0,
         make_result(kBadParameterType)},
        {"word at a position of another", Tokens().name("PATH").word(kUnitEqual).str("x"), 4, 0, 0, 0, nullptr, 0,
         make_result(kBadParameterType)},
        {"unnamed at a named-only position", Tokens().i32(1), 0, 0, 0, 0, nullptr, 0, make_result(kBadParameterType)},
        {"wrong value kind", Tokens().name("ID").word(kUnitEqual).word(kUnitLeftParen), 0, 0, 22, 0, nullptr, 0,
         make_result(kServerNotImplemented)},
    };
    for (const auto& c : cases) {
        start(c.list);
        ServerParameter p{};
        EXPECT_EQ(server_parameter(c.default_code, &p), c.ok) << c.what;
        EXPECT_EQ(result_.result, c.result) << c.what;
        // After an error only the return value and the result count; the other columns of such a
        // case are not compared.
        if (c.result != 0) continue;
        EXPECT_EQ(p.code, c.code) << c.what;
        EXPECT_EQ(p.integer, c.integer) << c.what;
        EXPECT_EQ(p.word, c.word) << c.what;
        if (c.text == nullptr) {
            EXPECT_EQ(p.text, nullptr) << c.what;
        } else {
            EXPECT_STREQ(p.text, c.text) << c.what;
        }
        EXPECT_TRUE(at_end()) << c.what;
    }
}

// A part is refused only if it is exactly one or two dots, so .hidden and b..c pass. The limit
// counts the leading slash: 1 + 1022 bytes pass, 1 + 1023 do not.
TEST(DevicePaths, OnlyAbsolutePathsWithoutDotPartsUpTo1023Bytes) {
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"/data/qx/", true}, {"/data", true}, {"/a/.hidden/b", true}, {"/a/b..c", true},
        {"data/qx", false},  {"", false},     {"/a/../b", false},     {"/a/./b", false},
        {"/a/..", false},    {"/.", false},   {"/" + std::string(1022, 'x'), true},
        {"/" + std::string(1023, 'x'), false},
    };
    for (const auto& c : cases) {
        // The label is the length, which tells the two long paths apart without printing them.
        EXPECT_EQ(check_device_path(c.path.c_str()), c.ok ? 0 : make_result(kNoDirectoryAccess)) << c.path.size();
    }
    EXPECT_EQ(check_device_path(nullptr), make_result(kNoDirectoryAccess));
}

}  // namespace
}  // namespace qx::test
