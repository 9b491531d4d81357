// The description of one result column of a row layout: the error stack's page and,
// later, cursors and DESCRIBE results. Memory only; the two offsets are filled by
// calc_offsets (comms_services.h).
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "values/type_word.h"

namespace qx {

struct ColumnDescriptor {
    char name[kObjectNameSize];       // NUL-terminated, at most 31 characters
    char qualifier[kObjectNameSize];  // correlation or table name; empty when none
    TypeWord type;
    uint32_t value_offset;  // of the value in a row
    uint32_t null_offset;   // of the null-indicator byte in a row (non-zero: NULL)
};

}  // namespace qx
