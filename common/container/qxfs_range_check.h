// A diagnostic of the container driver: byte ranges of a container owned by numbered
// identifiers, and a check that an access stays inside the current identifier's ranges.
// Off unless switched on with range_checking(1); nothing in the server switches it on.
// Reports go to the console through the console sink.
#pragma once

#include <cstdint>

namespace qx {

void range_checking(int on);
void add_id(int32_t id);
void remove_id(int32_t id);
// Makes id the identifier whose ranges are added, deleted and checked.
void set_check_id(int32_t id);
void clear_check_id();
void add_range(int32_t offset, int32_t length);
void delete_range(int32_t offset, int32_t length);
// Reports a range that is not wholly inside one of the current identifier's ranges.
void check_range(int32_t offset, int32_t length);

}  // namespace qx
