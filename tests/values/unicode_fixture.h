// A temporary installation whose "unicode" folder holds the small mapping files of
// tests/data/unicode, with the protocol log captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/log/protocol_log.h"
#include "tests/values/value_engine_fixture.h"

namespace qx::test {

class UnicodeTest : public ValueEngineTest {
  protected:
    void SetUp() override {
        ValueEngineTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
        ASSERT_EQ(reset_logging(install_.path("unicode.log").c_str(), kLogWarning), 1);
    }
    void TearDown() override {
        set_logging_stat(nullptr, kLogError);
        ValueEngineTest::TearDown();
    }
    // What the protocol log holds so far.
    std::string log() const { return install_.read_file("unicode.log"); }
    static CharsetMap* open(const char* name) {
        CharsetMap* map = nullptr;
        EXPECT_EQ(Uni_Open_Charset(name, &map), 0) << name;
        return map;
    }
};

}  // namespace qx::test
