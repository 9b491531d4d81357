// The process table and the clone template from which every session starts.
//
// Rules:
// 1. The table is made at the first allocation, growing by environment item 151
//    (default 20; below 1 counts as 20) the first time and by 4 afterwards;
//    high_max_procs follows the largest size it ever had. It stops at 32767 slots,
//    since a session handle keeps slot + 1 in its high 16 bits; beyond, and on a
//    failed growth, allocation fails with -10112 and the table stays as it was.
// 2. The system user takes the highest free slot, every other user the lowest.
// 3. When the last process goes the table itself is freed (maximum_processes 0,
//    high_max_procs kept).
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

// An alias record of the clone: the abort time a session's alias of that name takes.
struct CloneAlias {
    CloneAlias* next;
    char name[32];
    uint32_t abort_time;
};

// The clone template: its process (outside the table), the text replayed into every
// new session, the flag set while it connects and runs the initialise file, and its
// alias records.
struct CloneTemplate {
    DalProcess* process;
    char* replay_text;
    uint16_t connecting;
    CloneAlias* aliases;
};

inline constexpr uint16_t kMaxProcessSlots = 32767;
inline constexpr int32_t kFirstTableSize = 20;
inline constexpr int32_t kTableGrowth = 4;

extern DalProcess** process;  // maximum_processes entries; null entries are free
extern uint16_t maximum_processes;
extern uint16_t processes_in_use;
extern uint16_t high_max_procs;
extern CloneTemplate proc_clone;

}  // namespace qx

namespace qx::vm {

// A free slot (rule 2), the table grown when full (rule 1); the slot or -10112.
int32_t alloc_slot(bool system);
// Empties the slot; the last one frees the table (rule 3).
void free_slot(int16_t slot);

}  // namespace qx::vm

namespace qx {

// 0 when the slot holds a process; -12897 for a negative slot or one not below
// high_max_procs; -12898 otherwise.
int16_t cl_valid_process(int32_t slot);
// The process of a valid slot, else null.
DalProcess* process_at(int32_t slot);

}  // namespace qx
