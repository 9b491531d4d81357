// Small-object allocator against glibc malloc/free: a lone allocate/free pair, and n
// objects freed in random order (the cost per free must not grow with n; the memory
// floor row shows how much a bare random store into the objects grows).
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/memory/small_objects.h"

using namespace qx;
using namespace qx::bench;

namespace {

constexpr int64_t kPairs = 2000000;

void pair_ours() {
    for (int64_t i = 0; i < kPairs; ++i) {
        void* p = alloc_memory(16);
        keep(p);
        free_memory(p);
    }
}

void pair_malloc() {
    for (int64_t i = 0; i < kPairs; ++i) {
        void* p = std::malloc(16);
        keep(p);
        std::free(p);
    }
}

// n objects allocated (untimed) and then freed in a fixed random order (timed).
struct RandomFree {
    std::vector<void*> objects;
    std::mt19937 random{42};

    explicit RandomFree(size_t n) : objects(n) {}
    void prepare(void* (*allocate)(size_t)) {
        for (void*& p : objects) p = allocate(16);
        std::shuffle(objects.begin(), objects.end(), random);
    }
    void run(void (*release)(void*)) {
        for (void* p : objects) release(p);
    }
    void store() {
        for (void* p : objects) *static_cast<void**>(p) = p;
    }
};

}  // namespace

int main() {
    Report report;
    init_memory();
    alloc_memory(24);  // other classes may be live; the 16-byte class is alone

    std::vector<double> t = time_interleaved({{"ours", pair_ours}, {"malloc", pair_malloc}}, kPairs);
    report.add({"small objects", "alloc/free pair, 16 bytes, class otherwise empty", t[0],
                "malloc/free", t[1], 1.0});

    double ours_small = 0;
    double floor_small = 0;
    for (size_t n : {size_t{62500}, size_t{2000000}}) {
        RandomFree bench(n);
        t = time_interleaved({{"ours", [&] { bench.run(free_memory); },
                               [&] { bench.prepare(alloc_memory); }},
                              {"malloc", [&] { bench.run(std::free); },
                               [&] { bench.prepare(std::malloc); }}},
                             static_cast<int64_t>(n), n > 100000 ? 5 : 15);
        std::string scenario = "n = " + std::string(n > 100000 ? "2M" : "62.5k") +
                               " objects freed in random order, per free";
        report.add({"small objects", scenario, t[0], "malloc/free", t[1], 0});
        if (n < 100000) {
            ours_small = t[0];
        } else {
            report.add({"small objects", "random-order free: per free at 2M vs 62.5k", t[0],
                        "ours at 62.5k", ours_small, 2.0});
        }
        // The memory floor: one random 8-byte store into each object, as a free makes.
        double floor = time_interleaved({{"store", [&] { bench.store(); },
                                          [&] { bench.prepare(std::malloc); }}},
                                        static_cast<int64_t>(n), n > 100000 ? 5 : 15)[0];
        for (void* p : bench.objects) std::free(p);
        if (n < 100000) {
            floor_small = floor;
        } else {
            report.add({"memory floor", "random 8-byte store per object, 2M vs 62.5k", floor,
                        "store at 62.5k", floor_small, 0});
        }
    }
    deinit_memory();
    return report.finish();
}
