// Calls of plug-in functions from DAL: resolving the name among the libraries, the
// callbacks a function reaches its call through, running queued DAL text after the
// call, and the calls that fail.
#include <cstring>

#include "dal/api/api_entry.h"
#include "dal/process/process_table.h"
#include "syslib/plugins/native_plugins.h"
#include "tests/syslib/plugins/plugin_fixture.h"

namespace qx::test {
namespace {

// The bytes are written in memory order, two capital digits each, so the integer 7 reads
// "07000000" on a little-endian machine. b has room for the two digits and the terminator.
std::string hex_of(const void* bytes, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(bytes)[i]);
        out += b;
    }
    return out;
}

// Both libraries pass their calls on to the one plugin_action(), which sees the library, the event
// and the environment handle. A test puts its checks into that action and then runs DAL text that
// makes the call.
class PluginCalls : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        add_plugin("recorder");
        add_plugin("second");
    }
    // Sets integer result n of a call to the value.
    static void return_integer(const PluginEvent& e, const PluginCallbackTable* table, int32_t value,
                               int32_t n = 1) {
        // The start value 1 shows that the callback itself sets the error to 0 on success.
        int16_t error = 1;
        auto* p = static_cast<int32_t*>(table->GetReturnBuf(e.environment, n, QXN_TYPE_INT32, 0, &error));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(error, 0);
        std::memcpy(p, &value, sizeof value);
    }
    // The run's values while the action handles "f" (recorder's and second's alike).
    std::vector<std::string> call_f(const std::string& text,
                                    std::function<void(const PluginEvent&, const PluginCallbackTable*)> f) {
        // The action outlives this function, so it holds its own copy of f. Events other than "f"
        // are answered with 0 and leave the call alone.
        plugin_action() = [f](const PluginEvent& e, const PluginCallbackTable* table) {
            if (e.event == "f") f(e, table);
            return 0;
        };
        return values(text);
    }
};

TEST_F(PluginCalls, a_name_resolves_to_the_first_library_that_exports_it_for_good) {
    plugin_action() = [](const PluginEvent& e, const PluginCallbackTable* table) {
        // The value tells which library answered: 1 for recorder, 2 for second.
        if (e.event == "f") return_integer(e, table, e.library == "recorder" ? 1 : 2);
        if (e.event == "only") return_integer(e, table, 30);
        return 0;
    };
    const int32_t h = init();
    const std::vector<std::string> out = values_in(h,
        // A name after a NATIVE header would name a built-in: ";" ends the header.
        "NATIVE PROCEDURE f() RETURNS INTEGER;;\n"
        "NATIVE PROCEDURE second_only() RETURNS INTEGER;;\n"
        "PRINT f(), f(), second_only();");
    // The order of loading is not taken for granted: the expected values follow from whichever
    // library is first in the list.
    const std::string first = loaded().at(0) == "recorder.so" ? "recorder" : "second";
    const std::string other = first == "recorder" ? "second" : "recorder";
    const std::string f = first == "recorder" ? "1" : "2";
    EXPECT_EQ(out, (std::vector<std::string>{f, f, "30"}));
    // Two calls of f must give exactly two "f@" events in the first library and none in the other,
    // so the second call has not moved on to another library.
    int calls = 0;
    for (const std::string& event : events_of(first)) calls += event.rfind("f@", 0) == 0 ? 1 : 0;
    EXPECT_EQ(calls, 2);
    for (const std::string& event : events_of(other)) EXPECT_NE(event.rfind("f@", 0), 0u) << event;
}

TEST_F(PluginCalls, names_no_library_defines_as_a_function_are_not_found) {
    // A variable, a function of a library the plug-in depends on, and the interface's
    // own exports are no plug-in functions.
    for (const char* name : {"nothere", "counter", "strlen", "QXNInit", "QXNExit"}) {
        SCOPED_TRACE(name);
        const std::string text = std::string("NATIVE PROCEDURE ") + name + "() RETURNS INTEGER;\nPRINT " +
                                 name + "();";
        const std::vector<std::string> out = values(text);
        ASSERT_FALSE(out.empty());
        // values reports an error that ended the run as a last item of the form "!code text",
        // hence the comparison of the prefix.
        EXPECT_EQ(out.back().rfind("!-16032 ", 0), 0u) << out.back();
        EXPECT_NE(out.back().find(std::string("Native function '") + name + "' not found"),
                  std::string::npos)
            << out.back();
    }
}

TEST_F(PluginCalls, an_id_that_names_no_library_or_function_raises_an_internal_error) {
    const int32_t h = init();
    DalProcess* p = process_at(api::handle_slot(h));
    ASSERT_NE(p, nullptr);
    // The first two ids are reported as a bad function number and the third as a bad function
    // index. The log shows each in hexadecimal, so 0x10009 reads 10009.
    const struct {
        uint32_t id;
        const char* line;
    } cases[] = {
        {0x5, "<now> :call_plugin_func(): invalid function number 5"},
        {0x10009, "<now> :call_plugin_func(): invalid function number 10009"},
        {0x50001, "<now> :call_plugin_func(): invalid function index 50001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The function is called directly, without a running program, so the test itself has to
        // name the process on which the error is raised.
        current = InterpreterContext{};
        current.process = p;
        // The id is passed by address, so each case works on a copy of its own.
        uint32_t id = c.id;
        Instruction* continuation = nullptr;
        LiteralListNode* arguments = append_literal_list(nullptr, new_int4_literal(1));
        EXPECT_EQ(syslib::call_native_func(p->slot, "f", &id, arguments, nullptr, &continuation), nullptr);
        EXPECT_EQ(p->result.error, kInternalError);
        EXPECT_TRUE(logged(c.line)) << log_text();
        // Clearing the error makes the next case raise its own.
        free_session_result(&p->result);
        p->result = SessionResult{};
    }
    // The context must not go on pointing at the process after the test.
    current = InterpreterContext{};
}

TEST_F(PluginCalls, arguments_and_results_are_described_as_clients_see_types) {
    struct Info {
        int32_t found, type, size, scale;
    };
    std::vector<Info> params, results;
    // The header declares one parameter but the call passes four. The callbacks describe the
    // arguments that were passed, so the valid positions are 1 to 4.
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f(a) RETURNS INTEGER, VARCHAR, DECIMAL, TIMESTAMP;;\n"
        "CALL f(7, 'abc', 2.5, NULL);",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            for (int32_t n = 0; n <= 5; ++n) {
                // The -1 values show what a call leaves alone. For positions 0 and 5 the callback
                // returns 0 and writes nothing.
                Info i{-1, -1, -1, -1};
                i.found = table->GetParamInfo(e.environment, n, &i.type, &i.size, &i.scale);
                params.push_back(i);
                Info r{-1, -1, -1, -1};
                r.found = table->GetReturnInfo(e.environment, n, &r.type, &r.size, &r.scale);
                results.push_back(r);
            }
            // Any out pointer may be null.
            EXPECT_EQ(table->GetParamInfo(e.environment, 1, nullptr, nullptr, nullptr), 1);
            EXPECT_EQ(table->GetReturnInfo(e.environment, 1, nullptr, nullptr, nullptr), 1);
        });
    // The text after << is evaluated only when the check fails, so at(0) is not reached on an
    // empty vector.
    EXPECT_TRUE(out.empty()) << out.at(0);
    // This also proves that the action ran; without it the loop below would index into empty
    // vectors.
    ASSERT_EQ(params.size(), 6u);
    // The integer 7 is type 3 of size 4, 'abc' is type 12 of size 4, 2.5 is type 10 with scale 1,
    // and NULL is type 12 of size 1.
    const Info want_params[] = {{0, -1, -1, -1}, {1, 3, 4, 0},  {1, 12, 4, 0},
                                {1, 10, 4, 1},   {1, 12, 1, 0}, {0, -1, -1, -1}};
    // Results without a length (every declared result type has none) are VARCHAR
    // 0x3007, whose client size is 1; fixed types keep their words.
    const Info want_results[] = {{0, -1, -1, -1}, {1, 3, 4, 0}, {1, 12, 1, 0},
                                 {1, 12, 1, 0},   {1, 8, 8, 0}, {0, -1, -1, -1}};
    for (int n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(params[n].found, want_params[n].found);
        EXPECT_EQ(params[n].type, want_params[n].type);
        EXPECT_EQ(params[n].size, want_params[n].size);
        EXPECT_EQ(params[n].scale, want_params[n].scale);
        EXPECT_EQ(results[n].found, want_results[n].found);
        EXPECT_EQ(results[n].type, want_results[n].type);
        EXPECT_EQ(results[n].size, want_results[n].size);
        EXPECT_EQ(results[n].scale, want_results[n].scale);
    }
}

TEST_F(PluginCalls, argument_values_are_converted_in_place_for_each_type) {
    // Argument n is asked for as type n, so type also serves as the position. The bytes are in
    // memory order: 2020 is 07E4 in hexadecimal, so the date 2020-01-02 is E4 07 01 02, and in the
    // timestamp the time 03 04 05 00 stands before it.
    struct Case {
        int32_t type;
        const char* bytes;  // hexadecimal
        int32_t size;
        int32_t info_type;  // GetParamInfo afterwards: the conversion replaced the argument
    };
    // One argument per type: a conversion replaces the argument it converts.
    const Case cases[] = {
        {1, "07000000", 4, 3},        {2, "07000000", 4, 22},          {3, "616263", 3, 26},
        {4, "616263", 3, 25},         {5, "0000000000000440", 8, 5},   {6, "E4070102", 4, 6},
        {7, "03040500", 4, 7},        {8, "03040500E4070102", 8, 8},
    };
    std::vector<std::string> seen;
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f(a) RETURNS INTEGER;;\n"
        "CALL f(7, 7, 'abc', 'abc', 2.5, DATE('01/02/2020'), TIME('03:04:05'), "
        "TIMESTAMP('01/02/2020 03:04:05'), NULL);",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            for (const Case& c : cases) {
                int32_t size = -1;
                int16_t error = -1;
                void* p = table->GetParamValue(e.environment, c.type, c.type, &size, &error);
                int32_t info_type = -1;
                // The type is read after the value, because the conversion has by then replaced
                // the argument: the 7 asked for as type 2 now reports 22 where an unconverted
                // integer reports 3.
                table->GetParamInfo(e.environment, c.type, &info_type, nullptr, nullptr);
                // An entry reads type:bytes/size/error/new type, so the first one is
                // "1:07000000/4/0/3".
                seen.push_back(std::to_string(c.type) + ":" + (p ? hex_of(p, size) : "null") + "/" +
                               std::to_string(size) + "/" + std::to_string(error) + "/" +
                               std::to_string(info_type));
            }
            // A timestamp handed over again stays exchanged, once.
            int32_t size = 0;
            int16_t error = 0;
            // Exchanging the halves a second time would give the date first, E407010203040500, and
            // not the value expected below.
            void* again = table->GetParamValue(e.environment, 8, 8, &size, &error);
            seen.push_back("again:" + (again ? hex_of(again, size) : std::string("null")));
            // NULL is no value and no error; the refusals.
            error = -1;
            // The -1 set before the call shows that the callback writes 0 here, which is how a
            // plug-in tells NULL from a failure.
            EXPECT_EQ(table->GetParamValue(e.environment, 9, 1, &size, &error), nullptr);
            EXPECT_EQ(error, 0);
            // The call has nine arguments and the types run from 1 to 8, so positions -1, 0 and 10
            // and types 0 and 9 lie just outside the ranges.
            for (const auto& [n, type] : std::vector<std::pair<int32_t, int32_t>>{
                     {0, 1}, {10, 1}, {1, 0}, {1, 9}, {-1, 1}}) {
                error = 0;
                EXPECT_EQ(table->GetParamValue(e.environment, n, type, &size, &error), nullptr);
                EXPECT_EQ(error, kBadApiParameter) << n << " " << type;
            }
            error = 0;
            // Position and type are valid here, so only the handle can be the cause of the
            // refusal.
            EXPECT_EQ(table->GetParamValue(e.environment + 1, 1, 1, &size, &error), nullptr);
            EXPECT_EQ(error, kBadApiParameter) << "a handle with another index";
        });
    EXPECT_TRUE(out.empty()) << out.at(0);
    std::vector<std::string> want;
    for (const Case& c : cases)
        want.push_back(std::to_string(c.type) + ":" + c.bytes + "/" + std::to_string(c.size) + "/0/" +
                       std::to_string(c.info_type));
    want.push_back("again:03040500E4070102");
    EXPECT_EQ(seen, want);
}

TEST_F(PluginCalls, a_failed_conversion_gives_the_process_code_and_empties_the_place) {
    std::vector<std::string> seen;
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f(a) RETURNS INTEGER;;\nCALL f('x');",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            int32_t size = -1;
            int16_t error = 0;
            // 'x' is no integer. The callback returns null with the error code, and the failed
            // conversion uses up the argument.
            EXPECT_EQ(table->GetParamValue(e.environment, 1, QXN_TYPE_INT32, &size, &error), nullptr);
            seen.push_back(std::to_string(error));
            error = -1;
            // The second request asks for a type that 'x' itself would fit, yet gets null without
            // an error, as for a NULL argument.
            EXPECT_EQ(table->GetParamValue(e.environment, 1, QXN_TYPE_CSTRING, &size, &error), nullptr);
            seen.push_back(std::to_string(error));
            int32_t type = -1;
            // The position still exists, so the call returns 1, but its type is now 0.
            EXPECT_EQ(table->GetParamInfo(e.environment, 1, &type, nullptr, nullptr), 1);
            seen.push_back(std::to_string(type));
        });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], "0");
    EXPECT_EQ(seen[1], "0") << "the place is empty";
    EXPECT_EQ(seen[2], "0");
    ASSERT_EQ(out.size(), 1u);
    // The code given to the plug-in is compared with the one that ended the run, so its number
    // need not be fixed here.
    EXPECT_EQ(out[0].rfind("!" + seen[0] + " ", 0), 0u) << "raised on the calling process: " << out[0];
}

TEST_F(PluginCalls, result_buffers_replace_results_of_other_types) {
    int16_t shortage_error = 0;
    std::vector<std::string> refusals;
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f(a) RETURNS INTEGER, VARCHAR, INTEGER, INTEGER, INTEGER;;\n"
        "VARCHAR a, b; BINARY[3] c; INTEGER d, e;\n"
        "CALL f() RETURNING a, b, c, d, e; PRINT a, b, $len(b), c, d, e;",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            int16_t error = -1;
            // An INTEGER result asked as text: a CSTRING of 11 bytes replaces it.
            auto* text = static_cast<char*>(table->GetReturnBuf(e.environment, 1, QXN_TYPE_CSTRING, 10, &error));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(error, 0);
            // The size 10 does not count the terminator, so 11 bytes are copied; GetReturnInfo
            // reports 10 as well.
            std::memcpy(text, "0123456789", 11);
            int32_t type = 0, size = 0;
            table->GetReturnInfo(e.environment, 1, &type, &size, nullptr);
            EXPECT_EQ(type, 26);
            EXPECT_EQ(size, 10);
            auto* word = static_cast<char*>(table->GetReturnBuf(e.environment, 2, QXN_TYPE_CSTRING, 3, &error));
            ASSERT_NE(word, nullptr);
            std::memcpy(word, "abc", 4);
            auto* bytes = static_cast<uint8_t*>(table->GetReturnBuf(e.environment, 3, QXN_TYPE_BYTES, 3, &error));
            ASSERT_NE(bytes, nullptr);
            // The bytes have no terminator, so exactly three are copied.
            std::memcpy(bytes, "\x01\x02\x03", 3);
            // A buffer and then NULL: the result is NULL.
            auto* gone = static_cast<int32_t*>(table->GetReturnBuf(e.environment, 4, QXN_TYPE_INT32, 0, &error));
            ASSERT_NE(gone, nullptr);
            *gone = 5;
            // The last call decides: the 5 already written is dropped and the result prints as
            // $NULL. Result 5 goes the other way round and prints 8.
            table->SetReturnNull(e.environment, 4);
            // A result of its own type keeps its literal; NULL and then a buffer: not NULL.
            table->SetReturnNull(e.environment, 5);
            return_integer(e, table, 8, 5);
            // Refused are results 0 and 6 of the five, types 0 and 9, a size of -1 and a size of
            // 0x100000. Four of these name result 1, whose text is still printed below, so a
            // refused request leaves an earlier result as it was.
            for (const auto& [n, type_size] : std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>>{
                     {0, {1, 0}}, {6, {1, 0}}, {1, {0, 0}}, {1, {9, 0}}, {1, {3, -1}}, {1, {4, 0x100000}}}) {
                error = 0;
                table->GetReturnBuf(e.environment, n, type_size.first, type_size.second, &error);
                refusals.push_back(std::to_string(error));
            }
            // With memory short, the larger buffer for result 2 cannot be had. "abc" is still
            // printed at the end, so the failed request has not destroyed the result it was to
            // replace.
            start_shortage();
            error = 0;
            EXPECT_EQ(table->GetReturnBuf(e.environment, 2, QXN_TYPE_CSTRING, 100, &error), nullptr);
            shortage_error = error;
            // The shortage has to end before the action returns, since the rest of the run needs
            // memory again.
            end_shortage();
        });
    EXPECT_EQ(out, (std::vector<std::string>{"0123456789", "abc", "3", "\x01\x02\x03", "$NULL", "8"}));
    // The list holds six refusals, each of which must have set the code itself, as error was put
    // back to 0 before every call.
    EXPECT_EQ(refusals, std::vector<std::string>(6, "-12224"));
    EXPECT_EQ(shortage_error, kOutOfMemory);
}

TEST_F(PluginCalls, timestamp_results_come_back_with_their_halves_in_order) {
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f() RETURNS TIMESTAMP, INTEGER;;\n"
        "TIMESTAMP t; INTEGER i; CALL f() RETURNING t, i; PRINT t = TIMESTAMP('01/02/2020 03:04:05'), i;",
        [](const PluginEvent& e, const PluginCallbackTable* table) {
            int16_t error = -1;
            // The plug-in fills in the time first and the date second. The comparison with a
            // TIMESTAMP in the DAL text holds only if the halves are put back into DAL's own order
            // after the call.
            auto* p = static_cast<QXNDateTime*>(table->GetReturnBuf(e.environment, 1, QXN_TYPE_DATETIME, 0, &error));
            ASSERT_NE(p, nullptr);
            *p = QXNDateTime{{3, 4, 5, 0}, {2020, 1, 2}};
        });
    // The second result was not touched by the function and comes back as NULL.
    EXPECT_EQ(out, (std::vector<std::string>{"$TRUE", "$NULL"}));
}

TEST_F(PluginCalls, queued_text_runs_after_the_call_last_first_before_the_caller_goes_on) {
    std::vector<int16_t> codes;
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f() RETURNS INTEGER;;\nPRINT f(); PRINT 'after';",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            // The text is only queued here, and 0 means it was accepted. The text queued last runs
            // first, so 'second' is printed before 'first'.
            codes.push_back(table->ExecString(e.environment, "PRINT 'first';"));
            // Its statements drop their values down to their frame: the results lie below.
            codes.push_back(table->ExecString(e.environment, "PRINT 'second'; EXECUTE 'PRINT 2;';"));
            // The handle with a changed upper half is refused, and so is a null text in the next
            // call; neither adds anything to the output.
            codes.push_back(table->ExecString(e.environment + 0x10000, "PRINT 'never';"));
            codes.push_back(table->ExecString(e.environment, nullptr));
            return_integer(e, table, 5);
        });
    EXPECT_EQ(codes, (std::vector<int16_t>{0, 0, kBadApiParameter, kBadApiParameter}));
    // The result 5 is set during the call but printed last of the call's items: the queued texts
    // run to their end, the nested EXECUTE with its 2 included, before PRINT receives the value.
    EXPECT_EQ(out, (std::vector<std::string>{"second", "2", "first", "5", "after"}));
}

TEST_F(PluginCalls, queued_text_that_does_not_compile_gives_its_code) {
    int16_t code = 0;
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f() RETURNS INTEGER;;\nPRINT f();",
        [&](const PluginEvent& e, const PluginCallbackTable* table) {
            // The text is compiled while it is being queued, so the plug-in gets the code at once.
            code = table->ExecString(e.environment, "PRINT (;");
        });
    EXPECT_LT(code, 0);
    ASSERT_FALSE(out.empty());
    // The same code also ends the calling run after the function has returned.
    EXPECT_EQ(out.back().rfind("!" + std::to_string(code) + " ", 0), 0u) << out.back();
}

TEST_F(PluginCalls, an_error_is_raised_once_with_the_library_and_function_as_items) {
    // A code of its own is raised as it stands, while 0 is replaced by kPluginError. The secondary
    // code is kPluginError in both cases.
    for (const int16_t code : {int16_t{-777}, int16_t{0}}) {
        SCOPED_TRACE(code);
        plugin_action() = [code](const PluginEvent& e, const PluginCallbackTable* table) {
            if (e.event != "f") return 0;
            table->RaiseError(e.environment, code, "the plug-in's text");
            // The first error stands: neither -778 nor its text may show up in the result.
            table->RaiseError(e.environment, -778, "a second error");
            return 0;
        };
        const int32_t h = init();
        // The program is run by hand and not through values, because the checks need the separate
        // fields of the error.
        send_lines(h, "NATIVE PROCEDURE f() RETURNS INTEGER;;\nPRINT f();");
        ASSERT_EQ(_CLExec(h), 0);
        const ApiRun run = read_all(h);
        const int32_t raised = code != 0 ? code : kPluginError;
        EXPECT_EQ(run.error.error, raised);
        EXPECT_EQ(run.error.secondary, kPluginError);
        // Both libraries export f, so the name expected in the error is that of the library loaded
        // first.
        const std::string first = loaded().at(0);
        EXPECT_EQ(run.error.item1, first);
        EXPECT_EQ(run.error.item2, "f");
        EXPECT_NE(run.error.details.find("the plug-in's text"), std::string::npos) << run.error.details;
        EXPECT_NE(run.error.details.find("@client"), std::string::npos) << run.error.details;
        // Each round opens and ends its own session, so the second code is not checked against an
        // error left by the first.
        end(h);
    }
}

TEST_F(PluginCalls, a_handle_used_after_its_call_returned_is_refused) {
    uint32_t old = 0;
    std::vector<int32_t> seen;
    plugin_action() = [&](const PluginEvent& e, const PluginCallbackTable* table) {
        // f only keeps its handle. g then uses it while its own call is running, so there is a
        // live call that a stale handle could wrongly reach.
        if (e.event == "f") old = e.environment;
        if (e.event != "g") return 0;
        EXPECT_NE(old, 0u);
        int16_t error = 0;
        int32_t size = 0;
        seen.push_back(table->GetParamInfo(old, 1, nullptr, nullptr, nullptr));
        seen.push_back(table->GetReturnInfo(old, 1, nullptr, nullptr, nullptr));
        // A null pointer yields the error code and any other pointer yields 1, so an accepted
        // request would show up in the comparison.
        seen.push_back(table->GetParamValue(old, 1, 1, &size, &error) == nullptr ? error : 1);
        error = 0;
        seen.push_back(table->GetReturnBuf(old, 1, 1, 0, &error) == nullptr ? error : 1);
        seen.push_back(table->ExecString(old, "PRINT 1;"));
        // This call and the next return nothing. That they had no effect shows in the output: the
        // run reaches 'done' and no error -777 is raised.
        table->SetReturnNull(old, 1);
        table->RaiseError(old, -777, "nobody");
        return 0;
    };
    const std::vector<std::string> out = values(
        "NATIVE PROCEDURE f(a) RETURNS INTEGER;;\nNATIVE PROCEDURE g(a) RETURNS INTEGER;;\n"
        "CALL f(1); CALL g(1); PRINT 'done';");
    // The two information callbacks answer 0, as for a position that does not exist; the other
    // three give kBadApiParameter.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, kBadApiParameter, kBadApiParameter,
                                          kBadApiParameter}));
    EXPECT_EQ(out, (std::vector<std::string>{"done"}));
}

TEST_F(PluginCalls, a_call_whose_environment_was_lost_logs_corrupted_memory_and_has_no_results) {
    const std::vector<std::string> out = call_f(
        "NATIVE PROCEDURE f() RETURNS INTEGER;;\nPRINT f(); PRINT 'on';",
        [](const PluginEvent& e, const PluginCallbackTable*) {
            // What a plug-in writing over the program's memory could do.
            syslib::free_env(syslib::find_env(e.environment));
        });
    // The call's place holds no value: PRINT prints nothing for it.
    EXPECT_EQ(out, (std::vector<std::string>{"on"}));
    // The loss is only logged. No error is raised, and the program goes on to its next statement.
    EXPECT_TRUE(logged("<now>: Call to plugin function f has corrupted memory.")) << log_text();
}

}  // namespace
}  // namespace qx::test
