/*
 * Answers questions about a table from an untyped description pointer, which is turned back into a
 * dictionary and a table head on each call. table_of does this by trying the databases noted by
 * remember_described_database, so a database has to be noted before its descriptions resolve.
 * Column types, names and defaults then come from the dictionary block, offsets and row size from
 * its statistics area. A pointer that does not resolve gives an empty view, which each function
 * turns into its own neutral answer. install_table_descriptions offers three of the answers to the
 * row functions as callbacks.
 */
#include "datadic/memory/table_description.h"

#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/object_description.h"
#include "datadic/memory/open_dictionaries.h"

namespace qx::dd {

namespace {

// Databases whose descriptions were handed out; a description is searched for in
// their open dictionaries only.
int32_t g_described[kMaxOpenDictionaries * 2];
// The slot written next. It wraps around, so a new database replaces the one noted longest ago; a
// slot of 0 is unused.
size_t g_next = 0;

// An empty view has a null dictionary, and that is what callers test before they read any field.
struct TableView {
    const MemoryDictionary* dictionary = nullptr;
    DicAddress table = 0;
};

// Compared as integers: the description may lie in any allocation, or none.
bool in_block(const MemoryDictionary* d, const uint8_t* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t block = reinterpret_cast<uintptr_t>(d->block);
    // The whole table head must fit, not just its first byte. The first test also keeps `at -
    // block` from going below zero.
    return at >= block + dic::kBumpArea && at - block + dic::kTableSize <= dic_length(d);
}

// The dictionary and table head of a description, or an empty view.
TableView table_of(const void* description) {
    const auto* p = static_cast<const uint8_t*>(description);
    for (int32_t database : g_described) {
        // A database that has since been closed is no longer found and is skipped like an unused
        // slot.
        MemoryDictionary* d = database == 0 ? nullptr : find_memory_dd(database);
        if (d == nullptr || !in_block(d, p)) continue;
        const DicAddress head = dic_address(static_cast<size_t>(p - d->block));
        const uint32_t word = obj_word(d, head);
        // Lying in the block is not enough: the word there must be a table's, and looking up its
        // id must lead back to this address. A pointer into the middle of an object or to a table
        // no longer entered fails here.
        if (dic::word_kind(word) != dic::kKindTable ||
            find_obj_by_ID(d, dic::kKindTable, dic::word_id(word)) != head) {
            // Blocks do not overlap, so no other database can hold the pointer and the search
            // ends.
            return {};
        }
        return {d, head};
    }
    return {};
}

const uint8_t* entry_of(const TableView& t) {
    if (t.dictionary == nullptr || t.dictionary->stats == nullptr) return nullptr;
    return stat_entry(t.dictionary, dic_field32(t.dictionary, t.table, dic::kTabStatEntry));
}

DicAddress simple_column(const TableView& t, int number) {
    // `number` counts from 0, so 0 is the column numbered 1. The simple columns come first in the
    // array, so their count is the only bound needed.
    if (t.dictionary == nullptr || number < 0 ||
        number >= dic_field16(t.dictionary, t.table, dic::kTabSimpleCount)) {
        return 0;
    }
    const DicAddress columns = dic_field32(t.dictionary, t.table, dic::kTabColumns);
    return columns == 0 ? 0 : dic_field32(t.dictionary, columns, 4 * static_cast<size_t>(number));
}

// The default a column takes: its own, else its domain's; 0 for none.
DicAddress column_default(const MemoryDictionary* d, DicAddress column) {
    const DicAddress own = dic_field32(d, column, dic::kColDefault);
    if (own != 0) return own - static_cast<uint32_t>(dic::kKindPart);
    // The domain field is read only when the column's source is a domain. A default of the
    // column's own hides the domain's.
    const DicAddress domain = static_cast<int16_t>(dic_field16(d, column, dic::kColType + dic::kCompSource)) ==
                                      dic::kSourceDomain
                                  ? dic_field32(d, column, dic::kColType + dic::kCompDomain)
                                  : 0;
    const DicAddress of_domain = domain == 0 ? 0 : dic_field32(d, domain, dic::kDomDefault);
    return of_domain == 0 ? 0 : of_domain - static_cast<uint32_t>(dic::kKindPart);
}

int column_count(const void* description) { return dictionary_column_count(description); }

}  // namespace

void remember_described_database(int32_t database) {
    for (int32_t known : g_described) {
        // A known database keeps its slot, so repeated calls do not push others out.
        if (known == database) return;
    }
    g_described[g_next] = database;
    g_next = (g_next + 1) % (sizeof g_described / sizeof g_described[0]);
}

ResultCode describe_dictionary_table(int32_t database, uint32_t object, const void** description) {
    *description = nullptr;
    if (dic::word_kind(object) != dic::kKindTable) return kServerNotImplemented;
    ObjectDescription* found = nullptr;
    // `found` starts as null, so the caller gets null when the call fails without setting it.
    const ResultCode code = get_object_description(database, object, nullptr, &found);
    *description = found;
    return code;
}

int32_t dictionary_row_length(const void* description) {
    const uint8_t* entry = entry_of(table_of(description));
    // The size is held in 16 bits, little-endian, so no row reads as longer than 65535.
    return entry == nullptr ? 0 : load_le16(entry + dic::kStatRowSize);
}

int32_t dictionary_column_count(const void* description) {
    const TableView t = table_of(description);
    return t.dictionary == nullptr ? 0 : dic_field16(t.dictionary, t.table, dic::kTabSimpleCount);
}

const char* dictionary_table_name(const void* description) {
    const TableView t = table_of(description);
    return t.dictionary == nullptr ? "" : obj_name(t.dictionary, t.table);
}

bool dictionary_serial_default(const void* description) {
    const TableView t = table_of(description);
    // The null test comes first in the condition, so an empty view ends the loop before any field
    // is read. A serial default inherited from a domain counts too.
    for (int i = 0; t.dictionary != nullptr && i < dic_field16(t.dictionary, t.table, dic::kTabSimpleCount); ++i) {
        const DicAddress column = simple_column(t, i);
        const DicAddress def = column == 0 ? 0 : column_default(t.dictionary, column);
        if (def != 0 && static_cast<int16_t>(dic_field16(t.dictionary, def, dic::kDefKind)) == dic::kDefaultObject) {
            return true;
        }
    }
    return false;
}

int dictionary_row_column(const void* description, int number, RowColumn* out) {
    const TableView t = table_of(description);
    const DicAddress column = simple_column(t, number);
    const uint8_t* entry = entry_of(t);
    // The column must be covered by the table's count and by the statistics entry's own. On 0
    // `out` is left untouched.
    if (column == 0 || entry == nullptr || number >= load_le16(entry + dic::kStatColumnCount)) return 0;
    // Four bytes per column, the value offset and then the indicator offset: for column 2 they are
    // 8 and 10 bytes past kStatColumns.
    const uint8_t* offsets = entry + dic::kStatColumns + 4 * static_cast<size_t>(number);
    out->type = dic_field32(t.dictionary, column, dic::kColType + dic::kCompTypeWord);
    out->value_offset = load_le16(offsets);
    out->indicator_offset = load_le16(offsets + 2);
    return 1;
}

// Until this has run, the row functions cannot reach these answers through the registered
// services; uninstall_table_descriptions takes the registration back.
void install_table_descriptions() {
    TableDescriptionServices services;
    services.column_count = column_count;
    services.column = dictionary_row_column;
    services.record_size = dictionary_row_length;
    register_table_description(services);
}

void uninstall_table_descriptions() {
    unregister_table_description();
}

}  // namespace qx::dd
