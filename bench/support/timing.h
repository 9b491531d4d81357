// Interleaved timing for the benchmarks: every contender (ours and its peers) runs
// its batch in turn, round after round in one process, so drifts of clock speed and
// cache state hit all of them alike; each contender's figure is its median.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::bench {

// Keeps a value alive for the optimiser without costing an instruction.
template <class T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

struct Contender {
    std::string name;
    std::function<void()> batch = {};    // performs `operations` operations once
    std::function<void()> prepare = {};  // optional, run untimed before each batch
};

// Runs every batch `rounds` times, interleaved and rotating who goes first, after one
// warm-up round; returns each contender's median nanoseconds per operation.
std::vector<double> time_interleaved(const std::vector<Contender>& contenders,
                                     int64_t operations, int rounds = 9);

// One warm-up batch, then `rounds` batches on the wall clock (operations that wait on
// another process); the median nanoseconds per operation.
double median_wall(const std::function<void()>& batch, int64_t operations, int rounds = 7);

// Nanoseconds of CPU time of the calling thread.
int64_t now_ns();
// Nanoseconds of the monotonic clock, for operations that wait on another process
// (a thread's CPU time does not count the wait).
int64_t wall_ns();

}  // namespace qx::bench
