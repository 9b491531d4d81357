// The result record of service operations, printed by the protocol log.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int16_t kServiceFailure = -16054;     // described by the text alone
inline constexpr int16_t kServiceInformation = 16144;  // printed without decoration
inline constexpr int kServiceErrorTextSize = 200;

struct ServiceError {
    int16_t code;                      // 0 none, -16054, 16144, else a catalogue code
    int16_t secondary;                 // a further catalogue code, 0 for none
    char text[kServiceErrorTextSize];  // NUL-terminated message
    const char* name;                  // printed on the console after the report, or null
};

}  // namespace qx
