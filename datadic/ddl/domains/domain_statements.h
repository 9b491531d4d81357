// CREATE DOMAIN (23) and DROP DOMAIN (24) on the data server: SysDomains and
// SysDomainComps rows.
//
// 1. One component makes a simple domain (SysDomains count 0 and the component's
//    type); 2 to 255 a composite one with a SysDomainComps row per position.
// 2. A component given by a domain takes that domain's type from its record; the user
//    needs its creator, the DBA byte or REFERENCES on it (-551 with -12076).
// 3. A domain is dropped only when no table column is declared with it and, for a
//    simple one, no composite domain has it as a component (-12290). View columns are
//    not examined: they keep the dropped domain's id, and a load leaves them unbound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"

namespace qx::dd {

Result32 dd_create_domain(uint8_t* body, size_t length, int kind);
Result32 dd_drop_domain(uint8_t* body, size_t length, int kind);

// 0, -12290 when the domain is in use (invariant 3), or (id << 16) | -12034 when the
// entry's dictionary does not hold it.
Result32 is_domain_used(const OpenDatabaseEntry* entry, uint32_t domain_id);

}  // namespace qx::dd
