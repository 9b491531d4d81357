// Small-object allocator against glibc malloc/free: a lone allocate/free pair, and n
// objects allocated and then freed in random order (the cost per object must not
// grow with n).
#include <cstdlib>
#include <numeric>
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

struct RandomFree {
    std::vector<void*> objects;
    std::vector<uint32_t> order;  // a fixed random permutation of the objects

    explicit RandomFree(size_t n) : objects(n), order(n) {
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
    }
    template <class Alloc, class Free>
    void run(Alloc allocate, Free release) {
        for (void*& p : objects) p = allocate(16);
        for (uint32_t i : order) release(objects[i]);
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
    for (size_t n : {size_t{62500}, size_t{2000000}}) {
        RandomFree bench(n);
        auto ours = [&] { bench.run(alloc_memory, free_memory); };
        auto peer = [&] { bench.run(std::malloc, std::free); };
        t = time_interleaved({{"ours", ours}, {"malloc", peer}}, static_cast<int64_t>(n),
                             n > 100000 ? 5 : 15);
        std::string scenario = "n = " + std::string(n > 100000 ? "2M" : "62.5k") +
                               " objects freed in random order, per object";
        report.add({"small objects", scenario, t[0], "malloc/free", t[1], 0});
        if (n < 100000)
            ours_small = t[0];
        else
            report.add({"small objects", "random-order free: per object at 2M vs 62.5k", t[0],
                        "ours at 62.5k", ours_small, 2.0});
    }
    deinit_memory();
    return report.finish();
}
