// The output queue: DAL text to output values and codes, the print controls, PRINTF,
// ERRORCTL and QXCTL, printing cursors, item blocks, the client's callback, client
// buffers and the bound of the queue.
#include <sys/time.h>

#include <cstring>

#include "common/base/byte_order.h"
#include "common/settings/setting_items.h"
#include "dal/output/item_block_layout.h"
#include "dal/output/print_controls.h"
#include "dal/process/product_lock.h"
#include "dal/services/server_answer.h"
#include "dal/settings/session_settings.h"
#include "tests/dal/session_fixture.h"
#include "values/literal_algebra.h"

namespace qx::test {
namespace {

// Opens one session for each test and keeps its process at hand. Most tests run DAL text and
// compare the values read from the queue; others put literals or blocks into the queue directly
// and take them out through the client functions.
class OutputTest : public SessionTest {
  protected:
    int32_t slot = -1;
    // Belongs to the session in slot. A test that closes the session and opens another has to
    // fetch this pointer again.
    DalProcess* p = nullptr;

    void SetUp() override {
        SessionTest::SetUp();
        slot = open();
        p = at(slot);
    }

    int16_t error() const { return p->result.error; }

    // Queues the literals as one PRINT would, without delivery.
    void queue(std::initializer_list<Literal*> values) {
        // append_literal_list returns the new last node, so the first node is remembered
        // separately as the head that literal_list_output needs. An empty initialiser list passes
        // a null head.
        LiteralListNode* list = nullptr;
        LiteralListNode* last = nullptr;
        for (Literal* v : values) {
            last = append_literal_list(last, v);
            if (list == nullptr) list = last;
        }
        // literal_list_output has no session argument and works on current.process, so the context
        // is switched for the call and put back afterwards.
        const InterpreterContext saved = current;
        current.process = p;
        vm::literal_list_output(list, 0, 0);
        current = saved;
    }
};

// The bytes are in the order of the machine, which is how a value printed as it is reaches the
// queue.
std::string int_bytes(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string double_bytes(double v) {
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// Each expected value is a type number, its flags and its bytes. An empty list together with an
// error means that nothing may be queued before the statement fails.
struct OutputCase {
    const char* name;
    const char* text;
    std::vector<OutValue> values;
    int16_t error;
};

class OutputCases : public OutputTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputCases, text_prints_these_values_or_raises) {
    const OutputCase& c = GetParam();
    EXPECT_EQ(run(slot, c.text), c.values);
    EXPECT_EQ(error(), c.error);
}

// Type 12 is text, and flag 1 marks the last value of a PRINT. NULL as text is the word $NULL
// without a null flag, but printed as it is it has no bytes and flags 5, null and end of line
// together. PRINTCTL 3 = 5 sends type 3 as type 5, so 1 arrives as the eight bytes of a double.
// Entries and targets reach to 27, hence the two cases with 28.
const OutputCase kOutputCases[] = {
    {"null_prints_as_text", "PRINT 1, NULL;", {{12, 0, "1"}, {12, 1, "$NULL"}}, 0},
    {"as_it_is", "PRINTCTL 3 = 3; PRINT 1;", {{3, 1, int_bytes(1)}}, 0},
    {"as_it_is_null", "PRINTCTL 3 = 3; PRINT (INTEGER) NULL;", {{3, 5, ""}}, 0},
    {"converted_to_float", "PRINTCTL 3 = 5; PRINT 1;", {{5, 1, double_bytes(1.0)}}, 0},
    {"back_to_text", "PRINTCTL 3 = 5; PRINTCTL 3 = 0; PRINT 1;", {{12, 1, "1"}}, 0},
    {"printctl_0_restores", "PRINTCTL 3 = 3; PRINTCTL 0; PRINT 1;", {{12, 1, "1"}}, 0},
    {"entry_beyond_27", "PRINTCTL 28 = 1;", {}, kOutputConversionType},
    {"target_beyond_27", "PRINTCTL 3 = 28;", {}, kOutputConversionType},
    {"procedure",
     "PROCEDURE dbl(v) RETURNS VARCHAR; { RETURN v * 2; } PRINTCTL 3 = dbl; PRINT 7;",
     {{12, 1, "14"}}, 0},
    {"variable_not_executable", "INTEGER v = 1; PRINTCTL 3 = v;", {}, kSymbolNotExecutable},
    {"two_parameters", "PROCEDURE two(a, b) RETURNS VARCHAR; { RETURN a; } PRINTCTL 3 = two;", {},
     kWrongParameterCount},
    {"no_result", "PROCEDURE none(a) { } PRINTCTL 3 = none;", {}, kWrongResultCount},
    {"unknown_name", "PRINTCTL 3 = nosuch;", {}, kProcedureNotFound},
    {"qxctl_out_of_range", "QXCTL 3 = 8;", {}, kBadCompatibilityMode},
    {"errorctl_unknown_switch", "ERRORCTL 6 = 1;", {}, kControlParameterOutOfRange},
};

// The case names become parts of test names, where googletest accepts only letters, digits and
// underscores, and each name may be used once.
INSTANTIATE_TEST_SUITE_P(Print, OutputCases, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputTest, values_are_consumed_one_by_one_and_an_empty_queue_has_no_item) {
    start(slot, "PRINT 1, 2; PRINT 3;");
    run_and_buffer_output(p);
    // drop_output takes no session argument and reads current.process, so the session has to be
    // set before the calls and cleared at the end.
    current.process = p;
    EXPECT_EQ(vm::drop_output(), 0) << "the second item is next";
    EXPECT_EQ(vm::drop_output(), kNoOutputItem);
    // On an empty queue cl_get_item returns null and also leaves kNoOutputItem in the session's
    // result.
    EXPECT_EQ(vm::cl_get_item(p), nullptr);
    EXPECT_EQ(error(), kNoOutputItem);
    current = InterpreterContext{};
}

// The results show which bit belongs to which switch: 2 is 0x10, 5 is 0x20, 4 is 0x40 and 3 is
// 0x80, while switch 1 is a control flag of its own.
TEST_F(OutputTest, errorctl_sets_the_switches_by_number) {
    run(slot, "ERRORCTL 4 = 1;");
    EXPECT_EQ(p->run_flags & 0xF0, 0x40);
    // Values without a number go to switches 1, 2 and so on by position. Switch 2 adds 0x10 to the
    // 0x40 from before, which makes 0x50.
    run(slot, "ERRORCTL 1, 1;");
    EXPECT_TRUE(p->control_flags & kControlErrorSwitch1);
    EXPECT_EQ(p->run_flags & 0xF0, 0x50);
    // An empty position leaves its switch alone: 0x50 is kept, switch 3 adds 0x80 and switch 5
    // adds 0x20, giving 0xF0.
    run(slot, "ERRORCTL , , 1; ERRORCTL 5 = 1;");
    EXPECT_EQ(p->run_flags & 0xF0, 0xF0);
    // A single 0 clears switches 1 to 3, so 0xF0 loses 0x10 and 0x80 and becomes 0x60. The value
    // comes from a variable, so it is known only at run time.
    run(slot, "INTEGER z = 0; ERRORCTL z;");
    EXPECT_FALSE(p->control_flags & kControlErrorSwitch1);
    EXPECT_EQ(p->run_flags & 0xF0, 0x60) << "switches 4 and 5 keep their values";
    EXPECT_EQ(error(), 0);
}

// QXCTL 0 is no setting of its own: it discards the change to setting 5, which goes back from 1 to
// 5.
TEST_F(OutputTest, qxctl_changes_settings_and_0_loads_them_again) {
    run(slot, "QXCTL 5 = 1;");
    EXPECT_EQ(p->settings.setting5, 1);
    run(slot, "QXCTL 0;");
    EXPECT_EQ(p->settings.setting5, 5);
    run(slot, "QXCTL 3 = 2; QXCTL 6 = 0;");
    EXPECT_EQ(p->settings.setting3, 2);
    // Setting 6 is kept as one bit of flag_byte and not as a number, so turning it off clears
    // kFlagPackedSign.
    EXPECT_EQ(p->settings.flag_byte & kFlagPackedSign, 0);
    EXPECT_EQ(error(), 0);
}

// The settings are taken when a session opens. The session from SetUp is therefore closed first,
// the numbers are changed, and a new one is opened.
TEST_F(OutputTest, setting_8_with_bit_1_keeps_its_value_and_the_environment_is_checked) {
    kill(slot);
    numbers[kItemConnectionSettings.id] = 459;
    numbers[kItemStringCompatibility.id] = 9;
    slot = open();
    p = at(slot);
    EXPECT_EQ(p->settings.setting3, 4) << "a value out of range gives the default";
    // 459 is 256 + 128 + 64 + 8 + 2 + 1, so bit 1 is set. The statement is then accepted without
    // an error but has no effect.
    run(slot, "QXCTL 8 = 2;");
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(p->settings.setting8, 459);
}

// ---- PRINTF ------------------------------------------------------------------------

class PrintfTest : public OutputTest {
  protected:
    // The formatter below is a lambda without captures and cannot reach the fixture object, so it
    // counts in static members. These outlive a single test, which is why SetUp clears them.
    static inline int calls = 0;
    static inline size_t values_seen = 0;
    void SetUp() override {
        OutputTest::SetUp();
        calls = 0;
        values_seen = 0;
        DalLibraryServices library;
        library.format = [](LiteralListNode* values) -> Literal* {
            ++calls;
            for (LiteralListNode* n = values; n != nullptr; n = n->next) ++values_seen;
            // The formatter is given the whole list and frees it, so the nodes are counted before
            // this line and must not be used after it.
            free_literal_list(values);
            return new_varchar_literal("formatted", -1);
        };
        register_dal_library_services(library);
    }
};

// The list holds the format text and both numbers, hence three values seen. Flags 3 are the
// end-of-line flag 1 plus 2, which the items of PRINTF carry in both tests here.
TEST_F(PrintfTest, a_text_first_value_formats_all_into_one_item) {
    EXPECT_EQ(run(slot, "PRINTF('%d %d', 1, 2);"), (std::vector<OutValue>{{12, 3, "formatted"}}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(values_seen, 3u);
}

// The type of the first value decides, not its being NULL: an INTEGER cannot be a format, so the
// formatter is never called and each value becomes an item of its own.
TEST_F(PrintfTest, a_null_first_value_of_another_type_prints_the_values_unformatted) {
    EXPECT_EQ(run(slot, "PRINTF((INTEGER) NULL, 1);"),
              (std::vector<OutValue>{{12, 2, "$NULL"}, {12, 3, "1"}}));
    EXPECT_EQ(calls, 0);
}

// Uses the plain fixture on purpose, since PrintfTest would register a formatter.
TEST_F(OutputTest, printf_without_a_formatter_raises_not_implemented) {
    run(slot, "PRINTF('%d', 1);");
    EXPECT_EQ(error(), kFunctionNotImplemented);
}

// ---- Cursors -----------------------------------------------------------------------

struct FakeCursor {
    // Stands for a result set with one INTEGER column named n. The row buffer holds the value in
    // bytes 0 to 3 and the null indicator in byte 4, which the offsets set in SetUp have to match.
    std::vector<int32_t> rows;
    int position = -1;  // -1: no fetch yet
    int references = 0;
    ColumnDescriptor column{};
    uint8_t row[8] = {};
};

class CursorTest : public OutputTest {
  protected:
    // The service functions are lambdas without captures, so they share this one static cursor.
    // SetUp replaces it before each test.
    static inline FakeCursor cursor;
    static inline int next_page_calls = 0;

    // Writes the row at the current position into the one row buffer and returns it, so the next
    // call overwrites the former row. The position must lie within rows; cursor_row_data checks
    // that first.
    static const uint8_t* current_row() {
        store_value<int32_t>(cursor.row, cursor.rows[static_cast<size_t>(cursor.position)]);
        cursor.row[4] = 0;
        return cursor.row;
    }

    void SetUp() override {
        OutputTest::SetUp();
        cursor = FakeCursor{};
        std::snprintf(cursor.column.name, sizeof cursor.column.name, "n");
        cursor.column.type = make_type_word(kTypeInt, 0, 4);
        cursor.column.value_offset = 0;
        cursor.column.null_offset = 4;
        next_page_calls = 0;
        DalClientServices client;
        client.symbol_cursor = [](Symbol* s) -> void* {
            // The DAL text declares c as a plain INTEGER. This function makes it a cursor by its
            // name, and other names have none.
            return std::strcmp(s->name, "c") == 0 ? &cursor : nullptr;
        };
        client.cursor_row_data = [](void*, const uint8_t** row) -> int16_t {
            // The order matters: a position of -1 has to be caught before it is used as an index
            // into rows.
            if (cursor.position < 0) return kNoFetchYet;
            if (cursor.position >= static_cast<int>(cursor.rows.size())) return kFetchPastLast;
            *row = current_row();
            return 0;
        };
        client.cursor_columns = [](void*, const ColumnDescriptor** d) -> int32_t {
            *d = &cursor.column;
            return 1;
        };
        client.rp_first_row = [](void*) -> int16_t {
            if (cursor.rows.empty()) return kEndOfRowset;
            cursor.position = 0;
            return 0;
        };
        client.rp_next_row = [](void*) -> int16_t {
            // The position moves before the check, so after the last row it equals the number of
            // rows. cursor_output_state uses the same comparison to tell that the cursor has
            // ended.
            return ++cursor.position < static_cast<int>(cursor.rows.size()) ? 0 : kEndOfData;
        };
        client.cursor_output_state = [](void*) -> int {
            return cursor.position < static_cast<int>(cursor.rows.size()) ? kCursorRowReady
                                                                          : kCursorEnded;
        };
        client.reference_cursor = [](void*) { ++cursor.references; };
        client.release_cursor = [](void*) { --cursor.references; };
        // The table is static because the service returns a pointer to it that has to stay valid
        // after SetUp returns. Entries that are not set here are null.
        static vm::StatementExecutor executors[kStatementCodes] = {};
        // The PRINTALL loop's NEXT_PAGE: every page is there.
        executors[kStatementNextPage] = [](const char*) -> intptr_t {
            ++next_page_calls;
            return 1;
        };
        client.statement_executors = []() -> const vm::StatementExecutor* { return executors; };
        register_dal_client_services(client);
    }
};

TEST_F(CursorTest, printrow_before_a_fetch_raises_no_fetch_yet) {
    run(slot, "INTEGER c; PRINTROW c;");
    EXPECT_EQ(error(), kNoFetchYet);
    // Without a name PRINTROW looks for the symbol $cursor, which does not exist here, so the
    // error is a missing symbol and not a missing fetch.
    run(slot, "PRINTROW;");
    EXPECT_EQ(error(), kNoSuchSymbol) << "no current cursor";
    EXPECT_STREQ(p->result.item1, "$cursor");
}

TEST_F(CursorTest, printrow_copies_the_current_row) {
    cursor.rows = {41, 42};
    cursor.position = 1;
    const auto values = run(slot, "INTEGER c; PRINTROW c;");
    cursor.position = 0;  // the row was copied: the cursor may move on
    EXPECT_EQ(values, std::vector<OutValue>{text_value("42", 1)});
}

// Each row ends its own line, so all four values carry flag 1. The reference taken on the cursor
// while the item waits in the queue must be given back once the rows are delivered.
TEST_F(CursorTest, printall_delivers_every_row_after_what_came_before) {
    cursor.rows = {1, 2, 3};
    EXPECT_EQ(run(slot, "INTEGER c; PRINT 'head'; PRINTALL c;"),
              (std::vector<OutValue>{text_value("head", 1), text_value("1", 1), text_value("2", 1),
                                     text_value("3", 1)}));
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(next_page_calls, 1);
    EXPECT_EQ(cursor.references, 0) << "the item released the cursor";
}

// SetUp leaves rows empty, so rp_first_row answers kEndOfRowset. The code stays in the result, but
// error_flag is 0 and the PRINT that follows still runs.
TEST_F(CursorTest, an_empty_cursor_raises_100_which_passes) {
    EXPECT_EQ(run(slot, "INTEGER c; PRINTALL c; PRINT 'after';"),
              std::vector<OutValue>{text_value("after", 1)});
    EXPECT_EQ(error(), kEndOfRowset);
    EXPECT_EQ(p->result.error_flag, 0);
}

// The one column gives a single row of six text values, and only the last of them has the
// end-of-line flag.
TEST_F(CursorTest, printinfo_gives_one_row_per_column) {
    EXPECT_EQ(run(slot, "INTEGER c; PRINTINFO c;"),
              (std::vector<OutValue>{text_value("1"), text_value("n"), text_value("3"),
                                     text_value("4"), text_value("0"), text_value("11", 1)}));
}

// ---- Item blocks ---------------------------------------------------------------------

class ItemBlockTest : public OutputTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The 56 bytes hold the three entries of the first test, which start at offsets 0, 16 and 40.
    // Zeroed bytes leave unused fields and padding at 0.
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockFirstEntry + 56, 0);
    bool swapped() const { return GetParam(); }
    // Writes in the order of the machine when not swapped and in the opposite one when swapped. On
    // a little-endian machine swapped therefore means big-endian.
    void u16(size_t at, uint16_t v) {
        if (swapped() == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
            store_be16(block.data() + at, v);
        else
            store_le16(block.data() + at, v);
    }
    void entry(size_t at, uint8_t type, uint16_t flags, uint16_t length) {
        block[at] = type;
        u16(at + kEntryFlagsAt, flags);
        u16(at + kEntryLengthAt, length);
    }
    // The queue gets a copy from alloc_memory, which the test does not free afterwards. The
    // fixture's own block stays available, so a test can alter it and queue it again.
    int16_t queue_block() {
        auto* copy = static_cast<uint8_t*>(alloc_memory(block.size()));
        std::memcpy(copy, block.data(), block.size());
        const InterpreterContext saved = current;
        current.process = p;
        const int16_t code = vm::queue_item_block(copy, static_cast<uint32_t>(block.size()),
                                                  swapped(), 0, 0);
        current = saved;
        return code;
    }
};

// An entry has 8 bytes before its value, and the next one starts at a multiple of 8. The INTEGER
// takes 8 + 4 = 12, so the second starts at 16; the text takes 8 + 9 = 17, rounded to 24, so the
// third starts at 40.
TEST_P(ItemBlockTest, entries_follow_each_other_and_keep_their_flags) {
    p->print_controls[3].kind = kPrintAsIs;
    const size_t first = kBlockFirstEntry;
    u16(kBlockCountAt, 3);
    entry(first, 3, 0, 4);  // INTEGER
    std::memcpy(block.data() + first + 8, "\x07\x00\x00\x00", 4);
    entry(first + 16, 12, 0, 9);  // VARCHAR: the value starts at its length word
    std::memcpy(block.data() + first + 16 + 8, "ninebytes", 9);
    // A NULL entry still states a length of 4, but its value is not filled in; what has to survive
    // is both flags.
    entry(first + 40, 3, kOutputNull | kOutputEndOfLine, 4);
    EXPECT_EQ(queue_block(), 0);
    const auto values = read_queue(p);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].type, 3);
    EXPECT_EQ(values[1], text_value("ninebytes"));
    EXPECT_EQ(values[2].flags, kOutputNull | kOutputEndOfLine);
}

// Three entries of 16 bytes are well formed, and a fourth would start at 48 of the 56 bytes.
// Nothing at all may be queued, so output_first is checked and not just the code.
TEST_P(ItemBlockTest, a_block_that_runs_past_its_size_is_refused_whole) {
    u16(kBlockCountAt, 4);
    entry(kBlockFirstEntry, 3, 0, 4);
    entry(kBlockFirstEntry + 16, 3, 0, 4);
    entry(kBlockFirstEntry + 32, 3, 0, 4);
    EXPECT_EQ(queue_block(), kBadServerReply) << "the count runs past the block";
    EXPECT_EQ(p->output_first, nullptr);
    u16(kBlockCountAt, 1);
    // With the count back at 1, only the stated length of 200 is wrong for a block of this size.
    entry(kBlockFirstEntry, 12, 0, 200);
    EXPECT_EQ(queue_block(), kBadServerReply) << "the value runs past the block";
    entry(kBlockFirstEntry, 99, 0, 4);
    EXPECT_EQ(queue_block(), kBadServerReply) << "no such type";
    EXPECT_EQ(p->output_first, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ItemBlockTest, ::testing::Bool());

// Needs no session, because read_server_answer works on the bytes alone. The fields wider than one
// byte are written in both orders, and the negative codes have to come back with their sign.
TEST(ServerAnswers, an_answer_reads_back_in_both_byte_orders) {
    for (bool swapped : {false, true}) {
        uint8_t answer[24] = {};
        answer[12] = 3;
        const bool big = swapped == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
        auto put = [&](size_t at, uint16_t v) {
            // The codes are stored as 16-bit two's complement, so -803 goes in as 64733.
            big ? store_be16(answer + at, v) : store_le16(answer + at, v);
        };
        put(16, static_cast<uint16_t>(-803));
        put(18, static_cast<uint16_t>(-12));
        answer[20] = 1;
        answer[21] = 2;
        answer[23] = kAnswerItems;
        ServerAnswerFields fields{};
        ASSERT_TRUE(read_server_answer(answer, sizeof answer, swapped, &fields));
        EXPECT_EQ(fields.error_class, 3);
        EXPECT_EQ(fields.error, -803);
        EXPECT_EQ(fields.secondary, -12);
        EXPECT_EQ(fields.transaction_ended, 1);
        EXPECT_EQ(fields.format, 2);
        EXPECT_EQ(fields.type, kAnswerItems) << "byte 23 when byte 22 is 0";
        // Byte 23 still holds kAnswerItems, so this shows that a byte 22 other than 0 takes
        // precedence.
        answer[22] = kAnswerResultPage;
        ASSERT_TRUE(read_server_answer(answer, sizeof answer, swapped, &fields));
        EXPECT_EQ(fields.type, kAnswerResultPage);
        // One byte less than the full 24 is refused, although the byte that is cut off would not
        // have been needed.
        EXPECT_FALSE(read_server_answer(answer, 23, swapped, &fields));
    }
}

// ---- The client's callback -----------------------------------------------------------

class CallbackTest : public OutputTest {
  protected:
    static inline std::vector<OutValue> got;
    // Position in got of the call that returns answer; the other calls return 0. The default of -1
    // matches no call, since positions start at 0.
    static inline int answer_at = -1;
    static inline int answer = 0;
    static inline int lock_inside = -1;
    static inline DalProcess* running_inside = nullptr;
    void SetUp() override {
        OutputTest::SetUp();
        got.clear();
        answer_at = -1;
        answer = 0;
        lock_inside = -1;
        p->output_callback = [](uint32_t, int32_t type, uint32_t length, int32_t, uint32_t flags,
                                const uint8_t* data, int32_t) -> int {
            // The callback records the lock and the current session as it finds them, and then
            // spoils the context and the number format. A test can so tell whether the caller puts
            // them back.
            lock_inside = lib_is_in_use;
            running_inside = current.process;
            current.process = nullptr;  // as if another session ran
            cc.number_justification = 77;
            got.push_back({type, static_cast<uint16_t>(flags),
                           std::string(reinterpret_cast<const char*>(data), length)});
            // The value has just been added, so size minus one is the position of this call.
            return static_cast<int>(got.size()) - 1 == answer_at ? answer : 0;
        };
    }
};

// The lock counts as held on entry, is 0 while the callback runs and is 1 again afterwards.
// PRINTCTL 3 = 3 makes the values arrive as raw integers, and what was delivered no longer stands
// in the queue.
TEST_F(CallbackTest, queued_values_are_sent_with_the_lock_released_and_the_context_restored) {
    lib_is_in_use = 1;
    run(slot, "PRINTCTL 3 = 3; PRINT 1, 2;");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (OutValue{3, 0, int_bytes(1)}));
    EXPECT_EQ(got[1], (OutValue{3, 1, int_bytes(2)}));
    EXPECT_EQ(lock_inside, 0);
    EXPECT_EQ(lib_is_in_use, 1);
    EXPECT_EQ(running_inside, p);
    EXPECT_NE(cc.number_justification, 77) << "the session's formats are back in cc";
    EXPECT_TRUE(read_queue(p).empty());
}

// A result of 1 stops delivery, but the value it was given for counts as delivered: the later call
// sends the other two, making 3 and not 4. A result of -5 also stops after one value and becomes
// the session's error.
TEST_F(CallbackTest, a_positive_result_stops_after_the_value_and_a_negative_one_is_raised) {
    answer_at = 0;
    answer = 1;
    start(slot, "PRINTCTL 3 = 3; PRINT 1, 2, 3;");
    run_and_buffer_output(p);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(vm::cl_wait_for_item(p, 0), kNoOutputItem) << "a reader with a callback gets none";
    EXPECT_EQ(got.size(), 3u) << "the rest is delivered when asked for";
    got.clear();
    answer_at = 0;
    answer = -5;
    run(slot, "PRINTCTL 3 = 3; PRINT 1, 2, 3;");
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(error(), -5);
}

// ---- Client buffers --------------------------------------------------------------------

struct BufferCase {
    int setting5;
    uint32_t room;
    // Built with an explicit size, as the NUL would otherwise end the text early and not be
    // compared.
    std::string bytes;  // what the buffer holds afterwards, the NUL included
    uint32_t length;
};

class BufferCases : public OutputTest, public ::testing::WithParamInterface<BufferCase> {};

// Takes one text through the steps of a client: output_ready, then cl_get_item, then
// chew_output_data into a buffer of limited room.
TEST_P(BufferCases, texts_fill_the_room_setting_5_gives_them) {
    const BufferCase& c = GetParam();
    p->settings.setting5 = static_cast<uint8_t>(c.setting5);
    queue({new_varchar_literal("abc", -1)});
    current.process = p;
    ASSERT_TRUE(vm::output_ready());
    OutputItem* item = vm::cl_get_item(p);
    ASSERT_NE(item, nullptr);
    uint8_t buffer[16];
    // The filler z shows a missing NUL, since a byte that was not written would keep it.
    std::memset(buffer, 'z', sizeof buffer);
    // Goes in as the room and comes back as the length reported for the value.
    uint32_t length = c.room;
    uint16_t flags = 0;
    ASSERT_EQ(vm::chew_output_data(p, item, &flags, &length, buffer), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), c.bytes.size()), c.bytes);
    EXPECT_EQ(length, c.length);
    current = InterpreterContext{};
}

// With setting 5 at 5 or 13 and room for 2, the text is cut to ab and the NUL goes into a third
// byte, so the buffer needs one more than the room. Value 5 reports the 2 bytes that were copied,
// 13 the full length of 3. In the last case abc fits and is copied whole.
INSTANTIATE_TEST_SUITE_P(Setting5, BufferCases,
                         ::testing::Values(BufferCase{5, 2, std::string("ab\0", 3), 2},
                                           BufferCase{13, 2, std::string("ab\0", 3), 3},
                                           BufferCase{2, 5, std::string("abc\0", 4), 3}));

// Bytes 1 to 8 arrive as 5 to 8 followed by 1 to 4 while the setting is 0, and unchanged when it
// is 1. Printing type 8 as it is makes the raw bytes visible.
TEST_F(OutputTest, timestamps_cross_with_their_halves_exchanged_while_setting_4_is_0) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p->print_controls[8].kind = kPrintAsIs;
    for (int setting4 : {0, 1}) {
        current.process = p;
        vm::set_compatibility(4, setting4, nullptr);
        queue({new_basic_literal(make_type_word(kTypeDatetime, 0, 8), bytes)});
        const auto values = read_queue(p);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].bytes, setting4 == 0 ? std::string("\x05\x06\x07\x08\x01\x02\x03\x04", 8)
                                                 : std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    }
    current = InterpreterContext{};
}

// The value is 1000000 - 999875 = 125 with one decimal place. The output holds the digits
// themselves, moved up by half a byte to make room for the sign D, so the last two bytes are 12
// and 5D.
TEST_F(OutputTest, a_negative_decimal_gets_a_trailing_sign_nibble_under_setting_6) {
    p->print_controls[10].kind = kPrintAsIs;
    // -12.5 in six digits of ten's complement: 999875.
    const uint8_t packed[3] = {0x99, 0x98, 0x75};
    queue({new_basic_literal(make_type_word(kTypeDecimal, 1, 3), packed)});
    const auto values = read_queue(p);
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(values[0].bytes.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(values[0].bytes[1]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(values[0].bytes[2]), 0x5D);
    current = InterpreterContext{};
}

// 100000 bytes in parts of at most 32767 make three full parts, 98301 bytes together, and a last
// one of 1699. Flag 8 tells the client that more follows, hence 8, 8, 8 and 0.
TEST_F(OutputTest, a_long_value_comes_in_parts) {
    std::vector<uint8_t> bytes(100000);
    // The letters repeat every 26 bytes and 32767 is no multiple of 26, so a part delivered twice
    // or out of place would not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
    queue({blob_literal(bytes, false)});
    current.process = p;
    ASSERT_TRUE(vm::output_ready());
    OutputItem* item = vm::cl_get_item(p);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->cl1_type, 14);
    std::vector<uint8_t> buffer(32767);
    std::string all;
    std::vector<uint16_t> flags;
    // The limit of ten parts keeps the test from running on if the item never left the queue.
    for (int part = 0; part < 10 && p->output_first != nullptr; ++part) {
        item = vm::cl_get_item(p);
        // Has to be set again for each part, since the call before replaced it with the number of
        // bytes copied.
        uint32_t length = 32767;
        uint16_t f = 0;
        ASSERT_EQ(vm::chew_output_data(p, item, &f, &length, buffer.data()), 1);
        all.append(reinterpret_cast<const char*>(buffer.data()), length);
        flags.push_back(f & kOutputMoreData);
        // Moves on to the next part; the item itself leaves the queue only after its last part,
        // which ends the loop.
        vm::cl_next_item(p, 0);
    }
    EXPECT_EQ(flags, (std::vector<uint16_t>{8, 8, 8, 0}));
    EXPECT_EQ(all, std::string(bytes.begin(), bytes.end()));
    current = InterpreterContext{};
}

// ---- The bound ------------------------------------------------------------------------

TEST_F(OutputTest, a_loop_that_prints_into_a_buffered_queue_stops_at_the_bound) {
    // Buffered as in a run to completion, but stopped rather than aborted, so that the
    // queue is still there to look at.
    start(slot, "WHILE 1 PRINT 'x';");
    // The complement is an int, so it is cast back to the width of run_flags. With these flags
    // cleared the run goes on printing and does not pause for a reader.
    p->run_flags &= static_cast<uint8_t>(~(kRunStopOnOutput | kRunStopWhileWaiting | kRunToBlock));
    p->control_flags |= kControlBufferingOutput;
    current.process = p;
    vm::execute_process(kHourBudget);
    current = InterpreterContext{};
    EXPECT_EQ(p->state, kProcessIdle);
    EXPECT_EQ(error(), kOutOfMemory);
    EXPECT_LE(p->output_bytes, kMaxQueuedOutput);
    // The queue must not pass the bound, but has to come within 1024 bytes of it, so that stopping
    // much too early fails as well.
    EXPECT_GT(p->output_bytes, kMaxQueuedOutput - 1024);
    // After the stop the queued items are still held; the reset has to release them and bring the
    // byte count back to 0.
    cl_reset(p);
    EXPECT_EQ(p->output_first, nullptr);
    EXPECT_EQ(p->output_bytes, 0u);
}

}  // namespace
}  // namespace qx::test
