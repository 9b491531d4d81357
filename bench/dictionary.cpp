// The memory dictionary: lookups by kind and id and by owner and name (hits and misses)
// among 2000 tables of 20 columns and 2000 indexes, against std::unordered_map; composing
// and installing the OPEN DATABASE copy, against a memcpy of the same bytes; the
// privilege check (dd_check_access) against a list of 500 entries with the object last,
// with and without a column list, against std::unordered_map.
//
// Figures of an unoptimised or sanitized build mean nothing: such a build only says
// how to make the optimised one (bench/README.md).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_orders.h"

using namespace qx;
using namespace qx::bench;

namespace {

// Builds one memory dictionary, then times operations on it, each interleaved with a
// standard-library peer. main fills the dictionary before anything else, and its reference maps
// take their addresses from the dictionary's own lookups, so both sides are asked for the same
// objects. The access check gets a privilege list made by hand as raw bytes. Composing must run
// once before it is timed, because the memcpy peer and the installation both read the bytes it
// leaves in the answer buffer.
constexpr uint32_t kTables = 2000;
constexpr uint32_t kColumns = 20;

// Objects of one owner share one copy of the owner's name, as loading makes them.
DicAddress enter(MemoryDictionary* d, uint32_t kind, uint32_t id, size_t size, const char* name) {
    // Stored on the first call only and reused afterwards, so every call must pass the same
    // dictionary.
    static DicAddress owner = dic_store_name(d, "owner");
    DicAddress object = dic_alloc(d, size);
    if (object == 0 || owner == 0) return 0;
    dic_set_field32(d, object, dic::kObjWord, dic::object_word(kind, id));
    dic_set_field32(d, object, dic::kObjOwner, owner);
    dic_set_field32(d, object, dic::kObjName, dic_store_name(d, name));
    ResultCode code = kOk;
    // The word, owner and name are set before the object is registered. A return other than 1 is
    // reported as address 0, the same as a failed allocation.
    return dd_store_ptr(d, object, &code) == 1 ? object : 0;
}

// Tables t<i> with columns c<j> in both arrays, and an index x<i> on each.
bool build(MemoryDictionary* d) {
    char name[32];
    for (uint32_t i = 1; i <= kTables; ++i) {
        std::snprintf(name, sizeof name, "t%u", i);
        DicAddress table = enter(d, dic::kKindTable, i, dic::kTableSize, name);
        // One block holds two arrays of 4-byte addresses: 160 bytes for 20 columns, the first
        // array at offset 0 and the by-name array at offset 80.
        DicAddress arrays = dic_alloc(d, 8 * kColumns);
        if (table == 0 || arrays == 0) return false;
        dic_set_field16(d, table, dic::kTabSimpleCount, kColumns);
        dic_set_field32(d, table, dic::kTabColumns, arrays);
        dic_set_field32(d, table, dic::kTabColumnsByName, arrays + 4 * kColumns);
        for (uint32_t c = 0; c < kColumns; ++c) {
            std::snprintf(name, sizeof name, "c%u", c);
            DicAddress column = dic_alloc(d, dic::kColumnSize);
            if (column == 0) return false;
            dic_set_field32(d, column, dic::kColName, dic_store_name(d, name));
            // Column numbers start at 1, so c0 is number 1 and c19 is number 20.
            dic_set_field16(d, column, dic::kColNumber, static_cast<uint16_t>(c + 1));
            dic_set_field32(d, arrays, 4 * c, column);
            // Both arrays are filled in number order. As text c10 comes before c2, so the by-name
            // half is still out of name order when this loop ends.
            dic_set_field32(d, arrays, 4 * (kColumns + c), column);
        }
        std::snprintf(name, sizeof name, "x%u", i);
        // The index takes the same id as its table; the kind in the object word keeps the two
        // apart.
        if (enter(d, dic::kKindIndex, i, dic::kIndexSize, name) == 0) return false;
    }
    // Runs once, after the last table has its columns and both array addresses.
    return sort_columns(d) == kOk;
}

// Bytes per nanosecond times 1000 is millions of bytes per second: 1000 bytes in 500 ns give 2000.
// A time of zero gives 0 instead of a division by zero.
double mbps(size_t bytes, double ns) { return ns > 0 ? bytes * 1e3 / ns : 0; }

// Must not exceed kTables if the listed ids, 1 to 500, are all to name tables that build has
// entered.
constexpr uint32_t kListEntries = 500;

// A list of 500 tables, the asked one (table 500) last; with columns, its entry holds
// no table right and 20 column entries, the asked column last.
std::vector<uint8_t> privilege_list(bool columns) {
    // A 4-byte head and 12 bytes per entry make 6004 bytes. The vector starts zeroed, so the third
    // word of an entry stays 0 unless a column list is attached to it.
    std::vector<uint8_t> list(4 + 12 * kListEntries);
    store_le16(list.data(), kListEntries);
    for (uint32_t i = 0; i < kListEntries; ++i) {
        uint8_t* entry = &list[4 + 12 * i];
        store_le32(entry, dic::object_word(dic::kKindTable, i + 1));
        // With columns, entry 500 gets no right of its own, so the table entry alone cannot grant
        // SELECT and the column list has to be consulted.
        store_le32(entry + 4, columns && i + 1 == kListEntries ? 0 : dd::kPrivSelect);
    }
    if (!columns) return list;
    const size_t at = list.size();
    // The last entry's third word, at byte 6000, receives the offset of the column list from the
    // start of the list, here 6004. It is written before the resize, which keeps the existing
    // bytes.
    store_le32(&list[4 + 12 * (kListEntries - 1) + 8], static_cast<uint32_t>(at));
    // The column list adds a 4-byte head and 8 bytes per column, 164 in all, so the whole list
    // grows to 6168 bytes.
    list.resize(at + 4 + 8 * kColumns);
    store_le16(&list[at], kColumns);
    for (uint32_t c = 0; c < kColumns; ++c) {
        // Each column entry is a number followed, 4 bytes later, by its rights. Column 20 has its
        // number at at + 156 and its rights at at + 160.
        store_le16(&list[at + 4 + 8 * c], static_cast<uint16_t>(c + 1));
        store_le32(&list[at + 8 + 8 * c], dd::kPrivSelect);
    }
    return list;
}

// Calls per second of dd_check_access for SELECT on the last entry.
void check_access(Report* report, MemoryDictionary* d) {
    for (bool columns : {false, true}) {
        std::vector<uint8_t> list = privilege_list(columns);
        dd::DataServerSlot slot;
        slot.database_id = 1;
        slot.dictionary = d;
        dd::OpenDatabaseEntry entry;
        entry.user_id = 5;
        entry.slot = &slot;
        // The entry only points at the bytes, so list must live, and keep its size, until the
        // timing is over.
        entry.privilege_list = list.data();
        entry.privilege_length = static_cast<uint32_t>(list.size());
        const uint32_t object = dic::object_word(dic::kKindTable, kListEntries);
        // Column 0 goes with the list that has no columns; otherwise the last column, 20, is asked
        // for, so that its entry is the last one too.
        const int16_t column = columns ? static_cast<int16_t>(kColumns) : 0;
        std::unordered_map<uint32_t, uint32_t> rights;
        // The map holds table rights only, in both passes, so with a column list the peer answers
        // a simpler question than the check does.
        for (uint32_t i = 0; i < kListEntries; ++i) rights.emplace(dic::object_word(dic::kKindTable, i + 1), dd::kPrivSelect);
        constexpr int kCalls = 1000;
        auto ours = [&] {
            for (int i = 0; i < kCalls; ++i) {
                // Passed by address, so it is set again for each call and no call can see what an
                // earlier one left there.
                uint32_t wanted = dd::kPrivSelect;
                keep(dd::dd_check_access(&entry, object, column, &wanted));
            }
        };
        auto peer = [&] {
            for (int i = 0; i < kCalls; ++i) keep(rights.find(object)->second);
        };
        std::vector<double> t = time_interleaved({{"ours", ours}, {"map", peer}}, kCalls);
        report->add({"dd_check_access", columns ? "500 entries, object last, 20 columns" : "500 entries, object last",
                     t[0], "std::unordered_map", t[1], 0});
        char line[160];
        // The time is in nanoseconds per call, so 50 ns would print as 20000000 calls per second.
        std::snprintf(line, sizeof line, "dictionary: dd_check_access %s: %.0f calls per second",
                      columns ? "with a column list" : "without a column list", t[0] > 0 ? 1e9 / t[0] : 0.0);
        Report::note(line);
    }
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "dictionary: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    // Exit code 2 sets this refusal apart from the 1 returned when the dictionary cannot be built.
    return 2;
#endif
    Report report;
    MemoryDictionary d;
    if (dic_create(&d, 1, true) != kOk || !build(&d)) {
        Report::note("dictionary: building the dictionary failed");
        return 1;
    }
    // The fixed seed gives the same sequence of ids in every run.
    std::mt19937 random(11);
    std::vector<uint32_t> ids(kTables);
    std::vector<std::string> names(kTables), missing(kTables);
    std::unordered_map<uint32_t, DicAddress> by_id;
    std::unordered_map<std::string, DicAddress> by_name;
    for (uint32_t i = 0; i < kTables; ++i) {
        // Ids are drawn from 1 to 2000 with repeats, so some tables are looked up several times
        // and others perhaps not at all.
        ids[i] = random() % kTables + 1;
        char name[32];
        std::snprintf(name, sizeof name, "t%u", ids[i]);
        names[i] = name;
        // No object has a name such as t17z, yet it differs from an existing name only in its last
        // character.
        std::snprintf(name, sizeof name, "t%uz", ids[i]);
        missing[i] = name;
        // The maps are filled by position, not from the random ids, so each table is in them
        // exactly once.
        DicAddress table = find_obj_by_ID(&d, dic::kKindTable, i + 1);
        by_id.emplace(dic::object_word(dic::kKindTable, i + 1), table);
        std::snprintf(name, sizeof name, "t%u", i + 1);
        by_name.emplace(name, table);
    }
    for (bool hit : {true, false}) {
        uint32_t shift = hit ? 0 : kTables;  // ids past the last table miss
        auto ours_id = [&] {
            for (uint32_t id : ids) keep(find_obj_by_ID(&d, dic::kKindTable, id + shift));
        };
        auto peer_id = [&] {
            for (uint32_t id : ids) {
                auto found = by_id.find(dic::object_word(dic::kKindTable, id + shift));
                keep(found == by_id.end() ? 0 : found->second);
            }
        };
        std::vector<double> t = time_interleaved({{"ours", ours_id}, {"map", peer_id}}, kTables);
        // The 4000 objects are the tables and the indexes together; the map holds the 2000 tables
        // only.
        report.add({"find_obj_by_ID", hit ? "4000 objects, hits" : "4000 objects, misses", t[0],
                    "std::unordered_map", t[1], 0});
        // The map holds one owner's names; ours also compares the owner.
        const std::vector<std::string>& keys = hit ? names : missing;
        auto ours_name = [&] {
            for (const std::string& name : keys) keep(find_obj_by_name(&d, "owner", name.c_str()));
        };
        auto peer_name = [&] {
            for (const std::string& name : keys) {
                auto found = by_name.find(name);
                keep(found == by_name.end() ? 0 : found->second);
            }
        };
        t = time_interleaved({{"ours", ours_name}, {"map", peer_name}}, kTables);
        report.add({"find_obj_by_name", hit ? "4000 objects, hits" : "4000 objects, misses",
                    t[0], "std::unordered_map", t[1], 0});
    }
    check_access(&report, &d);
    std::vector<uint8_t> answer(get_memory_dictionary_size(&d, 0));
    std::vector<uint8_t> copy(answer.size());
    auto compose = [&] { get_memory_dictionary(&d, nullptr, 0, answer.data(), answer.size()); };
    compose();
    auto copy_answer = [&] {
        std::memcpy(copy.data(), answer.data(), answer.size());
        // Using a byte of the copy keeps the memcpy from being dropped as work without a result.
        keep(copy[0]);
    };
    std::vector<double> t = time_interleaved({{"ours", compose}, {"memcpy", copy_answer}}, 1);
    report.add({"get_memory_dictionary", "2000 tables x 20 columns", t[0], "memcpy", t[1], 0});
    // Saved here because t is overwritten by the installation timing below.
    double composing = t[0];
    auto install = [&] {
        // Each run installs into a fresh dictionary and frees it inside the timed body, so the
        // figure includes the release.
        MemoryDictionary received;
        std::vector<uint8_t> privileges;
        if (install_memory_dictionary(answer.data(), answer.size(), 1, InstallKind::Remote,
                                      &received, &privileges) == kOk) {
            dic_free(&received);
        }
    };
    t = time_interleaved({{"ours", install}, {"memcpy", copy_answer}}, 1);
    report.add({"install_memory_dictionary", "2000 tables x 20 columns", t[0], "memcpy", t[1], 0});
    char line[160];
    std::snprintf(line, sizeof line, "dictionary: answer of %zu bytes; MB/s composing %.0f, installing %.0f",
                  answer.size(), mbps(answer.size(), composing), mbps(answer.size(), t[0]));
    Report::note(line);
    dic_free(&d);
    return report.finish();
}
