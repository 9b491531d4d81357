// The process-wide ISAM error state.
#include "isam/errors/isam_errors.h"

namespace qx {

// Keeps the last failure in one global: ClrIsErr resets it, the setters fill separate fields, and
// IsErrReq reads it without clearing.
IsamErrorState isam_error_state{};

void ClrIsErr() {
    // The member initializer returns refusing_index to -1, not 0.
    isam_error_state = IsamErrorState{};
}

// Leaves refusing_index untouched, so SetIsRefusingIndex may run before or after it.
int SetIsErr(uint16_t function, ResultCode error) {
    isam_error_state.isfunc = function;
    isam_error_state.iserr = error;
    return 0;
}

void SetIsRefusingIndex(int index) {
    isam_error_state.refusing_index = static_cast<int16_t>(index);
}

int IsErrReq(uint16_t* function, ResultCode* error) {
    if (function != nullptr) *function = isam_error_state.isfunc;
    if (error != nullptr) *error = isam_error_state.iserr;
    return isam_error_state.isfunc == 0 && isam_error_state.iserr == 0 ? 1 : 0;
}

}  // namespace qx
