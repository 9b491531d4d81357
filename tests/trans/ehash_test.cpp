#include "trans/ehash.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "common/memory/server_memory.h"
#include "trans/support/fixed_alloc.h"

namespace qx {
namespace {

struct Entry {
    uint32_t key;
    uint32_t serial;
};

class EhashTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(mm_init(), 1); }
    void TearDown() override {
        drop_ehash_dir(directory_, &counter_);
        free_all_blocks();
    }
    void create() {
        directory_ = create_ehash_dir(&counter_, &needed_);
        ASSERT_NE(directory_, nullptr);
    }
    Entry* make(uint32_t key) {
        entries_.push_back(std::make_unique<Entry>(Entry{key, uint32_t(entries_.size())}));
        return entries_.back().get();
    }
    int add(uint32_t key, int shift = 0) {
        return add_node(&directory_, make(key), key, shift, &counter_, &needed_);
    }
    std::vector<EhashLeaf*> leaves() {
        std::vector<EhashLeaf*> found;
        EhashScan scan;
        begin_ehash_scan(&scan, directory_);
        while (EhashLeaf* leaf = next_ehash_leaf(&scan)) {
            found.push_back(leaf);
        }
        end_ehash_scan(&scan);
        return found;
    }
    // Checks the slot rule and the leaf order; the number of leaves.
    size_t check_structure(int shift) {
        EhashLeaf** slots = ehash_slots(directory_);
        uint32_t size = 1u << directory_->depth;
        int32_t total = 0;
        std::set<EhashLeaf*> seen;
        for (uint32_t i = 0; i < size; ++i) {
            EhashLeaf* leaf = slots[i];
            uint32_t mask = (1u << leaf->local_depth) - 1;
            EXPECT_EQ(slots[i & mask], leaf) << "slot " << i;
            for (int e = 0; e < leaf->count; ++e) {
                uint32_t key = static_cast<Entry*>(leaf->entries[e])->key;
                EXPECT_EQ((key >> shift) & mask, i & mask);
                if (e > 0) {
                    EXPECT_LE(static_cast<Entry*>(leaf->entries[e - 1])->key, key);
                }
            }
            if (seen.insert(leaf).second) {
                total += leaf->count;
                for (int e = leaf->count; e < kEhashLeafEntries; ++e) {
                    EXPECT_EQ(leaf->keys[e], kEhashNoKey) << "room " << e;
                }
            }
        }
        EXPECT_EQ(total, directory_->entry_count);
        EXPECT_EQ(leaves().size(), seen.size());
        EXPECT_EQ(counter_,
                  int64_t(ehash_dir_size(directory_->depth) + seen.size() * sizeof(EhashLeaf)));
        return seen.size();
    }

    EhashDirectory* directory_ = nullptr;
    int64_t counter_ = 0;
    int64_t needed_ = 0;
    std::vector<std::unique_ptr<Entry>> entries_;
};

TEST_F(EhashTest, new_directory_is_empty_and_128th_entry_splits_without_doubling) {
    create();
    EXPECT_EQ(directory_->depth, 4);
    EXPECT_EQ(counter_, int64_t(ehash_dir_size(4) + sizeof(EhashLeaf)));
    EXPECT_EQ(find_node(directory_, 0, 0), nullptr);
    EXPECT_EQ(find_node(directory_, 0xFFFFFFFF, 0), nullptr);
    EXPECT_EQ(leaves().size(), 1u);
    for (uint32_t k = 0; k < 127; ++k) {
        ASSERT_EQ(add(k * 3), 1);
    }
    EXPECT_EQ(leaves().size(), 1u);
    ASSERT_EQ(add(1000), 1);
    EXPECT_EQ(directory_->depth, 4);
    EXPECT_EQ(check_structure(0), 2u);
    for (uint32_t k = 0; k < 127; ++k) {
        Entry* found = static_cast<Entry*>(find_node(directory_, k * 3, 0));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->key, k * 3);
        EXPECT_EQ(find_node(directory_, k * 3 + 1, 0), nullptr);
    }
}

TEST_F(EhashTest, keys_equal_above_shift_split_to_depth_16_then_fail) {
    create();
    for (uint32_t k = 0; k < 127; ++k) {
        ASSERT_EQ(add(0x5000 + k, 8), 1);  // all share key >> 8
    }
    int64_t before = counter_;
    ASSERT_EQ(add(0x50FF, 8), 0);
    EXPECT_EQ(needed_, 0x40000);
    EXPECT_EQ(directory_->depth, 16);
    EXPECT_EQ(directory_->entry_count, 127);
    EXPECT_GT(counter_, before);  // the doublings and empty leaves stay
    check_structure(8);
    EXPECT_NE(find_node(directory_, 0x5042, 8), nullptr);
}

TEST_F(EhashTest, buddies_merge_at_63_not_64) {
    create();
    // Keys 0..127: split puts odd keys (bit 0 set) in the old leaf, even in the new.
    for (uint32_t k = 0; k < 128; ++k) {
        ASSERT_EQ(add(k), 1);
    }
    ASSERT_EQ(check_structure(0), 2u);
    // 64 + 64: deleting one leaves 127 > 63. Delete odd keys down to a combined 64.
    uint32_t k = 1;
    while (directory_->entry_count > 64) {
        ASSERT_NE(del_node(directory_, k, 0, &counter_), nullptr);
        k += 2;
    }
    EXPECT_EQ(check_structure(0), 2u);
    ASSERT_NE(del_node(directory_, 0, 0, &counter_), nullptr);  // combined 63
    EXPECT_EQ(check_structure(0), 1u);
    EXPECT_EQ(del_node(directory_, 0, 0, &counter_), nullptr);
    EXPECT_NE(find_node(directory_, 2, 0), nullptr);
}

TEST_F(EhashTest, scan_returns_each_leaf_once) {
    create();
    EhashDirectory* grown = double_dir(directory_, &counter_, &needed_);
    ASSERT_NE(grown, nullptr);
    directory_ = double_dir(grown, &counter_, &needed_);
    ASSERT_EQ(directory_->depth, 6);
    // Leaves of local depth 1, 2 and 2: canonical 0 (depth 1), 1 and 3 (depth 2).
    EhashLeaf** slots = ehash_slots(directory_);
    EhashLeaf* first = slots[0];
    first->local_depth = 1;
    EhashLeaf* second = static_cast<EhashLeaf*>(alloc_leaf());
    EhashLeaf* third = static_cast<EhashLeaf*>(alloc_leaf());
    *second = EhashLeaf{};
    *third = EhashLeaf{};
    second->local_depth = third->local_depth = 2;
    for (uint32_t i = 0; i < 64; ++i) {
        slots[i] = (i & 1) == 0 ? first : (i & 3) == 1 ? second : third;
    }
    counter_ += 2 * sizeof(EhashLeaf);
    std::vector<EhashLeaf*> expected{first, second, third};
    EXPECT_EQ(leaves(), expected);
}

// Agreement with std::map over random adds and deletes: keys drawn from page
// addresses (multiples of the page size under a shift) and from the full range.
// Keys that arrive in order, in reverse or mixed are sorted in, equal keys keep their
// arrival order; deletions from the highest key down (the last entry of a leaf, which
// moves nothing) empty the directory with every other entry still found.
TEST_F(EhashTest, ordered_and_unordered_arrivals_keep_leaves_sorted_and_empty_from_the_top) {
    struct Arrival {
        const char* name;
        uint32_t (*key)(int i);
    };
    const Arrival arrivals[] = {
        {"ascending", [](int i) { return uint32_t(16 * i); }},
        {"descending", [](int i) { return uint32_t(16 * (400 - i)); }},
        {"runs of equal keys", [](int i) { return uint32_t(16 * (i / 3)); }},
        {"zigzag", [](int i) { return uint32_t(i % 2 == 0 ? 16 * i : 16 * (400 - i)); }},
    };
    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        create();
        for (int i = 0; i < 400; ++i) ASSERT_EQ(add(arrival.key(i), 4), 1);
        check_structure(4);
        for (EhashLeaf* leaf : leaves()) {
            for (int e = 1; e < leaf->count; ++e) {
                const auto* before = static_cast<Entry*>(leaf->entries[e - 1]);
                const auto* here = static_cast<Entry*>(leaf->entries[e]);
                if (before->key == here->key) {
                    EXPECT_LT(before->serial, here->serial) << "key " << here->key;
                }
            }
        }
        std::multiset<uint32_t> keys;
        for (const auto& entry : entries_) keys.insert(entry->key);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            ASSERT_NE(find_node(directory_, *it, 4), nullptr) << "key " << *it;
            const auto* removed = static_cast<Entry*>(del_node(directory_, *it, 4, &counter_));
            ASSERT_NE(removed, nullptr) << "key " << *it;
            ASSERT_EQ(removed->key, *it);
        }
        EXPECT_EQ(directory_->entry_count, 0);
        check_structure(4);
        drop_ehash_dir(directory_, &counter_);
        directory_ = nullptr;
        entries_.clear();
    }
}

TEST_F(EhashTest, agrees_with_ordered_map_model) {
    create();
    const int shift = 11;
    std::mt19937 random(12345);
    std::map<uint32_t, Entry*> model;
    // Keys with equal slots at depth 16 share one leaf of 127: the model stays within.
    std::map<uint32_t, int> per_group;
    std::vector<std::unique_ptr<Entry>> pool;
    auto draw = [&]() -> uint32_t {
        switch (random() % 4) {
            case 0:
                return (random() % 4096) << shift;  // dense pages
            case 1:
                return ((random() % 512) << 20) | (random() % 8) << shift;
            case 2:
                return random() % 200000;  // low bits vary
            default:
                return random();
        }
    };
    const int operations = 1000000;
    for (int op = 0; op < operations; ++op) {
        uint32_t key = draw();
        bool remove = random() % 5 < 2 && !model.empty();
        if (remove) {
            auto it = model.lower_bound(key);
            if (it == model.end()) {
                it = model.begin();
            }
            Entry* removed = static_cast<Entry*>(del_node(directory_, it->first, shift, &counter_));
            ASSERT_EQ(removed, it->second) << "delete " << it->first;
            --per_group[(it->first >> shift) & 0xFFFF];
            model.erase(it);
        } else if (model.count(key) == 0) {
            if (per_group[(key >> shift) & 0xFFFF] == 127) {
                continue;
            }
            ++per_group[(key >> shift) & 0xFFFF];
            pool.push_back(std::make_unique<Entry>(Entry{key, uint32_t(op)}));
            ASSERT_EQ(add_node(&directory_, pool.back().get(), key, shift, &counter_, &needed_), 1);
            model[key] = pool.back().get();
        } else {
            ASSERT_EQ(find_node(directory_, key, shift), model[key]);
        }
        if (op % 50000 == 0) {
            check_structure(shift);
        }
    }
    ASSERT_EQ(directory_->entry_count, int32_t(model.size()));
    for (auto& [key, entry] : model) {
        ASSERT_EQ(find_node(directory_, key, shift), entry);
    }
    check_structure(shift);
}

// The room after a leaf's entries holds the largest key value; a real entry with that
// key is still found, and only while it is there.
TEST_F(EhashTest, the_largest_key_is_told_apart_from_the_empty_room) {
    create();
    for (uint32_t key : {0xFFFFFFFFu, 5u, 0xFFFFFFFEu, 0xFFFFFFFFu}) ASSERT_EQ(add(key), 1);
    directory_->last_entry = nullptr;
    EXPECT_EQ(find_node(directory_, 0xFFFFFFFDu, 0), nullptr);
    for (uint32_t key : {0xFFFFFFFFu, 5u, 0xFFFFFFFEu}) {
        directory_->last_entry = nullptr;
        auto* found = static_cast<Entry*>(find_node(directory_, key, 0));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->key, key);
    }
    EXPECT_NE(del_node(directory_, 0xFFFFFFFFu, 0, &counter_), nullptr);
    EXPECT_NE(del_node(directory_, 0xFFFFFFFFu, 0, &counter_), nullptr);
    directory_->last_entry = nullptr;
    EXPECT_EQ(find_node(directory_, 0xFFFFFFFFu, 0), nullptr);
    EXPECT_EQ(del_node(directory_, 0xFFFFFFFFu, 0, &counter_), nullptr);
    check_structure(0);
}

// Retaining leaves the kept entries findable and the freed room marked empty, so that
// later searches and additions see a sound leaf.
TEST_F(EhashTest, retain_keeps_the_chosen_entries_findable_and_drops_the_rest) {
    create();
    for (uint32_t key = 1; key <= 300; ++key) ASSERT_EQ(add(key * 8), 1);
    auto odd = [](void* entry, void*) { return static_cast<int>(static_cast<Entry*>(entry)->key / 8 % 2); };
    EXPECT_EQ(ehash_retain(directory_, odd, nullptr), 150);
    check_structure(0);
    for (uint32_t key = 1; key <= 300; ++key) {
        auto* found = static_cast<Entry*>(find_node(directory_, key * 8, 0));
        if (key % 2 == 1) {
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->key, key * 8);
        } else {
            EXPECT_EQ(found, nullptr) << key;
        }
    }
    ASSERT_EQ(add(4 * 8), 1);
    EXPECT_NE(find_node(directory_, 4 * 8, 0), nullptr);
    check_structure(0);
}

// Among equal keys, lookups and deletions pick the entry the classic binary search
// over the entries always picked (kept here as the reference), one-entry cache included.
TEST_F(EhashTest, equal_keys_are_found_and_deleted_as_the_probing_search_did) {
    create();
    const int shift = 28;  // every key below 2^28 lands in slot 0: one leaf
    std::mt19937 random(4113);
    auto reference_find = [&](uint32_t key) -> void* {
        if (directory_->last_entry != nullptr &&
            static_cast<Entry*>(directory_->last_entry)->key == key)
            return directory_->last_entry;
        EhashLeaf* leaf = ehash_slots(directory_)[0];
        int low = 0, high = leaf->count - 1;
        while (low <= high) {
            int middle = (low + high) / 2;
            uint32_t found = static_cast<Entry*>(leaf->entries[middle])->key;
            if (found == key) return leaf->entries[middle];
            if (found < key)
                low = middle + 1;
            else
                high = middle - 1;
        }
        return nullptr;
    };
    int live = 0;
    for (int op = 0; op < 20000; ++op) {
        uint32_t key = random() % 12;  // few keys: most are held several times
        if (live < 100 && random() % 3 == 0) {
            ASSERT_EQ(add(key, shift), 1);
            ++live;
        } else if (live > 0 && random() % 4 == 0) {
            directory_->last_entry = nullptr;  // del_node searches the leaf itself
            void* expected = reference_find(key);
            void* removed = del_node(directory_, key, shift, &counter_);
            ASSERT_EQ(removed, expected) << op;
            if (removed != nullptr) --live;
        } else {
            void* expected = reference_find(key);
            ASSERT_EQ(find_node(directory_, key, shift), expected) << op;
        }
    }
}

// The staged hint answers, at its last stage, the entry a lookup finds (equal keys too,
// and none for a key not held), answers nothing before it, and leaves the one-entry
// cache of the last lookup as it was.
TEST_F(EhashTest, prefetch_finds_what_a_lookup_finds_and_changes_nothing) {
    create();
    const int shift = 4;
    std::mt19937 random(977);
    std::set<uint32_t> held;
    for (int i = 0; i < 20000; ++i) {
        // Multiples of 16 up to 2^20, a few of them more than once.
        const uint32_t key = (random() % 65536) << shift;
        if (held.count(key) != 0 && random() % 8 != 0) continue;
        ASSERT_EQ(add(key, shift), 1);
        held.insert(key);
    }
    ASSERT_GT(directory_->depth, kEhashMinDepth);
    Entry* last = make(7);
    directory_->last_entry = last;
    directory_->last_key = 7;
    for (int i = 0; i < 50000; ++i) {
        const uint32_t key = i % 2 == 0 ? *std::next(held.begin(), random() % 64) + (random() % 2 << 24)
                                        : (random() % 65536) << shift | (random() % 4 == 0 ? 3u : 0u);
        for (int stage = 0; stage < 3; ++stage) ASSERT_EQ(ehash_prefetch(directory_, key, shift, stage), nullptr);
        void* hinted = ehash_prefetch(directory_, key, shift, 3);
        ASSERT_EQ(directory_->last_entry, last);
        ASSERT_EQ(directory_->last_key, 7u);
        void* found = find_node(directory_, key, shift);
        ASSERT_EQ(hinted, found) << "key " << key;
        ASSERT_EQ(found != nullptr, held.count(key) != 0) << "key " << key;
        directory_->last_entry = last;
        directory_->last_key = 7;
    }
}

TEST_F(EhashTest, set_directory_orders_by_low_half_and_matches_whole_id) {
    SetDirectory* sets = create_set_dir();
    ASSERT_NE(sets, nullptr);
    auto* fake = reinterpret_cast<DataSet*>(&counter_);
    for (uint32_t i = 0; i < 25; ++i) {
        ASSERT_EQ(add_set(&sets, fake, ((i % 3) << 16) | (25 - i)), 1);
    }
    EXPECT_EQ(sets->capacity, 30);
    EXPECT_EQ(sets->count, 25);
    for (int i = 1; i < sets->count; ++i) {
        EXPECT_LT(uint16_t(set_dir_entries(sets)[i - 1].set_id),
                  uint16_t(set_dir_entries(sets)[i].set_id));
    }
    EXPECT_EQ(find_set(sets, (1u << 16) | 25), nullptr);  // low half present, high differs
    SetDirectoryEntry* entry = find_set(sets, 25);
    ASSERT_NE(entry, nullptr);
    EhashDirectory* objects = entry->objects;
    ASSERT_EQ(add_set(&sets, fake, 25), 1);
    EXPECT_EQ(sets->count, 25);
    EXPECT_EQ(find_set(sets, 25)->objects, objects);
    SetDirectoryEntry removed{};
    del_set(&removed, sets, 25);
    EXPECT_EQ(removed.objects, objects);
    EXPECT_EQ(find_set(sets, 25), nullptr);
    del_set(nullptr, sets, 77);  // unknown: logged, unchanged
    EXPECT_EQ(sets->count, 24);
    drop_ehash_dir(objects, nullptr);
    for (int i = 0; i < sets->count; ++i) {
        drop_ehash_dir(set_dir_entries(sets)[i].objects, nullptr);
    }
    drop_set_dir(sets);
}

}  // namespace
}  // namespace qx
