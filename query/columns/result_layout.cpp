// Placing a node's columns in its rows and keeping the finished description.
#include "query/columns/result_layout.h"

#include <cstring>

#include "common/base/codes.h"
#include "query/process/server_process.h"
#include "values/row_layout.h"

namespace qx {

// Only the head is reset. A column count of zero puts the previous node's entries out of use, and
// rows_counted keeps its value from one node to the next.
void start_description(WorkingDescription* work, const RelationNode* node) {
    work->head = ResultDescription{};
    work->head.join_keys = node->join_keys;
    work->head.relation = node->relation;
    work->head.access_flags = node->access_flags;
    work->head.result_flags = node->result_flags;
}

bool set_column(WorkingDescription* work, int16_t relation, int16_t column, TypeWord type) {
    if (work->head.column_count >= kMaxWorkingColumns) return false;
    ResultColumn& c = work->columns[work->head.column_count++];
    // The slot may still hold an earlier node's offsets and expression, so it is cleared before
    // the new column is named.
    c = ResultColumn{};
    c.relation = relation;
    c.column = column;
    c.type = type;
    return true;
}

void place_columns(WorkingDescription* work) {
    RowPlacement row;
    for (uint16_t i = 0; i < work->head.column_count; ++i) {
        ResultColumn& c = work->columns[i];
        uint64_t value = 0;
        uint64_t indicator = 0;
        place_column(&row, c.type, &value, &indicator);
        c.value_offset = static_cast<uint32_t>(value);
        c.indicator_offset = static_cast<uint32_t>(indicator);
    }
    work->head.row_length = static_cast<uint32_t>(row_length(row));
}

// Placing comes first because the tests below read the row length it computes.
ResultDescription* calc_result_offsets(WorkingDescription* work, bool unique, ResultCode* error) {
    place_columns(work);
    ResultDescription& head = work->head;
    // For an overlong row the flag proves nothing about duplicates; it keeps a parent that needs
    // unique input from putting a sort above it.
    if (unique || head.row_length > kMaxSortableRow) head.access_flags |= kDescUniqueRows;
    if (head.column_count == 0) {
        head.access_flags |= kDescNoColumns;
        // Rows without columns are all equal, so they collapse to one unless the statement counts
        // them.
        if ((head.result_flags & kDescEmpty) == 0 && !work->rows_counted) head.result_flags |= kDescAtMostOneRow;
    }
    const size_t columns_bytes = sizeof(ResultColumn) * head.column_count;
    auto* kept = static_cast<ResultDescription*>(proc_alloc(sizeof(ResultDescription) + columns_bytes));
    if (kept == nullptr) {
        *error = kServerNoMemory;
        return nullptr;
    }
    *kept = head;
    // The copied head brought along the unused working pointer, so it is redirected to the space
    // right behind the record.
    kept->columns = reinterpret_cast<ResultColumn*>(kept + 1);
    if (columns_bytes != 0) std::memcpy(kept->columns, work->columns, columns_bytes);
    *error = 0;
    // The kept copy shares nothing with the working description, which can then serve the next
    // node.
    return kept;
}

}  // namespace qx
