// Walks a table as the formats say it must be, independently of the table code: both
// block files sound (block_checker.h), the index header's count and node size, the
// descriptor item, every record of the data file (expanded when compressed), every
// index tree (btree_fixture.h's checker) holding exactly the entries the test's own
// key function gives for the records, in order, and the index file holding exactly the
// descriptor item, the collation items, the tree nodes and the duplicate lists' items.
// A list index's entries with negative references stand for their chains (list_reader.h);
// equal keys of a list index are compared as sets of records, their order being the
// order of insertion, which only the caller knows. Word clusters are not read here: rows
// with a word index are not stored yet (the cluster tests read them with list_reader.h).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isam/compression/record_compression.h"
#include "tests/isam/btree_fixture.h"
#include "tests/isam/list_reader.h"

namespace qx::test {

// How the checker reads one index: its item form, its order, whether equal keys are
// ordered by record (non-unique whole-key indexes), and the key of a record.
struct CheckedIndex {
    ItemReader reader;
    KeyLess compare;
    bool tiebreak;
    std::function<Bytes(const Bytes& record)> key_of;
    bool lists = false;  // equal keys go to duplicate lists (long keys, version 35)
};

struct CheckedTable {
    std::string faults;               // "" when sound
    std::map<uint32_t, Bytes> records;  // block -> record (record length bytes)
    std::vector<CheckedTree> trees;
    uint32_t descriptor_block = 0;
    std::set<uint32_t> collation_blocks;
};

inline std::vector<uint8_t> header_bytes(const BlockFile* file) {
    std::vector<uint8_t> h(512);
    if (rm_read(fake_process().transaction, file->set_id, 0, h.data(), 512) != 0) h.clear();
    return h;
}

inline CheckedTable check_whole_table(BlockFile* data, BlockFile* index, const std::vector<CheckedIndex>& indexes) {
    CheckedTable out;
    auto fault = [&](const std::string& what) { out.faults += what + "; "; };
    const CheckedFile data_file = check_block_file(data);
    const CheckedFile index_file = check_block_file(index);
    if (!data_file.faults.empty()) fault("data file: " + data_file.faults);
    if (!index_file.faults.empty()) fault("index file: " + index_file.faults);
    const std::vector<uint8_t> dh = header_bytes(data);
    const std::vector<uint8_t> ih = header_bytes(index);
    if (dh.empty() || ih.empty() || !out.faults.empty()) {
        fault("headers");
        return out;
    }
    const uint32_t record_length = load_le16(&dh[150]);
    const bool compressed = load_le16(&dh[152]) == 0x100;
    if (compressed != (load_le16(&ih[156]) == 0x100)) fault("compression flags of the headers differ");
    const uint32_t node_size = load_le16(&ih[150]);
    const uint32_t count = load_le16(&ih[154]);
    if (count != indexes.size()) fault("index count " + std::to_string(count));
    if (load_le16(&ih[152]) != 503 || load_le32(&ih[364]) != 0xFFFFFFFFu ||
        (load_le32(&ih[368]) != 36 && load_le32(&ih[368]) != 35)) {
        fault("index header constants");
    }
    out.descriptor_block = load_le32(&ih[360]);
    const auto item = index_file.data_items.find(out.descriptor_block);
    if (item == index_file.data_items.end() || item->second.size() != 7136) {
        fault("no descriptor item of 7136 bytes at " + std::to_string(out.descriptor_block));
        return out;
    }
    // The entries in use and their collation blocks; the last entry stays zero.
    const Bytes& d = item->second;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count && at < 445; ++i) {
        const uint32_t code = load_le32(&d[16 * at]) & 0x1F;
        const uint32_t n = ((code >= 21 && code <= 24) || code == 26) ? load_le16(&d[16 * at + 8]) : 0;
        for (uint32_t e = at; e <= at + n && e < 445; ++e) {
            const int32_t block = static_cast<int32_t>(load_le32(&d[16 * e + 4]));
            if (block != -1) out.collation_blocks.insert(static_cast<uint32_t>(block));
        }
        at += 1 + n;
    }
    if (at > 445 || std::any_of(d.begin() + 16 * 445, d.end(), [](uint8_t b) { return b != 0; })) {
        fault("descriptor entries pass 445");
    }
    for (uint32_t block : out.collation_blocks) {
        const auto c = index_file.data_items.find(block);
        if (c == index_file.data_items.end() || c->second.size() != 256) fault("collation item " + std::to_string(block));
    }
    for (const auto& [block, payload] : data_file.data_items) {
        Bytes record(65536, 1);
        uint32_t length = static_cast<uint32_t>(payload.size());
        if (compressed) {
            uint16_t size = 65535;
            if (DSdecomp(payload.data(), payload.size(), record.data(), &size) != 0) fault("record " + std::to_string(block));
            length = size;
        } else {
            std::copy(payload.begin(), payload.end(), record.begin());
        }
        if (length < record_length) std::fill(record.begin() + length, record.begin() + record_length, 1);
        record.resize(std::max(record_length, length));
        out.records[block] = record;
    }
    std::set<uint32_t> nodes;
    std::set<uint32_t> lists;
    for (size_t i = 0; i < indexes.size() && i < count; ++i) {
        const CheckedIndex& x = indexes[i];
        const int32_t root = static_cast<int32_t>(load_le32(&ih[160 + 4 * i]));
        CheckedTree tree = TreeChecker(index, node_size, x.reader, x.compare, x.tiebreak).check(root);
        if (!tree.faults.empty()) fault("index " + std::to_string(i) + ": " + tree.faults);
        std::vector<Entry> expected;
        for (const auto& [block, record] : out.records) expected.push_back({x.key_of(record), static_cast<int32_t>(block)});
        const auto by_key_and_record = [&](const Entry& a, const Entry& b) {
            const int c = x.compare(a.key, b.key);
            return c != 0 ? c < 0 : a.record < b.record;
        };
        std::stable_sort(expected.begin(), expected.end(), by_key_and_record);
        std::vector<Entry> held;
        for (const Entry& e : tree.entries) {
            if (!x.lists || e.record >= 0) {
                held.push_back(e);
                continue;
            }
            const ListChain chain = read_chain(index, -e.record);
            if (!chain.faults.empty()) fault("index " + std::to_string(i) + " list " + std::to_string(-e.record) + ": " + chain.faults);
            for (int32_t r : chain.records) held.push_back({e.key, r});
            for (const ChainItem& item : chain.items) lists.insert(static_cast<uint32_t>(item.block));
        }
        if (x.lists) std::stable_sort(held.begin(), held.end(), by_key_and_record);
        bool same = expected.size() == held.size();
        for (size_t e = 0; same && e < expected.size(); ++e) {
            same = expected[e].key == held[e].key && expected[e].record == held[e].record;
        }
        if (!same) {
            fault("index " + std::to_string(i) + " holds " + std::to_string(held.size()) + " entries, the records give " +
                  std::to_string(expected.size()) + " (or others)");
        }
        nodes.insert(tree.nodes.begin(), tree.nodes.end());
        out.trees.push_back(std::move(tree));
    }
    std::set<uint32_t> items;
    for (const auto& [block, payload] : index_file.data_items) items.insert(block);
    std::set<uint32_t> known = nodes;
    known.insert(out.descriptor_block);
    known.insert(out.collation_blocks.begin(), out.collation_blocks.end());
    known.insert(lists.begin(), lists.end());
    if (items != known) {
        fault("the index file holds " + std::to_string(items.size()) + " items, descriptor, collations, nodes and lists are " +
              std::to_string(known.size()));
    }
    return out;
}

}  // namespace qx::test
