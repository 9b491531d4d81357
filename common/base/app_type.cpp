#include "common/base/app_type.h"

namespace qx {

uint8_t sql_what_am_i = kAppDataServer;

}  // namespace qx
