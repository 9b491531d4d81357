// Sessions: creating, connecting and killing DAL processes, and what they tell about
// themselves.
//
// Rules:
// 1. The first session starts the runtime and makes the clone; the last one to go
//    deletes the clone, resets global_access_count and stops the runtime, so a later
//    session starts it all again.
// 2. A failure after the process was made copies its error into global_session (the
//    process's own error record goes with it), frees the process and its slot.
// 3. The password is kept (31 characters) only with a user name, never copied into
//    global_session, an error item, a log or the replay text, and wiped when the
//    process is freed.
// 4. Empty texts for user and server count as absent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int32_t kClientVersion = 16441;

// 0 with the slot, or the code (with its class in *error_class, from 1).
int16_t cl_create(int32_t* slot, const char* user, const char* password, const char* options,
                  const char* server, int16_t* error_class);
int16_t cl_kill(int32_t slot);

// Connects the running process (rule 4); 0 or the first error.
int16_t connect_current_process(const char* user, const char* password, const char* options,
                                const char* server, int16_t* error_class);
// Opens the options' database "db" as alias default_db through a DAL program run with
// its output buffered; 0, or secondary << 16 | code.
int32_t open_default_database(const char* options);

// The user and DBMS names of the session's current connection (empty without one),
// the network (always empty), the creation ticks; -12898 for a slot out of range or
// empty. Buffers of at least 32 bytes.
int16_t cl_user_name(int32_t slot, char* buffer, size_t size);
int16_t cl_host_name(int32_t slot, char* buffer, size_t size);
int16_t cl_network(int32_t slot, char* buffer, size_t size);
int16_t cl_create_time(int32_t slot, uint32_t* ticks);
int32_t cl_version();

// While the busy flag of a session record is set: the product lock released, the
// processor yielded, the lock taken back.
void wait_on_session(const volatile int32_t* busy);

}  // namespace qx
