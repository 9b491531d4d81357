/*
 * Presents the GEN protocol to the generic layer as the "adm" module and settles the names under
 * which a data server and its administrator find each other. fill_adm_module enters the ADM_
 * functions in a module table; they forward to GEN_, with kGenIndexAdm where the call takes an
 * index. The names travel through two shared settings: admin_self writes this process's item and
 * admin_other reads the partner's, so the partner must have run admin_self first.
 */
#include "comms/adm/adm_protocol.h"

#include <unistd.h>

#include <cstdio>

#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "common/text/strings.h"
#include "comms/gen/gen_protocol.h"
#include "comms/protocol/protocol_names.h"

namespace qx {

namespace {

// Keeps the low 16 bits and extends their sign: 65536 becomes 0 and 40000 becomes -25536.
int32_t cut16(int32_t result) {
    return static_cast<int16_t>(result);
}

// Moves the buffer past the reserve and shortens the length to match. The flag is cleared because
// the new pointer no longer starts at the reserve. With the flag set, length must already count
// the reserve.
void skip_reserve(void** buffer, int32_t* length, int32_t* flags) {
    if ((*flags & kFlagReserve) == 0) return;
    *buffer = static_cast<uint8_t*>(*buffer) + kTransportReserve;
    *length -= kTransportReserve;
    *flags &= ~kFlagReserve;
}

}  // namespace

int32_t admin_by_program_kind() {
    return sql_what_am_i == kAppDataServer || sql_what_am_i == kAppDataServerAdmin ? 1 : 0;
}

const char* admin_brand() {
    return "Admin";
}

int32_t admin_self(char* name, size_t size) {
    const bool administrator = sql_what_am_i == kAppDataServerAdmin;
    char own[kAdminNameSize];
    // Process 4660 gets "ProcID_1234#". The text is built in a buffer of its own, so the setting
    // receives it whole even when size cuts the caller's copy.
    std::snprintf(own, sizeof own, "%s%lX#", administrator ? "Admin_ProcID_" : "ProcID_",
                  static_cast<unsigned long>(::getpid()));
    max_strcpy(static_cast<int64_t>(size), name, own);
    return put_setting_text(sql_what_am_i == kAppDataServer ? kItemAdminServerName : kItemAdminName,
                            own);
}

void admin_other(char* name) {
    // Mirrors the choice in admin_self: the administrator reads what the data server wrote, and
    // the reverse. A program of any other kind both writes and reads kItemAdminName.
    TextItem item = sql_what_am_i == kAppDataServerAdmin ? kItemAdminServerName : kItemAdminName;
    if (!setting_text(item, name, kAdminNameSize)) {
        max_strcpy(kAdminNameSize, name, kUnknownAdminName);
    }
}

void fill_adm_module(ProtocolModule* module) {
    max_strcpy(sizeof module->name, module->name, "adm");
    module->number = protocol_number("adm");
    module->PublishService = ADM_PublishService;
    module->TerminateService = ADM_TerminateService;
    module->PollService = ADM_PollService;
    module->AccessService = ADM_AccessService;
    module->TerminateChannel = ADM_TerminateChannel;
    module->SendData = ADM_SendData;
    module->ReceiveData = ADM_ReceiveData;
    // A null entry has to be tested for before it is called.
    module->IdentifyService = nullptr;
    module->reserved = nullptr;
    module->Lookup = ADM_Lookup;
}

int32_t ADM_PublishService(CallerValue user, const char* name, const char* brand,
                           AcceptCallback accept) {
    return cut16(GEN_PublishService(kGenIndexAdm, user, name, brand, accept));
}

int32_t ADM_TerminateService() {
    GEN_TerminateService(kGenIndexAdm);
    // The 0 is fixed and says nothing about how the GEN call went.
    return 0;
}

int32_t ADM_PollService() {
    return cut16(GEN_PollService(0));
}

int32_t ADM_AccessService(uint32_t* channel, const char* name, const char* options) {
    return cut16(GEN_AccessService(kGenIndexAdm, channel, name, options));
}

int32_t ADM_TerminateChannel(uint32_t channel) {
    return cut16(GEN_TerminateChannel(channel));
}

int32_t ADM_SendData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags) {
    skip_reserve(&buffer, &length, &flags);
    return cut16(GEN_SendData(channel, user, buffer, length, completion, flags));
}

int32_t ADM_ReceiveData(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                        ProtocolCompletion completion, int32_t flags) {
    skip_reserve(&buffer, &length, &flags);
    return cut16(GEN_ReceiveData(channel, user, buffer, length, completion, flags));
}

int32_t ADM_Lookup(CallerValue user, const char* name, const char* brand, const char* zone,
                   int32_t duration, LookupReport report) {
    return cut16(GEN_Lookup(kGenIndexAdm, user, name, brand, zone, duration, report));
}

}  // namespace qx
