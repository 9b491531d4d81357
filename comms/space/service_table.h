// The service table (`inforecs`): where this process finds the ServiceRecords and the
// console rings of the attached space. Set up at every attach, forgotten at detach.
#pragma once

#include <cstdint>

namespace qx {

struct ServiceTable {
    int32_t slots;          // ServiceRecords (s)
    int32_t consoles;       // console pairs (k)
    uint8_t* records;       // the first ServiceRecord
    uint8_t* output_rings;  // k rings of 4116 bytes
    uint8_t* input_rings;   // k rings of 532 bytes
    int semaphores;         // the space's semaphore set
    int32_t engine_no;      // this process's engine number, 0 when it is not one
};

inline constexpr int kServiceTables = 2;

// Sets up table 0 or 1 (other numbers are ignored).
void init_service_info(int table, int semaphores, uint8_t* records, int32_t slots,
                       uint8_t* input_rings, uint8_t* output_rings, int32_t consoles);
void deinit_service_info(int table);
// The table, or null when it is not set up.
const ServiceTable* get_service_table(int table);

// Remembers this process's engine number (0: not an engine) for the tables set up now
// and later.
void set_my_info_engine_no(int32_t number);
int32_t get_my_info_engine_no();

}  // namespace qx
