// Fixture of the protocol-log and error-registry tests: a temporary installation
// as working folder, ApplicationType 1, a fixed clock, a capturing console sink and
// a recording service-flag sink. Teardown undoes every process-wide setting, and the
// registrations go back to what they were when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/hooks/console_sink.h"
#include "common/hooks/service_flags.h"
#include "common/time/clock_source.h"
#include "tests/support/temp_install.h"

namespace qx::test {

// What the sinks received.
struct Captured {
    static std::string console;
    static std::vector<uint32_t> flags;
};

class LogTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the fixed local time the log and the registry see.
    static void set_time(int year, int month, int day, int hour, int minute, int second);
    // True while the process holds the file (relative to the working folder) open.
    bool is_open(const std::string& relative) const;

    std::string& console() { return Captured::console; }

  private:
    // The sinks and the clock SetUp registers, put back as they were when the test ends.
    ScopedConsoleSink console_sink_;
    ScopedServiceFlagSink flag_sink_;
    ScopedClockSource clock_;
};

}  // namespace qx::test
