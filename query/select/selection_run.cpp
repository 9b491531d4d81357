/*
 * Drives a tree of Selections through one table indexed by kind, with three entry points: fetch
 * the next row, close, and rewind. Operators fetch from their children through fetch_selection
 * again, as project_row does, so a call at the root draws rows up the tree one at a time. Closing
 * and rewinding go down the tree by the children count and the rewind rule of the table. A new
 * kind needs its table row at the index equal to its number.
 */
#include "query/select/selection_run.h"

#include "common/base/codes.h"
#include "common/memory/server_memory.h"
#include "query/group/applying.h"
#include "query/group/grouping.h"
#include "query/index/index_access.h"
#include "query/join/join_run.h"
#include "query/merge/merge_rows.h"
#include "query/process/query_server_services.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/answer_compression.h"
#include "query/select/row_projection.h"
#include "query/select/table_scan.h"
#include "query/sort/sort_positions.h"
#include "query/sort/sort_relation.h"

namespace qx {

namespace {

// kChild is for operators whose position is entirely their child's; kCountReset sets the row count
// back; kCallback asks the virtual scan itself. kUnsupported is the zero value, so a zero-filled
// table row refuses to rewind.
enum class Rewind : uint8_t { kUnsupported, kOperator, kChild, kCountReset, kCallback };

using SelectionFetch = ResultCode (*)(Selection* selection, uint8_t* row);
using SelectionStep = ResultCode (*)(Selection* selection);

ResultCode close_virtual_scan(Selection* selection) {
    VirtualTableScan* scan = selection->virtual_scan;
    // A null state means the scan is not open, which makes a second close harmless.
    if (scan == nullptr || scan->state == nullptr) return 0;
    const ResultCode code = scan->terminate != nullptr ? scan->terminate(scan) : 0;
    // Cleared even when terminate fails, so terminate is not run twice for the same state.
    scan->state = nullptr;
    return code;
}

// The kind table: children closed, how a kind rewinds, and its operators: rows, its
// own closing (before its children's) and rewinding where the rule is kOperator. A
// null operator answers -12457, does nothing, answers -12457.
struct Kind {
    uint8_t children;
    Rewind rule;
    SelectionFetch fetch;
    SelectionStep close;
    SelectionStep rewind;
};

// Position is the kind number, so rows cannot be reordered. If kSelectionKinds grew without a new
// row, the extra entry would be zero-filled: no children, no operators, no rewinding.
constexpr Kind kKinds[kSelectionKinds + 1] = {
    {0, Rewind::kUnsupported, nullptr, nullptr, nullptr},  // 0: not a kind
    {0, Rewind::kOperator, ind_restrict_row, free_index_instance, rewind_index_rel},  // 1 Index
    {2, Rewind::kUnsupported, nullptr, nullptr, nullptr},  // 2 Join_Indexing
    {1, Rewind::kUnsupported, nullptr, nullptr, nullptr},  // 3 Intersection
    {1, Rewind::kChild, record_join_row, nullptr, nullptr},  // 4 Record_Access
    {0, Rewind::kOperator, seq_read_project_row, close_table_scan, rewind_table_scan},  // 5 Sequential_Scan
    {0, Rewind::kOperator, seq_restrict_project_row, close_table_scan,
     rewind_table_scan},                                                           // 6 Restrict_Seq_Scan
    {2, Rewind::kUnsupported, nullptr, nullptr, nullptr},                          // 7 Join_Filter
    {1, Rewind::kOperator, sort_relation_row, free_sort_relation, rewind_sort},    // 8 Sorting
    {2, Rewind::kOperator, fetch_join, close_join, rewind_join},                   // 9 Join
    {1, Rewind::kUnsupported, apply_relation_row, nullptr, nullptr},               // 10 Applying
    {1, Rewind::kChild, project_row, nullptr, nullptr},                            // 11 Projecting
    {1, Rewind::kChild, restrict_row, nullptr, nullptr},                           // 12 Restriction_Filter
    {0, Rewind::kCountReset, count_base_row, close_virtual_scan, nullptr},         // 13 Base_Count_Lookup
    {1, Rewind::kUnsupported, compress_row, nullptr, nullptr},                     // 14 Compression
    {1, Rewind::kChild, group_relation_row, nullptr, nullptr},                     // 15 Grouping
    {0, Rewind::kUnsupported, nullptr, nullptr, nullptr},                          // 16 INSERT's values
    {0, Rewind::kCallback, return_virtual_row, close_virtual_scan, nullptr},       // 17 Virtual_Scan
    {2, Rewind::kUnsupported, merge_relation_row, nullptr, nullptr},               // 18 Merging_Union
    {2, Rewind::kUnsupported, merge_relation_row, nullptr, nullptr},               // 19 Merging_Intersection
    {2, Rewind::kUnsupported, merge_relation_row, nullptr, nullptr},               // 20 Merging_Difference
};

// Guards the table index. Kind 0 has a row in the table, yet counts as unknown.
bool known(const Selection* selection) {
    return selection->kind >= 1 && selection->kind <= kSelectionKinds;
}

}  // namespace

ResultCode fetch_selection(Selection* selection, uint8_t* row) {
    if (selection == nullptr || !known(selection)) return kServerNotImplemented;
    const SelectionFetch fetch = kKinds[selection->kind].fetch;
    return fetch != nullptr ? fetch(selection, row) : kServerNotImplemented;
}

ResultCode close_selection(Selection* selection) {
    if (selection == nullptr) return 0;
    if (selection->compression_buffer != nullptr) {  // rule 2: whatever the kind
        sql_free(selection->compression_buffer);
        // Cleared so that closing the same Selection again does not free the buffer twice.
        selection->compression_buffer = nullptr;
        selection->compression_size = 0;
    }
    // Without a table row the number of children is unknown, so closing ends here and does not
    // descend.
    if (!known(selection)) return kServerNotImplemented;
    // A failure does not stop the closing: the remaining children are still closed, and the last
    // error is the one returned. If the own closing gives -1 and the second child -2, the answer
    // is -2.
    ResultCode code = 0;
    const SelectionStep own = kKinds[selection->kind].close;
    if (own != nullptr) code = own(selection);
    const uint8_t children = kKinds[selection->kind].children;
    if (children >= 1) {
        // A child that is null answers 0, so a partly built tree can be closed too.
        const ResultCode first = close_selection(selection->first);
        if (first != 0) code = first;
    }
    if (children == 2) {
        const ResultCode second = close_selection(selection->second);
        if (second != 0) code = second;
    }
    return code;
}

// Answers kServerNotImplemented when a Selection on the path cannot start over, so callers must
// check the code before fetching again.
ResultCode rewind_selection(Selection* selection) {
    if (selection == nullptr || !known(selection)) return kServerNotImplemented;
    switch (kKinds[selection->kind].rule) {
        case Rewind::kChild:
            // This Selection's own rows is not reset: 3 rows delivered before a rewind and 3 after
            // it count as 6.
            return rewind_selection(selection->first);
        case Rewind::kCountReset:
            // The row count alone is set back; the virtual scan, if there is one, is not called.
            selection->rows = 0;
            return 0;
        case Rewind::kCallback: {
            VirtualTableScan* scan = selection->virtual_scan;
            // The rewind callback is optional; a virtual scan without one can be read through once
            // but not restarted.
            if (scan == nullptr || scan->rewind == nullptr) return kServerNotImplemented;
            return scan->rewind(scan);
        }
        case Rewind::kOperator: {
            const SelectionStep rewind = kKinds[selection->kind].rewind;
            return rewind != nullptr ? rewind(selection) : kServerNotImplemented;
        }
        // Listed instead of a default, so a compiler that checks enum switches can point out a new
        // rule without a case.
        case Rewind::kUnsupported:
            break;
    }
    return kServerNotImplemented;
}

}  // namespace qx
