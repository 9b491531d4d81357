// The embedding API: a host that links the runtime compiles DAL programs once
// (_QXICompile) into shared procedures kept in a program table, runs them in its
// sessions as often as it likes (_QXIRun), receives their output through a callback
// (_QXIOutput) and forgets them (_QXIRelease). Sessions are opened, read and closed
// with the call-level API.
//
// Rules:
// 1. A program number is its table index + 1; a released number is given out again
//    (the entry at program_in_use when free, else the first free one).
// 2. Each table entry holds one counted reference on its procedure; the procedure
//    holds its code, which sessions' frames count while they run it.
// 3. Compile failures go to global_session, which _CLGetErr on any invalid handle
//    reads.
#pragma once

#include <cstdint>

#include "dal/process/dal_process.h"

namespace qx {

struct SharedProcedure;

inline constexpr int32_t kNoRuntime = -80;  // no catalogue text
inline constexpr uint32_t kQxiStrict = 1u << 28;
inline constexpr uint32_t kQxiOptimize = 1u << 29;
inline constexpr uint32_t kQxiLevelMask = (1u << 28) - 1;
inline constexpr uint32_t kQxiOutputBufferSize = 65536;

extern SharedProcedure** external_programs;
extern int32_t max_program_count;
extern int32_t program_in_use;

// word: in the options (strict, optimise, level), out the program number. 0, -1 after
// an error (in global_session), -80 without a running runtime.
int32_t _QXICompile(uint32_t* word, const char* source, const char* name, int32_t first_line);
// -6 still running, -2 ended without error, -1 with an error.
int32_t _QXIRun(int32_t handle, int32_t number, int32_t wait);
int32_t _QXIOutput(int32_t handle, uint32_t user_data, OutputCallback callback);
int32_t _QXIRelease(int32_t number);
int32_t _QXIResume();

// Clears a session's callback and user data, and frees its buffer when asked.
void clear_output_callback(DalProcess* process, int free_buffer);
// Releases every program and frees the table (shut-down).
void remove_external_programs();

}  // namespace qx
