/*
 * Gives a test its own folder tree and moves the process into it. The constructor saves the
 * working folder and QUARLINDEHOME before it changes them; the destructor puts them back and then
 * deletes the tree. Both belong to the whole process, so objects that overlap must be destroyed in
 * reverse order.
 */
#include "tests/support/temp_install.h"

#include "common/files/file_switch.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx::test {
namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    // Zero lets nftw walk on when an entry could not be removed.
    return 0;
}

void make_dirs(const std::string& path) {
    // For "/a/b" this tries "/" and "/a", and the call after the loop makes the full path. Folders
    // that exist just make mkdir fail, which is ignored.
    for (size_t pos = 1; pos != std::string::npos; pos = path.find('/', pos + 1)) {
        ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

}  // namespace

TempInstall::TempInstall() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxtest.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    char resolved[4096];
    // With symbolic links resolved, root_ reads the same as getcwd's answer after the chdir.
    root_ = ::realpath(pattern.c_str(), resolved) ? resolved : pattern;
    home_ = root_ + "/home";
    make_dirs(home_);

    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    if (const char* h = std::getenv("QUARLINDEHOME")) {
        // Tells a variable that was set but empty from one that was not set.
        had_home_ = true;
        old_home_ = h;
    }
    ::setenv("QUARLINDEHOME", home_.c_str(), 1);
    if (::chdir(root_.c_str()) != 0) {
        throw std::runtime_error("chdir to " + root_ + " failed");
    }
    // The file switch records its current directory: an earlier test's is gone.
    quib_reset_cwd();
}

TempInstall::~TempInstall() {
    // The process must leave the tree before it is deleted; "/" serves when the old folder is
    // gone.
    if (!old_cwd_.empty() && ::chdir(old_cwd_.c_str()) != 0) {
        (void)::chdir("/");
    }
    quib_reset_cwd();
    if (had_home_) {
        ::setenv("QUARLINDEHOME", old_home_.c_str(), 1);
    } else {
        ::unsetenv("QUARLINDEHOME");
    }
    ::nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempInstall::path(const std::string& relative) const {
    return root_ + "/" + relative;
}

void TempInstall::write_file(const std::string& relative, const std::string& contents) const {
    std::string full = path(relative);
    size_t slash = full.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(full.substr(0, slash));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempInstall::read_file(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempInstall::exists(const std::string& relative) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts even when its target is missing.
    return ::lstat(path(relative).c_str(), &st) == 0;
}

}  // namespace qx::test
