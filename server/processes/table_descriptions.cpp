/*
 * Supplies the query code with what the dictionary knows of tables: column types, keys, indexes,
 * stored-row layout, defaults and rules. The functions are reached through the callbacks in
 * kDictionaryTables, and what they return lies in the statement's arena, not in the dictionary
 * block. Table and index descriptions pass through two small sets of kept copies, found by
 * database, object word and definition stamp; on a miss the dictionary is read, the result kept
 * and a copy handed out. Rules and defaults are read from the dictionary at each call.
 */
#include "server/processes/table_descriptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/base/codes.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/object_description.h"
#include "query/columns/projection_work.h"
#include "query/dml/table_rules.h"
#include "query/prepare/query_prep.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_checker.h"
#include "query/process/server_process.h"

namespace qx {

namespace {

// The dictionary and the head of `word` in it, which must be of `kind`.
ResultCode find_object(uint32_t database, uint32_t word, uint32_t kind, MemoryDictionary** d,
                       DicAddress* head) {
    // The kind in the word is compared before the lookup, so a view's word asked for as a table
    // ends as an unknown object.
    if (dic::word_kind(word) != kind) return kUnknownDatabaseObject;
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    const ResultCode code =
        dd::get_object_description(static_cast<int32_t>(database), word, &holder, &description);
    // The lookup gives a pointer into the dictionary's block. Its distance from the block's start
    // is turned back into a dictionary address, the form the field readers take.
    if (code != 0) return code;
    *d = static_cast<MemoryDictionary*>(holder);
    *head = dic_address(static_cast<size_t>(reinterpret_cast<uint8_t*>(description) - (*d)->block));
    return 0;
}

// The collating sequence (ObjectWord of a variable) of a column's domain, 0 none.
uint32_t column_sequence(const MemoryDictionary* d, DicAddress column) {
    const DicAddress type = column + static_cast<uint32_t>(dic::kColType);
    // Only a type taken from a domain can have a sequence here; a column with another type source,
    // or without a domain address, yields 0.
    if (static_cast<int16_t>(dic_field16(d, type, dic::kCompSource)) != dic::kSourceDomain) return 0;
    const DicAddress domain = dic_field32(d, type, dic::kCompDomain);
    return domain == 0 ? 0 : dic_field32(d, domain, dic::kDomSequence);
}

ResultCode describe_columns(const MemoryDictionary* d, DicAddress table, TableColumns* out) {
    const uint16_t count = dic_field16(d, table, dic::kTabSimpleCount);
    auto* types = arena_array<TypeWord>(count);
    auto* sequences = arena_array<uint32_t>(count);
    auto* nulls = arena_array<uint8_t>(count);
    if (types == nullptr || sequences == nullptr || nulls == nullptr) return kServerNoMemory;
    bool any_sequence = false;
    for (uint16_t c = 0; c < count; ++c) {
        // Columns are numbered from 1 in the dictionary and from 0 in the arrays, so column 1
        // fills entry 0. A number that leads to no column is a broken link and ends the
        // description.
        const DicAddress column = owner_column(d, table, c + 1);
        if (column == 0) return kColumnLinkError;
        types[c] = dic_field32(d, column, dic::kColType + dic::kCompTypeWord);
        sequences[c] = column_sequence(d, column);
        // Nulls count as allowed only when the field is exactly 1; other values are stored as 0.
        nulls[c] = dic_field16(d, column, dic::kColType + dic::kCompNulls) == 1 ? 1 : 0;
        any_sequence = any_sequence || sequences[c] != 0;
    }
    out->column_count = count;
    out->types = types;
    // A null pointer tells readers that no column has a sequence. keep_table and copy_kept_table
    // carry the same distinction on as an empty vector.
    out->sequences = any_sequence ? sequences : nullptr;
    out->nulls_allowed = nulls;
    // describe_keys fills in the remaining fields of keys but not this one, so it has to be set
    // here.
    out->keys.column_count = count;
    return 0;
}

// A key's column, or the components of the compound column it is declared on.
ResultCode describe_key(const MemoryDictionary* d, DicAddress table, DicAddress key,
                        TableKey* out) {
    out->kind = dic_ptr(d, key)[dic::kKeyType];
    const uint16_t number = dic_field16(d, key, dic::kKeyColumn);
    const DicAddress column = owner_column(d, table, number);
    if (column == 0) return kColumnLinkError;
    const uint16_t parts = dic_field16(d, column, dic::kColComponentCount);
    auto* columns = arena_array<uint16_t>(parts == 0 ? 1 : parts);
    if (columns == nullptr) return kServerNoMemory;
    // Stands for a simple column, whose component count is 0. For a compound column the loop
    // overwrites it: a key on compound column 7 with components 2 and 4 ends as {2, 4} with count
    // 2, a key on simple column 3 as {3} with count 1.
    columns[0] = number;
    for (uint16_t i = 0; i < parts; ++i) {
        const DicAddress part = dic_field32(d, column, dic::kColComponents + 4 * size_t{i});
        if (part == 0) return kColumnLinkError;
        columns[i] = dic_field16(d, part, dic::kColNumber);
    }
    out->column_count = parts == 0 ? 1 : parts;
    out->columns = columns;
    return 0;
}

// An index's key columns in key order, copied out of the block.
ResultCode index_columns(const MemoryDictionary* d, DicAddress index, uint16_t* count,
                         const uint16_t** columns) {
    const uint16_t n = dic_field16(d, index, dic::kIdxColumnCount);
    auto* copy = arena_array<uint16_t>(n);
    if (copy == nullptr) return kServerNoMemory;
    // Column numbers are two-byte fields lying one after the other, hence the step of 2.
    for (uint16_t i = 0; i < n; ++i) copy[i] = dic_field16(d, index, dic::kIdxColumns + 2 * size_t{i});
    *count = n;
    *columns = copy;
    return 0;
}

// The head of the object whose kind part is entry `i` of the address array `array`.
DicAddress array_object(const MemoryDictionary* d, DicAddress array, uint16_t i) {
    // The array holds four-byte addresses that point at the kind part inside an object, while the
    // field offsets used elsewhere count from its head, so the distance is taken off.
    return dic_field32(d, array, 4 * size_t{i}) - static_cast<uint32_t>(dic::kKindPart);
}

ResultCode describe_keys(const MemoryDictionary* d, DicAddress table, TableKeys* out) {
    const uint16_t key_count = dic_field16(d, table, dic::kTabKeyCount);
    const uint16_t index_count = dic_field16(d, table, dic::kTabIndexCount);
    auto* keys = arena_array<TableKey>(key_count);
    auto* indexes = arena_array<TableIndexKeys>(index_count);
    if (keys == nullptr || indexes == nullptr) return kServerNoMemory;
    const DicAddress key_array = dic_field32(d, table, dic::kTabKeys);
    const DicAddress index_array = dic_field32(d, table, dic::kTabIndexes);
    // A missing array is acceptable only when its count is 0; a count without an array is a broken
    // link.
    if ((key_count != 0 && key_array == 0) || (index_count != 0 && index_array == 0)) {
        return kColumnLinkError;
    }
    for (uint16_t k = 0; k < key_count; ++k) {
        const ResultCode code = describe_key(d, table, array_object(d, key_array, k), &keys[k]);
        if (code != 0) return code;
    }
    for (uint16_t i = 0; i < index_count; ++i) {
        const DicAddress index = array_object(d, index_array, i);
        indexes[i].unique = dic_ptr(d, index)[dic::kIdxUnique] == 1 ? 1 : 0;
        const ResultCode code = index_columns(d, index, &indexes[i].column_count, &indexes[i].columns);
        if (code != 0) return code;
    }
    // The results are stored only after each key and index has been described, so an error above
    // leaves these fields as they were.
    out->key_count = key_count;
    out->keys = keys;
    out->index_count = index_count;
    out->indexes = indexes;
    return 0;
}

ResultCode read_table(const QueryTableEntry& entry, TableColumns* out) {
    *out = TableColumns{};
    MemoryDictionary* d = nullptr;
    DicAddress table = 0;
    ResultCode code = find_object(entry.database, entry.object_word, dic::kKindTable, &d, &table);
    if (code == 0) code = describe_columns(d, table, out);
    if (code == 0) code = describe_keys(d, table, &out->keys);
    // A failure in the keys can come after the columns were filled in, so the whole result is
    // emptied and the caller sees no half description.
    if (code != 0) *out = TableColumns{};
    return code;
}

// ---- Descriptions kept between statements ------------------------------------------
//
// A table's description and its stored-row layout, kept while the dictionaries'
// definition stamp (datadic/memory/dictionary_block.h, invariant 5) is the one it was
// read under: any patch, and any dictionary made or freed, raises it. Every statement
// still gets its own arena copy (invariant 2 of the header).

struct KeptTable {
    uint32_t database = 0;
    uint32_t word = 0;
    uint64_t stamp = 0;  // 0: a free place
    std::vector<TypeWord> types;
    std::vector<uint32_t> sequences;  // empty when no column has one
    std::vector<uint8_t> nulls;
    std::vector<TableKey> keys;             // columns point into key_columns
    std::vector<TableIndexKeys> indexes;    // likewise
    std::vector<uint16_t> key_columns;      // every key's, then every index's columns
    std::vector<StoredColumn> layout;
    uint32_t row_length = 0;
};

// The number of places in each of the two sets of kept copies, tables and indexes.
constexpr size_t kKeptTables = 16;
KeptTable g_kept[kKeptTables];
size_t g_next_kept = 0;  // the place the next new table takes

KeptTable* kept_table(const QueryTableEntry& entry, uint64_t stamp) {
    for (KeptTable& k : g_kept)
        if (k.stamp == stamp && k.database == entry.database && k.word == entry.object_word) return &k;
    return nullptr;
}

void keep_table(const QueryTableEntry& entry, uint64_t stamp, const TableColumns& read) {
    KeptTable& k = g_kept[g_next_kept];
    // Places are taken in turn, whether or not the old content is still current: the 17th table
    // kept goes into place 0 again.
    g_next_kept = (g_next_kept + 1) % kKeptTables;
    const uint16_t n = read.column_count;
    k.database = entry.database;
    k.word = entry.object_word;
    // The stamp is set before the vectors are filled, so an allocation failure further down leaves
    // a half-filled place that looks current. describe_table deals with that by clearing the
    // stamps.
    k.stamp = stamp;
    k.types.assign(read.types, read.types + n);
    k.sequences.clear();
    if (read.sequences != nullptr) k.sequences.assign(read.sequences, read.sequences + n);
    k.nulls.assign(read.nulls_allowed, read.nulls_allowed + n);
    const TableKeys& keys = read.keys;
    k.key_columns.clear();
    for (uint16_t i = 0; i < keys.key_count; ++i)
        k.key_columns.insert(k.key_columns.end(), keys.keys[i].columns, keys.keys[i].columns + keys.keys[i].column_count);
    for (uint16_t i = 0; i < keys.index_count; ++i)
        k.key_columns.insert(k.key_columns.end(), keys.indexes[i].columns,
                             keys.indexes[i].columns + keys.indexes[i].column_count);
    // The copied entries still point at column numbers in the statement's arena, which the kept
    // table outlives; the loops below turn them to key_columns.
    k.keys.assign(keys.keys, keys.keys + keys.key_count);
    k.indexes.assign(keys.indexes, keys.indexes + keys.index_count);
    // Taken only after the last insert, because a growing vector moves its elements. With keys {1}
    // and {2, 4} and an index {3}, key_columns is 1, 2, 4, 3 and the three pointers start at
    // positions 0, 1 and 3.
    const uint16_t* at = k.key_columns.data();
    for (TableKey& key : k.keys) {
        key.columns = at;
        at += key.column_count;
    }
    for (TableIndexKeys& index : k.indexes) {
        index.columns = at;
        at += index.column_count;
    }
    // The layout needs its n places before place_stored_columns writes one entry for each column;
    // the value returned is the row's length.
    k.layout.resize(n);
    k.row_length = place_stored_columns(read, k.layout.data());
}

template <typename T>
T* arena_copy(const std::vector<T>& from) {
    auto* to = arena_array<T>(from.size());
    // An empty vector may have a null data pointer, so it is not passed to memcpy. A null result
    // means that the arena had no room.
    if (to != nullptr && !from.empty()) std::memcpy(static_cast<void*>(to), from.data(), sizeof(T) * from.size());
    return to;
}

// The statement's copy of a kept table.
ResultCode copy_kept_table(const KeptTable& k, TableColumns* out) {
    *out = TableColumns{};
    const TypeWord* types = arena_copy(k.types);
    const uint32_t* sequences = k.sequences.empty() ? nullptr : arena_copy(k.sequences);
    const uint8_t* nulls = arena_copy(k.nulls);
    TableKey* keys = arena_copy(k.keys);
    TableIndexKeys* indexes = arena_copy(k.indexes);
    const uint16_t* columns = arena_copy(k.key_columns);
    const StoredColumn* layout = arena_copy(k.layout);
    // A null sequences pointer is normal when the table has none, so it counts as lack of memory
    // only when there was something to copy.
    if (types == nullptr || nulls == nullptr || keys == nullptr || indexes == nullptr || columns == nullptr ||
        layout == nullptr || (!k.sequences.empty() && sequences == nullptr))
        return kServerNoMemory;
    // The copied keys and indexes still point into the kept table, whose place may be overwritten
    // for another table while the statement lives. They are turned to the statement's own column
    // numbers, in the order in which keep_table laid them down: keys first, then indexes.
    const uint16_t* at = columns;
    for (size_t i = 0; i < k.keys.size(); ++i) {
        keys[i].columns = at;
        at += keys[i].column_count;
    }
    for (size_t i = 0; i < k.indexes.size(); ++i) {
        indexes[i].columns = at;
        at += indexes[i].column_count;
    }
    const auto n = static_cast<uint16_t>(k.types.size());
    out->column_count = n;
    out->types = types;
    out->sequences = sequences;
    out->nulls_allowed = nulls;
    out->keys = TableKeys{n, static_cast<uint16_t>(k.keys.size()), keys, static_cast<uint16_t>(k.indexes.size()),
                          indexes};
    out->layout = layout;
    out->layout_row_length = k.row_length;
    return 0;
}

ResultCode describe_table(const void*, const QueryTableEntry& entry, TableColumns* out) {
    // Taken once, before the dictionary is read, and used for the search, the keeping and the
    // second search. The description is thus filed under the stamp that held when reading began.
    const uint64_t stamp = dictionary_definition_stamp();
    const KeptTable* kept = kept_table(entry, stamp);
    if (kept == nullptr) {
        const ResultCode code = read_table(entry, out);
        if (code != 0) return code;
        // Running out of memory here does not fail the statement, which goes on with what
        // read_table gave it; that description has no layout. All stamps are cleared, since the
        // place being filled may be incomplete, and later statements read their tables again.
        try {
            keep_table(entry, stamp, *out);
        } catch (const std::bad_alloc&) {
            // Not kept: the statement has its own description already.
            for (KeptTable& k : g_kept) k.stamp = 0;
            return 0;
        }
        // Finds the place just filled, as keep_table stored it under this same stamp. The
        // statement then receives a copy of it, which unlike the description read above includes
        // the layout.
        kept = kept_table(entry, stamp);
    }
    const ResultCode code = copy_kept_table(*kept, out);
    if (code != 0) *out = TableColumns{};
    return code;
}

ResultCode read_index(uint32_t database, uint32_t index_word, uint16_t* count, const uint16_t** columns) {
    *count = 0;
    *columns = nullptr;
    MemoryDictionary* d = nullptr;
    DicAddress index = 0;
    const ResultCode code = find_object(database, index_word, dic::kKindIndex, &d, &index);
    if (code != 0) return code;
    // Index objects whose kind byte is not 1 are reported as unknown.
    if (dic_ptr(d, index)[dic::kIdxKind] != 1) return kUnknownDatabaseObject;
    return index_columns(d, index, count, columns);
}

// An index's key columns, kept as a table's description is.
struct KeptIndex {
    uint32_t database = 0;
    uint32_t word = 0;
    uint64_t stamp = 0;  // 0: a free place
    std::vector<uint16_t> columns;
};

KeptIndex g_kept_indexes[kKeptTables];
// Moves on its own, so tables and indexes do not push each other out.
size_t g_next_kept_index = 0;

ResultCode describe_index(const void*, uint32_t database, uint32_t index_word, uint16_t* count,
                          const uint16_t** columns) {
    const uint64_t stamp = dictionary_definition_stamp();
    const KeptIndex* kept = nullptr;
    for (const KeptIndex& k : g_kept_indexes)
        if (k.stamp == stamp && k.database == database && k.word == index_word) kept = &k;
    if (kept == nullptr) {
        const ResultCode code = read_index(database, index_word, count, columns);
        if (code != 0) return code;
        KeptIndex& k = g_kept_indexes[g_next_kept_index];
        try {
            // The place's identity is written only after this succeeds, the reverse of the order
            // in keep_table. A failed assignment can leave the old columns damaged, so the stamp
            // is set to 0 and the old index is no longer found there; the turn does not move on.
            k.columns.assign(*columns, *columns + *count);
        } catch (const std::bad_alloc&) {
            k.stamp = 0;
            return 0;  // not kept: the columns read are the statement's own
        }
        g_next_kept_index = (g_next_kept_index + 1) % kKeptTables;
        k.database = database;
        k.word = index_word;
        k.stamp = stamp;
        kept = &k;
    }
    // Also made right after a read, so on this path the result is independent of the kept vector,
    // which a later call may overwrite.
    uint16_t* copy = arena_copy(kept->columns);
    if (copy == nullptr) {
        *count = 0;
        *columns = nullptr;
        return kServerNoMemory;
    }
    *count = static_cast<uint16_t>(kept->columns.size());
    *columns = copy;
    return 0;
}

// ---- Rules and defaults ------------------------------------------------------------

constexpr uint32_t kMaxLiteral = 128;  // the bytes a literal default keeps

DicAddress head_of(DicAddress kind_part) {
    // A zero address stays zero, which lets the callers test for a missing rule or default after
    // the conversion.
    return kind_part == 0 ? 0 : kind_part - static_cast<uint32_t>(dic::kKindPart);
}

// The stored tree of a rule (its kind part), copied into the arena as far as its
// last record reaches.
ResultCode copy_rule(const MemoryDictionary* d, DicAddress rule_part, StoredRule* out) {
    *out = StoredRule{};
    const DicAddress rule = head_of(rule_part);
    const DicAddress tree = rule == 0 ? 0 : dic_field32(d, rule, dic::kRuleTree);
    // No rule and a rule without a tree both succeed with an empty StoredRule; only a damaged tree
    // or lack of memory is an error.
    if (tree == 0) return 0;
    if (dic_offset(tree) >= dic_length(d)) return kQueryStructureBad;
    // The image runs from the tree to the end of the block because the tree's own size is not
    // known yet. The checker walks it within that limit and reports where its last record ends,
    // and just those bytes are copied.
    const TreeImage image{dic_ptr(d, tree), dic_length(d) - dic_offset(tree), tree};
    size_t end = 0;
    const ResultCode code = check_stored_expression_tree(image, &end);
    if (code != 0) return code;
    auto* copy = arena_array<uint8_t>(end);
    if (copy == nullptr) return kServerNoMemory;
    std::memcpy(copy, image.bytes, end);
    *out = StoredRule{copy, static_cast<uint32_t>(end), tree};
    return 0;
}

// A default (its kind part) whose literal has the owner's type `type`.
ResultCode copy_default(const MemoryDictionary* d, DicAddress default_part, TypeWord type, ColumnDefault* out) {
    *out = ColumnDefault{};
    const DicAddress def = head_of(default_part);
    if (def == 0) return 0;
    out->kind = static_cast<int16_t>(dic_field16(d, def, dic::kDefKind));
    // A serial default keeps only its number. Kinds other than serial and literal are passed on as
    // the bare kind, without type or value.
    if (out->kind == kDefaultSerial) out->serial = dic_field32(d, def, dic::kDefValue);
    if (out->kind != kDefaultLiteral) return 0;
    out->type = type;
    // For a literal, a value field other than 0 means that the default is NULL, so no bytes are
    // copied.
    if (dic_field32(d, def, dic::kDefValue) != 0) {
        out->indicator = 1;  // NULL
        return 0;
    }
    // The block keeps the literal's bytes (a length word first for codes 3 and 7) up
    // to 128; read no further than that nor past the block.
    const size_t at = dic_offset(def) + dic::kDefLiteral;
    // Becomes 0 when the literal would start at or past the block's end, instead of wrapping round
    // to a huge unsigned number.
    const size_t room = dic_length(d) > at ? dic_length(d) - at : 0;
    const uint32_t code = type_code(type);
    const bool counted = code == kTypeVarchar || code == kTypeVarbin;
    size_t length = 0;
    if (counted) {
        // The copy includes the two-byte length word: a stored length of 5 gives 7 bytes, one of
        // 300 is cut to 128 and gives 130. With fewer than 2 bytes of room the word cannot be
        // read, and the length is 0.
        length = room >= 2 ? 2 + std::min<size_t>(load_le16(dic_at(d, at)), kMaxLiteral) : 0;
    } else {
        length = std::min<size_t>(type_length(type), kMaxLiteral);
    }
    // The block's end has the last word: a fixed type of 100 bytes with 50 left in the block gives
    // 50.
    length = std::min(length, room);
    auto* copy = arena_array<uint8_t>(length);
    if (copy == nullptr) return kServerNoMemory;
    std::memcpy(copy, dic_at(d, at), length);
    out->type = type;
    out->value = copy;
    out->length = static_cast<uint32_t>(length);
    return 0;
}

ResultCode describe_column_rules(const MemoryDictionary* d, DicAddress column, ColumnRules* out) {
    const DicAddress type = column + static_cast<uint32_t>(dic::kColType);
    const TypeWord column_type = dic_field32(d, type, dic::kCompTypeWord);
    ResultCode code = copy_default(d, dic_field32(d, column, dic::kColDefault), column_type, &out->column_default);
    // One exit for two cases: an error in the column's default, or success for a column whose type
    // comes from no domain and so has nothing more to add.
    if (code != 0 || static_cast<int16_t>(dic_field16(d, type, dic::kCompSource)) != dic::kSourceDomain) return code;
    const DicAddress domain = dic_field32(d, type, dic::kCompDomain);
    if (domain == 0) return 0;
    // The domain's default is read with the type held in the domain itself, not with the column's.
    // Both defaults are handed over side by side, and no choice between them is made here.
    const TypeWord domain_type = dic_field32(d, domain, dic::kDomComponents + dic::kCompTypeWord);
    code = copy_default(d, dic_field32(d, domain, dic::kDomDefault), domain_type, &out->domain_default);
    if (code == 0) code = copy_rule(d, dic_field32(d, domain, dic::kDomRule), &out->domain_rule);
    return code;
}

ResultCode describe_rules(const void*, const QueryTableEntry& entry, TableRules* out) {
    *out = TableRules{};
    MemoryDictionary* d = nullptr;
    DicAddress table = 0;
    ResultCode code = find_object(entry.database, entry.object_word, dic::kKindTable, &d, &table);
    if (code != 0) return code;
    const uint16_t count = dic_field16(d, table, dic::kTabSimpleCount);
    auto* columns = arena_array<ColumnRules>(count);
    if (columns == nullptr) return kServerNoMemory;
    code = copy_rule(d, dic_field32(d, table, dic::kTabRule), &out->table_rule);
    // The loop also tests code, so a bad table rule skips the columns and the first bad column
    // ends the work; the result is then emptied below.
    for (uint16_t c = 0; code == 0 && c < count; ++c) {
        const DicAddress column = owner_column(d, table, c + 1);
        code = column == 0 ? kColumnLinkError : describe_column_rules(d, column, &columns[c]);
    }
    if (code != 0) {
        *out = TableRules{};
        return code;
    }
    out->column_count = count;
    out->columns = columns;
    return 0;
}

// The null first member is the context that the three callbacks receive and ignore; what they need
// comes from the dictionaries and the arena.
const TableColumnsSource kDictionaryTables{nullptr, describe_table, describe_index, describe_rules};

}  // namespace

bool table_index_name(int32_t database, uint32_t table_word, int16_t index, char* name, size_t size) {
    MemoryDictionary* d = nullptr;
    DicAddress table = 0;
    // An unusable size or a negative index is turned down before the dictionary is searched.
    if (size == 0 || index < 0 ||
        find_object(static_cast<uint32_t>(database), table_word, dic::kKindTable, &d, &table) != 0) {
        return false;
    }
    const DicAddress array = dic_field32(d, table, dic::kTabIndexes);
    // The index is a position counted from 0 in the table's index array, so a table with three
    // indexes accepts 0 to 2.
    if (array == 0 || index >= static_cast<int16_t>(dic_field16(d, table, dic::kTabIndexCount))) return false;
    const char* text = obj_name(d, array_object(d, array, static_cast<uint16_t>(index)));
    if (text == nullptr || text[0] == '\0') return false;
    // A name longer than the buffer is cut to fit and still terminated.
    std::snprintf(name, size, "%s", text);
    return true;
}

const TableColumnsSource& dictionary_table_columns() {
    return kDictionaryTables;
}

}  // namespace qx
