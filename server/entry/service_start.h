// Publishing the server in the resource space and leaving the terminal: the
// ServiceRecord under "no_name", the fork into the server child and the console
// program or "-b" wait in the parent, and the pid file.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/base/service_error.h"

namespace qx {

// The name a server publishes until start-up reads its own.
inline constexpr const char* kProvisionalName = "no_name";
// The type of the server's own ServiceRecord, and of the shared-memory protocol's.
inline constexpr int32_t kServerServiceType = 7;
inline constexpr int32_t kShmProtocolServiceType = 4;

// This server's ServiceRecord id (0 when none).
int32_t service_id();
void set_service_id(int32_t id);

// Reads the command line, attaches the space and publishes; the id, or 0 with the
// error (code 0: end quietly).
int32_t init_service(int argc, char** argv, ServiceError* error);
// Removes the ServiceRecord unless the process is an engine.
void deinit_service(int32_t id);
// 1 in the process that continues as the server, 0 in one that must end. With "-b"
// the parent ends only once the server's start came Online (0 with no error) or
// ended otherwise (the error, so that the parent's exit status is 1).
int background(int32_t id, ServiceError* error);
// The server's start ended Online, or otherwise with the error's text: told once to a
// "-b" parent that waits for it; nothing without one.
void report_start(bool online, const char* text);
// Writes ".DS.pid" through a new file renamed over it; removes it at the end.
void log_my_pid();
void remove_my_pid();
// Whether a server of that name and brand is published (type 7).
bool server_running(const char* name, const char* brand);

// The "-b" parent's polls (80) and their interval (250 ms); tests shorten them.
void set_background_wait(int polls, uint32_t interval_ms);

}  // namespace qx
