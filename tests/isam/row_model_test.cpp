// The row operations against a shadow table: seeded random inserts (some refused as
// duplicates), updates and deletes of locked rows, keyed reads, runs of steps on every
// index, scans, commits, rollbacks (the shadow goes back to the last commit) and
// reopening, on a plain table with 128-byte granules and a compressed one with 16-byte
// granules (where updates move records). The notes take three values, so their long-key
// lists grow past 122 records and shrink again. After every step the table checker
// compares the files with the records, every index walk follows the shadow's order
// (names and pairs by record number, notes in the order of insertion), and a scan
// gives the shadow's rows in file order. QX_MODEL_SEED overrides the seed.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

struct ShadowRow {
    Bytes record;
    int32_t block;
    uint64_t note_order;  // when its note entry was last made
};

struct Shadow {
    std::map<int32_t, ShadowRow> rows;  // by id
    uint64_t next_order = 0;
};

struct ModelConfig {
    const char* name;
    bool compressed;
    uint16_t granule_length;  // what IsCreat chooses the granule from: 16 gives 16 bytes, 600 gives 128
    uint32_t seed;
    int steps;
};

void PrintTo(const ModelConfig& c, std::ostream* out) { *out << c.name; }

class RowModelTest : public RowTest, public ::testing::WithParamInterface<ModelConfig> {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        const ModelConfig& c = GetParam();
        seed_ = c.seed;
        if (const char* s = std::getenv("QX_MODEL_SEED")) seed_ = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
        std::printf("[ seed     ] %u\n", seed_);
        random_.seed(seed_);
        t_ = people(c.compressed, c.granule_length);
        ASSERT_NE(t_, nullptr);
    }

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    Person random_person(int32_t id) {
        static const char* const names[] = {"ann", "bob", "cy", "dee", "eve", "flo"};
        static const char* const notes[] = {"alpha", "alpha", "alpha", "alpha", "alpha", "alpha", "beta", "gamma"};
        static const char* const bs[] = {"p", "q", "r"};
        Person p{id, names[pick(6)], notes[pick(8)], static_cast<int32_t>(pick(6)), bs[pick(3)]};
        p.a_null = pick(10) == 0 ? 1 : 0;
        p.b_null = pick(10) == 0 ? 1 : 0;
        if (pick(2) == 0) {
            for (int i = 0; i < 6; ++i) p.pad += static_cast<char>('a' + pick(26));
        }
        // Sometimes a name that does not compress: a longer stored form.
        if (pick(4) == 0) p.name += std::string(1, static_cast<char>('A' + pick(26))) + "xyz";
        return p;
    }

    // The shadow's ids in the order of the index.
    std::vector<int32_t> expected_order(int index) {
        std::vector<const ShadowRow*> rows;
        for (const auto& [id, row] : shadow_.rows) rows.push_back(&row);
        const std::vector<CheckedIndex> checked = people_checked();
        const CheckedIndex& x = checked[static_cast<size_t>(index)];
        std::stable_sort(rows.begin(), rows.end(), [&](const ShadowRow* a, const ShadowRow* b) {
            const int c = x.compare(x.key_of(a->record), x.key_of(b->record));
            if (c != 0) return c < 0;
            if (index == 2) return a->note_order < b->note_order;
            return a->block < b->block;
        });
        std::vector<int32_t> ids;
        for (const ShadowRow* r : rows) ids.push_back(load_value<int32_t>(r->record.data()));
        return ids;
    }

    // ---- The operations ----

    void do_insert() {
        // Mostly a new id; now and then one that exists, which must be refused.
        int32_t id = static_cast<int32_t>(1 + pick(3000));
        const bool exists = shadow_.rows.count(id) != 0;
        const Bytes record = person(random_person(id));
        const int ok = IsNew(t_, record.data());
        if (exists) {
            ASSERT_EQ(ok, 0) << "a second " << id;
            ASSERT_EQ(isam_error_state.iserr, kDuplicateKey);
            return;
        }
        ASSERT_EQ(ok, 1) << "IsNew " << id << ": " << isam_error_state.iserr;
        shadow_.rows[id] = {record, t_->locked_record, shadow_.next_order++};
    }

    // A random existing id, locked; 0 when the table is empty.
    int32_t lock_some() {
        if (shadow_.rows.empty()) return 0;
        auto it = shadow_.rows.begin();
        std::advance(it, static_cast<long>(pick(static_cast<uint32_t>(shadow_.rows.size()))));
        Bytes r(kPersonLength);
        EXPECT_EQ(IsRecLk(t_, id_key(it->first).data(), 0, r.data()), 1) << isam_error_state.iserr;
        EXPECT_EQ(r, it->second.record);
        EXPECT_EQ(t_->locked_record, it->second.block);
        return it->first;
    }

    void do_update() {
        const int32_t id = lock_some();
        if (id == 0) return;
        // Now and then another id (maybe one that exists: refused, nothing changes).
        const int32_t new_id = pick(8) == 0 ? static_cast<int32_t>(1 + pick(3000)) : id;
        Person p = random_person(new_id);
        const ShadowRow old = shadow_.rows[id];
        if (pick(3) == 0) p.note = text_of(text_key(old.record, kNoteAt, 48)).substr(0, 5);  // the same list
        const Bytes record = person(p);
        const int ok = IsUpd(t_, record.data());
        if (new_id != id && shadow_.rows.count(new_id) != 0) {
            ASSERT_EQ(ok, 0);
            ASSERT_EQ(isam_error_state.iserr, kDuplicateKey);
            ASSERT_EQ(IsRecUlk(t_), 1);
            return;
        }
        ASSERT_EQ(ok, 1) << "IsUpd " << id << ": " << isam_error_state.iserr;
        ASSERT_EQ(t_->locked_record, -1);
        const int32_t block = t_->position.record;  // the current record follows a move
        const bool note_entry_made = block != old.block || text_key(old.record, kNoteAt, 48) != text_key(record, kNoteAt, 48);
        shadow_.rows.erase(id);
        shadow_.rows[new_id] = {record, block, note_entry_made ? shadow_.next_order++ : old.note_order};
    }

    void do_delete() {
        const int32_t id = lock_some();
        if (id == 0) return;
        ASSERT_EQ(IsDel(t_), 1) << isam_error_state.iserr;
        shadow_.rows.erase(id);
    }

    void do_keyed_read() {
        if (shadow_.rows.empty()) return;
        auto it = shadow_.rows.begin();
        std::advance(it, static_cast<long>(pick(static_cast<uint32_t>(shadow_.rows.size()))));
        const int index = static_cast<int>(pick(4));
        const Bytes& record = it->second.record;
        const Bytes key = index == 0 ? slice(record, kIdAt, 4)
                        : index == 1 ? slice(record, kNameAt, 8)
                        : index == 2 ? slice(record, kNoteAt, 48)
                                     : slice(record, kAMarkAt, 14);
        Bytes r(kPersonLength);
        ASSERT_EQ(IsRead(t_, key.data(), index, r.data()), 1) << isam_error_state.iserr;
        // The first record of the key in the index's order.
        const std::vector<int32_t> order = expected_order(index);
        const std::vector<CheckedIndex> checked = people_checked();
        const CheckedIndex& x = checked[static_cast<size_t>(index)];
        const Bytes wanted = x.key_of(record);
        const auto first = std::find_if(order.begin(), order.end(), [&](int32_t id) {
            return x.compare(x.key_of(shadow_.rows[id].record), wanted) == 0;
        });
        ASSERT_NE(first, order.end());
        EXPECT_EQ(load_value<int32_t>(r.data()), *first) << "index " << index;
    }

    void do_steps() {
        const int index = static_cast<int>(pick(4));
        const std::vector<int32_t> order = expected_order(index);
        Bytes r(kPersonLength);
        int64_t at = 0;
        int ok = 0;
        if (pick(2) == 0) {
            ok = IsFirst(t_, index, r.data());
        } else {
            ok = IsLast(t_, index, r.data());
            at = static_cast<int64_t>(order.size()) - 1;
        }
        if (order.empty()) {
            ASSERT_EQ(ok, 0);
            return;
        }
        ASSERT_EQ(ok, 1) << isam_error_state.iserr;
        ASSERT_EQ(load_value<int32_t>(r.data()), order[static_cast<size_t>(at)]);
        for (int s = 0; s < 12; ++s) {
            const int32_t n = pick(3) == 0 ? 1 : static_cast<int32_t>(pick(9)) - 4;
            const int64_t target = at + n;
            ok = n == 1 && pick(2) == 0 ? IsNext(t_, r.data()) : IsStep(t_, n, r.data());
            if (target < 0 || target >= static_cast<int64_t>(order.size())) {
                ASSERT_EQ(ok, 0) << "step " << n << " from " << at << " of " << order.size();
                ASSERT_EQ(isam_error_state.iserr, target < 0 ? kStartOfIndex : kEndOfIndex);
                return;
            }
            ASSERT_EQ(ok, 1) << "step " << n << ": " << isam_error_state.iserr;
            at = target;
            ASSERT_EQ(load_value<int32_t>(r.data()), order[static_cast<size_t>(at)])
                << "index " << index << " at " << at << " after a step of " << n;
        }
    }

    void commit() {
        commit_current();
        begin_current();
        committed_ = shadow_;
        t_->locked_record = -1;
    }
    void rollback() {
        rollback_current();
        begin_current();
        shadow_ = committed_;
        t_->locked_record = -1;
        t_->position.index = -1;
        // The undo put the headers back; the handles take them again as every operation's
        // first step does, so that the checker compares them with the headers.
        ASSERT_EQ(BTroot(t_), 0);
    }
    void reopen() {
        close_table(t_);
        t_ = open_table("people");
        ASSERT_NE(t_, nullptr);
    }

    // ---- The checks after every step ----

    void check(int step) {
        SCOPED_TRACE("step " + std::to_string(step) + ", seed " + std::to_string(seed_));
        const CheckedTable checked = check_whole_table(t_->data_file, t_->index_file, people_checked());
        ASSERT_EQ(checked.faults, "");
        ASSERT_EQ(checked.records.size(), shadow_.rows.size());
        for (const auto& [id, row] : shadow_.rows) {
            const auto r = checked.records.find(static_cast<uint32_t>(row.block));
            ASSERT_NE(r, checked.records.end()) << "id " << id;
            ASSERT_EQ(slice(r->second, 0, kPersonLength), row.record) << "id " << id;
        }
        for (int index = 0; index < 4; ++index) ASSERT_EQ(ids_in_order(t_, index), expected_order(index)) << "index " << index;
        std::map<int32_t, int32_t> by_block;
        for (const auto& [id, row] : shadow_.rows) by_block[row.block] = id;
        std::vector<int32_t> in_file_order;
        for (const auto& [block, id] : by_block) in_file_order.push_back(id);
        std::vector<int32_t> scanned;
        IsamScan* scan = nullptr;
        Bytes r(kPersonLength);
        for (int ok = SeqFirst(t_, &scan, r.data()); ok; ok = SeqNext(scan, r.data())) {
            scanned.push_back(load_value<int32_t>(r.data()));
        }
        ASSERT_EQ(SeqErr(), 0);
        if (scan != nullptr) SeqClose(scan);
        ASSERT_EQ(scanned, in_file_order);
    }

    // The longest list of the note index, and whether one passed 122 records.
    size_t longest_list() {
        std::map<Bytes, size_t> count;
        for (const auto& [id, row] : shadow_.rows) ++count[text_key(row.record, kNoteAt, 48)];
        size_t most = 0;
        for (const auto& [note, n] : count) most = std::max(most, n);
        return most;
    }

    IsamTable* t_ = nullptr;
    std::mt19937 random_;
    uint32_t seed_ = 0;
    Shadow shadow_;
    Shadow committed_;
};

TEST_P(RowModelTest, the_table_follows_its_shadow_through_every_kind_of_change) {
    const int steps = GetParam().steps;
    size_t most = 0;
    bool shrank_after_most = false;
    for (int step = 1; step <= steps; ++step) {
        // Grow to past 122 records per note, shrink, then mix.
        const int phase = step * 3 / steps;
        const uint32_t roll = pick(100);
        const uint32_t inserts = phase == 0 ? 90 : (phase == 1 ? 15 : 40);
        const uint32_t deletes = phase == 0 ? 3 : (phase == 1 ? 60 : 15);
        if (roll < inserts) {
            do_insert();
        } else if (roll < inserts + deletes) {
            do_delete();
        } else {
            switch (pick(8)) {
                case 0:
                case 1: do_update(); break;
                case 2:
                case 3: do_keyed_read(); break;
                case 4:
                case 5: do_steps(); break;
                case 6: pick(4) == 0 ? rollback() : commit(); break;
                default: reopen(); break;
            }
        }
        if (HasFatalFailure()) return;
        if (step % 25 == 0) commit();
        const size_t longest = longest_list();
        if (longest > most) most = longest;
        if (most > 122 && longest + 60 < most) shrank_after_most = true;
        check(step);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(most, 122u) << "a list grew past its head and first continuation";
    EXPECT_TRUE(shrank_after_most) << "and shrank again";
}

INSTANTIATE_TEST_SUITE_P(Tables, RowModelTest,
                         ::testing::Values(ModelConfig{"plain_g128", false, 600, 11, 700},
                                           ModelConfig{"compressed_g16", true, 16, 12, 700}),
                         [](const ::testing::TestParamInfo<ModelConfig>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
