// A started device manager with device 3 on the folder "dev1" of the test's
// temporary installation.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_install.h"
#include "trans/devices/device_manager.h"

namespace qx::test {

// Derived tests find device 3 mounted with flags 4 and an empty access string.
class DeviceTest : public TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(dev_init(), 0);
        ::mkdir(install_.path("dev1").c_str(), 0700);
        ASSERT_EQ(mount_device(3, host_device("dev1")), 0);
    }
    void TearDown() override {
        dev_exit();
        // The counters are global, so they are cleared after each test; checks such as files_open
        // being 1 count from zero.
        dev_stat = DeviceStatistics{};
    }
    DeviceDescriptor* host_device(const std::string& folder, const char* access = "") {
        ResultCode code = 0;
        DeviceDescriptor* descriptor = alloc_dev_desc_blk(
            "disk", kDeviceFileSystem, 4, 0, 0, 0, access, install_.path(folder).c_str(), &code);
        // ASSERT_EQ would return without a value, which a function returning a pointer can't do,
        // so a failure here doesn't stop the test.
        EXPECT_EQ(code, 0);
        return descriptor;
    }
    std::string file(const std::string& relative) { return install_.read_file("dev1/" + relative); }
};

}  // namespace qx::test
