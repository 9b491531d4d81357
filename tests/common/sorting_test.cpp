/*
 * Compares two sort routines with std::sort on the same inputs. qsortl moves elements of a given
 * size within an array, while _qsortl knows only positions and leaves comparing and exchanging to
 * callbacks. Those callbacks receive no context, so index_keys must point to the keys for the
 * whole of each _qsortl call.
 */
#include "common/base/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace qx {
namespace {

struct Record {
    int32_t key;
    char payload[3];  // odd size: exchanges go byte by byte
};

int compare_records(const void* left, const void* right) {
    int32_t a = static_cast<const Record*>(left)->key;
    int32_t b = static_cast<const Record*>(right)->key;
    // Gives -1, 0 or 1 without subtracting the keys, which could overflow for the full-range
    // random input.
    return (a > b) - (a < b);
}

std::vector<int32_t>* index_keys = nullptr;
int compare_indexes(int64_t i, int64_t j) {
    int32_t a = (*index_keys)[i], b = (*index_keys)[j];
    return (a > b) - (a < b);
}
void exchange_indexes(int64_t i, int64_t j) {
    std::swap((*index_keys)[i], (*index_keys)[j]);
}

std::vector<std::vector<int32_t>> inputs() {
    std::vector<std::vector<int32_t>> all = {{}, {7}, {2, 1}, {1, 2}, {5, 5}};
    std::vector<int32_t> sorted(300), reversed(300), equal(300, 4), random(1000), few(1000);
    for (int i = 0; i < 300; ++i) {
        sorted[i] = i;
        reversed[i] = 300 - i;
    }
    // The fixed seed makes a failure repeatable.
    std::mt19937 generator(12345);
    for (auto& v : random) v = static_cast<int32_t>(generator());
    // Only the values 0 to 4 occur, so 1000 keys bring long runs of duplicates.
    for (auto& v : few) v = static_cast<int32_t>(generator() % 5);
    for (auto* v : {&sorted, &reversed, &equal, &random, &few}) all.push_back(*v);
    return all;
}

TEST(Sorting, both_forms_match_a_reference_sort) {
    for (const auto& input : inputs()) {
        std::vector<int32_t> expected = input;
        std::sort(expected.begin(), expected.end());

        std::vector<Record> records(input.size());
        for (size_t i = 0; i < input.size(); ++i) {
            records[i].key = input[i];
            // The key's low byte travels as payload, 44 for a key of 300, to show that the record
            // moves as a whole. Equal keys carry equal payloads, so their order among themselves
            // is not tested.
            records[i].payload[0] = static_cast<char>(input[i]);
        }
        qsortl(records.data(), records.size(), sizeof(Record), compare_records);
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(records[i].key, expected[i]) << "size " << input.size() << " at " << i;
            ASSERT_EQ(records[i].payload[0], static_cast<char>(expected[i]));
        }

        std::vector<int32_t> keys = input;
        index_keys = &keys;
        _qsortl(keys.size(), compare_indexes, exchange_indexes);
        index_keys = nullptr;
        EXPECT_EQ(keys, expected) << "size " << input.size();
    }
}

}  // namespace
}  // namespace qx
