// Tables on the running transaction system of the block-file tests: descriptions
// built by hand, tables created in committed transactions of the fake current
// process, opened tables closed at the end, the protocol log in "isam.log", and
// records stored with BLK_new straight into the data file (compressed with DScomp for
// compressed tables), as the row layer will store them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "isam/compression/record_compression.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "tests/isam/table_checker.h"

namespace qx::test {

using Descriptions = std::vector<IndexDescription>;

// A simple key of the type at the record offset.
inline IndexDescription key_at(TypeWord type, uint16_t offset, uint8_t kind = 0) {
    return IndexDescription{offset, static_cast<uint16_t>(type_length(type)), type, -1, nullptr, kind};
}
// A component at the record offset, placed at the key offset.
inline IndexDescription part_at(TypeWord type, uint16_t record_offset, uint16_t key_offset, uint8_t kind = 4) {
    return IndexDescription{record_offset, key_offset, type, -1, nullptr, kind};
}
// A composite key (code 21 unless given) of the components.
inline Descriptions composite(uint32_t key_length, uint8_t kind, const Descriptions& parts, uint32_t code = 21) {
    Descriptions d{IndexDescription{static_cast<uint16_t>(parts.size()), 0, make_type_word(code, 0, key_length), -1,
                                    nullptr, kind}};
    d.insert(d.end(), parts.begin(), parts.end());
    return d;
}
inline Descriptions operator+(Descriptions a, const Descriptions& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline TypeWord char_type(uint32_t n) { return make_type_word(kTypeChar, 0, n); }
inline TypeWord mark_type() { return make_type_word(kTypeWord, 0, 1); }

// n one-byte int keys at 0, 1, 2 ...
inline Descriptions int_keys_for_test(int n = 50) {
    Descriptions d;
    for (int i = 0; i < n; ++i) d.push_back(key_at(make_type_word(kTypeInt, 0, 1), static_cast<uint16_t>(i)));
    return d;
}

// Orders of the checker: signed 32-bit integers, and bytes (blank-padded char keys,
// compound keys of non-negative numbers).
inline int compare_int4(const Bytes& a, const Bytes& b) {
    const int32_t x = load_value<int32_t>(a.data());
    const int32_t y = load_value<int32_t>(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
}
inline int compare_memory(const Bytes& a, const Bytes& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? (c < 0 ? -1 : 1) : (a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0));
}
// The bytes of a record at an offset.
inline Bytes slice(const Bytes& record, size_t offset, size_t length) {
    return Bytes(record.begin() + static_cast<long>(offset), record.begin() + static_cast<long>(offset + length));
}

// The 16-byte entries of a descriptor item as stored.
struct StoredEntry {
    uint32_t type;
    int32_t collation;
    uint16_t offset, length, kind, flags;
};

class TableTest : public BlockFileTest {
  protected:
    void SetUp() override {
        BlockFileTest::SetUp();
        ASSERT_EQ(reset_logging(install_.path("isam.log").c_str(), kLogWarning), 1);
    }
    void TearDown() override {
        fail_table_alloc_at(0);
        for (IsamTable* t : tables_) IsClose(t);
        tables_.clear();
        if (fake_process().transaction != kNoTransaction) rollback_current();
        BlockFileTest::TearDown();
    }

    static FileDescriptorBlock data_fdb(const std::string& base) { return descriptor(base + ".dat"); }
    static FileDescriptorBlock index_fdb(const std::string& base) { return descriptor(base + ".idx", kFileIndex); }
    bool files_exist(const std::string& base) { return set_file_exists(base + ".dat") || set_file_exists(base + ".idx"); }

    // IsCreat in the current transaction; its result.
    // The collations of d are handed over: its pointers are cleared.
    static int create_in(const std::string& base, uint16_t record_length, Descriptions& d, int indexes,
                         bool compressed = false, uint16_t node_size = 1015) {
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        const auto count = static_cast<uint16_t>(indexes | (compressed ? kTableCompressed : 0));
        return IsCreat(&data, &index, 0, 0, record_length, record_length, count, d.empty() ? nullptr : d.data(), 0,
                       0, node_size);
    }
    static int create_in(const std::string& base, uint16_t record_length, Descriptions&& d, int indexes,
                         bool compressed = false, uint16_t node_size = 1015) {
        return create_in(base, record_length, d, indexes, compressed, node_size);
    }
    // IsCreat in a committed transaction of its own.
    int create(const std::string& base, uint16_t record_length, Descriptions&& d, int indexes,
               bool compressed = false, uint16_t node_size = 1015) {
        return create(base, record_length, d, indexes, compressed, node_size);
    }
    int create(const std::string& base, uint16_t record_length, Descriptions& d, int indexes,
               bool compressed = false, uint16_t node_size = 1015) {
        begin_current();
        const int ok = create_in(base, record_length, d, indexes, compressed, node_size);
        if (ok) {
            commit_current();
        } else {
            rollback_current();
        }
        return ok;
    }
    // Opens the table (closed at the end unless closed before); null with the error
    // reported.
    IsamTable* open_table(const std::string& base, int16_t mode = 2) {
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        IsamTable* table = nullptr;
        const int ok = IsOpen(&table, &data, &index, mode, 7);
        EXPECT_EQ(ok, 1) << "IsOpen error " << isam_error_state.iserr;
        if (table != nullptr) tables_.push_back(table);
        return table;
    }
    // IsOpen expected to fail; its error.
    ResultCode open_error(const std::string& base) {
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        IsamTable* table = reinterpret_cast<IsamTable*>(this);
        EXPECT_EQ(IsOpen(&table, &data, &index, 2, 7), 0);
        EXPECT_EQ(table, nullptr);
        return isam_error_state.iserr;
    }
    int close_table(IsamTable* table) {
        tables_.erase(std::remove(tables_.begin(), tables_.end(), table), tables_.end());
        return IsClose(table);
    }

    // IsErase in the current transaction; its result.
    static int erase_in(const std::string& base) {
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        return IsErase(&data, &index);
    }

    std::string log() const { return install_.read_file("isam.log"); }

    // The stored entries of the table's descriptor item (through the cache).
    std::vector<StoredEntry> stored_entries(BlockFile* index, int n) {
        const std::vector<uint8_t> h = header_of(index);
        const std::vector<uint8_t> item = read_item(index, load_le32(&h[360]));
        std::vector<StoredEntry> out;
        for (int e = 0; e < n && item.size() >= 16u * (e + 1); ++e) {
            const uint8_t* p = &item[16 * e];
            out.push_back({load_le32(p), static_cast<int32_t>(load_le32(p + 4)), load_le16(p + 8), load_le16(p + 10),
                           load_le16(p + 12), load_le16(p + 14)});
        }
        return out;
    }

    // Stores the record as a new data item (compressed for a compressed table); its block.
    int32_t store_record(IsamTable* table, const Bytes& record) {
        uint32_t block = 0;
        if (table->compressed != 0) {
            Bytes packed(DSmaxlen(record.size()));
            uint16_t size = static_cast<uint16_t>(packed.size());
            EXPECT_EQ(DScomp(record.data(), static_cast<uint16_t>(record.size()), packed.data(), &size), 0);
            EXPECT_EQ(BLK_new(table->data_file, &block, packed.data(), size, 10), 0);
        } else {
            EXPECT_EQ(BLK_new(table->data_file, &block, record.data(), static_cast<uint32_t>(record.size()), 10), 0);
        }
        return static_cast<int32_t>(block);
    }

    // A 256-byte collation block of the server heap, as callers hand them over.
    static void* collating_table(uint8_t seed) {
        auto* t = static_cast<uint8_t*>(sql_malloc(256));
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i + seed);
        return t;
    }
    // The "unicode" folder of the installation with the test data's files.
    void unicode_folder() {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder, fs::copy_options::recursive);
        }
    }
    // A collating table that keeps the byte order.
    static void* identity_table() {
        auto* t = static_cast<uint8_t*>(sql_malloc(256));
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
        return t;
    }
    // An open CollationSequence on the server heap with the test data's files.
    CollationSequence* unicode_sequence(const std::string& settings) {
        unicode_folder();
        auto* s = static_cast<CollationSequence*>(sql_calloc(1, sizeof(CollationSequence)));
        EXPECT_EQ(Uni_InitSequence(s, settings.c_str(), static_cast<int32_t>(settings.size())), 0);
        EXPECT_EQ(Uni_OpenSequence(s), 0);
        return s;
    }

    std::vector<IsamTable*> tables_;
};

}  // namespace qx::test
