// Fixture of the protocol-layer tests. The layers are process-wide, so every test
// must leave them empty: after each test the fixture checks that no module,
// connection, mem record, link, listener or queued work is left, then clears
// whatever a failed test left behind and restores the registrations.
#pragma once

#include <cstdint>
#include <functional>

#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"
#include "comms/setup/transport_set.h"
#include "tests/support/temp_install.h"

namespace qx::test {

class NetTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs NetService until the condition holds (true) or the passes run out.
    static bool serve_until(const std::function<bool()>& done, int passes = 2000);
    static void serve(int passes);

  private:
    uint8_t saved_app_type_ = 0;
    // The points a test may fill come back as they were when it ends.
    ScopedTransportSet transports_;
    ScopedDataServerNet server_net_;
    ScopedNetBrand brand_;
};

// A manual tick source for tests that depend on the tick count.
void set_manual_ticks(uint32_t ticks);
void use_manual_ticks();

}  // namespace qx::test
