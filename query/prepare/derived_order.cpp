/*
 * Translates the order of incoming rows into a Selection's own columns. derive_order walks the
 * sort items from the most significant on, finds each one's column in the Selection's description
 * by relation and column number, and stops at the first gap that matters. unary_derived_order
 * feeds it the order of the only child.
 */
#include "query/prepare/derived_order.h"

#include "common/base/codes.h"
#include "query/process/compare_item.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"

namespace qx {

namespace {

// The index of a column in a description, or -1.
int32_t column_index(const ResultDescription* d, const ResultColumn& column) {
    for (uint16_t i = 0; i < d->column_count; ++i)
        if (d->columns[i].relation == column.relation && d->columns[i].column == column.column)
            return i;
    return -1;
}

}  // namespace

ResultCode derive_order(Selection* selection, const CompareItem* from_items, uint16_t from_count,
                        const ResultDescription* from) {
    // Cleared first, so an early return or a failed allocation leaves no order claimed. Items that
    // are the Selection's own stay reachable through from_items.
    selection->order_count = 0;
    selection->order_items = nullptr;
    const ResultDescription* own = selection->description;
    if (from_count == 0 || own == nullptr) return 0;
    // A separate array sized for the case that every item is found; source items are never
    // overwritten while they are read.
    auto* items = static_cast<CompareItem*>(proc_alloc(sizeof(CompareItem) * from_count));
    if (items == nullptr) return kServerNoMemory;
    uint16_t count = 0;
    for (uint16_t i = 0; i < from_count; ++i) {
        const CompareItem& item = from_items[i];
        const uint32_t source = item_column_index(item.flags);
        const int32_t found =
            from != nullptr && source < from->column_count ? column_index(own, from->columns[source]) : -1;
        // Rows ordered by a, b, c are ordered by a alone once b is gone, so the result is (a). If
        // b is constant it cannot disturb the order, and the result is (a, c).
        if (found < 0) {
            if ((item.flags & kItemConstant) != 0) continue;
            break;
        }
        const ResultColumn& c = own->columns[found];
        items[count++] = CompareItem{item.compare,        c.type,        c.indicator_offset,
                                     c.value_offset,      item.sequence,
                                     item_flags_with_column(item.flags, static_cast<uint32_t>(found))};
    }
    selection->order_count = count;
    selection->order_items = count > 0 ? items : nullptr;
    return 0;
}

ResultCode unary_derived_order(Selection* selection) {
    const Selection* child = selection->first;
    if (child == nullptr) {
        selection->order_count = 0;
        selection->order_items = nullptr;
        return 0;
    }
    return derive_order(selection, child->order_items, child->order_count, child->description);
}

}  // namespace qx
