// Shared pieces of the dump programs: the whole file in memory and a framing failure
// that names its offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qx::dump {

inline std::vector<unsigned char> read_whole(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

[[noreturn]] inline void bad_framing(int64_t offset, const char* why) {
    std::printf("bad framing at offset %lld: %s\n", static_cast<long long>(offset), why);
    std::exit(1);
}

}  // namespace qx::dump
