// The result record of a service operation (starting a service, the version
// text of "-v", the command-line usage). The protocol log prints it.
#pragma once

#include <cstdint>

namespace qx {

// Code of an information text that is printed unchanged, without decoration.
inline constexpr int16_t kServiceInformationText = 16144;
// Code of a service failure described by its text alone.
inline constexpr int16_t kServiceFailureText = -16054;

struct ServiceError {
    int16_t code;       // 0 none, -16054, 16144, or a catalogue code
    int16_t secondary;  // a further catalogue code, 0 for none
    char text[200];     // NUL-terminated message
    const char* name;   // printed on the console after the report, or null
};

}  // namespace qx
