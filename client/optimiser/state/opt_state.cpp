/*
 * Holds the optimiser's state in globals and manages its three parts: the derived column map, the
 * stack of query frames and the table entries. Entries hang off the first frame, so lookups and
 * release go there whatever the current depth. A statement starts with reset_opt_stack, pairs
 * pushes with pops for subqueries, and ends with release_opt_state.
 */
#include "client/optimiser/state/opt_state.h"

#include <cstring>

#include "client/optimiser/state/relation_walk.h"
#include "common/memory/small_objects.h"

namespace qx {

OptGlobal opt_global;
OptQueryFrame opt_query_stack[kQueryFrames];
OptQueryFrame* opt_stack_top = opt_query_stack;

namespace {

// Column {-2, 3} maps to 1 * 512 + 3 = 515, and {-128, 511} to 65535, the last index of the map.
int32_t map_index(ColumnReference column) {
    return (-static_cast<int32_t>(column.relation) - 1) * kDerivedColumnsPerRelation + column.column;
}

}  // namespace

void register_rel_index(ColumnReference column, int16_t relation_index) {
    const int32_t index = map_index(column);
    if (index < 0 || index >= static_cast<int32_t>(kDerivedColumnMapBytes)) {
        opt_global.walk_error = kOptBadStructure;
        return;
    }
    opt_global.derived_map[index] = static_cast<uint8_t>(relation_index);
}

int16_t get_relation_index(ColumnReference column) {
    const int32_t index = map_index(column);
    if (index < 0 || index >= static_cast<int32_t>(kDerivedColumnMapBytes)) return -1;
    // The map keeps one byte per column, so an index inside it reads back as 0 to 255.
    return opt_global.derived_map[index];
}

int16_t new_derived_column() {
    if (opt_global.next_derived_column <= 0) {
        opt_global.walk_error = kOptBadStructure;
        return kOptBadStructure;
    }
    // The counter drops before it is returned: at 1 this hands out 0, and the next call fails.
    return --opt_global.next_derived_column;
}

// The frame is overwritten without freeing its entries, so release_opt_state has to come first if
// it still owns some.
void reset_opt_stack(QueryHeader* query) {
    opt_stack_top = opt_query_stack;
    *opt_stack_top = OptQueryFrame{};
    opt_stack_top->query = query;
}

OptQueryFrame* push_opt_frame(QueryHeader* query) {
    // On null the top frame is unchanged, so the caller must not pop for a failed push.
    if (opt_stack_top + 1 >= opt_query_stack + kQueryFrames) return nullptr;
    ++opt_stack_top;
    *opt_stack_top = OptQueryFrame{};
    opt_stack_top->query = query;
    return opt_stack_top;
}

void pop_opt_frame() {
    if (opt_stack_top > opt_query_stack) --opt_stack_top;
}

OptTableEntry* opt_table_entry(int16_t relation) {
    OptQueryFrame& first = opt_query_stack[0];
    if (first.entries == nullptr || relation < 0) return nullptr;
    // Derived relations follow the table entries: with 3 entries and 2 derived relations, 0 to 4
    // are accepted.
    const int count = opt_global.table_entry_count + opt_global.derived_relation_count;
    return relation < count ? &first.entries[relation] : nullptr;
}

void release_opt_state() {
    // Freed before the frame is cleared, since the frame holds the pointer; clearing it keeps a
    // second call from freeing the entries again.
    if (opt_query_stack[0].entries != nullptr) free_memory(opt_query_stack[0].entries);
    free_join_array();
    opt_stack_top = opt_query_stack;
    *opt_stack_top = OptQueryFrame{};
}

}  // namespace qx
