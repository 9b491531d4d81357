#include "values/engine_state.h"

namespace qx {

int16_t calc_warning = 0;

}  // namespace qx
