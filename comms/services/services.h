// Service records: how the processes of the host find each other. A service is
// published under a name, a brand and a type by one process (its publisher), with
// its message queue and, for a data server, its engines and its console pair.
//
// Service: free slot -> published (add_service) -> updated (set_service_info) ->
// removed (remove_service by its owner, or deleted by any process that finds the
// publisher dead).
//
// Rules:
// 1. Every read-modify-write of a record holds semaphore 3. The engine and console
//    operations take it inside their own semaphore (5, 4) when they touch a record.
// 2. A service id is slot × 65536 + table number. It is valid when its table is set
//    up, its low half is 0 or 1, its high half is 1..s and names a slot whose slot
//    number equals it.
// 3. Names and brands hold at most 31 characters: a longer one is refused when
//    publishing or renaming and finds nothing when looked up, never cut.
// 4. Liveness of a publisher is ping_process (with the identity table of the space):
//    a reused pid does not keep a dead publisher's record alive.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/base/service_error.h"
#include "comms/services/service_record_layout.h"

namespace qx {

// Out buffers of names and brands.
using ServiceName = char[service::kNameSize];

// Not given (set_service_info).
inline constexpr int32_t kNoServiceType = -1;
inline constexpr int32_t kNoServicePid = 0;
inline constexpr int32_t kNoServiceQueue = -1;

// Publishes a service of this process: its id, or 0 (a live service of that type,
// name and brand exists: no text; a full table even after deleting the records of dead
// publishers: no text; no table, a lock failure, a name or brand over 31 characters:
// with the error).
int32_t add_service(int table, const char* name, const char* brand, int32_t type,
                    ServiceError* error);
// The id of the live service of that type, name and brand, or 0 with the error.
int32_t get_service_id(int table, const char* name, const char* brand, int32_t type,
                       ServiceError* error);
// Renames and re-points a record in use: name and brand (null: not given), type (only
// for the check that no other live record would be equal), pid and queue id. 1, or 0
// (logged through protocol_error_now for a bad id, no table or a failed lock).
int set_service_info(int32_t id, const char* name, const char* brand, int32_t type, pid_t pid,
                     int32_t queue_id);
// Deletes the service and frees its console rings (failures logged, level 2).
void remove_service(int32_t id);
// Copies the fields asked for (nulls are not wanted) when the publisher is alive; a
// dead publisher's record is deleted. 1/0 (errors in the ServiceError).
int get_service_info(int32_t id, ServiceName* name, ServiceName* brand, int32_t* type, pid_t* pid,
                     int32_t* queue_id, ServiceError* error);
// The publisher's pid when alive, else 0 (a dead publisher's record is deleted).
pid_t get_service_pid(int32_t id, ServiceError* error);
// The record of a valid id, without semaphore (for callers holding semaphore 3).
uint8_t* get_service_info_ptr(int32_t id);

// For a valid slot (1..s) of a table: name and brand of the slot when it is in use, of
// that type and has a queue id, else both empty. 1, or 0 for a bad slot or lock failure.
int enum_service(int table, int32_t slot, ServiceName* name, ServiceName* brand, int32_t type);
// The number of live services of both tables; copies up to max 72-byte entries (layout
// in service_record_layout.h). Dead publishers' records are deleted.
int32_t get_service_list(uint8_t* entries, int32_t max);
// The table number of an id, 2 for any other low half.
int get_memtype_for_id(int32_t id);

// With semaphore 3 held: the record of the live service of that type, name and brand
// (case-blind), deleting the records of dead publishers that match on the way; null.
uint8_t* find_service(int table, const char* name, const char* brand, int32_t type);
// With semaphore 3 held: marks the record's console rings free and zeroes it.
void delete_service(int table, uint8_t* record);

// Copies a record's 32-byte text field (name or brand) into an out buffer, cut to 31
// characters.
void copy_service_text(const uint8_t* field, ServiceName* out);

}  // namespace qx
