#include "query/sort/sort_positions.h"

namespace qx {

bool first_sort_row(const Selection*) {
    return false;
}
bool last_sort_row(const Selection*) {
    return false;
}
ResultCode get_next_sort_position(const Selection*, SortPosition*) {
    return kServerNotImplemented;
}
ResultCode get_prev_sort_position(const Selection*, SortPosition*) {
    return kServerNotImplemented;
}
ResultCode set_sort_position(Selection*, SortPosition) {
    return kServerNotImplemented;
}
ResultCode rewind_sort(Selection*) {
    return kServerNotImplemented;
}

}  // namespace qx
