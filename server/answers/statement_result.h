// The result record of one administrative statement, read by the result answer
// (error_answers.h). The statements add the fields they keep while they run.
#pragma once

#include "common/base/result_code.h"

namespace qx {

struct StatementResult {
    Result32 result = 0;  // the statement's result code, 0 none
};

}  // namespace qx
