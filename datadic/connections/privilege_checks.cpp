// Privileges are not served yet: no privilege list is built, so every check refuses.
#include "datadic/connections/privilege_checks.h"

#include <cstring>

namespace qx::dd {

void dd_any_access(const OpenDatabaseEntry*, uint32_t, int* any_access, uint32_t* privileges) {
    *any_access = 0;
    *privileges = 0;
}

ResultCode dd_check_access(const OpenDatabaseEntry*, uint32_t, int16_t, uint32_t*) {
    return kObjectPrivilegeViolation;
}

void dd_command_privileges(const OpenDatabaseEntry*, uint8_t privileges[4]) {
    std::memset(privileges, 0, 4);
}

ResultCode dd_describe_privileges(const OpenDatabaseEntry*, int32_t* column_count,
                                  ColumnDescriptor** descriptors, uint8_t** page, uint32_t) {
    *column_count = 0;
    *descriptors = nullptr;
    *page = nullptr;
    return kDatabaseNotOpen;
}

}  // namespace qx::dd
