// A temporary installation for one test: a fresh folder that becomes the working
// folder, with QUARLINDEHOME pointing at "home" inside it. Everything is undone
// and removed when the object goes away.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qx::test {

class TempInstall {
  public:
    TempInstall();
    ~TempInstall();
    TempInstall(const TempInstall&) = delete;
    TempInstall& operator=(const TempInstall&) = delete;

    // Absolute path of the temporary folder (the working folder while alive).
    const std::string& root() const { return root_; }
    // Absolute path of the installation home ($QUARLINDEHOME), created empty.
    const std::string& home() const { return home_; }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const;

    // Writes a file (creating its folders) relative to the root.
    void write_file(const std::string& relative, const std::string& contents) const;
    // Reads a whole file relative to the root; empty when it does not exist.
    std::string read_file(const std::string& relative) const;
    bool exists(const std::string& relative) const;

  private:
    std::string root_;
    std::string home_;
    std::string old_cwd_;
    std::string old_home_;
    bool had_home_ = false;
};

// Base fixture: every test of a suite derived from it runs inside its own TempInstall.
class TempInstallTest : public ::testing::Test {
  protected:
    TempInstall install_;
};

}  // namespace qx::test
