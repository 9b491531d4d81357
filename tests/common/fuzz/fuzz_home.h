// The temporary installation of a fuzz target: a fresh folder that becomes the working
// folder (so no settings file of the caller's folder is ever touched), with
// QUARLINDEHOME at "home" inside it, made once per process by LLVMFuzzerInitialize, and
// a helper that writes one input's files there. libFuzzer runs inputs one after another
// in one process, so every target leaves nothing open between inputs. Because the
// working folder changes, libFuzzer is given absolute paths (tools/fuzz does so).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/files/host_driver.h"
#include "common/log/protocol_log.h"

namespace qx::fuzz {

inline std::string& root_path() {
    static std::string path;
    return path;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// The installation goes when the run ends normally (a crash leaves it for a look).
inline void remove_root() {
    if (!root_path().empty()) ::nftw(root_path().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The folder of the installation; exits when it cannot be made.
inline const std::string& fuzz_root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qxfuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        const std::string home = pattern + "/home";
        for (const char* sub : {"", "/setup", "/setup/unicode"})
            ::mkdir((home + sub).c_str(), 0700);
        ::mkdir((pattern + "/db").c_str(), 0700);
        ::mkdir((pattern + "/db/setup").c_str(), 0700);
        ::setenv("QUARLINDEHOME", home.c_str(), 1);
        if (stdfs_set_cwd(nullptr, pattern.c_str()) != 0) {
            std::fprintf(stderr, "cannot enter %s\n", pattern.c_str());
            std::exit(1);
        }
        // Warnings about damaged input are expected by the thousand; durability is not
        // what is fuzzed, and waiting for the disk would slow every input.
        set_logging_stat(nullptr, kLogNone);
        quib_set_flushing(0);
        root_path() = pattern;
        std::atexit(remove_root);
        return pattern;
    }();
    return root;
}

// Replaces the file at root/relative with the bytes; false when it cannot be written.
inline bool write_input(const std::string& relative, const uint8_t* data, size_t size) {
    const std::string path = fuzz_root() + "/" + relative;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

}  // namespace qx::fuzz
