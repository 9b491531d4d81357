/*
 * Packs a protocol's error family into the high half of a 32-bit result, beside the module's own
 * code in the low half. A family already present is replaced, not combined, because only the low
 * half of the incoming code goes into the new result.
 */
#include "comms/generic/protocol_family.h"

#include "comms/generic/protocol_module.h"
#include "comms/protocol/protocol_names.h"
#include "common/base/result_code.h"

namespace qx {

namespace {

// The family code of a protocol number, 0 when it has none.
ResultCode family_of(int32_t number) {
    switch (number) {
        case kProtocolMem: return kInternalCommsError;
        case kProtocolAdsp: return kAdspError;
        case kProtocolTcp: return kTcpError;
        case kProtocolPpc: return kProgramLinkError;
        // These two protocols share one family, so the family alone does not tell them apart.
        case kProtocolIpc:
        case kProtocolAdm: return kSharedMemoryCommsError;
        case kProtocolIpx: return kIpxError;
        case kProtocolDlp: return kDynamicLinkError;
        default: return 0;
    }
}

}  // namespace

Result32 protocol_error(int32_t number, Result32 code) {
    ResultCode primary = result_primary(code);
    ResultCode family = family_of(number);
    // In both cases the code goes back whole, with the high half it came with.
    if (primary == 0 || family == 0) return code;
    return make_result(primary, family);
}

Result32 protocol_error_ptr(const ProtocolModule* module, Result32 code) {
    if (module != nullptr) return protocol_error(module->number, code);
    return make_result(result_primary(code));
}

bool is_family_code(ResultCode code) {
    // The family codes run from -12950 up through ten reserved values.
    return code >= kAdspError && code <= kAdspError + 10;
}

}  // namespace qx
