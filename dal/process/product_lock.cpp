#include "dal/process/product_lock.h"

namespace qx {

int lib_is_in_use = 0;

}  // namespace qx
