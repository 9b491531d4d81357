// The protocol switches of SERVER SET write their settings for the next start.
#include <gtest/gtest.h>

#include "common/hooks/settings_access.h"
#include "server/connections/protocol_switches.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {
namespace {

// Adds nothing to the data server fixture; the alias gives the suite its own name.
class ProtocolSwitches : public DataServerTest {};

TEST_F(ProtocolSwitches, EachSwitchWritesItsItem) {
    const struct {
        ResultCode (*set)(int32_t);
        NumberItem item;
    } switches[] = {{set_use_ipc, kItemUseIpc},
                    {set_use_tcp_prot, kItemUseTcp},
                    {set_use_adsp_prot, kItemUseAdsp},
                    {set_use_tcp_kuv, kItemUseTcpKuv},
                    {set_ppc_prot, kItemUsePpc}};
    for (const auto& s : switches) {
        // Both values go through each switch, 1 first and then 0, so a setter that ignores its
        // argument fails on one of the two passes.
        for (int32_t value : {1, 0}) {
            ASSERT_EQ(s.set(value), 0) << s.item.id;
            // -7 differs from both written values, so it cannot be mistaken for one of them.
            EXPECT_EQ(setting_value(s.item, -7), value) << s.item.id;
        }
    }
}

}  // namespace
}  // namespace qx::test
