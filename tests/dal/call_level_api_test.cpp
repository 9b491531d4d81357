// The call-level API without the built-in library: handles, sequences of calls and
// their results and codes, the intake of typed values, reading, polling and
// interruption, session information and idle turns.
#include <chrono>
#include <cstring>
#include <optional>

#include "dal/api/call_level_api.h"
#include "dal/api/client_layer_install.h"
#include "server/hooks/client_layer.h"
#include "dal/api/api_entry.h"
#include "dal/symbols/symbol_lookup.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {
namespace {

// Drives the call-level API one call at a time and checks results, error codes and the values
// handed out. The usual path is _CLSend and _CLSendItem to collect a program, _CLExec to start it,
// _CLGetItem until -2 (ended) or -1 (failed), and _CLGetErr for the reason. Call patterns with a
// fixed list of steps are replayed from kSequences, and the rest are separate tests. Sessions live
// in a table shared by the process, and several tests count on slots being filled from 0, so each
// session opened must be ended or listed in handles for TearDown.
constexpr int32_t kHandleLow = 0xABCD;

// The steady clock does not jump when the system time is set. The cast drops fractions, so the
// result is never more than the time that really passed.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// --- Sessions and handles ------------------------------------------------------------

TEST_F(ApiTest, init_writes_slot_plus_one_into_the_high_half_only) {
    int32_t h = kHandleLow;
    ASSERT_EQ(_CLInit(&h, "", nullptr, nullptr, ""), 0);
    handles.push_back(h);
    // Slot 0 is written as 1 in the high half, and the caller's low half 0xABCD survives. The
    // second session, in slot 1, turns 0x1234 into 0x00021234.
    EXPECT_EQ(h, 0x0001ABCD);
    int32_t second = 0x1234;
    // Null pointers are accepted in place of the empty strings used above.
    ASSERT_EQ(_CLInit(&second, nullptr, nullptr, nullptr, nullptr), 0);
    handles.push_back(second);
    EXPECT_EQ(second, 0x00021234);
}

TEST_F(ApiTest, an_invalid_handle_fails_with_its_code_in_global_session) {
    const int32_t h = init();
    struct Case {
        const char* name;
        int32_t handle;
    };
    // 0x0005 in the high half means slot 4, which is empty because only one session is open. A
    // high half of 0 names no slot at all.
    const Case cases[] = {
        {"high half 0", h & 0xFFFF},
        {"empty slot", 0x00050000},
        {"beyond the table", 0x7FFF0000},
    };
    const int32_t value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls in a braced list run from left to right, so the error read afterwards is that
        // of the last _CLConInfo.
        const int32_t results[] = {
            _CLSend(c.handle, "PRINT 1;", -1), _CLSendItem(c.handle, 3, 4, 0, 0, &value),
            _CLExec(c.handle), _CLState(c.handle), _CLGetItem(c.handle, -1, nullptr, nullptr, nullptr, nullptr, nullptr),
            _CLUnGetItem(c.handle), _CLBreak(c.handle, 0), _CLEnd(c.handle),
            _CLConInfo(c.handle, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            _CLConInfo(c.handle, -2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)};
        for (int32_t r : results) EXPECT_EQ(r, -1);
        // _CLGetErr itself accepts the invalid handle and gives 0. It then reads the error kept
        // for calls that belong to no session.
        const ApiError e = get_err(c.handle);
        EXPECT_EQ(e.error, -12898);
        EXPECT_EQ(e.details, "\"[API]\"@client: Invalid session identifier");
    }
    EXPECT_EQ(get_err(h).details, "OK") << "the valid session kept no error";
}

TEST_F(ApiTest, a_user_name_without_sql_client_opens_no_session) {
    int32_t h = 0x00070042;
    EXPECT_EQ(_CLInit(&h, "srv", "joe", "secret", ""), -1);
    // A failed start clears the high half and leaves the low half 0x42. With a high half of 0,
    // get_err reads the error that belongs to no session.
    EXPECT_EQ(h, 0x42);
    const ApiError e = get_err(h);
    EXPECT_EQ(e.error, -12152);
    EXPECT_EQ(e.details, "\"[API]\"@client: No open connection available");
    EXPECT_FALSE(client_started());
}

TEST_F(ApiTest, the_last_end_stops_the_runtime_and_the_next_init_starts_it) {
    const int32_t first = init();
    const int32_t second = init();
    end(first);
    // One session is still open, so the runtime must go on although the first has ended.
    EXPECT_TRUE(client_started());
    EXPECT_EQ(_CLExec(first), -1) << "an ended session's handle is invalid";
    end(second);
    EXPECT_FALSE(client_started());
    const ApiRun run = run_dal("PRINT 'again';");
    EXPECT_EQ(run.items, std::vector<ApiItem>{text_item("again", 1)});
}

// --- Sequences of calls ----------------------------------------------------------------

struct Step {
    // The part before the colon chooses the call and the rest is its argument, so "send:" alone
    // sends an empty text.
    const char* call;  // send:TEXT, int:N, exec, state, get:TYPE, describe:TYPE, unget, break
    int32_t result;
    // Left out, the code is not checked, while 0 demands that no error is set.
    std::optional<int32_t> code = std::nullopt;  // _CLGetErr's code afterwards
    std::optional<std::string> bytes = std::nullopt;  // get: the value's bytes
    // In this field 0 means that the type is not compared; for the length and flags below, any
    // negative value does the same.
    int32_t type = 0;                             // get, describe: the item's Cl1Type
    int32_t length = -1;                          // get, describe: the length given
    int32_t flags = -1;                           // get, describe: the flags given
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// The length is given because the bytes after the 5 are NULs, at which a plain C string would end.
const std::string kFive("\x05\0\0\0", 4);

// After a compile error each call gives -1 until a send clears the code. Asking for the wrong type
// gives -3 with the real type written back, and the item stays. One unget hands the last value out
// again, but a second in a row fails with -12220. Flag 0x01 marks the last value of its PRINT:
// 'abc' has 0 and 'de' has 1. A NULL adds 0x04, hence 0x05. Describing 'abc' gives length 4, its
// three bytes and the NUL, whereas reading 'de' gives 2.
const Sequence kSequences[] = {
    {"a compile error blocks until the next send",
     {{"send:PRINT 1", 0},
      {"exec", -1, -10005},
      {"state", -1},
      {"get:64", -1},
      {"exec", -1},
      {"send:PRINT 2;", 0, 0},
      {"exec", 0},
      {"get:64", 0, 0, "2", 12, 1, 1},
      {"get:64", -2, 0}}},
    {"an item of another type stays until it is read",
     {{"send:PRINTCTL 3 = 3; PRINT 5;", 0},
      {"exec", 0},
      {"get:12", -3, 0, std::nullopt, 3},
      {"describe:0", 0, 0, std::nullopt, 3, 4},
      {"get:64", 0, 0, kFive, 3, 4, 1},
      {"unget", 0},
      {"get:64", 0, 0, kFive, 3, 4},
      {"unget", 0},
      {"unget", -1, -12220},
      {"get:64", -1}}},
    {"a NULL item",
     {{"send:PRINTCTL 3 = 3; PRINT (INTEGER) NULL;", 0},
      {"exec", 0},
      {"state", 1},
      {"get:64", 1, 0, "", 3, 0, 0x05},
      {"get:64", -2}}},
    {"a description counts the NUL of a text; -1 reads it",
     {{"send:PRINT 'abc', 'de';", 0},
      {"exec", 0},
      {"describe:0", 0, 0, std::nullopt, 12, 4, 0},
      {"describe:-1", 0, 0, std::nullopt, 12, 4, 0},
      {"get:64", 0, 0, "de", 12, 2, 1},
      {"get:64", -2}}},
    {"unget needs a value handed out",
     {{"send:PRINT 1;", 0}, {"exec", 0}, {"unget", -1, -12220}}},
    {"an ERROR statement's item reaches the details",
     {{"send:ERROR -10004, 0, '', 'zz';", 0},
      {"exec", 0},
      {"get:64", -1, -10004},
      {"send:", 0, 0}}},
    {"a break ends the program without an error",
     {{"send:PRINT 1; PRINT 2;", 0},
      {"exec", 0},
      {"get:64", 0, 0, "1"},
      {"break", 0, 0},
      {"get:64", -2, 0}}},
    {"a new program discards what the old one still had to say",
     {{"send:PRINT 1; PRINT 2;", 0},
      {"exec", 0},
      {"get:64", 0, 0, "1"},
      {"send:PRINT 3;", 0},
      {"exec", 0},
      {"get:64", 0, 0, "3", 12, 1, 1},
      {"get:64", -2}}},
    {"an empty send adds nothing",
     {{"send:", 0}, {"exec", 0}, {"state", -2}, {"get:64", -2, 0}}},
};

class SequenceTest : public ApiTest, public ::testing::WithParamInterface<Sequence> {};

// Plays all steps of one sequence in a single session, so each step depends on the state the
// earlier ones left. The step number in the trace tells repeated calls such as two gets apart.
TEST_P(SequenceTest, gives_its_results_and_codes) {
    const int32_t h = init();
    int step_number = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(std::to_string(++step_number) + " " + step.call);
        const std::string call = step.call;
        const std::string argument = call.find(':') != std::string::npos ? call.substr(call.find(':') + 1) : "";
        int32_t result = 0;
        int32_t type = 0;
        int32_t length = -1;
        int32_t flags = -1;
        // Room for the 1000 bytes offered below plus two more, the same margin that get_item
        // leaves.
        std::vector<char> buffer(1002);
        if (call.starts_with("send:")) {
            result = _CLSend(h, argument.c_str(), -1);
        } else if (call.starts_with("int:")) {
            const int32_t value = std::stoi(argument);
            result = _CLSendItem(h, 3, 4, 0, 0, &value);
        } else if (call == "exec") {
            result = _CLExec(h);
        } else if (call == "state") {
            result = _CLState(h);
        } else if (call.starts_with("get:") || call.starts_with("describe:")) {
            type = std::stoi(argument);
            // The length goes in as the room of the buffer and comes back as the length of the
            // item.
            length = 1000;
            int32_t scale = 0;
            // Without a buffer the call only describes the item, which is the whole difference
            // between describe and get.
            result = _CLGetItem(h, -1, &type, &length, &scale, &flags,
                                call.starts_with("get:") ? buffer.data() : nullptr);
        } else if (call == "unget") {
            result = _CLUnGetItem(h);
        } else if (call == "break") {
            result = _CLBreak(h, 0);
        }
        EXPECT_EQ(result, step.result);
        if (step.code) {
            EXPECT_EQ(get_err(h).error, *step.code) << get_err(h).details;
        }
        if (step.type != 0) {
            EXPECT_EQ(type, step.type);
        }
        if (step.length >= 0) {
            EXPECT_EQ(length, step.length);
        }
        if (step.flags >= 0) {
            EXPECT_EQ(flags, step.flags);
        }
        if (step.bytes) {
            // A length that stayed at -1 would become a huge size after the cast, so it is raised
            // to 0 first.
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(std::max(length, 0))), *step.bytes);
        }
    }
}

// Test names in GoogleTest may hold only letters, digits and underscores, so the blanks and
// punctuation of the descriptions are replaced.
INSTANTIATE_TEST_SUITE_P(Api, SequenceTest, ::testing::ValuesIn(kSequences), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// --- Errors ------------------------------------------------------------------------------

TEST_F(ApiTest, errors_read_with_their_place_and_items) {
    // The missing semicolon is found when the program is compiled, so _CLExec itself fails and
    // run_dal reads no items.
    const ApiRun compile = run_dal("PRINT 1");
    EXPECT_EQ(compile.final, -1);
    EXPECT_EQ(compile.error.error, -10005);
    EXPECT_EQ(compile.error.details, "\"[API]\"@client line 1: ';' token expected in place of end of program");

    // This program compiles and fails while it runs. Its fourth argument comes back as item1 and
    // is also filled into the message.
    const ApiRun raised = run_dal("ERROR -10004, 0, '', 'zz';");
    EXPECT_EQ(raised.final, -1);
    EXPECT_EQ(raised.error.item1, "zz");
    EXPECT_TRUE(raised.error.details.ends_with("No such symbol 'zz'")) << raised.error.details;

    const ApiRun fine = run_dal("PRINT 1;");
    EXPECT_EQ(fine.final, -2);
    EXPECT_EQ(fine.error.error, 0);
    EXPECT_EQ(fine.error.secondary, 0);
    EXPECT_EQ(fine.error.item1, "");
    EXPECT_EQ(fine.error.item2, "");
    EXPECT_EQ(fine.error.details, "OK");
}

// --- Intake ------------------------------------------------------------------------------

TEST_F(ApiTest, text_after_a_value_lands_in_its_item) {
    const int32_t h = init();
    const int32_t value = 42;
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    // The value becomes a literal inside the program, which then reads as PRINT 42 + 1, so the
    // text sent after it still belongs to the same expression.
    ASSERT_EQ(_CLSendItem(h, 3, 4, 0, 0, &value), 0);
    ASSERT_EQ(_CLSend(h, " + 1;", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).items, std::vector<ApiItem>{text_item("43", 1)});
}

TEST_F(ApiTest, a_varchar_in_pieces_is_one_literal_up_to_its_limit) {
    const int32_t h = init();
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    // Flag 0x08 announces that another piece follows. The next item, sent without it, completes
    // the literal.
    ASSERT_EQ(_CLSendItem(h, 12, 4, 0, 0x08, "abc "), 0);
    ASSERT_EQ(_CLSendItem(h, 12, 3, 0, 0, "def"), 0);
    ASSERT_EQ(_CLSend(h, ";", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).items, std::vector<ApiItem>{text_item("abc def", 1)}) << "the blank between pieces stays";

    // Each piece alone is within the 65535 bytes of a VARCHAR, but 40000 + 30000 = 70000 is not,
    // so the second one is refused.
    const std::string big(40000, 'x');
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 12, 40000, 0, 0x08, big.data()), 0);
    EXPECT_EQ(_CLSendItem(h, 12, 30000, 0, 0, big.data()), -1);
    EXPECT_EQ(get_err(h).error, -12216);
    // The "PRINT " sent before the refused piece must be gone, or it would stand in front of this
    // text and break the program.
    ASSERT_EQ(_CLSend(h, "PRINT 'fresh';", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).items, std::vector<ApiItem>{text_item("fresh", 1)}) << "the pending program was discarded";
}

TEST_F(ApiTest, item_types_and_flags_of_the_intake) {
    const int32_t h = init();
    const int32_t value = 9;
    struct Case {
        const char* name;
        int32_t type;
        int32_t length;
        int32_t flags;
        int32_t result;
        int32_t code;
    };
    // The code 0 of the fourth case follows a failure in the same session, so it also shows that a
    // call with result 0 clears the old error.
    const Case cases[] = {
        {"GENERIC cannot be input", 18, 4, 0, -1, -12216},
        {"CURSOR has no literal", 16, 4, 0, -1, -12230},
        {"a negative length", 12, -5, 0, -1, -12216},
        {"Cl1Type 0 with flags is ignored", 0, 4, 0x04, 0, 0},
        {"a VARCHAR above 65535", 12, 65536, 0, -1, -12216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_CLSendItem(h, c.type, c.length, 0, c.flags, &value), c.result);
        EXPECT_EQ(get_err(h).error, c.code);
    }
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    // The pointer leads to a 9, but with the NULL flag that value is ignored.
    ASSERT_EQ(_CLSendItem(h, 3, 4, 0, 0x04, &value), 0);
    ASSERT_EQ(_CLSend(h, ";", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).items, std::vector<ApiItem>{text_item("$NULL", 1)}) << "flag 0x04 sends a NULL";
}

TEST_F(ApiTest, a_naming_item_names_the_program_and_its_first_line) {
    const int32_t h = init();
    // An item of type 0 adds nothing to the program's text. It gives the program's name and the
    // number of its first line, so with 7 the error in the second line is reported at 8.
    ASSERT_EQ(_CLSendItem(h, 0, -1, 7, 0, "report.dal"), 0);
    ASSERT_EQ(_CLSend(h, "PRINT 1;\nPRINT x;\n", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    const ApiRun run = read_all(h);
    EXPECT_EQ(run.final, -1);
    EXPECT_EQ(run.error.details, "\"report.dal\"@client line 8: No such symbol 'x'");

    const std::string long_name = "a_rather_long_folder_name/and_a_long_file.dal";
    // A first line of 0 still counts from 1. Of the 45 characters of this name the message keeps
    // the last 28, with "..." in front.
    ASSERT_EQ(_CLSendItem(h, 0, -1, 0, 0, long_name.c_str()), 0);
    ASSERT_EQ(_CLSend(h, "PRINT y;", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).error.details,
              "\"..." + long_name.substr(long_name.size() - 28) + "\"@client line 1: No such symbol 'y'");
}

TEST_F(ApiTest, a_unicode_value_in_pieces_stops_at_its_limit) {
    const int32_t h = init();
    // 0x7FFFF is the most that one such literal can hold. The first piece fills it exactly, so a
    // single further unit is refused.
    const std::vector<uint16_t> units(0x7FFFF, u'x');
    ASSERT_EQ(_CLSend(h, "PRINT $len(", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 27, 0x7FFFF, 0, 0x08, units.data()), 0);
    EXPECT_EQ(_CLSendItem(h, 27, 1, 0, 0, units.data()), -1);
    EXPECT_EQ(get_err(h).error, -12216);
}

TEST_F(ApiTest, decimals_and_timestamps_arrive_in_the_client_layouts) {
    const int32_t h = init();
    // Setting 6 = 1 (the default): packed digits with a trailing sign nibble; -12.5 is
    // kept as the ten's complement 98 75 and read back raw once setting 6 is 0.
    const uint8_t decimal[] = {0x12, 0x5D};
    // Setting 4 = 0 (the default): the halves of a TIMESTAMP are exchanged on the way in,
    // so with setting 4 = 1 they come out exchanged.
    const uint8_t timestamp[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The settings stand in the same program as the values and apply only when it runs. The values
    // are therefore taken in under the defaults and given out under the new settings, which is
    // what exposes the stored form. PRINTCTL keeps both types from being turned into text.
    ASSERT_EQ(_CLSend(h, "PRINTCTL 10 = 10, 8 = 8; QXCTL 6 = 0, 4 = 1; PRINT ", -1), 0);
    // The 3 counts digits and not bytes: 1, 2, 5 and the sign nibble fill two bytes, and the scale
    // 1 puts the point before the 5.
    ASSERT_EQ(_CLSendItem(h, 10, 3, 1, 0, decimal), 0);
    ASSERT_EQ(_CLSend(h, ", ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 8, 8, 0, 0, timestamp), 0);
    ASSERT_EQ(_CLSend(h, ";", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    const ApiRun run = read_all(h);
    ASSERT_EQ(run.items.size(), 2u) << run.error.details;
    EXPECT_EQ(run.items[0].type, 10);
    // With four digits the ten's complement of 0125 is 10000 - 125 = 9875.
    EXPECT_EQ(run.items[0].bytes, std::string("\x98\x75", 2));
    EXPECT_EQ(run.items[1].type, 8);
    EXPECT_EQ(run.items[1].bytes, std::string("\x05\x06\x07\x08\x01\x02\x03\x04", 8));
}

// --- Reading -------------------------------------------------------------------------------

TEST_F(ApiTest, long_items_without_a_buffer) {
    const int32_t h = init();
    const std::string big(40000, 'x');
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 14, 40000, 0, 0, big.data()), 0);
    ASSERT_EQ(_CLSend(h, ";", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    // This type reads the item as well as describing it, so the item counts as consumed even
    // though no bytes are taken.
    int32_t type = kClDescribeAndRead;
    int32_t length = 0;
    int32_t flags = 0;
    EXPECT_EQ(_CLGetItem(h, -1, &type, &length, nullptr, &flags, nullptr), 0);
    EXPECT_EQ(type, 14);
    // The item has 40000 bytes, but one call reports at most 32767. The flags join 0x08, for more
    // to come, with 0x01.
    EXPECT_EQ(length, 0x7FFF);
    EXPECT_EQ(flags, 0x09);
    EXPECT_EQ(_CLGetItem(h, -1, &type, &length, nullptr, &flags, nullptr), -2) << "marked as wholly read";

    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 12, 40000, 0, 0, big.data()), 0);
    ASSERT_EQ(_CLSend(h, "; PRINT 'after';", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    // The type has to be set again, because the earlier calls wrote the item's own type into it.
    type = kClAnyType;
    // A VARCHAR of this length can't be described without a buffer: the call fails with -12215 and
    // the run is over.
    EXPECT_EQ(_CLGetItem(h, -1, &type, &length, nullptr, &flags, nullptr), -1);
    EXPECT_EQ(get_err(h).error, -12215);
    // An empty send is enough to clear the failure. The second PRINT is discarded with the old
    // run, so the next read finds the end.
    ASSERT_EQ(_CLSend(h, "", -1), 0);
    EXPECT_EQ(_CLGetItem(h, -1, &type, &length, nullptr, &flags, nullptr), -2) << "the session was reset";
}

TEST_F(ApiTest, a_long_item_comes_in_parts_of_the_room) {
    const int32_t h = init();
    std::string big(100000, 'x');
    // A part length of 32767 is not a multiple of 26, so a part that was lost, repeated or out of
    // place would break the run of letters.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 14, 100000, 0, 0, big.data()), 0);
    ASSERT_EQ(_CLSend(h, ";", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    std::string got;
    std::vector<int32_t> part_flags;
    // Four parts are expected. The limit keeps the test from running on if the end is never
    // reported.
    for (int i = 0; i < 10; ++i) {
        ApiItem item;
        if (get_item(h, &item, -1, 32767) != 0) break;
        got += item.bytes;
        part_flags.push_back(item.flags);
    }
    EXPECT_EQ(got, big);
    // 100000 is three parts of 32767 and a rest of 1699, so three parts announce more and the
    // fourth does not.
    EXPECT_EQ(part_flags, (std::vector<int32_t>{0x09, 0x09, 0x09, 0x01}));
}

// --- Polling and interruption ---------------------------------------------------------------

TEST_F(ApiTest, state_polls_without_consuming) {
    const int32_t h = init();
    ASSERT_EQ(_CLSend(h, "PRINTCTL 12 = 12; PRINT NULL; PRINT 'x';", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    // A waiting NULL gives 1 and any other waiting value 0, the same results that reading it
    // gives, so a caller can tell them apart before it reads.
    EXPECT_EQ(_CLState(h), 1);
    EXPECT_EQ(_CLState(h), 1) << "nothing was consumed";
    ApiItem item;
    EXPECT_EQ(get_item(h, &item), 1);
    EXPECT_EQ(_CLState(h), 0);
    EXPECT_EQ(get_item(h, &item), 0);
    EXPECT_EQ(_CLState(h), -2);
}

TEST_F(ApiTest, a_loop_is_polled_waited_for_and_broken) {
    const int32_t h = init();
    ASSERT_EQ(_CLSend(h, "LABEL a: GOTO a;", -1), 0);
    ASSERT_EQ(_CLExec(h), 0);
    auto start = std::chrono::steady_clock::now();
    // The loop prints nothing, so there is no item to report. The call waits a while for one and
    // then gives -6 for a program still running.
    EXPECT_EQ(_CLState(h), -6);
    EXPECT_GE(elapsed_ms(start), 90);
    start = std::chrono::steady_clock::now();
    ApiItem item;
    // A wait that runs out gives -5 and leaves the program running. The wait of 5 lasts at least
    // 45 milliseconds, so its unit is longer than a millisecond.
    EXPECT_EQ(get_item(h, &item, 5), -5);
    EXPECT_GE(elapsed_ms(start), 45);
    // With 0 the break ends only the program: the next read gives -2, no error is set and the
    // session stays usable.
    EXPECT_EQ(_CLBreak(h, 0), 0);
    EXPECT_EQ(get_item(h, &item), -2);
    EXPECT_EQ(get_err(h).details, "OK");
    // With 1 the break ends the session too. The handle then has to leave the list, or TearDown
    // would end it a second time.
    EXPECT_EQ(_CLBreak(h, 1), 0);
    std::erase(handles, h);
    EXPECT_EQ(_CLState(h), -1);
    EXPECT_EQ(get_err(h).error, -12898);
}

TEST_F(ApiTest, state_after_a_failed_run_is_an_error) {
    const int32_t h = init();
    ASSERT_EQ(_CLSend(h, "PRINT x;", -1), 0);
    // The unknown name is found only when the statement runs, so the start succeeds and the
    // failure shows in the state.
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(_CLState(h), -1);
    EXPECT_EQ(get_err(h).error, -10004);
}

// --- Session information --------------------------------------------------------------------

struct Info {
    int32_t result = 0;
    int32_t callback = 0;
    int32_t version = 0;
    // The preset values differ from those the tests expect, so an output that was not written can
    // be noticed.
    std::string host = "?", user = "?", network = "?";
    int32_t reserved = -1;
    uint32_t created = 0;
    int32_t state = 0;
};

// Asks for the information at an index through the given session and gathers all outputs in one
// value. The texts start as "?" so that they are valid strings even if the call writes nothing.
Info con_info(int32_t h, int32_t index) {
    Info info;
    char host[kClInfoTextSize] = "?";
    char user[kClInfoTextSize] = "?";
    char network[kClInfoTextSize] = "?";
    info.result = _CLConInfo(h, index, &info.callback, &info.version, host, user, network, &info.reserved,
                             &info.created, &info.state);
    info.host = host;
    info.user = user;
    info.network = network;
    return info;
}

TEST_F(ApiTest, session_information_by_index) {
    Info none = con_info(0, 0);
    EXPECT_EQ(none.result, -8) << "no session yet";
    // The version is given even when the call fails for want of a session.
    EXPECT_EQ(none.version, 16441);

    const int32_t h = init();
    const int32_t other = init();
    // Index 0 means the session that asks. From 1 on, the index is the slot plus one, so 2 below
    // is the session in slot 1.
    const Info own = con_info(h, 0);
    EXPECT_EQ(own.result, 0);
    EXPECT_EQ(own.version, 16441);
    EXPECT_EQ(own.host, "");
    EXPECT_EQ(own.user, "");
    EXPECT_EQ(own.network, "");
    EXPECT_EQ(own.reserved, 0);
    EXPECT_EQ(own.created, process_at(0)->creation_time);
    EXPECT_EQ(own.state, -2);
    EXPECT_EQ(own.callback, 0) << "index 0 writes no handle";

    const Info second = con_info(h, 2);
    EXPECT_EQ(second.result, 0);
    // The listed handle has the slot plus one in its high half and 0 in the low half, here
    // 0x00020000.
    EXPECT_EQ(second.callback, other & static_cast<int32_t>(0xFFFF0000));

    // An empty slot within the table gives 1 and an index past its end -8, so a caller that lists
    // sessions can skip the first and stop at the second.
    EXPECT_EQ(con_info(h, 5).result, 1) << "an empty slot";
    EXPECT_EQ(con_info(h, high_max_procs + 1).result, -8);
}

TEST_F(ApiTest, sessions_with_a_connection_show_its_names_and_hide_the_system_user) {
    // The lambda below has to convert to a plain function pointer and so cannot capture, which is
    // why the counter is static. It is set to 0 again because it keeps its value if the test is
    // repeated.
    static int opened = 0;
    opened = 0;
    DalClientServices client;
    client.open_connection = [](const char*, const char*, const char*, const char*, int16_t*) -> int16_t {
        ++opened;
        return 0;
    };
    // The names depend on the slot alone, so the order of the two starts below decides which
    // session is joe's.
    client.connection_names = [](const DalProcess* p, char* user, size_t user_size, char* host, size_t host_size) {
        std::snprintf(user, user_size, "%s", p->slot == 0 ? "joe" : "system");
        std::snprintf(host, host_size, "%s", "dbhost");
    };
    ScopedDalClientServices scoped(client);
    int32_t joe = 0;
    int32_t system = 0;
    ASSERT_EQ(_CLInit(&joe, "", "joe", "pw", ""), 0);
    handles.push_back(joe);
    ASSERT_EQ(_CLInit(&system, "", "system", "pw", ""), 0);
    handles.push_back(system);
    EXPECT_EQ(opened, 3) << "the clone and both sessions connected";
    // The system session asks about joe and sees the names. The other way round, joe gets 1, the
    // result for an empty slot.
    const Info info = con_info(system, 1);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.user, "joe");
    EXPECT_EQ(info.host, "dbhost");
    EXPECT_EQ(con_info(joe, api::handle_slot(system) + 1).result, 1) << "the system user's session is hidden";
}

TEST_F(ApiTest, index_minus_one_stores_the_server_message_callback) {
    const int32_t h = init();
    // The session stores the address of the record and not a copy, so the record has to live until
    // TearDown has ended the session.
    static const ServerMessageRecord record{[](uint32_t, const char*) {}};
    // The version argument works in both directions at this index: 77 goes in as the callback's
    // user data, and the version number comes back in its place.
    int32_t user_data = 77;
    EXPECT_EQ(_CLConInfo(h, -1, const_cast<ServerMessageRecord*>(&record), &user_data, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(process_at(0)->server_message.record, &record);
    EXPECT_EQ(process_at(0)->server_message.user_data, 77u);
    EXPECT_EQ(user_data, 16441);
    EXPECT_EQ(_CLConInfo(h, -2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(process_at(0)->server_message.record, &record) << "-2 has no effect";
}

// --- Idle turns -----------------------------------------------------------------------------

// Each idle turn also gives the data server of this process its pass; none is open
// here, so the pass does nothing.
class IdleTest : public ApiTest {
  protected:

    // The session's INTEGER global of that name.
    static int32_t global_value(int32_t slot, const char* name) {
        // find_symbol works on the current process, so the context is switched to the session for
        // the lookup and put back before anything else uses it.
        const InterpreterContext saved = current;
        current = InterpreterContext{};
        current.process = process_at(slot);
        Symbol* symbol = vm::find_symbol(1, name, nullptr, nullptr);
        current = saved;
        // A variable that does not exist yet gives -1, which a counter starting at 0 and rising
        // cannot show before it overflows.
        if (symbol == nullptr || symbol->value == nullptr) return -1;
        return load_value<int32_t>(literal_value(symbol->value));
    }

    // The two sessions take slots 0 and 1. Their programs never end by themselves, so it is
    // TearDown that stops them.
    void start_loops() {
        for (int i = 0; i < 2; ++i) {
            const int32_t h = init();
            ASSERT_EQ(_CLSend(h, "INTEGER n = 0; LABEL a: n = n + 1; GOTO a;", -1), 0);
            ASSERT_EQ(_CLExec(h), 0);
        }
    }
};

TEST_F(IdleTest, idle_turns_run_the_looping_sessions_together) {
    start_loops();
    const auto start = std::chrono::steady_clock::now();
    // One call has to give time to both loops. A scheduler that stayed with the first session
    // would leave the second at -1 or 0.
    _CLIdle();
    EXPECT_GE(elapsed_ms(start), 90);
    EXPECT_GT(global_value(0, "n"), 0);
    EXPECT_GT(global_value(1, "n"), 0);
}

TEST_F(IdleTest, without_setting_0x02_the_sessions_do_not_run) {
    // 5 is 0x04 + 0x01, so bit 0x02 is off. It is set before the programs start.
    numbers[169] = 5;
    start_loops();
    _CLIdle();
    // Even the declaration has not run, which also shows that _CLExec by itself only makes the
    // program ready.
    EXPECT_EQ(global_value(0, "n"), -1) << "the program has not declared n yet";
    EXPECT_EQ(global_value(1, "n"), -1);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// --- The console sessions' registration ---------------------------------------------------

TEST_F(ApiTest, the_console_sessions_reach_the_api_through_their_registration) {
    ScopedClientLayer keep;
    // From here on the CL functions without the underscore lead to the call-level API. Before that
    // there is nothing for them to reach.
    install_client_layer();
    int32_t version = 0;
    EXPECT_EQ(CLConInfo(0, &version), -8);
    EXPECT_EQ(version, 16441);
    int32_t h = 0;
    ASSERT_EQ(CLInit(&h, "", nullptr, nullptr, ""), 0);
    ASSERT_EQ(CLSend(h, "PRINT 'x' + 'yz';", -1), 0);
    ASSERT_EQ(CLExec(h), 0);
    EXPECT_EQ(CLState(h), 0);
    std::vector<char> buffer(8);
    int32_t type = kClAnyType;
    // The room is exactly the length of the text, and the three bytes still arrive whole.
    int32_t length = 3;
    int32_t flags = 0;
    EXPECT_EQ(CLGetItem(h, -1, &type, &length, &flags, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), "xyz");
    EXPECT_EQ(CLGetItem(h, -1, &type, &length, &flags, buffer.data()), -2);
    // Setting 5 = 0 gives a text its length and one byte more, and a NUL behind them:
    // the sessions' buffer of the length and one byte takes no more than that.
    ASSERT_EQ(CLSend(h, "QXCTL 5 = 0; PRINT 'abcd';", -1), 0);
    ASSERT_EQ(CLExec(h), 0);
    // The filler shows how far the call writes: a NUL behind the four letters would replace the
    // "#" in the fifth byte.
    std::fill(buffer.begin(), buffer.end(), '#');
    length = 3;
    EXPECT_EQ(CLGetItem(h, -1, &type, &length, &flags, buffer.data()), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer.data(), 5), "abcd#");
    char item[256], position[256], message[256];
    int32_t code = 0, secondary = 0;
    EXPECT_EQ(CLGetErr(h, &code, &secondary, item, position, message), 0);
    EXPECT_STREQ(message, "OK");
    char text[64];
    // The text for a code can be had without a session or a preceding failure.
    client_error_string(-12898, 0, text, sizeof text);
    EXPECT_STREQ(text, "Invalid session identifier");
    EXPECT_EQ(CLEnd(h), 0);
    uninstall_client_layer();
    // With the registration removed the same call fails, although it worked at the start of the
    // test.
    EXPECT_EQ(CLInit(&h, "", nullptr, nullptr, ""), -1);
}

}  // namespace
}  // namespace qx::test
