// The model test: per key form (int4; char with trailing blanks; varchar of mixed
// lengths 0 to 243; Unicode under a collation; a two-column compound with null marks;
// a nullable varchar), unique and with the record tie-break, at node sizes 4087 and
// 1015: seeded inserts, deletes, point reads in every key mode, walks both ways,
// commits and rollbacks against a sorted model under the same comparison. After
// every change the tree checker walks the index; every few changes the block checker
// checks the file and that its only data items are the tree's nodes.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "isam/btree/tree_internal.h"
#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

// Drives one index with seeded random operations and compares it after every change with a plain
// vector of entries. A Form ties together the index spec, the reader the tree checker needs, a
// comparison written for the model, and a key generator. run applies inserts, deletes, reads,
// commits and rollbacks to both sides, then empties the index; append_run feeds nearly sorted keys
// through IndAppendItem. Both rely on expect_tree, which also records the tree's nodes, and
// expect_file_clean must come after it because it compares the file with those nodes.
// Parameterized cases cross six key forms with two index kinds and two node sizes.
int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares the common length as unsigned bytes and lets the shorter key come first on a tie, so
// "ab" sorts before "abc". The lengths are cast to signed because a size_t difference would wrap
// around.
int bytes_compare(const uint8_t* a, size_t la, const uint8_t* b, size_t lb) {
    const int c = std::memcmp(a, b, std::min(la, lb));
    return c != 0 ? sign(c) : sign(static_cast<int64_t>(la) - static_cast<int64_t>(lb));
}
// Cuts at the first zero byte and only then drops blanks, so blanks in front of zero padding go
// too: "ab", two blanks and zeros give 2. Text of blanks alone gives 0.
size_t trimmed(const uint8_t* text, size_t length) {
    size_t n = 0;
    while (n < length && text[n] != 0) ++n;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}
// The length is the column's, and both buffers must be that long; the length that counts for the
// order is found by trimming.
int char_compare(const uint8_t* a, const uint8_t* b, size_t length) {
    return bytes_compare(a, trimmed(a, length), b, trimmed(b, length));
}
// The first two bytes hold the count, and trailing blanks within it are significant, unlike in
// char_compare.
int varchar_compare(const uint8_t* a, const uint8_t* b) {
    return bytes_compare(a + 2, load_value<uint16_t>(a), b + 2, load_value<uint16_t>(b));
}

struct Form {
    std::string name;
    IndexSpec spec;
    // Its first number is the length of the whole key in bytes, for example 1 + 2 + 40 = 43 for
    // the nullable varchar(40).
    ItemReader reader;
    // Must order keys just as the index does under spec. A difference between the two shows up as
    // a failure of the tree.
    KeyLess compare;
    // Takes the generator by reference, so keys and operations draw from one sequence and a seed
    // repeats the whole run.
    std::function<Bytes(std::mt19937&)> make;
};

// Callers pass short alphabets on purpose, so that equal keys and common prefixes turn up often.
// The alphabet must not be empty, as its length is a divisor.
std::string random_text(std::mt19937& r, size_t length, const char* alphabet) {
    std::string s;
    const size_t n = std::strlen(alphabet);
    for (size_t i = 0; i < length; ++i) s += alphabet[r() % n];
    return s;
}

struct ModelCase;

// Kept free of a test parameter so that plain tests can call run directly. The parameterized runs
// derive from it.
class BtreeModelTest : public BtreeTest {
  protected:
    // Set in the constructor because the test framework runs that before SetUp, so the value is in
    // place before set-up code can read it.
    BtreeModelTest() { cache_size_ = 0x400000; }
    // In-order appends of 700 keys, the rightmost leaf kept unwritten or not.
    void append_run(const ModelCase& c, bool keep_leaf);

    // Kind 2 allows equal keys and orders them by record; kind 0 is unique. A name that matches no
    // branch falls through to the nullable varchar at the end.
    Form form(const std::string& name, bool tiebreak, uint32_t char_length = 24) {
        const int16_t kind = tiebreak ? 2 : 0;
        if (name == "int4") {
            // Values run from -1500 to 1499, few enough that repeated keys turn up within a run
            // and negative ones are as common as positive.
            return {name, simple_index(int4_type(), kind), {4, 0},
                    [](const Bytes& a, const Bytes& b) {
                        // The subtraction is done in 64 bits, since the difference of two int4
                        // values can exceed 32 bits and would then have the wrong sign.
                        return sign(int64_t{load_value<int32_t>(a.data())} - load_value<int32_t>(b.data()));
                    },
                    [](std::mt19937& r) { return int4_key(static_cast<int32_t>(r() % 3000) - 1500); }};
        }
        if (name == "char") {
            // Captured by value, because the functions in the Form are called after this method
            // has returned.
            const uint32_t length = char_length;
            return {name, simple_index(make_type_word(25, 0, length), kind), {length, 25},
                    [length](const Bytes& a, const Bytes& b) { return char_compare(a.data(), b.data(), length); },
                    [length](std::mt19937& r) {
                        // Long keys differ mostly in their first three letters and end in no
                        // blanks, so each item keeps its full length. At 243 bytes fewer than five
                        // items fit a node of 1015, which makes the tree deep with few keys.
                        if (length > 200) return char_key(random_text(r, 3, "abcd") + random_text(r, length - 3, "xy"), length);
                        // Up to two blanks follow the text, so "ab" and "ab " are drawn as
                        // different bytes but must be treated as one key.
                        return char_key(random_text(r, 1 + r() % 5, "abc") + std::string(r() % 3, ' '), length);
                    }};
        }
        if (name == "varchar") {
            return {name, simple_index(make_type_word(kTypeVarchar, 0, 245), kind), {245, 7},
                    [](const Bytes& a, const Bytes& b) { return varchar_compare(a.data(), b.data()); },
                    [](std::mt19937& r) {
                        // One key in four has 200 to 243 bytes, the others 0 to 11. Mixing them
                        // makes splits and merges weigh bytes and not just item counts, and length
                        // 0 covers the empty key.
                        const size_t length = r() % 4 == 0 ? 200 + r() % 44 : r() % 12;
                        return varchar_key(random_text(r, std::min<size_t>(length, 3), "abcd") +
                                               random_text(r, length > 3 ? length - 3 : 0, "z"),
                                           243);
                    }};
        }
        if (name == "unicode") {
            CollationSequence* s = sequence("IGNORE=CASE");
            IndexSpec spec = simple_index(make_type_word(kTypeUnicode, 0, 24), kind);
            // Index and model comparison share this one sequence, so the run tests the order of
            // the tree under a collation, not the collation itself.
            spec.collation = s;
            return {name, spec, {24, 1},
                    [s](const Bytes& a, const Bytes& b) {
                        // The 24 key bytes are copied into arrays of 12 units because a byte
                        // buffer need not be aligned for UniChar.
                        UniChar x[12], y[12];
                        std::memcpy(x, a.data(), 24);
                        std::memcpy(y, b.data(), 24);
                        return Uni_compare(24, x, 24, y, s);
                    },
                    [](std::mt19937& r) { return unicode_key(random_text(r, 1 + r() % 4, "aAbBcdez"), 12); }};
        }
        if (name == "compound") {
            // Key layout of 14 bytes: null mark at 0, int4 at 1 to 4, null mark at 5, char(8) at 6
            // to 13.
            return {name, compound_index(tiebreak ? 7 : 6), {14, 0},
                    [](const Bytes& a, const Bytes& b) {
                        if (a[0] != 0 || b[0] != 0) {
                            // If just one first column is NULL, that key sorts last. If both are,
                            // their value bytes are ignored and the second column decides, so
                            // there is no return for equal marks.
                            if (a[0] != b[0]) return sign(int{a[0]} - int{b[0]});
                        } else {
                            const int c = sign(int64_t{load_value<int32_t>(a.data() + 1)} - load_value<int32_t>(b.data() + 1));
                            if (c != 0) return c;
                        }
                        // The last column, so two NULLs here end the comparison as equal.
                        if (a[5] != 0 || b[5] != 0) return sign(int{a[5]} - int{b[5]});
                        return char_compare(a.data() + 6, b.data() + 6, 8);
                    },
                    [](std::mt19937& r) {
                        return compound_key(r() % 8 == 0, static_cast<int32_t>(r() % 40), r() % 8 == 0,
                                            random_text(r, 1 + r() % 3, "ab"));
                    }};
        }
        // A nullable varchar(40).
        return {name, nullable_index(24, make_type_word(kTypeVarchar, 0, 42), kind), {43, 24},
                [](const Bytes& a, const Bytes& b) {
                    if (a[0] != 0 || b[0] != 0) return sign(int{a[0]} - int{b[0]});
                    return varchar_compare(a.data() + 1, b.data() + 1);
                },
                [](std::mt19937& r) {
                    // About one key in six is NULL. As NULLs compare equal whatever their value, a
                    // unique index accepts only one of them at a time.
                    const uint8_t null_mark = r() % 6 == 0;
                    return nullable_key(null_mark, varchar_key(null_mark ? "" : random_text(r, r() % 8, "abc"), 40));
                }};
    }

    // The model's entries in tree order.
    std::vector<Entry> ordered(const std::vector<Entry>& model, const Form& f, bool tiebreak) {
        std::vector<Entry> out = model;
        // The record decides only under the tie-break. Otherwise equal keys keep the order in
        // which they were added, which append_run needs for its list with repeated keys: the first
        // of them is the one accepted.
        std::stable_sort(out.begin(), out.end(), [&](const Entry& a, const Entry& b) {
            const int c = f.compare(a.key, b.key);
            return c != 0 ? c < 0 : (tiebreak && a.record < b.record);
        });
        return out;
    }

    // An ASSERT returns only from this method, so callers have to ask HasFatalFailure before they
    // go on.
    void expect_tree(const std::vector<Entry>& model, const Form& f, bool tiebreak, const std::string& what) {
        const std::vector<Entry> want = ordered(model, f, tiebreak);
        const CheckedTree t = TreeChecker(index_, table()->node_size, f.reader, f.compare, tiebreak)
                                  .check(table()->indexes[0].root);
        ASSERT_EQ(t.faults, "") << what;
        ASSERT_EQ(t.entries.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            // Keys are matched by the form's comparison, not by bytes, since a stored key may have
            // lost its trailing blanks. The record is then compared exactly.
            ASSERT_EQ(f.compare(t.entries[i].key, want[i].key), 0) << what << " entry " << i;
            ASSERT_EQ(t.entries[i].record, want[i].record) << what << " entry " << i;
        }
        max_depth_ = std::max(max_depth_, t.depth);
        // Replaced on each successful check, as a later split or delete changes the set that
        // expect_file_clean has to find.
        nodes_ = t.nodes;
    }

    void expect_file_clean(const std::string& what) {
        const CheckedFile file = check_block_file(index_);
        ASSERT_EQ(file.faults, "") << what;
        std::set<uint32_t> items;
        for (const auto& [block, payload] : file.data_items) items.insert(block);
        // Equality works both ways: a node dropped from the tree but not freed is an extra item,
        // and a node freed while still linked is an absent one.
        ASSERT_EQ(items, nodes_) << what << ": the file's data items are the tree's nodes";
    }

    // Every key mode for the key against the model.
    void expect_reads(const std::vector<Entry>& model, const Form& f, bool tiebreak, const Bytes& key,
                      const std::string& what) {
        const std::vector<Entry> order = ordered(model, f, tiebreak);
        // Returns a pointer into order, or null if no entry qualifies. The pointers stay good
        // because order is not changed in this method.
        auto first_where = [&](auto predicate) -> const Entry* {
            for (const Entry& e : order) {
                if (predicate(f.compare(e.key, key))) return &e;
            }
            return nullptr;
        };
        auto last_where = [&](auto predicate) -> const Entry* {
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                if (predicate(f.compare(it->key, key))) return &*it;
            }
            return nullptr;
        };
        // With keys 3, 8, 8, 15 and a probe of 8: equal and not_below are the first 8, above is
        // 15, below is 3, and not_above is the second 8.
        const Entry* equal = first_where([](int c) { return c == 0; });
        const Entry* not_below = first_where([](int c) { return c >= 0; });
        const Entry* above = first_where([](int c) { return c > 0; });
        const Entry* below = last_where([](int c) { return c < 0; });
        const Entry* not_above = last_where([](int c) { return c <= 0; });
        struct Case {
            int mode;
            const Entry* expected;
            ResultCode missing;
        };
        // The third column is the code for no match. Upward modes run off the end of the index and
        // downward modes off its start. kReadEqualOrNext moves on to the next key only under the
        // tie-break; in a unique index it acts as kReadEqual.
        const Case cases[] = {{kReadEqual, equal, kKeyNotFound},
                              {kReadNotBelow, not_below, kEndOfIndex},
                              {kReadAbove, above, kEndOfIndex},
                              {kReadBelow, below, kStartOfIndex},
                              {kReadNotAbove, not_above, kStartOfIndex},
                              {kReadEqualOrNext, tiebreak ? not_below : equal, tiebreak ? kEndOfIndex : kKeyNotFound}};
        for (const Case& c : cases) {
            const ResultCode code = BTKeyRead(table(), key.data(), 0, c.mode);
            if (c.expected == nullptr) {
                if (model.empty()) {
                    EXPECT_TRUE(code == kKeyNotFound || code == c.missing) << what << " mode " << c.mode << " " << code;
                } else {
                    EXPECT_EQ(code, c.missing) << what << " mode " << c.mode;
                }
            } else {
                ASSERT_EQ(code, 0) << what << " mode " << c.mode;
                // Equal keys can be told apart only by record, so this shows that the read stopped
                // at the right one of them.
                EXPECT_EQ(table()->position.record, c.expected->record) << what << " mode " << c.mode;
            }
        }
    }

    void run(const std::string& name, bool tiebreak, uint16_t node_size, uint32_t seed, int steps,
             uint32_t char_length = 24) {
        SCOPED_TRACE(name + (tiebreak ? " tie-break" : " unique") + " N=" + std::to_string(node_size) + " seed " +
                     std::to_string(seed));
        const Form f = form(name, tiebreak, char_length);
        make_table(node_size, {f.spec});
        std::mt19937 r(seed);
        std::vector<Entry> model;
        // Starts empty, so a rollback before the first commit has to bring back the empty index
        // that make_table left.
        std::vector<Entry> committed;
        // Counts from 2 and moves on even when an insertion is refused, so a record number is
        // given out once and 1 belongs to no entry.
        int32_t next_record = 2;
        int changes = 0;
        for (int step = 0; step < steps; ++step) {
            // The tree grows over the first 60% of the steps and shrinks after.
            uint32_t kind = r() % 100;
            // In the growing phase kinds 55 to 79 become inserts: 80% inserts, 5% deletes.
            // Afterwards kinds 0 to 19 become deletes: 35% inserts, 50% deletes. With 800 steps
            // the change comes at step 480.
            if (step < steps * 6 / 10 && kind >= 55 && kind < 80) kind = 0;
            if (step >= steps * 6 / 10 && kind < 20) kind = 60;
            const std::string what = "step " + std::to_string(step);
            // An empty model takes this branch whatever the draw, which keeps the branches below
            // from dividing by a size of 0.
            if (kind < 55 || model.empty()) {
                const Bytes key = f.make(r);
                const int32_t record = next_record++;
                const bool exists = std::any_of(model.begin(), model.end(),
                                                [&](const Entry& e) { return f.compare(e.key, key) == 0; });
                const ResultCode code = insert(0, key, record);
                // Only a unique index refuses an equal key. The model stays as it was, and the
                // check after the step proves that the tree did too.
                if (!tiebreak && exists) {
                    ASSERT_EQ(code, kDuplicateKey) << what;
                } else if (code == kIndexStackOverflow) {
                    // A tree at its depth limit may refuse the change. That is no failure,
                    // provided the index is left as the unchanged model says.
                    ++refusals_;
                } else {
                    ASSERT_EQ(code, 0) << what;
                    model.push_back({key, record});
                }
            } else if (kind < 85) {
                if (r() % 4 == 0) {
                    // An absent key, or a present key under another record: left alone.
                    const Bytes key = r() % 2 ? f.make(r) : model[r() % model.size()].key;
                    // Neither number belongs to an entry: 1 is below the first record given out,
                    // and next_record + 5 has not been reached.
                    const int32_t record = r() % 2 ? next_record + 5 : 1;
                    const bool exact = std::any_of(model.begin(), model.end(), [&](const Entry& e) {
                        return f.compare(e.key, key) == 0 && e.record == record;
                    });
                    if (!exact) {
                        // Deleting what is not there reports success, so only the tree check after
                        // the step can show that nothing was removed.
                        ASSERT_EQ(erase(0, key, record), 0) << what;
                    }
                } else {
                    const size_t at = r() % model.size();
                    const ResultCode code = erase(0, model[at].key, model[at].record);
                    if (code == kIndexStackOverflow) {
                        ++refusals_;
                    } else {
                        ASSERT_EQ(code, 0) << what;
                        // Removed only after the index reported success, so that a refused delete
                        // leaves both sides alike.
                        model.erase(model.begin() + static_cast<long>(at));
                    }
                }
            } else if (kind < 95) {
                const Bytes key = r() % 2 || model.empty() ? f.make(r) : model[r() % model.size()].key;
                expect_reads(model, f, tiebreak, key, what);
                // Reads change nothing, so the step skips the tree check and does not count
                // towards the file check.
                continue;
            } else if (kind < 98) {
                commit_current();
                begin_current();
                committed = model;
            } else {
                rollback_current();
                begin_current();
                // The rollback may have undone a change of root, and expect_tree starts from the
                // root held in table(). BTroot therefore has to run before the check.
                ASSERT_EQ(BTroot(table()), 0);
                model = committed;
            }
            expect_tree(model, f, tiebreak, what);
            if (HasFatalFailure()) return;
            // The file check walks the whole block file, so it runs on every 25th change only, and
            // after expect_tree so that nodes_ is current.
            if (++changes % 25 == 0) {
                expect_file_clean(what);
                if (HasFatalFailure()) return;
            }
        }
        std::vector<int32_t> records;
        for (const Entry& e : ordered(model, f, tiebreak)) records.push_back(e.record);
        EXPECT_EQ(walk_records(0), records);
        std::reverse(records.begin(), records.end());
        EXPECT_EQ(walk_records(0, false), records);
        // Delete everything: the index ends empty, its nodes back in the free space.
        std::shuffle(model.begin(), model.end(), r);
        // The model was just shuffled, so taking entries from its back deletes in random order and
        // merges nodes all over the tree, not just at one edge.
        while (!model.empty()) {
            ASSERT_EQ(erase(0, model.back().key, model.back().record), 0);
            model.pop_back();
            expect_tree(model, f, tiebreak, "emptying");
            if (HasFatalFailure()) return;
        }
        int32_t record = 0;
        EXPECT_EQ(BTfirst(table(), 0, &record), kKeyNotFound);
        // An emptied index may keep one node as its root leaf. Anything beyond that would be a
        // node that was not given back.
        EXPECT_LE(nodes_.size(), 1u);
        expect_file_clean("emptied");
    }

    // The deepest tree seen in the whole run, not the current depth, so a test can still ask for
    // it after the index is emptied.
    int max_depth_ = 0;
    int refusals_ = 0;
    std::set<uint32_t> nodes_;
};

struct ModelCase {
    const char* form;
    bool tiebreak;
    uint16_t node_size;
};

// The test framework finds this by the namespace of the type, so it must stay beside ModelCase.
// Without it a failing case would print as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* out) {
    *out << c.form << (c.tiebreak ? " tie-break " : " unique ") << c.node_size;
}

class BtreeModelRuns : public BtreeModelTest, public ::testing::WithParamInterface<ModelCase> {};

// Lets a run be repeated or varied without a rebuild. Text that is not a number gives 0, not the
// fallback.
uint32_t seed_from_environment(uint32_t fallback) {
    const char* text = std::getenv("QX_BTREE_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}
int steps_from_environment(int fallback) {
    const char* text = std::getenv("QX_BTREE_STEPS");
    return text != nullptr ? std::atoi(text) : fallback;
}

TEST_P(BtreeModelRuns, the_tree_follows_the_model) {
    const ModelCase& c = GetParam();
    // Larger nodes hold more entries before they split, so 4087 gets more steps to grow a tree
    // worth checking.
    run(c.form, c.tiebreak, c.node_size, seed_from_environment(11), steps_from_environment(c.node_size > 2000 ? 1500 : 800));
}

// Keys in ascending order, a few swapped out of it, inserted by IndAppendItem (the
// rightmost leaf kept between insertions): the tree of the model, repeated keys of a
// unique index refused, every node sound and the file holding only the tree's nodes.
// With the leaf kept unwritten (BTkeepLeaf) the cache's image of the leaf lags behind
// its buffer until the keys leave it or the run ends, and the tree is the same.
void BtreeModelTest::append_run(const ModelCase& c, bool keep_leaf) {
    const Form f = form(c.form, c.tiebreak);
    make_table(c.node_size, {f.spec});
    std::mt19937 r(seed_from_environment(5));
    std::vector<Entry> keys;
    for (int32_t i = 0; i < 700; ++i) keys.push_back({f.make(r), i + 2});
    // Sorting first makes nearly every key the largest so far, which is the case the kept leaf
    // serves. The few swaps after it force insertions that belong elsewhere in the tree.
    keys = ordered(keys, f, c.tiebreak);
    for (int i = 0; i < 6; ++i) std::swap(keys[r() % keys.size()], keys[r() % keys.size()]);
    std::vector<Entry> model;
    int lagging = 0;
    ASSERT_EQ(BTkeepLeaf(table(), keep_leaf), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string what = "key " + std::to_string(i);
        const bool exists = std::any_of(model.begin(), model.end(),
                                        [&](const Entry& e) { return f.compare(e.key, keys[i].key) == 0; });
        const ResultCode code = IndAppendItem(table(), 0, keys[i].key.data(), keys[i].record);
        if (!c.tiebreak && exists) {
            ASSERT_EQ(code, kDuplicateKey) << what;
            // A refused key changes nothing, so the checks on the leaf and the tree are left out
            // for it.
            continue;
        }
        ASSERT_EQ(code, 0) << what;
        model.push_back(keys[i]);
        const RightmostLeaf& leaf = table()->position.rightmost;
        // Without keep_leaf the leaf must be written by the time each insertion returns.
        EXPECT_TRUE(keep_leaf || !leaf.unwritten) << what;
        if (leaf.unwritten) {
            const uint8_t* cached = nullptr;
            ASSERT_EQ(map_node(table(), 0, leaf.leaf, &cached), 0) << what;
            // The two images have to differ while the leaf is marked unwritten; if they were
            // equal, the insertion would have reached the cache after all.
            EXPECT_NE(std::memcmp(cached, table()->position.path[0].node, c.node_size), 0) << what;
            ++lagging;
        }
        if (i % 100 == 0) {
            // The tree checker reads nodes through the index and not from the kept buffer, so the
            // leaf has to be written before the check.
            ASSERT_EQ(BTkeepLeaf(table(), keep_leaf), 0) << what;  // written, kept again
            expect_tree(model, f, c.tiebreak, what);
            if (HasFatalFailure()) return;
        }
    }
    if (keep_leaf) {
        // Shows that the run really worked on an unwritten leaf for many keys and did not write it
        // each time, which would pass every other check.
        EXPECT_GT(lagging, 100);
    }
    // Ends the kept run and writes the leaf out. The two checks at the end need the last keys in
    // the cache.
    ASSERT_EQ(BTkeepLeaf(table(), false), 0);
    EXPECT_FALSE(table()->position.rightmost.unwritten);
    expect_tree(model, f, c.tiebreak, "appended");
    expect_file_clean("appended");
}

TEST_P(BtreeModelRuns, in_order_appends_through_the_rightmost_leaf_follow_the_model) {
    append_run(GetParam(), false);
}

TEST_P(BtreeModelRuns, appends_that_keep_the_leaf_unwritten_follow_the_model) {
    append_run(GetParam(), true);
}

// 6 forms, 2 index kinds and 2 node sizes make 24 cases, and each parameterized test runs on all
// of them.
std::vector<ModelCase> model_cases() {
    std::vector<ModelCase> out;
    for (const char* form : {"int4", "char", "varchar", "unicode", "compound", "nullable"}) {
        for (bool tiebreak : {false, true}) {
            // The sizes are typed as uint16_t because plain integers would make n an int, which
            // the braces may not narrow to the field.
            for (uint16_t n : {uint16_t{4087}, uint16_t{1015}}) out.push_back({form, tiebreak, n});
        }
    }
    return out;
}

// Test names may hold only letters, digits and underscores, so this spells "tiebreak" without the
// hyphen PrintTo uses, as in int4_unique_4087. Names must also differ from case to case.
INSTANTIATE_TEST_SUITE_P(Forms, BtreeModelRuns, ::testing::ValuesIn(model_cases()),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return std::string(info.param.form) + (info.param.tiebreak ? "_tiebreak_" : "_unique_") +
                                    std::to_string(info.param.node_size);
                         });

TEST_F(BtreeModelTest, long_char_keys_at_the_small_node_size_grow_six_levels_and_shrink_back) {
    run("char", true, 1015, seed_from_environment(3), steps_from_environment(1200), 243);
    // Guards the purpose of the test: with too few steps, as QX_BTREE_STEPS can ask for, the tree
    // may stay shallow, and splits and merges across many levels would go untested.
    EXPECT_GE(max_depth_, 6);
}

}  // namespace
}  // namespace qx::test
