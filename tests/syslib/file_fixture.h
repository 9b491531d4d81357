// The file functions' fixture: library sessions with the SQL client's blob store, a
// fresh folder per test (written into programs as $D), and the bytes of its files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/install/sql_client.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {

using Texts = std::vector<std::string>;

class FileTest : public LibraryTest {
  protected:
    std::string dir_;

    void SetUp() override {
        LibraryTest::SetUp();
        install_sql_client();
        char pattern[] = "/tmp/qx_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (int32_t h : handles) _CLEnd(h);
        handles.clear();
        uninstall_sql_client();
        LibraryTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The program with every "$D" replaced by the folder.
    std::string in_dir(std::string text) const {
        for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at + dir_.size()))
            text.replace(at, 2, dir_);
        return text;
    }
    // The printed values, and "!code details" when the run failed.
    Texts run(const std::string& text) { return values(in_dir(text)); }
    // Printed after a statement whose error was let pass (ERRORCTL 1): $sqlcode,
    // $sqlcode2 and the error's text with its item, as a program sees them.
    static std::string check() { return " PRINT $sqlcode, $sqlcode2, $errorstring($sqlcode);"; }
    // The program with a UNICODE value (Cl1Type 27) sent between its two texts.
    Texts run_unicode(const std::string& before, const std::u16string& value, const std::string& after) {
        const int32_t h = init();
        EXPECT_EQ(_CLSend(h, in_dir(before).c_str(), -1), 0);
        EXPECT_EQ(_CLSendItem(h, 27, static_cast<int32_t>(value.size()), 0, 0, value.data()), 0);
        EXPECT_EQ(_CLSend(h, in_dir(after).c_str(), -1), 0);
        EXPECT_EQ(_CLExec(h), 0);
        const ApiRun r = read_all(h);
        Texts out;
        for (const ApiItem& item : r.items) out.push_back(item.bytes);
        if (r.final != -2) out.push_back("!" + std::to_string(r.error.error) + " " + r.error.details);
        return out;
    }
};

}  // namespace qx::test
