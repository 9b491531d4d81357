// A temporary installation whose "unicode" folder holds the small mapping files of
// tests/data/unicode, with the protocol log captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/protocol_log_hook.h"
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
        log_lines().clear();
        register_protocol_log_writer([](int level, const char* text) {
            log_lines().push_back(std::to_string(level) + ":" + text);
        });
    }
    void TearDown() override {
        register_protocol_log_writer(nullptr);
        ValueEngineTest::TearDown();
    }
    static std::vector<std::string>& log_lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static CharsetMap* open(const char* name) {
        CharsetMap* map = nullptr;
        EXPECT_EQ(Uni_Open_Charset(name, &map), 0) << name;
        return map;
    }
};

}  // namespace qx::test
