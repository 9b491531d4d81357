#include "dal/process/process_table.h"

namespace qx {

DalProcess** process = nullptr;
uint16_t maximum_processes = 0;
uint16_t processes_in_use = 0;
uint16_t high_max_procs = 0;
CloneTemplate proc_clone{};

}  // namespace qx
