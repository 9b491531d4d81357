/*
 * Hands a pending calc_error to i_error, keeps a positive code as calc_warning, clears calc_error
 * and returns 1 only for a negative code.
 */
#include "values/dal_services.h"
#include "values/engine_state.h"
#include "values/literal_algebra.h"

namespace qx {

int set_calc_error() {
    const int16_t code = calc_error;
    if (code == 0) return 0;
    i_error(code);
    calc_warning = code > 0 ? code : 0;
    calc_error = 0;
    return code < 0 ? 1 : 0;
}

}  // namespace qx
