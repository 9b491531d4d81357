// The list of ProtocolModules and the reference counts that create and remove them.
//
// Invariants:
// 1. A new module goes to the head, so the list runs from the newest to the oldest.
// 2. The internal modules ("mem", then "adm" when start_admin allows it) exist from
//    the first internal link to the last unlink; the external ones (from
//    init_protocols) from the first external link to the last unlink.
// 3. A module removed while the list is walked (inside GenService) stays readable,
//    marked removed, until the outermost walk ends; it is never polled again.
// 4. A removed module leaves no channel pointing at it: such channels are detached.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"
#include "common/base/result_code.h"

namespace qx {

// A zeroed module with an empty name at the head of the list; null with -12590 in
// status when memory runs out.
ProtocolModule* add_protocol(Result32* status);
// Unlinks and frees the module.
void remove_protocol(ProtocolModule* module);
// The module of that exact name; among n of them the k-th in list order,
// k = get_ticks() mod n, so that connections spread over same-name modules.
ProtocolModule* find_protocol(const char* name);
// The first module whose number is neither 0 nor 10.
ProtocolModule* find_external_protocol();
// The head of the list (newest module first).
ProtocolModule* first_protocol();
bool is_internal_module(const ProtocolModule* module);

// Reference-counted links. Application type 9 links no internal module.
Result32 link_internal_protocols();
void unlink_internal_protocols();
Result32 link_external_protocols();
void unlink_external_protocols();
int32_t internal_link_count();
int32_t external_link_count();

// Brackets a walk over the list in which modules may be removed (invariant 3).
void begin_module_walk();
void end_module_walk();

// Modules in the list (for checks).
int32_t protocol_count();

}  // namespace qx
