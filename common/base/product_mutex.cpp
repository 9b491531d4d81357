#include "common/base/product_mutex.h"

#include "common/base/app_type.h"
#include "common/base/result_code.h"

namespace qx {

int16_t init_qxmutex() {
    return 0;
}

void deinit_qxmutex() {}

int16_t lock_qxmutex() {
    return sql_what_am_i != 0 ? 0 : kInternalError;
}

int16_t unlock_qxmutex() {
    return 0;
}

}  // namespace qx
