// What the client sees of a result: registered ids expanded, codes mapped, no-data
// answers.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/log/error_registry.h"
#include "server/answers/error_answers.h"
#include "server/processes/process_table.h"
#include "tests/server/process_fixture.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// These tests follow a result from its internal code to the four error bytes in the answer header.
// A result packs two 16-bit codes, the primary in the low half and the secondary in the high half,
// and decoding may replace the one and fill in the other. Decoding also depends on a global rm
// state, which the fixture sets to 1 before each test and back to 0 afterwards. The answer tests
// build into the buffer of a process record and read the bytes back from there.
class AnswerErrors : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        set_rm_state_for_test(1);
    }
    void TearDown() override {
        // Undone in reverse order of SetUp, while the base fixture is still in place.
        set_rm_state_for_test(0);
        ProcessTest::TearDown();
    }
};

TEST_F(AnswerErrors, decoded_codes) {
    struct Case {
        Result32 result;
        int rm;
        ResultCode primary;
        ResultCode secondary;
    };
    // A lone secondary moves up to primary, and a secondary equal to the primary is dropped. Some
    // codes are replaced by a general one and move to the secondary half: kAbortTimeout becomes
    // kTransactionAborted with kAbortTimeout behind it. With rm 0, kTmDown fills an empty
    // secondary but does not displace one set by that mapping, and a result of 0 stays 0.
    const Case cases[] = {
        {make_result(kDuplicateKey), 1, kDuplicateKey, 0},
        {make_result(0, kDuplicateKey), 1, kDuplicateKey, 0},
        {make_result(kDeadlock, kDeadlock), 1, kDeadlock, 0},
        {make_result(kDuplicateKey, kObjectLocked), 1, kDuplicateKey, kObjectLocked},
        {make_result(kAbortTimeout), 1, kTransactionAborted, kAbortTimeout},
        {make_result(kLogOverwritten), 1, kTransactionAborted, kLogOverwritten},
        {make_result(kVmNoMemory), 1, kServerNoMemory, kVmNoMemory},
        {make_result(kSortMemoryOverflow), 1, kServerNoMemory, kSortMemoryOverflow},
        {make_result(kTransNoMemory), 1, kServerNoMemory, kTransNoMemory},
        {make_result(kIsamNoMemory), 1, kServerNoMemory, kIsamNoMemory},
        {make_result(kDuplicateKey), 0, kDuplicateKey, kTmDown},
        {make_result(kAbortTimeout), 0, kTransactionAborted, kAbortTimeout},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " rm " << c.rm);
        // Overrides the fixture's state for each case, so it has to come before the decoding.
        set_rm_state_for_test(c.rm);
        Result32 decoded = control_error(c.result);
        EXPECT_EQ(result_primary(decoded), c.primary);
        EXPECT_EQ(result_secondary(decoded), c.secondary);
    }
}

TEST_F(AnswerErrors, registered_ids_expand_with_their_system_code) {
    // The registry must be running before an error can be registered; err_exit at the end closes
    // it again.
    ASSERT_EQ(err_init(), 0);
    ErrorDescription description;
    description.system = 28;
    description.operation = kOpWrite;
    int32_t id = reg_described_error(kObjectLocked, 0, description);
    // Getting the plain code back means nothing was registered, and the primary check below would
    // then pass without any expansion.
    ASSERT_NE(id, kObjectLocked) << "not registered";
    bool has = false;
    ErrorDescription out;
    // The id travels in the primary half like an ordinary code. Decoding puts kObjectLocked back
    // there and the system code 28 in the secondary half, although 0 was registered as secondary.
    Result32 decoded = decode_error(make_result(static_cast<ResultCode>(id)), nullptr, &has, &out);
    EXPECT_EQ(result_primary(decoded), kObjectLocked);
    EXPECT_EQ(result_secondary(decoded), 28);
    EXPECT_TRUE(has);
    EXPECT_EQ(out.operation, kOpWrite);
    err_exit();
}

TEST_F(AnswerErrors, no_data_answers_carry_the_decoded_code_and_the_rolled_back_mark) {
    ServerProcess* p = make_process(kStmtUpdate);
    prepare_no_data_answer(p, make_result(kAbortTimeout));
    // An answer without data is the header alone; the error sits inside it at kError.
    EXPECT_EQ(p->answer_length, sa::kHeaderSize);
    EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(load_le32(p->answer + sa::kError),
              static_cast<uint32_t>(make_result(kTransactionAborted, kAbortTimeout)));
    EXPECT_EQ(p->answer[sa::kRolledBack], 0);
    // The mark is copied into the answer when that is built, so the flag must be set before the
    // next call.
    p->rolled_back_user = true;
    // The secondary passed in is dropped here. One that decoding itself adds is still sent, as the
    // kAbortTimeout case of the builder test further down shows for this same function.
    prepare_primary_error_answer(p, make_result(kDeadlock, kObjectLocked));
    EXPECT_EQ(load_le32(p->answer + sa::kError), static_cast<uint32_t>(make_result(kDeadlock)));
    EXPECT_EQ(p->answer[sa::kRolledBack], 1);
    kill_server_process(p);
}

// Only a 32-bit result reaches the decoder and the answer builders: a bare 16-bit code
// (or any other integer) does not compile, so it can never arrive sign-extended.
template <typename T>
concept DecodesAsResult = requires(T value, ServerProcess* p) {
    // The calls are only checked for compiling and never run. The concept holds if all of them
    // accept the type, so a new function taking a result belongs in this list.
    control_error(value);
    decode_error(value, nullptr, nullptr, nullptr);
    prepare_no_data_answer(p, value);
    prepare_error_answer(p, value);
    prepare_primary_error_answer(p, value);
    prepare_small_answer(p, uint8_t{21}, value);
    LogError(p, value);
};
// Guards the refusals below: if a call in the concept stopped compiling for another reason, they
// would still pass, but this line would fail.
static_assert(DecodesAsResult<Result32>);
static_assert(!DecodesAsResult<ResultCode>);
static_assert(!DecodesAsResult<uint16_t>);
static_assert(!DecodesAsResult<int64_t>);

TEST_F(AnswerErrors, every_answer_builder_keeps_the_secondary_half_of_its_result) {
    ServerProcess* p = make_process(kStmtUpdate);
    using Builder = void (*)(ServerProcess*, Result32);
    // Lambdas without captures convert to the plain pointer type Builder, so one loop can drive
    // all the functions in the table.
    const struct {
        const char* what;
        Builder build;
    } builders[] = {
        {"prepare_no_data_answer", [](ServerProcess* q, Result32 r) { prepare_no_data_answer(q, r); }},
        {"prepare_error_answer", [](ServerProcess* q, Result32 r) { prepare_error_answer(q, r); }},
        {"prepare_primary_error_answer",
         [](ServerProcess* q, Result32 r) { prepare_primary_error_answer(q, r); }},
    };
    // The answer's error bytes as they go out: primary low half first.
    const struct {
        Result32 result;
        // For kAbortTimeout the low half is 0xFC71, sent as 71 FC, and the high half 0xCE71, sent
        // as 71 CE. The other two have no secondary and must end in 00 00; a negative code widened
        // with its sign would give FF FF there.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {make_result(kUnknownLogin), {0x66, 0xFC, 0x00, 0x00}},
        {make_result(kAbortTimeout), {0x71, 0xFC, 0x71, 0xCE}},
        {make_result(kQueryStructureBad), {0xE9, 0xCD, 0x00, 0x00}},
    };
    for (const auto& b : builders) {
        for (const auto& c : cases) {
            // Every round writes into the same process record, so the bytes must be copied out
            // before the next build.
            b.build(p, c.result);
            // Taken byte by byte instead of through load_le32, so the byte order itself is
            // checked.
            const std::vector<uint8_t> got(p->answer + sa::kError, p->answer + sa::kError + 4);
            EXPECT_EQ(got, c.bytes) << b.what << " of " << result_primary(c.result);
        }
    }
    kill_server_process(p);
}

}  // namespace
}  // namespace qx::test
