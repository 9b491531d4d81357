// Tables for the row operations: the people table (a unique int4, a non-unique char(8),
// a long-key char(48) list index and a compound index over two nullable columns), made
// with IsCreat and opened with IsOpen in the fake current process's transaction, with
// the duplicate lists installed; records built from a Person; walks of an index through
// the row operations, and the data file's counters.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "common/process/ticks_and_wait.h"
#include "trans/hooks/server_services.h"
#include "tests/isam/list_reader.h"
#include "tests/isam/table_fixture.h"

namespace qx::test {

// Offsets of the people record (80 bytes).
inline constexpr uint16_t kPersonLength = 80;
inline constexpr uint16_t kIdAt = 0;      // int4, index 0 unique
inline constexpr uint16_t kNameAt = 4;    // char(8), index 1 non-unique (records in record order)
inline constexpr uint16_t kNoteAt = 12;   // char(48), index 2 non-unique long key (lists)
inline constexpr uint16_t kAMarkAt = 60;  // null mark and int4 a, null mark and char(8) b:
inline constexpr uint16_t kAAt = 61;      //   index 3, compound, non-unique
inline constexpr uint16_t kBMarkAt = 65;
inline constexpr uint16_t kBAt = 66;
inline constexpr uint16_t kPadAt = 74;    // six bytes no index reads

struct Person {
    Person(int32_t id_, std::string name_ = "", std::string note_ = "", int32_t a_ = 0, std::string b_ = "")
        : id(id_), name(std::move(name_)), note(std::move(note_)), a(a_), b(std::move(b_)) {}
    int32_t id;
    std::string name;
    std::string note;
    int32_t a;
    std::string b;
    uint8_t a_null = 0;
    uint8_t b_null = 0;
    std::string pad;
};

inline void put_text(Bytes& r, size_t at, const std::string& text, size_t length) {
    std::memset(&r[at], ' ', length);
    std::memcpy(&r[at], text.data(), std::min(text.size(), length));
}

inline Bytes person(const Person& p) {
    Bytes r(kPersonLength, 0);
    store_value<int32_t>(&r[kIdAt], p.id);
    put_text(r, kNameAt, p.name, 8);
    put_text(r, kNoteAt, p.note, 48);
    r[kAMarkAt] = p.a_null;
    store_value<int32_t>(&r[kAAt], p.a_null ? -1 : p.a);
    r[kBMarkAt] = p.b_null;
    put_text(r, kBAt, p.b, 8);
    put_text(r, kPadAt, p.pad, 6);
    return r;
}

inline Descriptions people_indexes() {
    return Descriptions{key_at(make_type_word(kTypeInt, 0, 4), kIdAt, 0), key_at(char_type(8), kNameAt, 2),
                        key_at(char_type(48), kNoteAt, 2)} +
           composite(14, 7,
                     {part_at(mark_type(), kAMarkAt, 0), part_at(make_type_word(kTypeInt, 0, 4), kAAt, 1),
                      part_at(mark_type(), kBMarkAt, 5), part_at(char_type(8), kBAt, 6)});
}

// A char key as the checker reads it back: the bytes before the first NUL, blank-padded.
inline Bytes text_key(const Bytes& record, size_t at, size_t length) {
    Bytes k(length, ' ');
    for (size_t i = 0; i < length && record[at + i] != 0; ++i) k[i] = record[at + i];
    return k;
}
// The compound order, column by column: null marks unsigned (two NULLs are equal,
// whatever their values), then a as a signed int4 and b by its bytes.
inline int compare_pair(const Bytes& x, const Bytes& y) {
    if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
    if (x[0] == 0) {
        const int c = compare_int4(slice(x, 1, 4), slice(y, 1, 4));
        if (c != 0) return c;
    }
    if (x[5] != y[5]) return x[5] < y[5] ? -1 : 1;
    return x[5] != 0 ? 0 : compare_memory(slice(x, 6, 8), slice(y, 6, 8));
}
// How the table checker reads the people indexes.
inline std::vector<CheckedIndex> people_checked() {
    return {
        {ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, kIdAt, 4); }},
        {ItemReader{8, 25}, compare_memory, true, [](const Bytes& r) { return text_key(r, kNameAt, 8); }},
        {ItemReader{48, 25}, compare_memory, false, [](const Bytes& r) { return text_key(r, kNoteAt, 48); }, true},
        {ItemReader{14, 0}, compare_pair, true, [](const Bytes& r) { return slice(r, kAMarkAt, 14); }},
    };
}

// Key buffers of the people indexes.
inline Bytes id_key(int32_t id) { return int4_key(id); }
inline Bytes name_key(const std::string& name) { return char_key(name, 8); }
inline Bytes note_key(const std::string& note) { return char_key(note, 48); }

class RowTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        install_isam();
    }
    void TearDown() override {
        uninstall_isam();
        TableTest::TearDown();
    }

    // Creates a table (granules chosen for granule_length) in a committed transaction,
    // then opens it in a new current transaction; a transaction current before commits.
    IsamTable* make_table(const std::string& base, uint16_t record_length, Descriptions d, int indexes,
                          bool compressed = false, uint16_t granule_length = 0, uint16_t node_size = 1015) {
        if (fake_process().transaction != kNoTransaction) commit_current();
        begin_current();
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        const auto count = static_cast<uint16_t>(indexes | (compressed ? kTableCompressed : 0));
        const int made = IsCreat(&data, &index, 0, 0, record_length, granule_length ? granule_length : record_length,
                                 count, d.empty() ? nullptr : d.data(), 0, 0, node_size);
        EXPECT_EQ(made, 1) << "IsCreat error " << isam_error_state.iserr;
        commit_current();
        begin_current();
        return open_table(base);
    }
    IsamTable* people(bool compressed = false, uint16_t granule_length = 0, const std::string& base = "people") {
        return make_table(base, kPersonLength, people_indexes(), 4, compressed, granule_length);
    }

    // IsNew of the person; its record number (0 on failure, reported).
    int32_t add(IsamTable* t, const Person& p) {
        const Bytes r = person(p);
        const int ok = IsNew(t, r.data());
        EXPECT_EQ(ok, 1) << "IsNew of " << p.id << ": " << isam_error_state.iserr;
        return ok ? t->locked_record : 0;
    }

    // The records of an index walk through IsFirst and IsNext, as their ids.
    std::vector<int32_t> ids_in_order(IsamTable* t, int index, bool forwards = true) {
        std::vector<int32_t> out;
        Bytes r(t->record_length);
        int ok = forwards ? IsFirst(t, index, r.data()) : IsLast(t, index, r.data());
        while (ok) {
            out.push_back(load_value<int32_t>(r.data()));
            ok = forwards ? IsNext(t, r.data()) : IsStep(t, -1, r.data());
        }
        const ResultCode end = isam_error_state.iserr;
        if (!(end == kEndOfIndex || end == kStartOfIndex || (out.empty() && end == kKeyNotFound))) {
            ADD_FAILURE() << "walk of index " << index << " ended with " << end;
        }
        return out;
    }
    // The records of an index in tree order, as record numbers.
    std::vector<int32_t> records_in_order(IsamTable* t, int index) {
        std::vector<int32_t> out;
        int32_t r = -1;
        for (ResultCode code = BTfirst(t, index, &r); code == 0; code = BTnext(t, index, &r, 0)) out.push_back(r);
        return out;
    }

    // The whole table checked; its faults.
    std::string table_faults(IsamTable* t) { return check_whole_table(t->data_file, t->index_file, people_checked()).faults; }

    // The live data items of the data file (block -> payload) and its header counters.
    CheckedFile data_items(IsamTable* t) {
        CheckedFile f = check_block_file(t->data_file);
        EXPECT_EQ(f.faults, "");
        return f;
    }
};

// Row tests whose walks read the server's time slice: `sliced` makes every deadline
// pass at once (a one-tick slice), the ticks count up on every reading.
class SlicedRowTest : public RowTest {
  public:
    static inline uint32_t now = 0;
    static inline bool sliced = false;

  protected:
    void SetUp() override {
        RowTest::SetUp();
        sliced = false;
        ServerGlobalServices global;
        global.current_process = []() -> ServerProcess* {
            return fake_process().present ? reinterpret_cast<ServerProcess*>(&fake_process()) : nullptr;
        };
        // A deadline of tick 0 passes at every check: a one-tick slice.
        global.slice_deadline = [](uint32_t* tick) {
            *tick = 0;
            return sliced;
        };
        register_server_global(global);
        register_tick_source({[] { return ++now; }});
    }
    void TearDown() override {
        unregister_tick_source();
        RowTest::TearDown();
    }
};

}  // namespace qx::test
