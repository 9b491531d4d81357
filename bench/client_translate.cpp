// The client's optimiser: sorting an IN list of 10,000 INTEGERs with duplicates
// (sort_array) against std::sort plus std::unique of the same values. The rows that
// translate and optimise whole statements against the embedded SQL engine's prepare
// come with the translation of query specifications; until then they are noted.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/optimiser/expressions/value_lists.h"
#include "query/tree/tree_nodes.h"

using namespace qx;
using namespace qx::bench;

int main() {
    Report report;
    constexpr uint32_t kValues = 10000;
    std::mt19937 random(71);
    std::vector<int32_t> source(kValues);
    for (int32_t& v : source) v = static_cast<int32_t>(random() % (kValues / 2));
    std::vector<int32_t> work(kValues);
    auto ours = [&] {
        std::memcpy(work.data(), source.data(), kValues * sizeof(int32_t));
        uint32_t count = kValues;
        sort_array(reinterpret_cast<uint8_t*>(work.data()), &count, kInt4Type);
        keep(count);
    };
    auto peer = [&] {
        std::memcpy(work.data(), source.data(), kValues * sizeof(int32_t));
        std::sort(work.begin(), work.end());
        keep(std::unique(work.begin(), work.end()) - work.begin());
    };
    std::vector<double> t = time_interleaved({{"ours", ours}, {"std", peer}}, kValues, 7);
    report.add({"sort_array", "10,000 INTEGERs, duplicates", t[0], "std::sort + std::unique", t[1], 1.5});
    Report::note("client_translate: statement translation rows wait for the translation of query specifications");
    return report.finish();
}
