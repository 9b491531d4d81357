/*
 * Keeps one folder path per process, which make_bench_root sets and the other two functions use.
 */
#include "bench/support/bench_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qx::bench {
namespace {

std::string root;

// Returns 0 even when an entry cannot be removed, since another value would stop the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

}  // namespace

bool make_bench_root(const char* prefix) {
    const char* base = std::getenv("QX_BENCH_DIR");
    root = std::string(base != nullptr ? base : "/var/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return false;
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    return ::chdir(root.c_str()) == 0;
}

const std::string& bench_root() {
    return root;
}

void remove_bench_root() {
    // Contents are visited before their folder, which must be empty to go, and symbolic links are
    // removed, not followed.
    if (::chdir("/") == 0) nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace qx::bench
