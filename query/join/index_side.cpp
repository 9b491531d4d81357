/*
 * Every function returns kServerNotImplemented and touches no argument, so get_group fails for an
 * index label.
 */
#include "query/join/index_side.h"

#include "common/base/codes.h"

namespace qx {

ResultCode set_join_index(Selection*, int32_t) {
    return kServerNotImplemented;
}

ResultCode get_index_group(Selection*, GroupPosition*, uint32_t) {
    return kServerNotImplemented;
}

ResultCode record_join_row(Selection*, uint8_t*) {
    return kServerNotImplemented;
}

}  // namespace qx
