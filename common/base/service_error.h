// The result record of a service operation (starting a service, the version
// text of "-v", the command-line usage). The protocol log prints it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// code: 0 none; kServiceInformationText (codes.h), a text printed unchanged without
// decoration; kServiceFailureText, a service failure described by its text alone; or
// a catalogue code.
struct ServiceError {
    int16_t code;
    int16_t secondary;  // a further catalogue code, 0 for none
    char text[200];     // NUL-terminated message
    const char* name;   // printed on the console after the report, or null
};

}  // namespace qx
