// The process table and the clone template from which every session starts. Until
// sessions are created through the API the table is empty and there is no clone;
// the global-access numbering already walks both.
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

// The clone template: its process (outside the table), the text replayed into every
// new session, the flag set while it connects, and its alias records.
struct CloneTemplate {
    DalProcess* process;
    char* replay_text;
    uint16_t connecting;
    void* aliases;
};

extern DalProcess** process;  // maximum_processes entries; null entries are free
extern uint16_t maximum_processes;
extern uint16_t processes_in_use;
extern uint16_t high_max_procs;
extern CloneTemplate proc_clone;

}  // namespace qx
