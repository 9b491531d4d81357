#include "query/select/selection_run.h"

#include "common/base/codes.h"
#include "common/memory/server_memory.h"
#include "query/process/query_server_services.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/answer_compression.h"
#include "query/select/row_projection.h"
#include "query/select/table_scan.h"

namespace qx {

namespace {

enum class Rewind : uint8_t { kUnsupported, kOperator, kChild, kCountReset, kCallback };

// The kind table: children closed and how a kind rewinds; rows through its operator.
struct KindRule {
    uint8_t children;
    Rewind rewind;
};

constexpr KindRule kRules[kSelectionKinds + 1] = {
    {0, Rewind::kUnsupported},  // 0: not a kind
    {0, Rewind::kOperator},     // 1 Index
    {2, Rewind::kUnsupported},  // 2 Join_Indexing
    {1, Rewind::kUnsupported},  // 3 Intersection
    {1, Rewind::kChild},        // 4 Record_Access
    {0, Rewind::kOperator},     // 5 Sequential_Scan
    {0, Rewind::kOperator},     // 6 Restrict_Seq_Scan
    {2, Rewind::kUnsupported},  // 7 Join_Filter
    {1, Rewind::kOperator},     // 8 Sorting
    {2, Rewind::kOperator},     // 9 Join
    {1, Rewind::kUnsupported},  // 10 Applying
    {1, Rewind::kChild},        // 11 Projecting
    {1, Rewind::kChild},        // 12 Restriction_Filter
    {0, Rewind::kCountReset},   // 13 Base_Count_Lookup
    {1, Rewind::kUnsupported},  // 14 Compression
    {1, Rewind::kChild},        // 15 Grouping
    {0, Rewind::kUnsupported},  // 16 return values of an INSERT
    {0, Rewind::kCallback},     // 17 Virtual_Scan
    {2, Rewind::kUnsupported},  // 18 Merging_Union
    {2, Rewind::kUnsupported},  // 19 Merging_Intersection
    {2, Rewind::kUnsupported},  // 20 Merging_Difference
};

ResultCode close_virtual_scan(Selection* selection) {
    VirtualTableScan* scan = selection->virtual_scan;
    if (scan == nullptr || scan->state == nullptr) return 0;
    const ResultCode code = scan->terminate != nullptr ? scan->terminate(scan) : 0;
    scan->state = nullptr;
    return code;
}

// The operators this folder runs.
SelectionOperators built_in(int32_t kind) {
    SelectionOperators ops;
    switch (kind) {
        case kSelSequentialScan:
            ops.fetch = seq_read_project_row;
            ops.close = close_table_scan;
            ops.rewind = rewind_table_scan;
            break;
        case kSelRestrictSeqScan:
            ops.fetch = seq_restrict_project_row;
            ops.close = close_table_scan;
            ops.rewind = rewind_table_scan;
            break;
        case kSelProjection:
            ops.fetch = project_row;
            break;
        case kSelRestriction:
            ops.fetch = restrict_row;
            break;
        case kSelCompression:
            ops.fetch = compress_row;
            break;
        case kSelVirtualScan:
            ops.fetch = return_virtual_row;
            ops.close = close_virtual_scan;
            break;
        default:
            break;
    }
    return ops;
}

SelectionOperators& entry(int32_t kind) {
    static SelectionOperators table[kSelectionKinds + 1] = {};
    static bool filled = false;
    if (!filled) {
        for (int32_t k = 1; k <= kSelectionKinds; ++k) table[k] = built_in(k);
        filled = true;
    }
    return table[kind];
}

bool known(const Selection* selection) {
    return selection->kind >= 1 && selection->kind <= kSelectionKinds;
}

}  // namespace

void set_selection_operators(int32_t kind, const SelectionOperators& operators) {
    if (kind < 1 || kind > kSelectionKinds) return;
    SelectionOperators& e = entry(kind);
    if (operators.fetch != nullptr) e.fetch = operators.fetch;
    if (operators.close != nullptr) e.close = operators.close;
    if (operators.rewind != nullptr) e.rewind = operators.rewind;
}

void reset_selection_operators() {
    for (int32_t k = 1; k <= kSelectionKinds; ++k) entry(k) = built_in(k);
}

ResultCode fetch_selection(Selection* selection, uint8_t* row) {
    if (selection == nullptr || !known(selection)) return kServerNotImplemented;
    const SelectionFetch fetch = entry(selection->kind).fetch;
    return fetch != nullptr ? fetch(selection, row) : kServerNotImplemented;
}

ResultCode close_selection(Selection* selection) {
    if (selection == nullptr) return 0;
    if (selection->compression_buffer != nullptr) {  // rule 2: whatever the kind
        sql_free(selection->compression_buffer);
        selection->compression_buffer = nullptr;
        selection->compression_size = 0;
    }
    if (!known(selection)) return kServerNotImplemented;
    ResultCode code = 0;
    const SelectionStep own = entry(selection->kind).close;
    if (own != nullptr) code = own(selection);
    const uint8_t children = kRules[selection->kind].children;
    if (children >= 1) {
        const ResultCode first = close_selection(selection->first);
        if (first != 0) code = first;
    }
    if (children == 2) {
        const ResultCode second = close_selection(selection->second);
        if (second != 0) code = second;
    }
    return code;
}

ResultCode rewind_selection(Selection* selection) {
    if (selection == nullptr || !known(selection)) return kServerNotImplemented;
    switch (kRules[selection->kind].rewind) {
        case Rewind::kChild:
            return rewind_selection(selection->first);
        case Rewind::kCountReset:
            selection->rows = 0;
            return 0;
        case Rewind::kCallback: {
            VirtualTableScan* scan = selection->virtual_scan;
            if (scan == nullptr || scan->rewind == nullptr) return kServerNotImplemented;
            return scan->rewind(scan);
        }
        case Rewind::kOperator: {
            const SelectionStep rewind = entry(selection->kind).rewind;
            return rewind != nullptr ? rewind(selection) : kServerNotImplemented;
        }
        case Rewind::kUnsupported:
            break;
    }
    return kServerNotImplemented;
}

}  // namespace qx
