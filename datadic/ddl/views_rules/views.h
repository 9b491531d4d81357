// CREATE VIEW (41) and DROP VIEW (42): a view is its SysObjects row, its SysViews row
// (the text and the stored query with the column definition words) and the SysColumns
// and SysColumnComps rows of its columns. The data server's dictionary takes the view
// from the statement afterwards (the memory patch), and every load from the rows: both
// must read the same, so the executor writes what the load reads back.
//
// 1. The limits come first, before any table is opened: a text above 12228
//    characters ((excess << 16) | -12287), an image (tree + 6 + 4n) above 32764 bytes
//    ((excess << 16) | -12288). The Master refuses views (-12292).
// 2. The query passes the load's checks and names tables its creator may read
//    (stored_trees.h); domains of the columns exist ((id << 16) | -12034); at most
//    255 plain columns (-12360), which the load also refuses above.
// 3. Plain columns are numbered 1, 2, ... in order of definition; composites of two or
//    more components 256, 257, ..., with a SysColumns row (the load links components
//    to it) and one SysColumnComps row per component, given by the view's column
//    numbers. A composite of one component is counted but gets no number and no rows,
//    as the memory patch has it.
// 4. The SysViews image: the n definition words, the u16 of body offset 88, the
//    query's base address (its reference in the statement) and the query.
// 5. DROP takes the SysObjects, SysViews, SysColumns and SysColumnComps rows of
//    ("View", id), never those of a table of the same id, and the view's grants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

Result32 dd_create_view(uint8_t* body, size_t length, int kind);
Result32 dd_drop_view(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
