// Display names of the program kinds (ApplicationType) and the version text.
#pragma once

#include "common/base/service_error.h"

namespace qx {

inline constexpr const char* kVersion = "4.0.39";

// The display name of a program kind, or null for a code without one
// (0, 2, 4, 12 and above 17).
const char* get_application_type(int type);
// Fills the record with code 16144 and "<name>\nVersion: 4.0.39\nBuild Date: <date> <time>\n".
void display_version_info(int type, ServiceError* record);

}  // namespace qx
