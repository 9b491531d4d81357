// The folder a benchmark works in: "<$QX_BENCH_DIR or /var/tmp>/<prefix>.XXXXXX" (a
// mkdtemp template), with a home for the settings, removed at the end.
#pragma once

#include <string>

namespace qx::bench {

// Makes the folder and its home, points QUARLINDEHOME there and changes into it;
// false when it cannot (bench_root() then holds the template, for the message).
bool make_bench_root(const char* prefix);
const std::string& bench_root();
// Leaves the folder and removes it with everything in it.
void remove_bench_root();

}  // namespace qx::bench
