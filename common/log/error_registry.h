// Error registry: details behind a registered error id.
//
// A storage layer that knows more than a code (file, device, offset, host error)
// registers the details and passes the registered id upward in place of the code.
// Ids run from -32000 to -30000 and repeat after 2001 registrations; they travel
// like any code and expand back into primary, secondary and system codes. Details
// are forgotten after 128 further registrations or once their bytes in the 4096-byte
// ring are reused; a forgotten id then behaves as a plain code.
//
// Invariants:
// 1. The ring's blocks tile its 4096 bytes exactly; the write offset is always at a
//    block boundary (or at the ring's end).
// 2. An id-table entry is trusted only after the record at its offset is validated:
//    magic, a length inside the ring, the record tag and the same id in the header.
// 3. Only keys from -32000 to -30000 are looked up (the zeroed table holds id 0).
// 4. Before err_init and after err_exit nothing is registered: registering returns
//    the code itself, expanding acts as for an unknown id.
#pragma once

#include <cstdint>

#include "common/time/date_time.h"
#include "common/base/result_code.h"

namespace qx {

inline constexpr int16_t kFirstErrorId = -32000;
inline constexpr int16_t kLastErrorId = -30000;

// Operation codes of a described record (the device manager's).
enum ErrorOperation : uint16_t {
    kOpRead = 0,
    kOpWrite = 1,
    kOpGrow = 2,
    kOpSeek = 3,
    kOpFlush = 4,
    kOpCreate = 5,
    kOpOpen = 6,
    kOpDelete = 7,
    kOpRename = 8,
    kOpMakeDirectory = 9,
    kOpRemoveDirectory = 10,
    kOpAccessDirectory = 11,
    kOpClose = 12,
    kOpAccess = 13,
};

inline constexpr int kErrorDescriptorSize = 128;

// The description of a failed file operation. As input, null texts are empty, the
// device path is cut to 1023 bytes and the file name to 63, and a null descriptor
// is stored as zeros. As output of get_error_description the texts and the
// descriptor point into the ring and stay valid only until the ring is reused:
// callers copy them at once.
struct ErrorDescription {
    ResultCode system = 0;
    uint16_t operation = 0;
    int32_t device = 0;
    int32_t offset = 0;
    int32_t bytes = 0;  // or the file size for kOpGrow
    const char* device_path = nullptr;
    const char* file_name = nullptr;
    const uint8_t* descriptor = nullptr;  // kErrorDescriptorSize bytes
};

struct ErrorDetails {
    DateTime time{};
    ResultCode primary = 0;
    ResultCode secondary = 0;
};

// Life. err_init creates ring and id table from the server heap if they do not
// exist: 0, or make_result(kTransNoMemory). err_exit frees them; a registry never
// started is fine.
int32_t err_init();
void err_exit();

// Registering; each returns the id used (sign-extended), or the code itself while
// no registry exists.
int32_t reg_primary_error(int32_t code);
int32_t reg_sql_error(int32_t result);
int32_t reg_db_error(int32_t code, int32_t value);
int32_t reg_prev_error(int32_t code);
// A described record with all its fields: the entry through which the device and
// location layers register what they know.
int32_t reg_described_error(ResultCode primary, ResultCode secondary,
                            const ErrorDescription& description);

// Qualifying (ids taken as their low 16 bits).
int32_t qualify_device_error(int32_t id, int32_t code);
int32_t qualify_error(int32_t id, int32_t code);
int32_t set_secondary_error(int32_t id, int32_t code);
void set_system_error(int32_t id, int32_t code);

// Expanding.
int32_t primary_error(int32_t id);
int32_t secondary_error(int32_t id);
int32_t system_error(int32_t id);
int get_error_details(int32_t id, ErrorDetails* out);
int get_error_description(int32_t id, ErrorDescription* out);
int32_t get_previous_error(int n);

// Folds any 32-bit result into one 16-bit code (sign-extended), registering a
// record when the result carries a secondary code.
int32_t result_to_code(int32_t result);

// Writes the record's "*** ERROR ***" block to the protocol log at level 1;
// nothing for an id that is not registered.
void log_error(int32_t id);

}  // namespace qx
