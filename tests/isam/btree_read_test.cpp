// Reading: the handle and the header, the read modes on a two-level unique tree and on
// a tie-break index, descents that meet damage or too many levels, the traversal both
// ways with steps and a cache that moved, and the LIKE scan.
#include "common/log/error_registry.h"
#include "isam/btree/node_items.h"
#include "tests/isam/btree_fixture.h"
#include "trans/cache/page_cache.h"
#include "trans/ops/recoverable_sets.h"
#include "common/process/ticks_and_wait.h"

namespace qx::test {
namespace {

// Builds small index trees, some through ordinary inserts and some from hand-written node bytes,
// then reads them back and compares result code, key, record and position. The shared state is the
// table handle: a successful read leaves its place in table()->position, and the next step, peek
// or key fetch continues from there, so the order of calls within a test matters. Trees from
// two_level_tree tie each record to its key, which lets a test derive the expected record by
// arithmetic.
class BtreeReadTest : public BtreeTest {
  protected:
    // Keys 10, 20, ... 1500 (records key + 100000) at node size 1015: two levels.
    void two_level_tree() {
        make_table(1015, {simple_index(int4_type())});
        for (int32_t k = 10; k <= 1500; k += 10) ASSERT_EQ(insert(0, int4_key(k), k + 100000), 0);
        commit_current();
        begin_current();
    }
    // The key of the current item.
    int32_t current_key() {
        // BTgetkey copies the key at the current position, so a read must have succeeded before
        // this is called. The buffer fits only four-byte integer keys.
        Bytes key(4);
        EXPECT_EQ(BTgetkey(table(), table()->position.index, key.data()), 0);
        return load_value<int32_t>(key.data());
    }
    // A hand-built node as a new item of the index file; its block.
    int32_t put_node(const Bytes& node) { return static_cast<int32_t>(new_item(index_, node)); }
    // The header has to be written as well as the handle: INDinit reloads the root from it, so a
    // root changed in memory alone would be lost.
    void set_root(int32_t block) {
        table()->indexes[0].root = block;
        ASSERT_EQ(BThead(table()), 0);
    }
    // At every entry of a forward walk, the records peeked ahead are those the next steps
    // deliver (none past a duplicate list), and peeking moves nothing; with the top node
    // gone from the cache it peeks nothing.
    void expect_peeks_follow_the_walk(bool lists) {
        for (int32_t k = 10; k <= 1500; k += 10) {
            ASSERT_EQ(insert(0, int4_key(k), k + 100000), 0);
            // With lists set, every seventh key gets a second record: key 70 holds 100070 and
            // 200070. That makes 21 pairs and 171 entries in all.
            if (lists && k % 70 == 0) {
                ASSERT_EQ(insert(0, int4_key(k), k + 200000), 0);
            }
        }
        commit_current();
        begin_current();
        // The full walk is the reference; peeked records and the position are both compared with
        // it.
        const std::vector<int32_t> walk = walk_records(0);
        int32_t r = -1;
        ASSERT_EQ(BTfirst(table(), 0, &r), 0);
        // Counts the entries where the peek returned something. Without this count, a peek that
        // returned nothing everywhere would pass the loop.
        size_t peeked = 0;
        for (size_t i = 0; i < walk.size(); ++i) {
            int32_t ahead[4] = {-1, -1, -1, -1};
            const int32_t key = current_key();
            const int n = BTpeek_records(table(), 0, ahead, 4);
            // This must abort rather than just report, because the next line indexes walk up to i
            // + n.
            ASSERT_LE(i + 1 + static_cast<size_t>(n), walk.size()) << "at " << i;
            for (int j = 0; j < n; ++j) EXPECT_EQ(ahead[j], walk[i + 1 + j]) << "at " << i << " + " << j;
            if (n > 0) ++peeked;
            EXPECT_EQ(current_key(), key) << "at " << i;
            EXPECT_EQ(table()->position.record, walk[i]) << "at " << i;
            // The last entry is not stepped past, since BTnext would report kEndOfIndex there.
            if (i + 1 < walk.size()) {
                ASSERT_EQ(BTnext(table(), 0, &r, 0), 0);
            }
        }
        // Most entries lie in leaves with more after them.
        EXPECT_GT(peeked, walk.size() / 2);
        // A fresh position is taken first, so the empty peek below is due to the evicted node and
        // not to standing on the last entry.
        ASSERT_EQ(BTfirst(table(), 0, &r), 0);
        ASSERT_EQ(rm_flush(index_->set_id), 0);
        free_some_cache(int64_t{1} << 40);
        int32_t ahead[4];
        EXPECT_EQ(BTpeek_records(table(), 0, ahead, 4), 0);
    }
};

TEST_F(BtreeReadTest, a_handle_or_header_that_does_not_match_is_refused) {
    make_table(1015, {simple_index(int4_type())});
    int32_t r = 0;
    // Each mismatch is set alone and undone before the next one, so every refusal can be traced to
    // a single field.
    table()->check_end = 74;
    EXPECT_EQ(BTfirst(table(), 0, &r), kBadIsamHandle);
    table()->check_end = kTableCheckWord;
    // With one index in the table, 0 is the only valid number; 1 and -1 test just outside either
    // end.
    EXPECT_EQ(BTfirst(table(), 1, &r), kBadIndexNumber);
    EXPECT_EQ(BTfirst(table(), -1, &r), kBadIndexNumber);
    EXPECT_EQ(BTKeyRead(table(), int4_key(1).data(), 3, kReadEqual), kBadIndexNumber);
    table()->node_size = 4087;
    EXPECT_EQ(INDinit(table(), 0), kBadIsamHandle) << "node size differs from the header's";
    table()->node_size = 1015;
    table()->index_count = 2;
    EXPECT_EQ(INDinit(table(), 0), kBadIsamHandle) << "index count differs from the header's";
    table()->index_count = 1;
    // Neither 7 nor 0 is a read mode. The index is empty, where a valid keyed mode would give
    // kKeyNotFound, so kBadReadMode shows that the mode itself was rejected.
    EXPECT_EQ(BTKeyRead(table(), int4_key(1).data(), 0, 7), kBadReadMode);
    EXPECT_EQ(BTKeyRead(table(), int4_key(1).data(), 0, 0), kBadReadMode);
}

TEST_F(BtreeReadTest, indinit_reloads_the_headers_and_starts_at_the_root) {
    two_level_tree();
    const int32_t root = table()->indexes[0].root;
    // Wrong values go into the handle and the file's counters in memory only. INDinit passes if
    // the stored headers replace all of them.
    table()->indexes[0].root = 12345;
    table()->record_length = 1;
    const uint32_t items = index_->items;
    index_->items = 0;
    table()->position.dup_slot = 4;
    ASSERT_EQ(INDinit(table(), 0), 0);
    const BtreePosition& p = table()->position;
    EXPECT_EQ(table()->indexes[0].root, root);
    EXPECT_EQ(table()->record_length, 600) << "data header 150";
    EXPECT_EQ(index_->items, items) << "the file's counters";
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.path[0].block, root);
    // Index -1 stands before the root's first item, which is why a forward scan can begin right
    // after INDinit.
    EXPECT_EQ(p.path[0].index, -1);
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.dup_slot, -1);
}

TEST_F(BtreeReadTest, read_modes_on_a_unique_two_level_tree) {
    two_level_tree();
    // A leaf whose predecessor sits in the root: the root's first separator s.
    const Bytes root = read_item(index_, static_cast<uint32_t>(table()->indexes[0].root));
    // Bytes 2 and 3 of a node hold its item count. The root needs at least one item before its
    // first key, at byte 16, can be read.
    ASSERT_GT(load_le16(&root[2]), 0);
    // Separators are real entries with their own record, not just copies of leaf keys, so stepping
    // across s has to climb from a leaf into the root and back down.
    const int32_t s = load_value<int32_t>(&root[8 + 8]);
    struct Case {
        int mode;
        int32_t probe;
        ResultCode code;
        // Only meaningful when code is 0; failing cases carry 0 here and it is not compared.
        int32_t key;
    };
    // Probes ending in 5 fall between two keys, and 5, 1501 and 9999 lie outside the range. In a
    // unique index kReadEqualOrNext does not move on to the next key: 505 is not found, although
    // 510 exists.
    const Case cases[] = {
        {kReadEqual, 500, 0, 500},        {kReadEqual, 505, kKeyNotFound, 0},
        {kReadEqualOrNext, 505, kKeyNotFound, 0},
        {kReadNotBelow, 500, 0, 500},     {kReadNotBelow, 505, 0, 510},
        {kReadNotBelow, 5, 0, 10},        {kReadNotBelow, 1501, kEndOfIndex, 0},
        {kReadAbove, 500, 0, 510},        {kReadAbove, 505, 0, 510},
        {kReadAbove, 1500, kEndOfIndex, 0},
        {kReadBelow, 500, 0, 490},        {kReadBelow, 505, 0, 500},
        {kReadBelow, 10, kStartOfIndex, 0}, {kReadBelow, 5, kStartOfIndex, 0},
        {kReadNotAbove, 500, 0, 500},     {kReadNotAbove, 505, 0, 500},
        {kReadNotAbove, 5, kStartOfIndex, 0}, {kReadNotAbove, 9999, 0, 1500},
        // Below every key of the leaf after s: 96 gives the leaf's first key, 128 s itself.
        {kReadNotBelow, s + 5, 0, s + 10}, {kReadBelow, s + 5, 0, s},
        {kReadAbove, s, 0, s + 10},       {kReadBelow, s + 10, 0, s},
    };
    for (const Case& c : cases) {
        const ResultCode code = BTKeyRead(table(), int4_key(c.probe).data(), 0, c.mode);
        EXPECT_EQ(code, c.code) << "mode " << c.mode << " probe " << c.probe;
        // The key is fetched only when success was both expected and returned, as a failed read
        // need not leave a current item.
        if (code == 0 && c.code == 0) {
            EXPECT_EQ(current_key(), c.key) << "mode " << c.mode << " probe " << c.probe;
            EXPECT_EQ(table()->position.record, c.key + 100000);
        }
    }
    // The positioning modes.
    EXPECT_EQ(BTKeyRead(table(), nullptr, 0, kReadFirst), 0);
    EXPECT_EQ(table()->position.record, 100010);
    EXPECT_EQ(BTKeyRead(table(), nullptr, 0, kReadNext), 0);
    EXPECT_EQ(table()->position.record, 100020);
    // Seven steps of ten from key 20 lead to key 90, hence record 100090. The argument that
    // normally names the index carries the count, so this mode relies on the earlier read having
    // set the position.
    EXPECT_EQ(BTKeyRead(table(), nullptr, 7, kReadStep), 0) << "n = 7 in place of the index";
    EXPECT_EQ(table()->position.record, 100090);
    EXPECT_EQ(BTKeyRead(table(), nullptr, 0, kReadPrevious), 0);
    EXPECT_EQ(table()->position.record, 100080);
    EXPECT_EQ(BTKeyRead(table(), nullptr, 0, kReadLast), 0);
    EXPECT_EQ(table()->position.record, 101500);
}

TEST_F(BtreeReadTest, read_modes_on_a_tie_break_index_see_equal_keys_in_record_order) {
    make_table(1015, {simple_index(int4_type(), 2)});
    // Records are inserted out of order on purpose. The index sorts by key and then record: 10/3,
    // 10/5, 10/7, 20/4, 20/9, 30/6.
    const std::pair<int32_t, int32_t> entries[] = {{10, 7}, {10, 3}, {10, 5}, {20, 9}, {20, 4}, {30, 6}};
    for (const auto& [key, record] : entries) ASSERT_EQ(insert(0, int4_key(key), record), 0);
    struct Case {
        int mode;
        int32_t probe;
        ResultCode code;
        int32_t record;
    };
    // Among equal keys the mode decides which end is taken. For probe 20, equal and not-below land
    // on the lowest record 4, not-above on the highest 9, above skips both to 6, and below goes to
    // the last entry of key 10, record 7. Unlike in the unique index, kReadEqualOrNext with 15
    // moves on to key 20.
    const Case cases[] = {
        {kReadEqual, 20, 0, 4},           {kReadEqual, 15, kKeyNotFound, 0}, {kReadEqual, 40, kKeyNotFound, 0},
        {kReadEqualOrNext, 20, 0, 4},     {kReadEqualOrNext, 15, 0, 4},
        {kReadNotBelow, 20, 0, 4},        {kReadNotBelow, 15, 0, 4},        {kReadNotBelow, 40, kEndOfIndex, 0},
        {kReadAbove, 20, 0, 6},           {kReadAbove, 10, 0, 4},           {kReadAbove, 30, kEndOfIndex, 0},
        {kReadBelow, 20, 0, 7},           {kReadBelow, 10, kStartOfIndex, 0},
        {kReadNotAbove, 20, 0, 9},        {kReadNotAbove, 10, 0, 7},        {kReadNotAbove, 5, kStartOfIndex, 0},
        {kReadNotAbove, 99, 0, 6},
    };
    for (const Case& c : cases) {
        const ResultCode code = BTKeyRead(table(), int4_key(c.probe).data(), 0, c.mode);
        EXPECT_EQ(code, c.code) << "mode " << c.mode << " probe " << c.probe;
        if (code == 0) {
            EXPECT_EQ(table()->position.record, c.record) << "mode " << c.mode << " probe " << c.probe;
        }
    }
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({3, 5, 7, 4, 9, 6}));
}

TEST_F(BtreeReadTest, stepping_past_either_end_keeps_the_position_at_that_end) {
    two_level_tree();
    int32_t r = 0;
    ASSERT_EQ(BTlast(table(), 0, &r), 0);
    EXPECT_EQ(r, 101500);
    EXPECT_EQ(BTnext(table(), 0, &r, 0), kEndOfIndex);
    // A second step past the end must not move further, otherwise the single step back below would
    // not reach the last record.
    EXPECT_EQ(BTnext(table(), 0, &r, 0), kEndOfIndex);
    ASSERT_EQ(BTprev(table(), 0, &r, 0), 0);
    EXPECT_EQ(r, 101500) << "the last record after the end";
    ASSERT_EQ(BTfirst(table(), 0, &r), 0);
    // The mirror case: the position now lies before the first entry, so one step forward delivers
    // key 10 again.
    EXPECT_EQ(BTprev(table(), 0, &r, 0), kStartOfIndex);
    ASSERT_EQ(BTnext(table(), 0, &r, 0), 0);
    EXPECT_EQ(r, 100010);
}

TEST_F(BtreeReadTest, a_step_of_n_equals_n_single_steps_also_after_the_cache_moved) {
    two_level_tree();
    int32_t r = 0;
    ASSERT_EQ(BTKeyRead(table(), int4_key(400).data(), 0, kReadEqual), 0);
    // The steps add up from key 400: 400, 410, 780, 730, 130, 1030. All stay within 10 to 1500, so
    // each step must succeed.
    for (int32_t n : {0, 1, 37, -5, -60, 90}) {
        // From the second round on, this read already runs after the cache was emptied, so
        // fetching the key has to find the node again too.
        const int32_t before = current_key();
        ASSERT_EQ(BTstep(table(), n, &r, 0), 0) << n;
        EXPECT_EQ(r, before + 10 * n + 100000) << n;
        EXPECT_EQ(current_key(), before + 10 * n) << n;
        // Pages flushed and freed: the top node's address is gone.
        const uint32_t version = cache_version;
        ASSERT_EQ(rm_flush(index_->set_id), 0);
        free_some_cache(int64_t{1} << 40);
        // A changed version shows that pages really moved; otherwise the next step could pass by
        // using an address that was still good.
        EXPECT_NE(cache_version, version);
    }
    // From key 1030 only 47 entries remain, so a step of 1000 runs off the end.
    EXPECT_EQ(BTstep(table(), 1000, &r, 0), kEndOfIndex);
}

TEST_F(BtreeReadTest, records_peeked_ahead_in_a_unique_index_are_the_next_ones_a_walk_delivers) {
    make_table(1015, {simple_index(int4_type())});
    expect_peeks_follow_the_walk(false);
}

TEST_F(BtreeReadTest, records_peeked_ahead_stop_at_a_duplicate_list) {
    IndexSpec spec = simple_index(int4_type(), 2);
    // With this flag equal keys share one item with a duplicate list, instead of being separate
    // items in record order.
    spec.flags = kIndexLongKey;
    make_table(1015, {spec});
    expect_peeks_follow_the_walk(true);
}

TEST_F(BtreeReadTest, empty_indexes_have_no_first_or_last_entry) {
    make_table(1015, {simple_index(int4_type())});
    int32_t r = 0;
    EXPECT_EQ(BTfirst(table(), 0, &r), kKeyNotFound) << "no root";
    EXPECT_EQ(BTlast(table(), 0, &r), kKeyNotFound);
    EXPECT_EQ(BTKeyRead(table(), int4_key(3).data(), 0, kReadNotBelow), kKeyNotFound);
    // The second argument of int4_node is the leftmost child, and -1 makes the node a leaf. This
    // root exists but holds nothing, a different path from having no root at all.
    set_root(put_node(int4_node(1015, -1, {})));
    EXPECT_EQ(BTfirst(table(), 0, &r), kKeyNotFound) << "a root node without items";
    EXPECT_EQ(BTlast(table(), 0, &r), kKeyNotFound);
    EXPECT_EQ(BTKeyRead(table(), int4_key(3).data(), 0, kReadEqual), kKeyNotFound);
    EXPECT_EQ(_BTread(table(), 0, int4_key(3).data()), kKeyNotFound);
}

TEST_F(BtreeReadTest, descents_stop_at_the_tenth_level_and_at_damage) {
    make_table(1015, {simple_index(int4_type())});
    // Eleven levels: ten nodes of one item each over a leaf.
    int32_t below = put_node(int4_node(1015, -1, {{50, 5}}));
    // The separators run from 100 to 109, all above 50, so a search for 50 or 40 takes the
    // leftmost child at each level, just as BTfirst does.
    for (int level = 0; level < 10; ++level) below = put_node(int4_node(1015, below, {{100 + level, 6}}));
    set_root(below);
    int32_t r = 0;
    EXPECT_EQ(BTKeyRead(table(), int4_key(50).data(), 0, kReadEqual), kIndexStackOverflow);
    EXPECT_EQ(BTfirst(table(), 0, &r), kIndexStackOverflow);
    EXPECT_EQ(table()->position.top, kPathLevels - 1) << "nothing past the stack";
    // Changes descend through the same levels, so they must fail with the same code before
    // touching a leaf.
    EXPECT_EQ(erase(0, int4_key(50), 5), kIndexStackOverflow);
    EXPECT_EQ(insert(0, int4_key(40), 5), kIndexStackOverflow);

    struct Damage {
        const char* what;
        Bytes node;
        ResultCode primary;
    };
    Bytes counts = int4_node(1015, -1, {{1, 1}, {2, 2}});
    store_le16(&counts[2], 3);  // three items but the bytes of two
    Bytes free_bytes = int4_node(1015, -1, {{1, 1}});
    // The first two bytes hold the free byte count; 2000 is impossible in a node of 1015 bytes.
    store_le16(&free_bytes[0], 2000);
    const Damage damages[] = {{"count", counts, kRecordInconsistent}, {"free bytes", free_bytes, kRecordInconsistent}};
    for (const Damage& d : damages) {
        const int32_t block = put_node(d.node);
        set_root(block);
        const ResultCode code = BTKeyRead(table(), int4_key(1).data(), 0, kReadEqual);
        // The returned code identifies one particular error, so it is reduced to its primary code
        // for the comparison, while the full code is needed to look up the description.
        EXPECT_EQ(primary_error(code), d.primary) << d.what;
        ErrorDescription e;
        ASSERT_TRUE(get_error_description(code, &e)) << d.what;
        // Blocks are 64 bytes and block 1 starts at byte 512, so block 17 would give 16 * 64 + 512
        // = 1536.
        EXPECT_EQ(e.offset, static_cast<int32_t>((block - 1) * 64 + 512)) << d.what;
        EXPECT_EQ(e.bytes, 1015 + 9) << d.what;
        EXPECT_EQ(insert(0, int4_key(3), 3) < 0, true) << d.what;
        EXPECT_EQ(read_item(index_, static_cast<uint32_t>(block)), d.node) << d.what << ": nothing changed";
    }
    // A node of another size, and a block that holds a free-space node.
    set_root(put_node(Bytes(500, 0)));
    EXPECT_EQ(primary_error(BTKeyRead(table(), int4_key(1).data(), 0, kReadEqual)), kBadRecordSize);
    set_root(1);
    EXPECT_EQ(primary_error(BTKeyRead(table(), int4_key(1).data(), 0, kReadEqual)), kBadRecordHeader);
    // A child block 0.
    set_root(put_node(int4_node(1015, 0, {{10, 1, 0}})));
    // Block 0 is no valid child, so the descent to the leftmost child ends in an error and not in
    // an empty result.
    EXPECT_EQ(BTfirst(table(), 0, &r), kEmptySet);
}

// Runs LIKE scans over a whole index and collects the matching records. INDinit puts the position
// before the first entry, and BTnext_like is then called until it reports the end, each call going
// on from where the last one stopped.
class BtreeLikeTest : public BtreeTest {
  protected:
    // The records of the matches of the pattern from the start of the index.
    std::vector<int32_t> matches(const Bytes& pattern, uint8_t escape, int* slices = nullptr) {
        std::vector<int32_t> out;
        EXPECT_EQ(INDinit(table(), 0), 0);
        int32_t r = 0;
        // The bound ends the loop even if a scan never reports its end; the largest index here has
        // 40 keys.
        for (int guard = 0; guard < 1000; ++guard) {
            const ResultCode code = BTnext_like(table(), 0, &r, pattern.data(), escape);
            // A used-up slice is not a failure: the position is kept, and calling again resumes
            // the scan.
            if (code == kSliceUsedUp) {
                if (slices != nullptr) ++*slices;
                continue;
            }
            if (code != 0) {
                EXPECT_EQ(code, kEndOfIndex);
                break;
            }
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(BtreeLikeTest, a_prefix_pattern_yields_exactly_the_matching_keys_in_order) {
    make_table(1015, {simple_index(make_type_word(25, 0, 12))});
    // The record is 10 plus the place in this list, so banana is 10 and apx is 17.
    const char* keys[] = {"banana", "apple", "ap", "ap*x", "apricot", "b*", "zap", "apx"};
    for (int i = 0; i < 8; ++i) ASSERT_EQ(insert(0, char_key(keys[i], 12), 10 + i), 0);
    // In key order: ap(12) ap*x(13) apple(11) apricot(14) apx(17) b*(15) banana(10) zap(16).
    EXPECT_EQ(matches(char_key("ap*", 12), 0), std::vector<int32_t>({12, 13, 11, 14, 17}));
    // The escape makes the star literal, leaving only ap*x; the previous pattern passes 0 for no
    // escape.
    EXPECT_EQ(matches(char_key("ap\\*x", 12), '\\'), std::vector<int32_t>({13})) << "an escaped star";
    // A leading star leaves no fixed prefix to start from, so matches such as zap must be found
    // across the whole index.
    EXPECT_EQ(matches(char_key("*p*", 12), 0), std::vector<int32_t>({12, 13, 11, 14, 17, 16}));
    EXPECT_EQ(matches(char_key("q*", 12), 0), std::vector<int32_t>{});
}

TEST_F(BtreeLikeTest, null_marked_keys_never_match) {
    make_table(1015, {nullable_index(24, make_type_word(kTypeVarchar, 0, 12))});
    ASSERT_EQ(insert(0, nullable_key(0, varchar_key("ab", 10)), 1), 0);
    // Its text would match a*, so only the null mark in front can keep record 2 out.
    ASSERT_EQ(insert(0, nullable_key(1, varchar_key("ac", 10)), 2), 0);
    ASSERT_EQ(insert(0, nullable_key(0, varchar_key("ad", 10)), 3), 0);
    EXPECT_EQ(matches(nullable_key(0, varchar_key("a*", 10)), 0), std::vector<int32_t>({1, 3}));
}

TEST_F(BtreeLikeTest, collated_keys_match_under_their_collation) {
    CollationSequence* no_case = sequence("IGNORE=CASE");
    IndexSpec unicode = simple_index(make_type_word(kTypeUnicode, 0, 16));
    unicode.collation = no_case;
    make_table(1015, {unicode});
    ASSERT_EQ(insert(0, unicode_key("Ab", 8), 1), 0);
    ASSERT_EQ(insert(0, unicode_key("bb", 8), 2), 0);
    ASSERT_EQ(insert(0, unicode_key("ad", 8), 3), 0);
    const std::vector<int32_t> found = matches(unicode_key("a*", 8), 0);
    // Compared as sets, so the test does not depend on the order in which the collation places the
    // two matches.
    EXPECT_EQ(std::set<int32_t>(found.begin(), found.end()), std::set<int32_t>({1, 3}));
}

TEST_F(BtreeLikeTest, a_table_collation_weighs_the_pattern_and_the_keys) {
    // Static storage keeps the weights valid after the test body returns, in case the index
    // description still points at them during teardown.
    static uint8_t same[256];
    for (int i = 0; i < 256; ++i) same[i] = static_cast<uint8_t>(i);
    same['x'] = 'a';  // x weighs as a
    IndexSpec collated = simple_index(make_type_word(25, 0, 8));
    collated.collation = same;
    make_table(1015, {collated});
    // The key xb weighs as ab and so matches a*, though its stored bytes begin with x.
    ASSERT_EQ(insert(0, char_key("xb", 8), 1), 0);
    ASSERT_EQ(insert(0, char_key("cb", 8), 2), 0);
    EXPECT_EQ(matches(char_key("a*", 8), 0), std::vector<int32_t>({1}));
}

TEST_F(BtreeLikeTest, a_spent_time_slice_makes_one_step_per_call_and_the_matches_stay_the_same) {
    make_table(1015, {simple_index(make_type_word(25, 0, 12))});
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(insert(0, char_key((i % 3 == 0 ? "m" : "n") + std::to_string(i), 12), i + 2), 0);
    }
    // Taken before the slice callbacks are registered, so it is the uninterrupted result.
    // Multiples of 3 from 0 to 39 give the 14 keys with m.
    const std::vector<int32_t> plain = matches(char_key("m*", 12), 0);
    ASSERT_EQ(plain.size(), 14u);
    ServerGlobalServices global;
    global.current_process = []() -> ServerProcess* { return reinterpret_cast<ServerProcess*>(&fake_process()); };
    // The deadline is always one tick in the past, so every check finds the slice spent.
    global.slice_deadline = [](uint32_t* tick) {
        *tick = get_ticks() - 1;
        return true;
    };
    register_server_global(global);
    int slices = 0;
    EXPECT_EQ(matches(char_key("m*", 12), 0, &slices), plain);
    // A matching key is returned at once, while each of the 26 others ends its call with
    // kSliceUsedUp.
    EXPECT_EQ(slices, 40 - 14) << "one step for each key that does not match";
}

}  // namespace
}  // namespace qx::test
