/*
 * Stores each protocol switch as its own settings item through put_setting_value and hands back
 * that call's result. The value is written as given, with no range check here.
 */
#include "server/connections/protocol_switches.h"

#include "common/hooks/settings_access.h"

namespace qx {

ResultCode set_use_ipc(int32_t value) {
    return put_setting_value(kItemUseIpc, value);
}

ResultCode set_use_tcp_prot(int32_t value) {
    return put_setting_value(kItemUseTcp, value);
}

ResultCode set_use_adsp_prot(int32_t value) {
    return put_setting_value(kItemUseAdsp, value);
}

ResultCode set_use_tcp_kuv(int32_t value) {
    return put_setting_value(kItemUseTcpKuv, value);
}

ResultCode set_ppc_prot(int32_t value) {
    return put_setting_value(kItemUsePpc, value);
}

}  // namespace qx
