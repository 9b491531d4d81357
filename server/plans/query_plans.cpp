/*
 * Turns the Selection tree of a query into a linked list of PlanRows hanging on the process.
 * build_query_plan chooses one table set, drops the former plan and starts the numbering at 0.
 * plan_row visits both inputs before it numbers and appends its own row, so the inputs' ids are
 * known when the parent's description is written. The process holds the rows until free_query_plan
 * returns them with sql_free.
 */
#include "server/plans/query_plans.h"

#include <cstdio>

#include "common/memory/server_memory.h"

namespace qx {
namespace {

const char* name_or_empty(const char* name) {
    return name != nullptr ? name : "";
}

// With only the first side's bit set in many_sides, the join is shown as "(M:1)".
char side_rows(const Selection* s, uint8_t side) {
    return (s->many_sides & side) ? 'M' : '1';
}

// Compares the whole value, so no side at all, or an extra bit, gives an empty text.
const char* side_words(uint8_t sides, const char* both, const char* first, const char* second) {
    if (sides == (kSideFirst | kSideSecond)) return both;
    if (sides == kSideFirst) return first;
    if (sides == kSideSecond) return second;
    return "";
}

void describe_join(const Selection* s, const char* a, const char* b, char* out, size_t size) {
    int n = std::snprintf(out, size, "Join %s with %s", a, b);
    size_t used = n > 0 ? static_cast<size_t>(n) : 0;
    // snprintf returns the length it wanted, not the length written. When the text was cut, out +
    // used would lie outside the buffer, so nothing more is added.
    if (used >= size) return;
    switch (s->join_mode) {
        case kJoinCartesian:
            std::snprintf(out + used, size - used, " on cathesian product");
            return;
        case kJoinSingleTuple:
            std::snprintf(out + used, size - used, " on single tuple");
            return;
        case kJoinSortedDomains:
            std::snprintf(out + used, size - used, " on sorted domains (%c:%c)%s%s",
                          side_rows(s, kSideFirst), side_rows(s, kSideSecond),
                          side_words(s->outer_sides, "(symmetric outer)", "(left outer)",
                                     "(right outer)"),
                          side_words(s->index_sides, "(symmetric index)", "(left index)",
                                     "(right index)"));
            return;
        // Other modes keep the plain "Join A with B".
        default:
            return;
    }
}

// a and b are the ids of the inputs, empty for an input without a row. A duplicate-removing sort
// over row B reads "Sorting on B (remove duplicates) ".
void describe(const Selection* s, const char* a, const char* b, char* out, size_t size) {
    switch (s->kind) {
        case kSelIndex:
            std::snprintf(out, size, "Index %s", name_or_empty(s->index_name));
            return;
        case kSelJoinIndexing:
            std::snprintf(out, size, "Join_Indexing");
            return;
        case kSelIntersection:
            std::snprintf(out, size, "Intersection");
            return;
        case kSelRecordAccess:
            std::snprintf(out, size, "Record_Access %s with %s", name_or_empty(s->table_name), a);
            return;
        case kSelSequentialScan:
            std::snprintf(out, size, "Sequential_Scan %s", name_or_empty(s->table_name));
            return;
        case kSelRestrictSeqScan:
            std::snprintf(out, size, "Restrict_Seq_Scan %s", name_or_empty(s->table_name));
            return;
        case kSelJoinFilter:
            std::snprintf(out, size, "Join_Filter");
            return;
        case kSelSort:
            std::snprintf(out, size, "Sorting on %s %s%s%s", a,
                          (s->sort_flags & kSortRemoveDuplicates) ? "(remove duplicates) " : "",
                          (s->sort_flags & kSortRewindable) ? "(rewindable) " : "",
                          (s->sort_flags & kSortAlreadySorted) ? "(already_sorted) " : "");
            return;
        case kSelJoin:
            describe_join(s, a, b, out, size);
            return;
        case kSelApply:
            std::snprintf(out, size, "Applying on %s ", a);
            return;
        case kSelProjection:
            std::snprintf(out, size, "Projecting on %s ", a);
            return;
        case kSelRestriction:
            std::snprintf(out, size, "Restriction_Filter on %s ", a);
            return;
        case kSelBaseCount:
            std::snprintf(out, size, "Base_Count_Lookup %s", name_or_empty(s->table_name));
            return;
        case kSelCompression:
            std::snprintf(out, size, "Compression on %s ", a);
            return;
        case kSelGrouping:
            std::snprintf(out, size, "Grouping on %s ", a);
            return;
        case kSelVirtualScan:
            std::snprintf(out, size, "Virtual_Scan %s", name_or_empty(s->table_name));
            return;
        case kSelMergeUnion:
            std::snprintf(out, size, "Merging_Union %s with %s", a, b);
            return;
        case kSelMergeIntersection:
            std::snprintf(out, size, "Merging_Intersection %s with %s", a, b);
            return;
        case kSelMergeDifference:
            std::snprintf(out, size, "Merging_Difference %s minus %s", a, b);
            return;
        default:
            std::snprintf(out, size, "??");
            return;
    }
}

// Walking the links themselves makes the empty list and the tail one case. The row's own next must
// already be null, as it becomes the new end.
void append(PlanRow** plan, PlanRow* row) {
    PlanRow** at = plan;
    while (*at != nullptr) at = &(*at)->next;
    *at = row;
}

// The id of the row planned for an input (empty when it got none).
const char* planned_id(const Selection* input, PlanRow** plan, int32_t* next_number,
                       char id[4]) {
    id[0] = '\0';
    if (input == nullptr) return id;
    int32_t before = *next_number;
    plan_row(input, plan, next_number);
    // An input numbers itself after its own inputs, so its row holds the last number given out. If
    // its two inputs took 0 and 1, it took 2, the counter stands at 3 and the id is "C". An
    // unchanged counter means no row was made.
    if (*next_number != before) rel_id(*next_number - 1, id);
    return id;
}

}  // namespace

void rel_id(int32_t number, char out[4]) {
    if (number < 0) number = 0;
    out[0] = static_cast<char>('A' + number % 26);
    if (number < 26) {
        out[1] = '\0';
        return;
    }
    // The remainder keeps the number to two digits, so letter, digits and zero fit in four bytes.
    // 30 gives "E1"; 2626 gives "A1" again, as 26 does.
    std::snprintf(out + 1, 3, "%d", static_cast<int>((number / 26) % 100));
}

// The selection must not be null; planned_id and build_query_plan check that before calling.
void plan_row(const Selection* selection, PlanRow** plan, int32_t* next_number) {
    auto* row = static_cast<PlanRow*>(sql_calloc(1, sizeof(PlanRow)));
    // The row is allocated before the inputs are visited, so a failure leaves the counter alone
    // and planned_id reports an empty id to the parent.
    if (row == nullptr) return;
    char first[4];
    char second[4];
    planned_id(selection->first, plan, next_number, first);
    planned_id(selection->second, plan, next_number, second);
    row->relation_kind = selection->kind;
    describe(selection, first, second, row->description, sizeof(row->description));
    row->rows = selection->rows;
    row->row_length = selection->row_length;
    row->columns = selection->columns;
    rel_id((*next_number)++, row->relation_id);
    append(plan, row);
}

// One open entry is enough; a set without entries counts as having none.
bool has_real_tables(const QueryTableSet* set) {
    for (int16_t i = 0; i < set->count; ++i) {
        if (set->entries[i].flags & kObjectOpen) return true;
    }
    return false;
}

void build_query_plan(ServerProcess* process) {
    for (const QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        if (set->selection == nullptr || !has_real_tables(set)) continue;
        // Freed only once a suitable set is found, so a process without one keeps the plan it had.
        free_query_plan(process);
        int32_t number = 0;
        plan_row(set->selection, &process->query_plan, &number);
        return;
    }
}

void free_query_plan(ServerProcess* process) {
    while (process->query_plan != nullptr) {
        // The link is read before the row is freed. The head ends up null, so a second call does
        // nothing.
        PlanRow* next = process->query_plan->next;
        sql_free(process->query_plan);
        process->query_plan = next;
    }
}

}  // namespace qx
