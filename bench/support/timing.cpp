/*
 * Times batches of work and reduces the samples to a median per operation. Contenders that compute
 * are compared on the thread's CPU clock, in rotating order; work that waits on another process is
 * timed alone on the monotonic clock. Both run an untimed batch first.
 */
#include "bench/support/timing.h"

#include <algorithm>
#include <ctime>

namespace qx::bench {

int64_t now_ns() {
    // The thread's own CPU time: time the scheduler gives to other processes of a busy
    // machine is not counted against whichever contender it interrupted.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64_t wall_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::vector<double> time_interleaved(const std::vector<Contender>& contenders,
                                     int64_t operations, int rounds) {
    const size_t n = contenders.size();
    std::vector<std::vector<double>> samples(n);
    for (const Contender& c : contenders) {  // warm-up: caches, lazy blocks
        if (c.prepare) c.prepare();
        c.batch();
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < n; ++k) {
            // Rotates the order by one place each round: with three contenders round 0 runs 0, 1,
            // 2 and round 1 runs 1, 2, 0.
            size_t i = (k + static_cast<size_t>(round)) % n;
            if (contenders[i].prepare) contenders[i].prepare();
            int64_t start = now_ns();
            contenders[i].batch();
            int64_t elapsed = now_ns() - start;
            samples[i].push_back(static_cast<double>(elapsed) / static_cast<double>(operations));
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& s : samples) {
        std::sort(s.begin(), s.end());
        // The middle sample, index 4 of 9; an even count gives the upper of the two middle ones.
        // There must be at least one round.
        medians.push_back(s[s.size() / 2]);
    }
    return medians;
}

double median_wall(const std::function<void()>& batch, int64_t operations, int rounds) {
    batch();
    std::vector<double> ns;
    for (int i = 0; i < rounds; ++i) {
        const int64_t start = wall_ns();
        batch();
        ns.push_back(static_cast<double>(wall_ns() - start) / static_cast<double>(operations));
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

}  // namespace qx::bench
