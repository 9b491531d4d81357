// Query plans: one row per executable relation of a finished SELECT, in post-order
// (inputs first), numbered from 0 per plan; parents quote their inputs by id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/process/query_tables.h"
#include "query/process/server_process.h"

namespace qx {

inline constexpr size_t kPlanDescriptionSize = 120;

struct PlanRow {
    PlanRow* next;
    char relation_id[4];
    int32_t relation_kind;
    char description[kPlanDescriptionSize];
    int32_t rows;
    int32_t row_length;
    int32_t columns;
};

// "A" to "Z" for 0 to 25; above, the letter of number mod 26 and the digit of number / 26.
void rel_id(int32_t number, char out[4]);

// The rows of a relation tree appended to *plan (numbers from *next_number). A row
// that cannot be allocated leaves that relation and its inputs out.
void plan_row(const Selection* selection, PlanRow** plan, int32_t* next_number);

bool has_real_tables(const QueryTableSet* set);
// Records the plan of the first table set with a Selection and an open table.
void build_query_plan(ServerProcess* process);
void free_query_plan(ServerProcess* process);

}  // namespace qx
