// The ISAM error state: the function code and error code of the last failing Is* or
// Seq* operation, kept process-wide for the caller to ask after a result of 0.
//
// Rules:
// 1. Every Is* and Seq* operation clears the state when it starts (ClrIsErr) and,
//    when it fails, stores its own function code with the error (SetIsErr) and
//    returns 0; success returns 1 and leaves the state clear.
// 2. Function codes are unsigned 16-bit (54233 does not fit a signed word); error
//    codes are result codes.
// 3. A change refused for an equal key of a unique index (-803) also names that index
//    (its number in the table); every other failure leaves -1.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Function codes of the operations that report through the state.
enum IsamFunction : uint16_t {
    kFnNone = 0,
    // Row operations.
    kFnIsNew = 54185,
    kFnIsRead = 54206,
    kFnIsRdGe = 54199,
    kFnIsFirst = 54202,
    kFnIsNext = 54203,
    kFnIsnNext = 54149,
    kFnIsLast = 54204,
    kFnIsnLast = 54146,
    kFnIsStep = 54201,
    kFnIsnStep = 54145,
    kFnSeqFirst = 54179,
    kFnSeqNext = 54170,
    kFnSeqClose = 54175,
    kFnIsLkCurr = 54196,  // also SeqLkCurr
    kFnIsRecLk = 54197,
    kFnIsRecUlk = 54194,
    kFnIsUnLock = 54224,
    kFnIsUpd = 54191,
    kFnIsDel = 54188,
    kFnIsKeyRead = 54192,
    // Table operations.
    kFnIsOpen = 54233,
    kFnIsClose = 54230,
    kFnIsCreat = 54236,
    kFnIsStatus = 54235,
    kFnIsErase = 54212,
    kFnIsCopy = 54215,
    kFnIsCreatIndex = 54228,  // also IsCreatIndexStart
    kFnDropIndex = 54229,     // StartDropIndex
};

struct IsamErrorState {
    uint16_t isfunc;  // function code of the last failure, 0 none
    ResultCode iserr; // its error, 0 none
    int16_t refusing_index = -1;  // rule 3: the unique index of a -803, -1 none
};

extern IsamErrorState isam_error_state;

void ClrIsErr();
// Stores the failure; returns 0, the failing operation's result.
int SetIsErr(uint16_t function, ResultCode error);
// Rule 3: the unique index whose equal key refuses the change under way.
void SetIsRefusingIndex(int index);
// Hands both values over; 1 when both are 0, else 0.
int IsErrReq(uint16_t* function, ResultCode* error);

}  // namespace qx
