// B-trees on block files: a data file (unit 1) and an index file (unit 4) made with
// blkcreat, the index header written by hand (node size, 503, index count, roots -1,
// word 364, version), an IsamTable filled in memory with the indexes a test names, key
// buffers of the key forms the tests use, and a tree checker that walks the index from
// its root through the page cache with its own reading of the node format.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "isam/btree/btree.h"
#include "isam/btree/key_forms.h"
#include "isam/btree/node_items.h"
#include "isam/btree/node_format.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"
#include "values/unicode/collation.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

// ---- Key buffers ------------------------------------------------------------------

inline TypeWord int4_type() { return make_type_word(kTypeInt, 0, 4); }
// Stored through store_value, the counterpart of the load_value calls with which the tests read
// keys back.
inline Bytes int4_key(int32_t v) {
    Bytes k(4);
    store_value<int32_t>(k.data(), v);
    return k;
}
// A char key of `length` bytes (code 25), blank-padded.
inline Bytes char_key(const std::string& text, uint32_t length) {
    // Text beyond the length is cut; shorter text keeps the blanks already filled in.
    Bytes k(length, ' ');
    std::memcpy(k.data(), text.data(), std::min<size_t>(text.size(), length));
    return k;
}
// A varchar key of capacity `capacity` (TypeWord length capacity + 2).
inline Bytes varchar_key(const std::string& text, uint32_t capacity) {
    // The length word holds the cut length, and bytes after the text stay zero, so equal texts
    // give equal buffers.
    Bytes k(capacity + 2, 0);
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size(), capacity));
    store_value<uint16_t>(k.data(), n);
    std::memcpy(k.data() + 2, text.data(), n);
    return k;
}
// A Unicode key of `units` units from ASCII text.
inline Bytes unicode_key(const std::string& text, uint32_t units) {
    // Unused units stay zero rather than blank. The cast to uint8_t keeps a negative char from
    // being sign-extended into the unit.
    Bytes k(units * 2, 0);
    for (size_t i = 0; i < text.size() && i < units; ++i) store_value<uint16_t>(k.data() + 2 * i, static_cast<uint8_t>(text[i]));
    return k;
}
// Takes the whole buffer, padding and any length bytes included.
inline std::string text_of(const Bytes& key) { return std::string(key.begin(), key.end()); }

// ---- Index descriptions --------------------------------------------------------------

struct IndexSpec {
    TypeWord type;
    int16_t kind = 0;
    int16_t flags = 0;
    // Left empty for a key of a single plain column; fill_table then leaves the descriptor's
    // component pointer null.
    std::vector<KeyComponent> components;
    const void* collation = nullptr;
    // Only counts for an index without components: fill_table otherwise overwrites it with the
    // number of components.
    uint16_t column_offset = 0;
    uint16_t column_length = 0;
};

// The column length is derived from the type, so the two cannot disagree.
inline IndexSpec simple_index(TypeWord type, int16_t kind = 0, uint16_t offset = 0) {
    IndexSpec s;
    s.type = type;
    s.kind = kind;
    s.column_offset = offset;
    s.column_length = static_cast<uint16_t>(type_length(type));
    return s;
}
// Takes the key offset first, while KeyComponent begins with the record offset; the two are easily
// swapped when editing.
inline KeyComponent component(TypeWord type, uint16_t key_offset, uint16_t record_offset = 0,
                              const void* collation = nullptr) {
    return KeyComponent{record_offset, key_offset, type, -1, collation, 4};
}
// A nullable column of the value type (code 22, 23, 24 or 26): null mark at 0, value at 1.
inline IndexSpec nullable_index(uint32_t code, TypeWord value, int16_t kind = 0, const void* collation = nullptr) {
    IndexSpec s;
    s.type = make_type_word(code, 0, 1 + type_length(value));
    s.kind = kind;
    // The mark and the value are separate components, at offsets 0 and 1 both in the key and in
    // the record.
    s.components = {component(make_type_word(kTypeWord, 0, 1), 0, 0), component(value, 1, 1, collation)};
    s.column_offset = 2;
    return s;
}
// The compound key (null mark, int4, null mark, char(8)), 14 bytes.
inline IndexSpec compound_index(int16_t kind = 6) {
    // Offsets add up without padding: mark 0, int4 1 to 4, mark 5, char 6 to 13, which makes 14.
    // Changing a part means changing the length here and the offsets in compound_key.
    IndexSpec s;
    s.type = make_type_word(21, 0, 14);
    s.kind = kind;
    s.components = {component(make_type_word(kTypeWord, 0, 1), 0, 0), component(int4_type(), 1, 1),
                    component(make_type_word(kTypeWord, 0, 1), 5, 5), component(make_type_word(kTypeChar, 0, 8), 6, 6)};
    s.column_offset = 4;
    return s;
}
// A nonzero first mark replaces the number by -1, whatever a holds. The second mark leaves the
// text as given.
inline Bytes compound_key(uint8_t null1, int32_t a, uint8_t null2, const std::string& b) {
    Bytes k(14, 0);
    k[0] = null1;
    store_value<int32_t>(k.data() + 1, null1 ? -1 : a);
    k[5] = null2;
    std::memcpy(k.data() + 6, char_key(b, 8).data(), 8);
    return k;
}
// The value bytes are copied even when the mark says null, so a test can vary what lies under a
// null.
inline Bytes nullable_key(uint8_t null_mark, const Bytes& value) {
    Bytes k(1 + value.size());
    k[0] = null_mark;
    std::memcpy(k.data() + 1, value.data(), value.size());
    return k;
}

// ---- The tree checker ---------------------------------------------------------------

// One entry of a walk: the key buffer rebuilt by the checker and the record.
struct Entry {
    Bytes key;
    int32_t record;
};

struct CheckedTree {
    // Each fault ends with "; ", so several can be collected before the text is compared with "".
    std::string faults;              // "" when sound
    std::vector<Entry> entries;      // in tree order
    // Block numbers already visited. A block reached a second time is a fault, which also ends any
    // cycle.
    std::set<uint32_t> nodes;
    int depth = 0;                   // levels, 0 for an empty index
};

// How the checker reads the items of one index, independently of the code under test:
// the item's size and the key buffer it stands for.
struct ItemReader {
    uint32_t key_length;  // the index's key length
    uint32_t code;        // 1, 7, 24, 25 or 0 for fixed keys
    // Fixed keys carry no size in the item, so it is computed: an int4 key gives (4 + 8 + 3)
    // rounded down to a multiple of 4, which is 12. The other forms store it at byte 8, in one
    // byte for code 25 and in two for the rest.
    uint32_t size(const uint8_t* item) const {
        switch (code) {
            case 0: return (key_length + 8 + 3) & ~3u;
            case 25: return item[8];
            default: return load_le16(item + 8);
        }
    }
    // The least an item can take, used by the walk to make sure the size field lies inside the
    // node before it is read. Code 24 needs 16 because its text starts at byte 14, past the 12 of
    // the others.
    uint32_t smallest() const {
        switch (code) {
            case 0: return (key_length + 8 + 3) & ~3u;
            case 24: return 16;
            default: return 12;
        }
    }
    // Rebuilds the full-length key buffer from the shortened form in the item. Copies are capped
    // by the key length so that a damaged length field cannot write past the buffer; what the item
    // does not hold keeps the fill value.
    Bytes key(const uint8_t* item) const {
        Bytes k(key_length, 0);
        const uint32_t s = size(item);
        switch (code) {
            case 0: std::memcpy(k.data(), item + 8, key_length); break;
            case 1: std::memcpy(k.data(), item + 12, std::min<uint32_t>(load_le16(item + 10), key_length)); break;
            case 25:
                std::fill(k.begin(), k.end(), ' ');
                // The text ends at the first zero byte or at the item's end, and the rest of the
                // key stays blank, as char_key builds it.
                for (uint32_t i = 9; i < s && i - 9 < key_length && item[i] != 0; ++i) k[i - 9] = item[i];
                break;
            case 7: {
                const uint16_t n = load_le16(item + 10);
                store_value<uint16_t>(k.data(), n);
                std::memcpy(k.data() + 2, item + 12, std::min<uint32_t>(n, key_length - 2));
                break;
            }
            case 24: {
                // The mark is at item byte 10 and the length at 12, but in the key buffer they are
                // packed at 0 and 1, with the text from 3.
                k[0] = item[10];
                const uint16_t n = load_le16(item + 12);
                store_value<uint16_t>(k.data() + 1, n);
                std::memcpy(k.data() + 3, item + 14, std::min<uint32_t>(n, key_length - 3));
                break;
            }
        }
        return k;
    }
};

using KeyLess = std::function<int(const Bytes&, const Bytes&)>;

// Walks a tree depth first, collecting entries and faults in out_, then compares neighbouring
// entries. Results and the leaf depth pile up in the members, so use a new checker for each check.
class TreeChecker {
  public:
    TreeChecker(BlockFile* file, uint32_t node_size, ItemReader reader, KeyLess compare, bool tiebreak)
        : file_(file), n_(node_size), reader_(reader), compare_(std::move(compare)), tiebreak_(tiebreak) {}

    CheckedTree check(int32_t root) {
        // A root of -1 is an index without nodes: the result is empty, with depth 0 and no faults.
        if (root != -1) walk(root, 1, true, nullptr, nullptr);
        for (size_t i = 1; i < out_.entries.size(); ++i) {
            const int c = compare_(out_.entries[i - 1].key, out_.entries[i].key);
            // Comparing neighbours is enough to prove the whole order, separators included. Equal
            // keys pass only with tiebreak on and strictly rising records, so an identical key and
            // record pair is always a fault.
            if (c > 0 || (c == 0 && (!tiebreak_ || out_.entries[i - 1].record >= out_.entries[i].record))) {
                fault("keys not ascending at entry " + std::to_string(i));
            }
        }
        return out_;
    }

  private:
    void fault(const std::string& what) { out_.faults += what + "; "; }

    // Visits the leftmost subtree, then each item followed by its own right subtree, which yields
    // the entries in key order. Damage that would make further reading pointless ends the visit of
    // that node; other faults are noted and the walk goes on.
    void walk(int32_t block, int depth, bool root, const Entry*, const Entry*) {
        if (depth > 10) {
            fault("more than 10 levels");
            return;
        }
        // Checked before the read, since a block of 0 or below would give a meaningless offset.
        if (block <= 0 || !out_.nodes.insert(static_cast<uint32_t>(block)).second) {
            fault("node " + std::to_string(block) + " reached twice or not a block");
            return;
        }
        // Blocks count from 1 and start after the 512-byte header. With a granule of 64, say,
        // block 9 would lie at 8 * 64 + 512 = 1024. The product is formed in 64 bits to keep it
        // from wrapping.
        const uint64_t offset = (uint64_t{static_cast<uint32_t>(block)} - 1) * file_->granule + 512;
        // The stored item is the node plus 8 bytes before it and 1 after.
        Bytes whole(n_ + 9);
        if (rm_read(fake_process().transaction, file_->set_id, static_cast<uint32_t>(offset), whole.data(), n_ + 9) != 0) {
            fault("read of node " + std::to_string(block));
            return;
        }
        // The item must name its own offset and total length and carry its type both at byte 6 and
        // in its last byte, so a released or misplaced block is not taken for a node.
        if (load_le32(&whole[0]) != offset || load_le16(&whole[4]) != n_ + 9 || whole[6] != 10 || whole[n_ + 8] != 10) {
            fault("node " + std::to_string(block) + " is no live type-10 item of N bytes");
            return;
        }
        const uint8_t* node = whole.data() + 8;
        // Read as signed, so a counter that has dropped below zero shows up as negative and is
        // reported instead of passing as a large number.
        const int free = static_cast<int16_t>(load_le16(node));
        const int count = static_cast<int16_t>(load_le16(node + 2));
        const int32_t leftmost = static_cast<int32_t>(load_le32(node + 4));
        if (count < 0 || free < 0 || free > static_cast<int>(n_ - 8)) {
            fault("node " + std::to_string(block) + " free " + std::to_string(free) + " count " + std::to_string(count));
            return;
        }
        // Only the root may be empty; any other leaf or inner node without items should have been
        // released.
        if (!root && count == 0) fault("non-root node " + std::to_string(block) + " without items");
        uint32_t used = 0;
        std::vector<const uint8_t*> items;
        for (int i = 0; i < count; ++i) {
            // Comes before the size is read: first the smallest item must fit in what is left,
            // then the size found is held to the same limit.
            if (used + reader_.smallest() > n_ - 8) {
                fault("node " + std::to_string(block) + " items overrun");
                return;
            }
            const uint8_t* item = node + 8 + used;
            const uint32_t size = reader_.size(item);
            if (size % 4 != 0 || size < reader_.smallest() || used + size > n_ - 8) {
                fault("node " + std::to_string(block) + " item " + std::to_string(i) + " size " + std::to_string(size));
                return;
            }
            // The pointers lead into this call's own buffer, so they stay valid while the walk
            // descends into children.
            items.push_back(item);
            used += size;
        }
        // Free and used bytes must fill the space exactly: 339 int4 items take 4068, so a node of
        // 4087 bytes must report 4079 - 4068 = 11 free.
        if (used + static_cast<uint32_t>(free) != n_ - 8) {
            fault("node " + std::to_string(block) + " free count " + std::to_string(free) + " used " + std::to_string(used) + " count " + std::to_string(count));
        }
        // Everything behind the last item must be zero, so bytes left over from removed items
        // count as a fault. One report per node is enough.
        for (uint32_t b = 8 + used; b < n_; ++b) {
            if (node[b] != 0) {
                fault("node " + std::to_string(block) + " not zero after its items");
                break;
            }
        }
        const bool leaf = leftmost == -1;
        if (leaf) {
            // The first leaf reached, at the far left, sets the depth that all later leaves must
            // match.
            if (leaf_depth_ == 0) leaf_depth_ = depth;
            if (leaf_depth_ != depth) fault("leaf " + std::to_string(block) + " at depth " + std::to_string(depth));
            out_.depth = std::max(out_.depth, depth);
        } else {
            walk(leftmost, depth + 1, false, nullptr, nullptr);
        }
        for (const uint8_t* item : items) {
            const int32_t child = static_cast<int32_t>(load_le32(item + 4));
            // In a leaf each child is -1 and in an inner node none is; the leftmost field decides
            // which kind this node is.
            if (leaf != (child == -1)) fault("node " + std::to_string(block) + " mixes leaf and inner items");
            // The entry is added before its right subtree is walked, since it sorts below
            // everything in there.
            out_.entries.push_back({reader_.key(item), static_cast<int32_t>(load_le32(item))});
            if (!leaf && child != -1) walk(child, depth + 1, false, nullptr, nullptr);
        }
    }

    BlockFile* file_;
    // Node size without the 9 bytes that surround the node in the file.
    uint32_t n_;
    ItemReader reader_;
    KeyLess compare_;
    bool tiebreak_;
    // 0 until a leaf is seen, which works as a mark because the root already has depth 1.
    int leaf_depth_ = 0;
    CheckedTree out_;
};

// ---- Tables by hand -----------------------------------------------------------------

// The data header's record length and the index header's tree fields (node size, 503,
// index count, every root -1, word 364 = -1, the format version).
inline ResultCode write_tree_headers(BlockFile* data, BlockFile* index, uint16_t node_size, size_t indexes,
                                     uint32_t version, uint16_t record_length) {
    uint8_t header[512];
    // Each header is read, changed in a few fields and written back, so what the file's creation
    // put there survives.
    ResultCode code = BLKhdrd(data, header);
    if (code != 0) return code;
    store_le16(header + 150, record_length);
    code = BLKhdwr(data, header);
    if (code != 0) return code;
    code = BLKhdrd(index, header);
    if (code != 0) return code;
    store_le16(header + 150, node_size);
    store_le16(header + 152, 503);
    store_le16(header + 154, static_cast<uint16_t>(indexes));
    // 50 roots of 4 bytes from byte 160 end at 360, below the fields at 364 and 368. All are set,
    // not just those of the indexes in use.
    for (int i = 0; i < 50; ++i) store_le32(header + 160 + 4 * i, 0xFFFFFFFFu);
    store_le32(header + 364, 0xFFFFFFFFu);
    store_le32(header + 368, version);
    return BLKhdwr(index, header);
}

// The open table as the table layer will fill it (components kept in *storage).
inline void fill_table(IsamTable* table, BlockFile* data, BlockFile* index, uint16_t node_size,
                       const std::vector<IndexSpec>& specs, std::vector<std::vector<KeyComponent>>* storage,
                       uint32_t version, uint16_t record_length) {
    // Every field not set below is zero, so a test can rely on unused descriptors being blank.
    std::memset(table, 0, sizeof(IsamTable));
    IsamTable& t = *table;
    t.check = t.check_end = kTableCheckWord;
    t.index_file = index;
    t.data_file = data;
    t.record_length = record_length;
    t.node_size = node_size;
    // The same 503 that write_tree_headers puts at byte 152; the two must agree, as must the node
    // size and version.
    t.duplicate_item_size = 503;
    t.word364 = -1;
    t.index_count = static_cast<uint16_t>(specs.size());
    t.version = version;
    // Sized before the loop, because descriptors point into these vectors. The storage has to
    // outlive the table and must not be changed while the table is in use.
    storage->resize(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        IndexDescriptor& d = t.indexes[i];
        d.type = specs[i].type;
        d.kind = specs[i].kind;
        d.flags = specs[i].flags;
        d.collation = specs[i].collation;
        d.collation_block = -1;
        d.root = -1;
        d.column_offset = specs[i].column_offset;
        d.column_length = specs[i].column_length;
        (*storage)[i] = specs[i].components;
        d.components = (*storage)[i].empty() ? nullptr : (*storage)[i].data();
        // For a key made of components this field holds their number, so the offset given in the
        // spec is replaced.
        if (!(*storage)[i].empty()) d.column_offset = static_cast<uint16_t>((*storage)[i].size());
    }
}

// ---- The fixture ---------------------------------------------------------------------

class BtreeTest : public BlockFileTest {
  protected:
    void TearDown() override {
        // The order matters: the transaction ends first, then the table's tree memory goes, and
        // only then the collations its descriptors may point to. The base class cleans up last.
        if (fake_process().transaction != kNoTransaction) rollback_current();
        // A test that failed early in make_table has no table yet.
        if (table_) BTfree(table_.get());
        for (CollationSequence* s : sequences_) {
            Uni_CloseSequence(s);
            delete s;
        }
        sequences_.clear();
        BlockFileTest::TearDown();
    }

    // Makes the files and the table with the indexes; a transaction is current after.
    void make_table(uint16_t node_size, const std::vector<IndexSpec>& specs, uint32_t version = 36,
                    uint16_t record_length = 600) {
        create_file("t.dat", 1);
        create_file("t.idx", 4);
        begin_current();
        data_ = open_file("t.dat");
        index_ = open_file("t.idx");
        // A failed assertion leaves only make_table, not the calling test.
        ASSERT_NE(data_, nullptr);
        ASSERT_NE(index_, nullptr);
        ASSERT_EQ(write_tree_headers(data_, index_, node_size, specs.size(), version, record_length), 0);
        // The headers are committed so that a later rollback, in a test or in TearDown, undoes
        // only tree changes.
        commit_current();
        begin_current();
        table_ = std::make_unique<IsamTable>();
        fill_table(table_.get(), data_, index_, node_size, specs, &components_, version, record_length);
        // BTalloc comes last, when the descriptors and node size it may need are in place.
        ASSERT_EQ(BTalloc(table_.get()), 0);
    }

    // An open CollationSequence of the test data ("IGNORE=CASE" or "").
    CollationSequence* sequence(const std::string& settings) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        // Several sequences in one test share a single copy of the data.
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
        }
        auto* s = new CollationSequence{};
        // Non-fatal checks, because a function that returns a value cannot use ASSERT; a sequence
        // that failed to open is still returned.
        EXPECT_EQ(Uni_InitSequence(s, settings.c_str(), static_cast<int32_t>(settings.size())), 0);
        EXPECT_EQ(Uni_OpenSequence(s), 0);
        // Registered so that TearDown closes and deletes it; the caller must not.
        sequences_.push_back(s);
        return s;
    }

    IsamTable* table() { return table_.get(); }
    // Only the address of the key is passed, so the buffer must have the index's full key length,
    // as the key helpers build it.
    ResultCode insert(int index, const Bytes& key, int32_t record) { return IndNewItem(table(), index, key.data(), record); }
    ResultCode erase(int index, const Bytes& key, int32_t record) { return IndDelItem(table(), index, key.data(), record); }

    // The records of a walk forwards (first, next until -11418) or backwards.
    std::vector<int32_t> walk_records(int index, bool forwards = true) {
        std::vector<int32_t> out;
        int32_t r = -1;
        ResultCode code = forwards ? BTfirst(table(), index, &r) : BTlast(table(), index, &r);
        while (code == 0) {
            out.push_back(r);
            code = forwards ? BTnext(table(), index, &r, 0) : BTprev(table(), index, &r, 0);
        }
        // Running off the end is the normal finish. Not found is accepted only when nothing was
        // read, as for an empty root; after the first record it is a failure.
        const ResultCode end = forwards ? kEndOfIndex : kStartOfIndex;
        if (!(code == end || (out.empty() && code == kKeyNotFound))) {
            // Non-fatal: the records read so far are still returned, so the caller's comparison
            // fails as well and shows how far the walk got.
            ADD_FAILURE() << "walk ended with " << code;
        }
        return out;
    }

    // The index's root as the header holds it.
    int32_t header_root(int index) {
        // Reads the stored header rather than the table, which lets a test prove that a root
        // change was written and not just made in memory.
        const std::vector<uint8_t> h = header_of(index_);
        return static_cast<int32_t>(load_le32(&h[160 + 4 * index]));
    }

    std::unique_ptr<IsamTable> table_;
    // Backs the component pointers in the table's descriptors, so it must live as long as table_.
    std::vector<std::vector<KeyComponent>> components_;
    std::vector<CollationSequence*> sequences_;
    BlockFile* data_ = nullptr;
    BlockFile* index_ = nullptr;
};

}  // namespace qx::test

namespace qx::test {

// A hand-built node of int4 items: {record, child, key} each.
struct HandItem {
    // The key comes first here, although the record leads in the stored item: {20, 200, right} is
    // key 20, record 200 and a right child.
    int32_t key;
    int32_t record;
    int32_t child = -1;
};
// Free space is what 12-byte items leave after the 8-byte node header: one item in 1015 bytes
// gives 995. Nothing checks the limit, so the caller must keep to 83 items at 1015, and give them
// in ascending order.
inline Bytes int4_node(uint32_t node_size, int32_t leftmost, const std::vector<HandItem>& items) {
    Bytes node(node_size, 0);
    store_le16(&node[0], static_cast<uint16_t>(node_size - 8 - 12 * items.size()));
    store_le16(&node[2], static_cast<uint16_t>(items.size()));
    store_le32(&node[4], static_cast<uint32_t>(leftmost));
    for (size_t i = 0; i < items.size(); ++i) {
        uint8_t* item = &node[8 + 12 * i];
        store_le32(item, static_cast<uint32_t>(items[i].record));
        store_le32(item + 4, static_cast<uint32_t>(items[i].child));
        store_value<int32_t>(item + 8, items[i].key);
    }
    return node;
}

// A hand-built node of any key form: each key buffer made into an item with its record
// and right child by the tree's own item builder.
struct KeyedItem {
    // The full key buffer, not the shortened form; build_item does the shortening.
    Bytes key;
    int32_t record;
    int32_t child = -1;
};
inline Bytes keyed_node(IsamTable* table, int index, int32_t leftmost, const std::vector<KeyedItem>& items) {
    Bytes node(table->node_size);
    // The node is set up as an empty one before the leftmost child and the items go in.
    BTnode(node.data(), table->node_size);
    bt_set_leftmost(node.data(), leftmost);
    for (const KeyedItem& k : items) {
        // Must hold the longest item an index can produce; raise it if tests use keys near 600
        // bytes.
        uint8_t item[600];
        uint32_t size = 0;
        EXPECT_EQ(build_item(table, index, k.key.data(), k.record, item, &size), 0);
        // The builder is given no child, so it is filled in before the item is copied into the
        // node.
        set_item_child(item, k.child);
        // The position is the index of the current last item, -1 in an empty node, so each item
        // goes in behind the others. The items must therefore arrive in key order.
        EXPECT_EQ(ITnew(table, index, node.data(), table->node_size, bt_count(node.data()) - 1, item, size), 0);
    }
    return node;
}

}  // namespace qx::test
