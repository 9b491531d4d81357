// The items of a select list while a SELECT block is read: what ORDER BY matches
// its names against and appends hidden items to.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "query/tree/tree_nodes.h"

namespace qx::translate {

struct SelectItem {
    char name[kObjectNameSize];
    char qualifier[kObjectNameSize];
    ColumnReference column;
    const uint8_t* domain;
    int16_t aggregates;
    ExpressionNode* expression;  // owned; null for the result columns of a set operation
};

}  // namespace qx::translate
