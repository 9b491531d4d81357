// The error state over the row operations: every failure returns 0 and leaves its own
// function code with the error for IsErrReq; the next success clears both.
#include <functional>

#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

// One row of the table below: `call` gets the open table and a record buffer and returns the
// operation's own result, while `what` only labels a failed expectation.
struct ErrorCase {
    const char* what;
    std::function<int(IsamTable*, uint8_t*)> call;
    uint16_t function;
    ResultCode error;
};

// The table with its check words broken for one call.
int broken(IsamTable* t, const std::function<int(IsamTable*)>& call) {
    // A zero check word makes the operation refuse the handle with kBadIsamHandle. The word must
    // be put back before returning, because the same table serves the later cases and the closing
    // IsRead.
    t->check_end = 0;
    const int result = call(t);
    t->check_end = kTableCheckWord;
    return result;
}

class RowErrorsTest : public RowTest {};

TEST_F(RowErrorsTest, each_failure_names_its_operation_and_error_and_a_success_clears_both) {
    IsamTable* t = people();
    // With ids 10 and 20 stored, key 15 falls in the gap between them and key 99 lies past the
    // last entry, which gives IsRead kKeyNotFound and IsRdGe kEndOfIndex.
    for (int32_t id : {10, 20}) add(t, {id, "row"});
    uint32_t length = 0;
    const Bytes missing = id_key(15);
    const Bytes present = id_key(10);
    // Each case has one thing wrong: index 9 where the table has 0 to 3, or 8 bytes of room for an
    // 80-byte row. SeqLkCurr is expected under IsLkCurr's function code, not one of its own.
    const ErrorCase cases[] = {
        {"IsNew", [](IsamTable* x, uint8_t* r) { return broken(x, [&](IsamTable* y) { return IsNew(y, r); }); }, kFnIsNew,
         kBadIsamHandle},
        {"IsRead", [&](IsamTable* x, uint8_t* r) { return IsRead(x, missing.data(), 0, r); }, kFnIsRead, kKeyNotFound},
        {"IsRdGe", [&](IsamTable* x, uint8_t* r) { return IsRdGe(x, id_key(99).data(), 0, r); }, kFnIsRdGe, kEndOfIndex},
        {"IsFirst", [](IsamTable* x, uint8_t* r) { return IsFirst(x, 9, r); }, kFnIsFirst, kBadIndexNumber},
        {"IsLast", [](IsamTable* x, uint8_t* r) { return IsLast(x, 9, r); }, kFnIsLast, kBadIndexNumber},
        {"IsnLast", [&](IsamTable* x, uint8_t* r) { return IsnLast(x, 0, r, 8, &length); }, kFnIsnLast,
         kDecompressedRowTooLarge},
        {"IsNext", [](IsamTable* x, uint8_t* r) { return IsNext(x, r); }, kFnIsNext, kNoCurrentIndex},
        {"IsnNext", [&](IsamTable* x, uint8_t* r) { return IsnNext(x, r, kPersonLength, &length); }, kFnIsnNext,
         kNoCurrentIndex},
        {"IsStep", [](IsamTable* x, uint8_t* r) { return IsStep(x, 1, r); }, kFnIsStep, kNoCurrentIndex},
        {"IsnStep", [&](IsamTable* x, uint8_t* r) { return IsnStep(x, 1, r, kPersonLength, &length); }, kFnIsnStep,
         kNoCurrentIndex},
        {"IsKeyRead", [&](IsamTable* x, uint8_t* r) { return IsKeyRead(x, present.data(), 0, 5, r); }, kFnIsKeyRead,
         kBadReadMode},
        {"IsRecLk", [&](IsamTable* x, uint8_t* r) { return IsRecLk(x, missing.data(), 0, r); }, kFnIsRecLk, kKeyNotFound},
        {"IsLkCurr", [](IsamTable* x, uint8_t*) { return IsLkCurr(x); }, kFnIsLkCurr, kNoRecordRead},
        {"IsRecUlk", [](IsamTable* x, uint8_t*) { return IsRecUlk(x); }, kFnIsRecUlk, kRecordNotLocked},
        {"IsUnLock", [](IsamTable* x, uint8_t*) { return broken(x, [](IsamTable* y) { return IsUnLock(1, &y); }); },
         kFnIsUnLock, kBadIsamHandle},
        {"IsUpd", [](IsamTable* x, uint8_t* r) { return IsUpd(x, r); }, kFnIsUpd, kRecordNotLocked},
        {"IsDel", [](IsamTable* x, uint8_t*) { return IsDel(x); }, kFnIsDel, kRecordNotLocked},
        {"SeqFirst", [](IsamTable* x, uint8_t* r) {
             IsamScan* s = nullptr;
             return broken(x, [&](IsamTable* y) { return SeqFirst(y, &s, r); });
         }, kFnSeqFirst, kBadIsamHandle},
        {"SeqNext", [](IsamTable*, uint8_t* r) { return SeqNext(nullptr, r); }, kFnSeqNext, kBadIsamHandle},
        {"SeqClose", [](IsamTable*, uint8_t*) { return SeqClose(nullptr); }, kFnSeqClose, kBadIsamHandle},
        {"SeqLkCurr", [](IsamTable* x, uint8_t*) { return SeqLkCurr(x, nullptr); }, kFnIsLkCurr, kBadIsamHandle},
    };
    for (const ErrorCase& c : cases) {
        // A fresh position: no current index or record, nothing locked.
        t->position.index = -1;
        // The cases share one handle, so a position left by an earlier read would spoil those
        // expecting kNoCurrentIndex or kNoRecordRead.
        t->position.record = -1;
        // IsNew leaves its new record here, as add() relies on, and the IsRecUlk, IsUpd and IsDel
        // cases need no locked record to get kRecordNotLocked.
        t->locked_record = -1;
        // Built anew for each case because the closing IsRead overwrites the buffer; id 30 is not
        // in the table, so no duplicate key can hide the expected error.
        Bytes r = person({30, "row"});
        EXPECT_EQ(c.call(t, r.data()), 0) << c.what;
        uint16_t function = 0;
        ResultCode error = 0;
        // Asked before any other row operation, since a success would clear the error; 0 here
        // means that an error is held, 1 that there is none.
        EXPECT_EQ(IsErrReq(&function, &error), 0) << c.what;
        EXPECT_EQ(function, c.function) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // Id 10 exists, so this read is the success that must clear both codes.
        ASSERT_EQ(IsRead(t, present.data(), 0, r.data()), 1) << c.what;
        EXPECT_EQ(IsErrReq(&function, &error), 1) << c.what;
        EXPECT_EQ(function, 0) << c.what;
        EXPECT_EQ(error, 0) << c.what;
    }
}

}  // namespace
}  // namespace qx::test
