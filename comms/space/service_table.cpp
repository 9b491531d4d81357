/*
 * Keeps two process-local slots of addresses and counts for the attached space. Lookups return a
 * pointer into the static array, so one kept past deinit_service_info reads zeros and nulls.
 */
#include "comms/space/service_table.h"

namespace qx {
namespace {

ServiceTable inforecs[kServiceTables];
bool set_up[kServiceTables];
// The engine number survives a detach: a table set up again keeps it.
int32_t my_engine_no = 0;

bool valid(int table) {
    return table >= 0 && table < kServiceTables;
}

}  // namespace

void init_service_info(int table, int semaphores, uint8_t* records, int32_t slots,
                       uint8_t* input_rings, uint8_t* output_rings, int32_t consoles) {
    if (!valid(table)) return;
    // Fields go in struct order, output rings before input rings, the reverse of the parameters;
    // both are uint8_t*, so the compiler would not notice a swap.
    inforecs[table] =
        ServiceTable{slots, consoles, records, output_rings, input_rings, semaphores, my_engine_no};
    set_up[table] = true;
}

void deinit_service_info(int table) {
    if (!valid(table)) return;
    inforecs[table] = ServiceTable{};
    set_up[table] = false;
}

const ServiceTable* get_service_table(int table) {
    return valid(table) && set_up[table] ? &inforecs[table] : nullptr;
}

void set_my_info_engine_no(int32_t number) {
    my_engine_no = number;
    for (ServiceTable& table : inforecs) table.engine_no = number;
}

int32_t get_my_info_engine_no() {
    return my_engine_no;
}

}  // namespace qx
