// A small table for the logical undo log's tests, kept in two real data sets of database
// 7 so that its rows survive crashes and recovery as ISAM files would: "t1.dat" holds
// a 512-byte header (the set's stamp where the data sets keep it, the record count at
// +64, free granules at +68; rewritten only read-modify-write) and one 32-byte item per
// row at (row - 1) x 32 + 512 (own offset, length, type 10 live / 1 deleted, the two key
// values, the type again in the last byte); "t1.ind" holds two indexes as direct tables
// of 1024 keys (index i, key k: the row number at 512 + i x 4096 + k x 4, 0 none).
// Row i's keys are (v, v + 1) for its value v.
//
// The operations go through the transaction of the current process as the ISAM layer
// does, and are registered as the logical undo log's row services; a call log records
// what the undo asked for ("del 5", "idx 3", "free 4"). Failures can be injected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "tests/trans/server_process_fake.h"
#include "trans/files/file_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/row_undo_services.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx::test {

class FakeRowTable {
  public:
    static constexpr int32_t kDatabase = 7;
    static constexpr int32_t kTableNumber = 1;
    static constexpr uint32_t kTableWord = uint32_t{kTableNumber} << 12;
    static constexpr int32_t kGranule = 32;
    static constexpr int32_t kRows = 200;
    static constexpr int32_t kKeys = 1024;
    static constexpr int kIndexes = 2;
    static constexpr uint32_t kDataSize = 512 + kRows * kGranule;
    static constexpr uint32_t kIndexSize = 512 + kIndexes * kKeys * 4;

    struct Row {
        int type;  // 10 live, 1 deleted, 0 free
        int32_t value;
        bool operator==(const Row&) const = default;
    };
    struct Snapshot {
        std::map<int32_t, Row> rows;          // every row not free
        std::map<int32_t, int32_t> index[2];  // key -> row
        int32_t records = 0;
        int32_t free_granules = 0;
        bool operator==(const Snapshot&) const = default;
        friend void PrintTo(const Snapshot& s, std::ostream* out) {
            *out << "rows {";
            for (const auto& [row, r] : s.rows) *out << " " << row << ":" << r.type << "/" << r.value;
            for (int i = 0; i < kIndexes; ++i) {
                *out << " } index" << i << " {";
                for (const auto& [key, row] : s.index[i]) *out << " " << key << "->" << row;
            }
            *out << " } records " << s.records << " free " << s.free_granules;
        }
    };

    // What the fake registers.
    static RowUndoServices services_record() {
        RowUndoServices s;
        s.open_table = &open;
        s.close_table = [](int32_t, int32_t) { ++state().closes; };
        s.table_files = [](OpenTable*, uint32_t* data, uint32_t* index, int32_t* granule) {
            *data = state().data;
            *index = state().index;
            *granule = kGranule;
            return kOk;
        };
        s.index_count = [](OpenTable*) { return kIndexes; };
        s.index_key = [](OpenTable*, int i, IndexKeyInfo* info) {
            info->type = make_type_word(kTypeInt, 0, 4);
            info->value_offset = 4 * i;
            info->mark_offset = -1;
            return kOk;
        };
        s.IsLkCurr = &is_lk_curr;
        s.IsDel = &is_del;
        s.DSread = &ds_read;
        s.IndSave = &ind_save;
        s.BTread = &bt_read;
        s.IndNew = &ind_new;
        s.BLKfsnew = &fs_new;
        s.BLKhdupd = &hd_upd;
        return s;
    }

    FakeRowTable() {
        state() = State{};
    }
    ~FakeRowTable() {
        state() = State{};
    }
    FakeRowTable(const FakeRowTable&) = delete;
    FakeRowTable& operator=(const FakeRowTable&) = delete;

    // The two sets, made in a committed transaction of their own (first start only).
    static void create(TransactionHandle t) {
        open_sets();
        ASSERT_EQ(rm_create(t, state().data), 0);
        ASSERT_EQ(rm_grow(t, state().data, kDataSize, 1), 0);
        ASSERT_EQ(rm_create(t, state().index), 0);
        ASSERT_EQ(rm_grow(t, state().index, kIndexSize, 1), 0);
    }
    // The set ids of a new start.
    static void open_sets() {
        state().data = set_of("t1.dat");
        state().index = set_of("t1.ind");
    }
    static uint32_t data_set() { return state().data; }
    static uint32_t index_set() { return state().index; }
    static uint32_t object_of(int32_t row) { return static_cast<uint32_t>((row - 1) * kGranule + 512); }

    // Inserts a live row with the value in transaction t (lowest free row number).
    static int32_t insert(TransactionHandle t, int32_t value) {
        for (int32_t row = 1; row <= kRows; ++row) {
            uint8_t item[kGranule];
            if (rm_read(t, state().data, object_of(row), item, kGranule) != 0) return -1;
            if (load_le32(item) == object_of(row)) continue;
            put_item(item, row, 10, value);
            if (rm_write(t, state().data, object_of(row), item, kGranule) != 0) return -1;
            if (add_header(t, 1, 0) != 0 || set_index(t, 0, value, row) != 0 || set_index(t, 1, value + 1, row) != 0) {
                return -1;
            }
            return row;
        }
        return -1;
    }
    // Rewrites the live row's value in place in t (its index entries stay).
    static ResultCode update_in_place(TransactionHandle t, int32_t row, int32_t value) {
        uint8_t item[kGranule];
        put_item(item, row, 10, value);
        return rm_write(t, state().data, object_of(row), item, kGranule);
    }
    // Takes the row's index entries away in t (the index half of a delete).
    static ResultCode remove_index_entries(TransactionHandle t, int32_t row) {
        const Row r = read_row(t, row);
        ResultCode code = set_index(t, 0, r.value, 0);
        return code == 0 ? set_index(t, 1, r.value + 1, 0) : code;
    }
    // Marks the item deleted in t (delete_data).
    static ResultCode mark_deleted(TransactionHandle t, int32_t row) {
        uint8_t item[kGranule];
        ResultCode code = rm_read(t, state().data, object_of(row), item, kGranule);
        if (code != 0) return code;
        if (load_le32(item) != object_of(row) || item[6] != 10) return kBadRecordHeader;
        item[6] = 1;
        item[kGranule - 1] = 1;
        return rm_write(t, state().data, object_of(row), item, kGranule);
    }
    // The table as transaction t reads it.
    static Snapshot snapshot(TransactionHandle t) {
        Snapshot s;
        for (int32_t row = 1; row <= kRows; ++row) {
            const Row r = read_row(t, row);
            if (r.type != 0) s.rows[row] = r;
        }
        for (int i = 0; i < kIndexes; ++i) {
            for (int32_t first = 0; first < kKeys; first += 128) {
                uint8_t block[512];
                if (rm_read(t, state().index, index_block(i, first), block, 512) != 0) return s;
                for (int32_t k = 0; k < 128; ++k) {
                    const int32_t row = static_cast<int32_t>(load_le32(block + k * 4));
                    if (row != 0) s.index[i][first + k] = row;
                }
            }
        }
        uint8_t header[512];
        if (rm_read(t, state().data, 0, header, 512) == 0) {
            s.records = static_cast<int32_t>(load_le32(header + 64));
            s.free_granules = static_cast<int32_t>(load_le32(header + 68));
        }
        return s;
    }
    static Row read_row(TransactionHandle t, int32_t row) {
        uint8_t item[kGranule];
        if (rm_read(t, state().data, object_of(row), item, kGranule) != 0 || load_le32(item) != object_of(row)) {
            return {0, 0};
        }
        return {item[6], static_cast<int32_t>(load_le32(item + 8))};
    }
    // Writes a raw item header (tests of damaged headers).
    static ResultCode write_header(TransactionHandle t, int32_t row, uint32_t offset, uint16_t length, uint8_t type) {
        uint8_t item[kGranule];
        ResultCode code = rm_read(t, state().data, object_of(row), item, kGranule);
        if (code != 0) return code;
        store_le32(item, offset);
        store_le16(item + 4, length);
        item[6] = type;
        return rm_write(t, state().data, object_of(row), item, kGranule);
    }

    static std::vector<std::string>& calls() { return state().calls; }
    static int opens() { return state().opens; }
    // The n-th row call from now fails with the code (0: none).
    static void fail_call(int nth, ResultCode code) {
        state().fail_at = nth;
        state().fail_code = code;
        state().counted = 0;
    }
    // The next opens answer kObjectInUse, with the table (1) or without (0).
    static void open_in_use(int with_table) { state().in_use = with_table; }

  private:
    struct State {
        uint32_t data = 0;
        uint32_t index = 0;
        int32_t current = 0;
        std::vector<std::string> calls;
        int opens = 0;
        int closes = 0;
        int fail_at = 0;
        ResultCode fail_code = 0;
        int counted = 0;
        int in_use = -1;
    };
    static State& state() {
        static State value;
        return value;
    }
    static OpenTable* table() { return reinterpret_cast<OpenTable*>(&state()); }
    static TransactionHandle current() { return FakeServerProcesses::transaction(current_server_process()); }
    static uint32_t set_of(const char* name) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, kDatabase, 0, kCurrentStorage, kFileData);
        uint32_t id = 0;
        EXPECT_EQ(rm_open(&fdb, &id), 0);
        return id;
    }
    static uint32_t index_block(int i, int32_t key) {
        return static_cast<uint32_t>(512 + i * kKeys * 4 + (key / 128) * 512);
    }
    static void put_item(uint8_t* item, int32_t row, uint8_t type, int32_t value) {
        std::memset(item, 0, kGranule);
        store_le32(item, object_of(row));
        store_le16(item + 4, 8 + 9);
        item[6] = type;
        store_le32(item + 8, static_cast<uint32_t>(value));
        store_le32(item + 12, static_cast<uint32_t>(value + 1));
        item[kGranule - 1] = type;
    }
    static ResultCode add_header(TransactionHandle t, int32_t records, int32_t granules) {
        uint8_t header[512];
        ResultCode code = rm_read(t, state().data, 0, header, 512);
        if (code != 0) return code;
        store_le32(header + 64, load_le32(header + 64) + static_cast<uint32_t>(records));
        store_le32(header + 68, load_le32(header + 68) + static_cast<uint32_t>(granules));
        return rm_write(t, state().data, 0, header, 512);
    }
    static ResultCode set_index(TransactionHandle t, int i, int32_t key, int32_t row) {
        if (key < 0 || key >= kKeys) return kBadRecordHeader;
        uint8_t block[512];
        ResultCode code = rm_read(t, state().index, index_block(i, key), block, 512);
        if (code != 0) return code;
        store_le32(block + (key % 128) * 4, static_cast<uint32_t>(row));
        return rm_write(t, state().index, index_block(i, key), block, 512);
    }
    // Counts a row call; the injected failure when it is the one.
    static ResultCode call(const std::string& what) {
        state().calls.push_back(what);
        if (state().fail_at > 0 && ++state().counted == state().fail_at) {
            state().fail_at = 0;
            return state().fail_code;
        }
        return kOk;
    }
    static ResultCode open(OpenTable** out, int32_t database, int32_t number) {
        ++state().opens;
        if (database != kDatabase || number != kTableNumber) return kUnknownDatabaseObject;
        if (state().data == 0) open_sets();
        if (state().in_use >= 0) {
            *out = state().in_use ? table() : nullptr;
            return kObjectInUse;
        }
        *out = table();
        return kOk;
    }
    static ResultCode is_lk_curr(OpenTable*, int32_t row) {
        const Row r = read_row(current(), row);
        if (r.type != 10) return kBadRecordHeader;
        state().current = row;
        return kOk;
    }
    static ResultCode is_del(OpenTable*) {
        const int32_t row = state().current;
        ResultCode code = call("del " + std::to_string(row));
        if (code != 0) return code;
        const TransactionHandle t = current();
        code = remove_index_entries(t, row);
        uint8_t item[kGranule] = {};
        if (code == 0) code = rm_write(t, state().data, object_of(row), item, kGranule);
        return code == 0 ? add_header(t, -1, 0) : code;
    }
    static ResultCode ds_read(OpenTable*, int32_t row, void* buffer, int32_t size, int32_t* length) {
        uint8_t item[kGranule];
        const ResultCode code = rm_read(current(), state().data, object_of(row), item, kGranule);
        if (code != 0) return code;
        if (load_le32(item) != object_of(row)) return kBadRecordHeader;
        *length = 8;
        std::memcpy(buffer, item + 8, static_cast<size_t>(size < 8 ? size : 8));
        return kOk;
    }
    static ResultCode ind_save(OpenTable*, int32_t row, const void* data) {
        ResultCode code = call("idx " + std::to_string(row));
        if (code != 0) return code;
        const int32_t value = static_cast<int32_t>(load_le32(static_cast<const uint8_t*>(data)));
        code = set_index(current(), 0, value, row);
        return code == 0 ? set_index(current(), 1, value + 1, row) : code;
    }
    static ResultCode bt_read(OpenTable*, int i, const void* key, int, int32_t, int32_t) {
        const int32_t k = static_cast<int32_t>(load_le32(static_cast<const uint8_t*>(key)));
        uint8_t block[512];
        const ResultCode code = rm_read(current(), state().index, index_block(i, k), block, 512);
        if (code != 0) return code;
        return load_le32(block + (k % 128) * 4) != 0 ? kOk : kKeyNotFound;
    }
    static ResultCode ind_new(OpenTable*, int i, const void* key, int, int32_t, int32_t row) {
        ResultCode code = call("new " + std::to_string(i) + " " + std::to_string(row));
        if (code != 0) return code;
        return set_index(current(), i, static_cast<int32_t>(load_le32(static_cast<const uint8_t*>(key))), row);
    }
    static ResultCode fs_new(OpenTable*, uint32_t offset, int32_t granules) {
        const int32_t row = static_cast<int32_t>((offset - 512) / kGranule + 1);
        ResultCode code = call("free " + std::to_string(row) + " " + std::to_string(granules));
        if (code != 0) return code;
        uint8_t item[kGranule] = {};
        return rm_write(current(), state().data, offset, item, kGranule);
    }
    static ResultCode hd_upd(OpenTable*, int32_t records, int32_t granules) {
        return add_header(current(), records, granules);
    }

    ScopedRowUndo scope_{services_record()};
};

}  // namespace qx::test
