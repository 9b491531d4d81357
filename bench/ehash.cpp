// The extendible-hash directory against std::unordered_map<uint32_t, void*>: lookups
// among a million keys, hits and misses, in random order.
#include <algorithm>
#include <numeric>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "trans/ehash.h"
#include "trans/support/fixed_alloc.h"

using namespace qx;
using namespace qx::bench;

namespace {

// Times find_node on a directory of distinct random keys against a standard map that leads to the
// same entries. All entries are made first and stay in one vector; both structures are then filled
// from it and asked the same two key lists. The allocators are set up before the directory is
// created and closed after it is dropped.
constexpr size_t kKeys = 1000000;

struct Entry {
    uint32_t key;
    uint32_t payload;
};

}  // namespace

int main() {
    Report report;
    if (mm_init() != 1) {
        Report::note("ehash: the fixed allocators could not be made");
        return 1;
    }
    std::mt19937 random(5);
    std::unordered_set<uint32_t> seen;
    std::vector<Entry> entries;
    entries.reserve(kKeys);
    while (entries.size() < kKeys) {
        uint32_t key = random();
        // insert reports false for a repeated key, so the entries stay distinct.
        if (seen.insert(key).second) entries.push_back({key, 0});
    }
    std::vector<uint32_t> misses;
    while (misses.size() < kKeys) {
        uint32_t key = random();
        // A missing key may occur twice in this list; it only has to be absent from the entries.
        if (seen.count(key) == 0) misses.push_back(key);
    }
    std::vector<uint32_t> hits;
    for (const Entry& e : entries) hits.push_back(e.key);
    // Without the shuffle the hits would follow the order of the entries in memory.
    std::shuffle(hits.begin(), hits.end(), random);

    EhashDirectory* directory = create_ehash_dir(nullptr, nullptr);
    std::unordered_map<uint32_t, void*> map;
    // The map keeps addresses of vector elements, so entries must not grow from here on.
    for (Entry& e : entries) {
        // The directory pointer is passed by address and may change; lookups use its value after
        // the last insertion.
        if (add_node(&directory, &e, e.key, 0, nullptr, nullptr) != 1) {
            Report::note("ehash: add_node failed");
            return 1;
        }
        map.emplace(e.key, &e);
    }

    for (const std::vector<uint32_t>* keys : {&hits, &misses}) {
        auto ours = [&] {
            for (uint32_t key : *keys) keep(find_node(directory, key, 0));
        };
        auto peer = [&] {
            for (uint32_t key : *keys) {
                auto found = map.find(key);
                keep(found == map.end() ? nullptr : found->second);
            }
        };
        std::vector<double> t = time_interleaved({{"ours", ours}, {"map", peer}},
                                                 static_cast<int64_t>(keys->size()), 7);
        report.add({"ehash find_node", keys == &hits ? "1M keys, hits" : "1M keys, misses", t[0],
                    "std::unordered_map", t[1], 1.5});
    }
    drop_ehash_dir(directory, nullptr);
    mm_exit();
    return report.finish();
}
