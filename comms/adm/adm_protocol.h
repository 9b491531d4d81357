// "adm": the internal module through which a data server and its administrator reach
// each other on one host. It is the GEN protocol under protocol index 10, published
// under a per-process administration name and the brand "Admin". The partners tell
// each other their names through items 490 (the data server's) and 491 (the
// administrator's, and any other kind's) of the environment file they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

// Buffers of administration names: 50 characters and the NUL.
inline constexpr size_t kAdminNameSize = 51;
// The partner's name when its item cannot be read.
inline constexpr const char* kUnknownAdminName = "<<?\?Unknown?\?>>";

// 1 for the data server (program kind 1) and its administrator (5): only these add an
// "adm" module. The generic layer asks start_admin (transport_set.point), whose default
// this is.
int32_t admin_by_program_kind();
// "Admin".
const char* admin_brand();
// Writes "ProcID_" (administrator: "Admin_ProcID_"), the pid in upper-case hexadecimal
// and "#", and stores it as item 490 (data server) or 491 (any other kind): the
// status of storing it.
int32_t admin_self(char* name, size_t size);
// The partner's name: item 490 in the administrator, 491 in any other kind, at most 50
// characters; "<<?\?Unknown?\?>>" when the item cannot be read. name holds 51 bytes.
void admin_other(char* name);
// Fills a module from add_protocol as "adm" (number 10; Lookup, no IdentifyService):
// the default of add_adm_protocol (transport_set.point).
void fill_adm_module(ProtocolModule* module);

// The adapters: GEN_* under index 10, each result cut to 16 bits.
int32_t ADM_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept);
int32_t ADM_TerminateService();
int32_t ADM_PollService();
int32_t ADM_AccessService(uint32_t* channel, const char* name, const char* options);
int32_t ADM_TerminateChannel(uint32_t channel);
// With flag 8 the first 8 bytes are the transport's (skipped, the flag cleared).
int32_t ADM_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags);
int32_t ADM_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags);
// The zone text serves as the lookup's options, so that its option b can name the brand.
int32_t ADM_Lookup(CallerValue user, const char* name, const char* brand, const char* zone,
                   int32_t duration, LookupReport report);

}  // namespace qx
