// The clone: the template process every session starts from. It holds the system
// symbols, what the initialise file declared, and the output of that file, which the
// first session takes over.
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

// Makes the clone (connected as the first session asks, initialise file run); 0, or
// the code with the clone freed and its error in global_session.
int16_t create_clone_process(const char* user, const char* password, const char* options,
                             const char* server, int16_t* error_class);
// Frees the clone, its replay text and alias records.
void delete_clone_process();
// Copies the clone's globals (with copies of their values) and print controls into
// the running process and moves the clone's queued output to it. 0 or -10112.
int16_t copy_clone_symbols();
// Compiles the replay text into the running process and runs it with its output
// buffered; 0 or the error.
int16_t submit_clone_program();
// Runs, with the output buffered, each program the native plug-ins queued for the
// process (the last queued first); after an error the rest are freed unrun.
void run_plugin_programs(DalProcess* p);

}  // namespace qx
