// The statement queue against a model of its two lists: seeded random loads, takes,
// finds and removes, role changes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "server/core/server_global.h"
#include "server/statements/statement_queue.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

// Drives the real queue and a deque model through the same operations and compares results and
// list sizes after each step. Entries are loaded on the input list and taken from the working
// list; the two trade roles when the working list runs dry or a search misses on it. A trade stays
// in force afterwards, so the model has to repeat it exactly or later takes would come in another
// order. A second test follows the refusal of duplicates by hand.
constexpr int kEntries = 12;

// The queue as the lists describe it: `input` and `working` by role.
struct Model {
    std::deque<int> lists[2];
    int input = 0;
    std::deque<int>& in() { return lists[input]; }
    std::deque<int>& work() { return lists[1 - input]; }
    // Flips the index and moves no entries: the loaded list becomes the working one as it stands,
    // in load order.
    void swap() { input = 1 - input; }
    static bool has(const std::deque<int>& list, int e) {
        return std::find(list.begin(), list.end(), e) != list.end();
    }
    bool load(int e) {
        // An entry may sit on one list at a time, so both are checked, whichever role they have
        // now.
        if (has(in(), e) || has(work(), e)) return false;
        in().push_back(e);
        return true;
    }
    int get() {
        // With work empty and 3, 5 on input, the roles trade and 3 is returned, leaving 5 on work.
        // When both are empty the trade still happens before -1 is returned.
        if (work().empty()) swap();
        if (work().empty()) return -1;
        int e = work().front();
        work().pop_front();
        return e;
    }
    bool search(int e, bool take) {
        for (int round = 0; round < 2; ++round) {
            auto it = std::find(work().begin(), work().end(), e);
            if (it != work().end()) {
                if (take) work().erase(it);
                return true;
            }
            // The trade is not undone, whether the second round finds the entry or not. With 1 on
            // work and 2 on input, a search for 2 leaves 2 on work, so a following get returns 2
            // ahead of 1.
            if (round == 0) swap();
        }
        return false;
    }
};

class StatementQueue : public TempInstallTest {
  protected:
    void SetUp() override {
        TempInstallTest::SetUp();
        init_statement_queue();
        for (int i = 0; i < kEntries; ++i) {
            images_[i].fill(0);
            entries_[i] = StatementEntry{nullptr, nullptr, images_[i].data(), nullptr, 0, 0};
        }
    }
    // The pointer difference is a valid index because the queue hands back the addresses it was
    // given, which lie in entries_; -1 matches the model's answer for an empty queue.
    int index_of(const StatementEntry* e) const { return e == nullptr ? -1 : int(e - entries_); }

    std::array<std::array<uint8_t, statement_header::kHeaderSize>, kEntries> images_{};
    StatementEntry entries_[kEntries]{};
};

TEST_F(StatementQueue, RandomOperationsAgreeWithTheModelAndLoseNothing) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        init_statement_queue();
        Model model;
        std::mt19937 random(seed);
        std::array<int, kEntries> loaded{}, taken{};
        for (int step = 0; step < 400; ++step) {
            const int e = static_cast<int>(random() % kEntries);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            switch (random() % 4) {
                case 0: {
                    const bool accepted = model.load(e);
                    ASSERT_EQ(load_statement_queue(100 + e, &entries_[e]), accepted ? 0 : -1)
                        << where;
                    if (!accepted) break;
                    // The load stamps the connection number into the entry's header image,
                    // little-endian: entry 3 carries 103.
                    EXPECT_EQ(load_le32(images_[e].data() + statement_header::kConnection),
                              uint32_t(100 + e));
                    ++loaded[e];
                    break;
                }
                case 1: {
                    const int got = index_of(get_statement_queue_entry());
                    ASSERT_EQ(got, model.get()) << where;
                    if (got >= 0) ++taken[got];
                    break;
                }
                case 2:
                    ASSERT_EQ(find_statement_queue_entry(&entries_[e]) != nullptr,
                              model.search(e, false))
                        << where;
                    break;
                default: {
                    // Run once and kept, since search changes the model and the tally below needs
                    // the answer too.
                    const bool queued = model.search(e, true);
                    ASSERT_EQ(remove_statement_queue_entry(&entries_[e]) != nullptr, queued)
                        << where;
                    if (queued) ++taken[e];
                    break;
                }
            }
            // Comparing by role catches a missed or extra trade even at a step whose returned
            // entry agreed.
            ASSERT_EQ(server_global.input_list->count, int(model.in().size())) << where;
            ASSERT_EQ(server_global.working_list->count, int(model.work().size())) << where;
        }
        // Drains what the 400 steps left, so that the tallies can balance for each entry.
        while (StatementEntry* e = get_statement_queue_entry()) {
            ASSERT_EQ(index_of(e), model.get());
            ++taken[index_of(e)];
        }
        EXPECT_EQ(model.get(), -1);
        EXPECT_EQ(loaded, taken) << "every entry loaded is taken or removed exactly once";
    }
}

TEST_F(StatementQueue, ADuplicateLoadIsRefusedWithItsLogLine) {
    ASSERT_EQ(reset_logging(install_.path("prot.log").c_str(), kLogWarning), 1);
    ASSERT_EQ(load_statement_queue(7, &entries_[0]), 0);
    ASSERT_EQ(load_statement_queue(7, &entries_[1]), 0);
    EXPECT_EQ(load_statement_queue(7, &entries_[0]), -1);
    EXPECT_EQ(get_statement_queue_entry(), &entries_[0]);
    // The take before this found the working list empty and traded roles, so entry 1 now waits
    // there; another connection number does not make it a new entry.
    EXPECT_EQ(load_statement_queue(8, &entries_[1]), -1) << "queued on the working list";
    EXPECT_EQ(get_statement_queue_entry(), &entries_[1]);
    EXPECT_EQ(get_statement_queue_entry(), nullptr);
    set_logging_stat(nullptr, kLogError);
    const std::string log = install_.read_file("prot.log");
    size_t lines = 0;
    // Stepping one past each hit keeps find from returning the same line again; the two refused
    // loads give two lines.
    for (size_t at = 0; (at = log.find("Duplicate load on statement queue.\n", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << log;
}

}  // namespace
}  // namespace qx::test
