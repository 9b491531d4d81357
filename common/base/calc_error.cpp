#include "common/base/calc_error.h"

namespace qx {

int16_t calc_error = 0;

}  // namespace qx
