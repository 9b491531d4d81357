// CREATE TABLE, ALTER TABLE (add or rename a column) and DROP TABLE.
#include <cstring>
#include <vector>

#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_row_layout.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/patch/patches.h"

namespace qx {

namespace {

// CREATE TABLE body.
constexpr size_t kTableColumnCount = 72;  // u16
// Each entry is 4 bytes, so column i's is at 76 + 4 * i (the third at 84), and body_record turns
// it into the offset of that column's descriptor.
constexpr size_t kTableDescriptors = 76;  // addresses
// Column descriptor.
constexpr size_t kDescNumber = 0;
constexpr size_t kDescName = 4;
constexpr size_t kDescSource = 36;
constexpr size_t kDescType = 40;  // TypeWord, or the domain's ObjectWord
constexpr size_t kDescNulls = 44;
constexpr size_t kDescComponents = 46;
// Also the length of a descriptor's fixed part: body_record is asked for this many bytes before
// the descriptor is read.
constexpr size_t kDescComponentIndexes = 48;
// ALTER TABLE body.
constexpr size_t kAlterTable = 4;
// Decides which of the later fields count: a rename reads those at 12 and 14, an added column
// those from 16 on.
constexpr size_t kAlteration = 8;
constexpr size_t kRenameNumber = 12;
constexpr size_t kRenameName = 14;
constexpr size_t kAddName = 16;
constexpr size_t kAddSource = 48;
constexpr size_t kAddType = 52;
constexpr size_t kAddNulls = 56;
constexpr size_t kAddComponents = 58;
// Column numbers already, unlike the list positions in a CREATE TABLE descriptor, so they are
// linked without being resolved.
constexpr size_t kAddComponentNumbers = 60;
enum : int16_t { kAddColumn = 0, kAlterUnsupported = 1, kRenameColumn = 2 };

// Keeps simple column numbers below 256, where compound ones start, so the number alone tells the
// two kinds apart.
constexpr uint32_t kMaxSimpleColumns = 255;
constexpr uint32_t kMaxTables = INT16_MAX;

// A column as a statement describes it; components are column numbers.
struct ColumnSpec {
    int16_t number = 0;
    char name[dic::kNameMax + 1] = {};
    int16_t source = 0;
    uint32_t type = 0;
    int16_t nulls = 0;
    // Empty for a simple column; this is the test for simple or compound throughout.
    std::vector<int16_t> components;
};

// Space to ask of dic_expand for one column: a fixed share plus 4 bytes per component address, so
// three components give 56 + 12 = 68.
size_t column_reserve(const ColumnSpec& c) { return 56 + 4 * c.components.size(); }

// Reads the descriptor at statement offset `at`; component indexes are kept as they
// are (positions in the list) for the caller to resolve.
ColumnSpec read_descriptor(StatementBody* body, size_t at) {
    ColumnSpec c;
    c.number = static_cast<int16_t>(body_u16_at(body, at + kDescNumber));
    body_name_at(body, at + kDescName, c.name);
    c.source = static_cast<int16_t>(body_u16_at(body, at + kDescSource));
    c.type = body_u32_at(body, at + kDescType);
    c.nulls = static_cast<int16_t>(body_u16_at(body, at + kDescNulls));
    const uint16_t parts = body_u16_at(body, at + kDescComponents);
    // Stops at the first read outside the body, so a large count in a short body does not run on;
    // the caller must test body->bad before it uses the result.
    for (uint16_t i = 0; i < parts && !body->bad; ++i) {
        c.components.push_back(
            static_cast<int16_t>(body_u16_at(body, at + kDescComponentIndexes + 2 * size_t{i})));
    }
    return c;
}

// Meaningful only when the source is kSourceDomain, since otherwise `type` holds a TypeWord and
// not an object word.
DicAddress find_domain_of(MemoryDictionary* d, const ColumnSpec& c) {
    return find_obj_by_ID(d, dic::kKindDomain, dic::word_id(c.type));
}

// A column record: name, number, source or domain, nulls; components left to the caller.
Result32 make_column(MemoryDictionary* d, const ColumnSpec& c, DicAddress* column) {
    DicAddress domain = 0;
    // Looked up before anything is allocated, so an unknown domain takes no space in the block;
    // its id travels in the result.
    if (c.source == dic::kSourceDomain) {
        domain = find_domain_of(d, c);
        if (domain == 0) {
            return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(dic::word_id(c.type)));
        }
    }
    *column = dic_alloc(d, dic::kColumnSize + 4 * c.components.size());
    const DicAddress name = *column == 0 ? 0 : dic_store_name(d, c.name);
    if (*column == 0 || name == 0) return kDictionaryBlockNoMemory;
    // The kComp offsets count from this part of the record, not from the column's start.
    const DicAddress type = *column + static_cast<uint32_t>(dic::kColType);
    dic_set_field32(d, *column, dic::kColName, name);
    dic_set_field16(d, *column, dic::kColNumber, static_cast<uint16_t>(c.number));
    dic_set_field16(d, *column, dic::kColComponentCount, static_cast<uint16_t>(c.components.size()));
    // As the rows hold it, whatever the statement says: a composite column, or one
    // whose domain refuses missing values, refuses them.
    const bool domain_refuses = domain != 0 && dic_field16(d, domain + static_cast<uint32_t>(dic::kDomComponents),
                                                           dic::kCompNulls) == 0;
    // The statement's wish counts only for a simple column whose domain, if it has one, allows
    // missing values.
    const bool nulls = c.nulls != 0 && c.components.empty() && !domain_refuses;
    dic_set_field16(d, type, dic::kCompNulls, nulls ? 1 : 0);
    // A domain takes precedence over the statement's type. A compound column without one gets
    // neither source nor type word here.
    if (domain != 0) {
        bind_column_domain(d, *column, domain);
    } else if (c.components.empty()) {
        dic_set_field16(d, type, dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field32(d, type, dic::kCompTypeWord, c.type);
    }
    return 0;
}

// Links the components (simple column numbers) of a compound column.
Result32 link_components(MemoryDictionary* d, DicAddress table, DicAddress column,
                         const ColumnSpec& c) {
    // The parts are found through the table, so its arrays and counts must already hold the simple
    // columns. A simple column has no components and passes straight through.
    for (size_t i = 0; i < c.components.size(); ++i) {
        // The range keeps out compound columns, whose numbers start at 256, so a compound column
        // is never part of another.
        const DicAddress part = c.components[i] >= 1 && c.components[i] <= 255
                                    ? owner_column(d, table, c.components[i])
                                    : 0;
        if (part == 0) return kQueryStructureBad;
        dic_set_field32(d, column, dic::kColComponents + 4 * i, part);
    }
    return 0;
}

// Copies the number-ordered array into the by-name one and sorts it.
void sort_by_name(MemoryDictionary* d, DicAddress table) {
    // Both counts and both array addresses must be up to date. The by-name array is rebuilt from
    // the other one, so its former contents do not matter, and this is called after each change of
    // names or members.
    const uint32_t n = uint32_t{dic_field16(d, table, dic::kTabSimpleCount)} +
                       dic_field16(d, table, dic::kTabCompoundCount);
    const DicAddress by_name = dic_field32(d, table, dic::kTabColumnsByName);
    std::memmove(dic_ptr(d, by_name), dic_ptr(d, dic_field32(d, table, dic::kTabColumns)), 4 * size_t{n});
    sort_cols_by_name(d, by_name, n);
}

// The table of `word`, or 0.
DicAddress find_table(MemoryDictionary* d, uint32_t word) {
    // A word of another kind gives 0 without a search, so an id that belongs to, say, a domain is
    // not taken for a table.
    return dic::word_kind(word) == dic::kKindTable ? find_obj_by_ID(d, dic::kKindTable, dic::word_id(word))
                                                   : 0;
}

Result32 unknown_table(uint32_t word) {
    return make_result(kUnknownTable, static_cast<ResultCode>(dic::word_id(word)));
}

// The simple and compound columns of a CREATE TABLE body, numbered and checked:
// simple ones 1..s, compound ones 256.., components naming simple descriptors.
bool read_table_columns(PatchInput* in, std::vector<ColumnSpec>* columns, uint32_t* simple) {
    // Worked example: descriptors A, B and a compound over positions 1 and 0 must carry the
    // numbers 1, 2 and 256, and the components become 2 and 1. All descriptors are read before any
    // is checked, since a component may name one further down the list.
    StatementBody* body = &in->body;
    const uint16_t count = body_u16(body, kTableColumnCount);
    for (uint16_t i = 0; i < count && !body->bad; ++i) {
        const size_t at = body_record(body, kTableDescriptors + 4 * size_t{i}, kDescComponentIndexes);
        if (!body->bad) columns->push_back(read_descriptor(body, at));
    }
    if (body->bad) return false;
    *simple = 0;
    for (const ColumnSpec& c : *columns) *simple += c.components.empty() ? 1 : 0;
    uint32_t next_simple = 1, next_compound = 256;
    for (ColumnSpec& c : *columns) {
        // Only the counter of the column's own kind advances, so the kinds may alternate: simple,
        // compound, simple is numbered 1, 256, 2. A negative number turns into a huge unsigned one
        // and fails the comparison.
        const uint32_t expected = c.components.empty() ? next_simple++ : next_compound++;
        if (static_cast<uint32_t>(c.number) != expected) return false;
        for (int16_t& part : c.components) {
            // Positions count from 0. A compound descriptor, the column itself included, is
            // refused as a component.
            if (part < 0 || static_cast<size_t>(part) >= columns->size() ||
                !(*columns)[static_cast<size_t>(part)].components.empty()) {
                return false;
            }
            // Replaces the position by the column number. That number may not have been checked
            // yet if its descriptor comes later, but then this same loop still reaches it and
            // rejects the whole list if it is wrong.
            part = (*columns)[static_cast<size_t>(part)].number;
        }
    }
    return *simple >= 1 && *simple <= kMaxSimpleColumns;
}

}  // namespace

// Works in three stages: read and check the statement and the server's answer, reserve space, then
// build the table and enter it. The checks before dic_expand leave the dictionary's contents as
// they were when they fail.
Result32 dd_mem_add_table(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    const CreateHead head = read_create_head(&in->body);
    std::vector<ColumnSpec> columns;
    uint32_t simple = 0;
    if (!read_table_columns(in, &columns, &simple)) return kQueryStructureBad;
    uint32_t id = 0;
    // On the data server the answer must also reach to the end of the base name, which is copied
    // into the statistics entry below.
    if (!answer_new_id(in, &id) ||
        (in->data_server && in->answer_length < kAnswerBaseName + kBaseNameLength)) {
        return kBadServerReply;
    }
    if (dic_u16(d, dic::kTableCount) >= kMaxTables) return kDictionaryNoMemory;
    const size_t n = columns.size();
    // The 8 bytes per column are two 4-byte addresses, one in each column array; ten columns need
    // 80.
    size_t reserve = 8 * n + dic::kTableSize + kNamesReserve;
    for (const ColumnSpec& c : columns) reserve += column_reserve(c);
    if (ResultCode code = dic_expand(d, reserve); code != 0) return code;
    const DicAddress table = new_patch_object(in, dic::kKindTable, id, dic::kTableSize, head);
    // One allocation serves both arrays: the first n addresses are in number order, the next n in
    // name order.
    const DicAddress arrays = table == 0 ? 0 : dic_alloc(d, 8 * n);
    if (arrays == 0) return kDictionaryBlockNoMemory;
    if (in->data_server) {
        // The entry has a 4-byte slot for each simple column and none for compound ones, so its
        // column count is `simple`, not n.
        const uint32_t stat = ds_stat_alloc(d, dic::kStatColumns + 4 * size_t{simple});
        if (stat == 0) return kDictionaryNoMemory;
        uint8_t* entry = stat_entry(d, stat);
        std::memcpy(entry + dic::kStatBaseName, in->answer + kAnswerBaseName, kBaseNameLength);
        store_le16(entry + dic::kStatColumnCount, static_cast<uint16_t>(simple));
        dic_set_field32(d, table, dic::kTabStatEntry, stat);
    }
    // Set before the columns are made, because link_components and calc_col_offsets reach the
    // columns through the table.
    dic_set_field32(d, table, dic::kTabColumns, arrays);
    dic_set_field32(d, table, dic::kTabColumnsByName, arrays + 4 * static_cast<uint32_t>(n));
    dic_set_field16(d, table, dic::kTabSimpleCount, static_cast<uint16_t>(simple));
    dic_set_field16(d, table, dic::kTabCompoundCount, static_cast<uint16_t>(n - simple));
    // Simple columns first: the compound ones link to them.
    for (bool compound : {false, true}) {
        for (size_t i = 0; i < n; ++i) {
            const ColumnSpec& c = columns[i];
            // Skips the columns of the other kind: compound ones in the first pass, simple ones in
            // the second.
            if (c.components.empty() == compound) continue;
            DicAddress column = 0;
            if (Result32 result = make_column(d, c, &column); result != 0) return result;
            // Number 1 goes to slot 0 and number 256 to the slot after the last simple column:
            // with three simple columns, 256 lands in slot 3 and 257 in slot 4.
            const size_t index = compound ? simple + static_cast<size_t>(c.number - 256)
                                          : static_cast<size_t>(c.number - 1);
            dic_set_field32(d, arrays, 4 * index, column);
            if (compound) {
                if (Result32 result = link_components(d, table, column, c); result != 0) return result;
            }
        }
        // Between the passes, when the simple columns are all in place; the compound ones have no
        // slot in the statistics entry.
        if (!compound && in->data_server) {
            if (ResultCode code = calc_col_offsets(d, table); code != 0) return code;
        }
    }
    sort_by_name(d, table);
    // The table is entered only when its columns, links and name order are complete, and the table
    // count rises only after that succeeds.
    if (Result32 result = enter_object(d, table); result != 0) return result;
    return raise_count(d, dic::kTableCount, kMaxTables);
}

namespace {

// The statement gives no column number; the next free one of the column's kind is assigned here.
// The column is made and linked before the table's arrays change, so a bad component leaves the
// table with its old columns.
Result32 add_column(PatchInput* in, uint32_t table_word) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    ColumnSpec c;
    body_name(body, kAddName, c.name);
    c.source = body_i16(body, kAddSource);
    c.type = body_u32(body, kAddType);
    c.nulls = body_i16(body, kAddNulls);
    const uint16_t parts = body_u16(body, kAddComponents);
    for (uint16_t i = 0; i < parts && !body->bad; ++i) {
        c.components.push_back(body_i16(body, kAddComponentNumbers + 2 * size_t{i}));
    }
    if (body->bad) return kQueryStructureBad;
    DicAddress table = find_table(d, table_word);
    if (table == 0) return unknown_table(table_word);
    const uint32_t simple = dic_field16(d, table, dic::kTabSimpleCount);
    const uint32_t compound = dic_field16(d, table, dic::kTabCompoundCount);
    const bool is_simple = c.components.empty();
    if (is_simple && simple >= kMaxSimpleColumns) return kTooManyColumns;
    if (!is_simple && compound >= UINT16_MAX - 256) return kDictionaryNoMemory;
    const uint32_t n = simple + compound;
    if (ResultCode code = dic_expand(d, column_reserve(c) + 8 * (size_t{n} + 1)); code != 0) return code;
    // With three simple columns a new simple one gets 4; with two compound columns a new compound
    // one gets 258.
    c.number = static_cast<int16_t>(is_simple ? simple + 1 : 256 + compound);
    DicAddress column = 0;
    if (Result32 result = make_column(d, c, &column); result != 0) return result;
    if (Result32 result = link_components(d, table, column, c); result != 0) return result;
    // The two arrays lie back to back with no room between them, so a longer pair is built and
    // filled from the old one.
    const DicAddress arrays = dic_alloc(d, 8 * (size_t{n} + 1));
    if (arrays == 0) return kDictionaryBlockNoMemory;
    const DicAddress old = dic_field32(d, table, dic::kTabColumns);
    // The new simple column goes after the last simple one, a compound one last.
    const uint32_t at = is_simple ? simple : n;
    // `j` falls one behind `i` once the new column is placed. Adding a simple column to three
    // simple and two compound ones: slots 0 to 2 take old 0 to 2, slot 3 the new column, slots 4
    // and 5 old 3 and 4.
    for (uint32_t i = 0, j = 0; i <= n; ++i) {
        dic_set_field32(d, arrays, 4 * size_t{i}, i == at ? column : dic_field32(d, old, 4 * size_t{j++}));
    }
    dic_set_field32(d, table, dic::kTabColumns, arrays);
    dic_set_field32(d, table, dic::kTabColumnsByName, arrays + 4 * (n + 1));
    // Only one count grows, and it must do so before sort_by_name, which sizes its copy by the sum
    // of both.
    dic_set_field16(d, table, is_simple ? dic::kTabSimpleCount : dic::kTabCompoundCount,
                    static_cast<uint16_t>((is_simple ? simple : compound) + 1));
    sort_by_name(d, table);
    const uint32_t old_stat = dic_field32(d, table, dic::kTabStatEntry);
    // Without a statistics entry there is no row layout to bring up to date.
    if (!in->data_server || old_stat == 0) return 0;
    const uint32_t stat = ds_stat_alloc(d, dic::kStatColumns + 4 * (size_t{simple} + 1));
    if (stat == 0) return kDictionaryNoMemory;
    // Copies the header and the old column slots. Both pointers are taken after ds_stat_alloc;
    // none is held across the allocation.
    std::memcpy(stat_entry(d, stat), stat_entry(d, old_stat), dic::kStatColumns + 4 * size_t{simple});
    // A compound column adds nothing to the row, so the entry's count stays as it was.
    if (is_simple) store_le16(stat_entry(d, stat) + dic::kStatColumnCount, static_cast<uint16_t>(simple + 1));
    // The new entry must hang on the table before calc_col_offsets, which is given only the table.
    dic_set_field32(d, table, dic::kTabStatEntry, stat);
    return calc_col_offsets(d, table);
}

Result32 rename_column(PatchInput* in, uint32_t table_word) {
    MemoryDictionary* d = in->dictionary;
    const int16_t number = body_i16(&in->body, kRenameNumber);
    char name[dic::kNameMax + 1];
    body_name(&in->body, kRenameName, name);
    if (in->body.bad) return kQueryStructureBad;
    // Reserves for the longest name with its terminator, before it is known whether the old name's
    // space will do.
    if (ResultCode code = dic_expand(d, sizeof name); code != 0) return code;
    const DicAddress table = find_table(d, table_word);
    if (table == 0) return unknown_table(table_word);
    const DicAddress column = owner_column(d, table, number);
    if (column == 0) return kUnknownColumn;
    const DicAddress stored = dic_field32(d, column, dic::kColName);
    // A name no longer than the stored one is written over it: DATE fits where ORDER stood. A
    // longer one gets new space and the column is pointed to it.
    if (stored != 0 && std::strlen(dic_text(d, stored)) >= std::strlen(name)) {
        std::strcpy(reinterpret_cast<char*>(dic_ptr(d, stored)), name);
    } else {
        const DicAddress fresh = dic_store_name(d, name);
        if (fresh == 0) return kDictionaryBlockNoMemory;
        dic_set_field32(d, column, dic::kColName, fresh);
    }
    // Numbers are unchanged by a rename, so only the by-name array has to be rebuilt.
    sort_by_name(d, table);
    return 0;
}

}  // namespace

Result32 dd_mem_alter_table(PatchInput* in) {
    const uint32_t table_word = body_u32(&in->body, kAlterTable);
    const int16_t alteration = body_i16(&in->body, kAlteration);
    if (in->body.bad) return kQueryStructureBad;
    switch (alteration) {
        case kAddColumn: return add_column(in, table_word);
        case kAlterUnsupported: return kOperationNotImplemented;
        case kRenameColumn: return rename_column(in, table_word);
        // An alteration outside the three known values succeeds and changes nothing.
        default: return 0;
    }
}

// Drops the tables one after another, each with its defaults, indexes, keys and rule. A word that
// names no table ends the statement with an error, and the tables before it stay dropped.
Result32 dd_mem_drop_table(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    uint32_t count = 0;
    size_t first = 0;
    if (!drop_words(in, &count, &first)) return kQueryStructureBad;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = body_u32(&in->body, first + 4 * size_t{i});
        const DicAddress table = find_table(d, word);
        if (table == 0) return kUnknownDatabaseObject;
        const uint32_t n = uint32_t{dic_field16(d, table, dic::kTabSimpleCount)} +
                           dic_field16(d, table, dic::kTabCompoundCount);
        const DicAddress columns = dic_field32(d, table, dic::kTabColumns);
        // Defaults are reached through the column records, so they go while the table still leads
        // to its columns.
        for (uint32_t c = 0; columns != 0 && c < n; ++c) {
            const DicAddress column = dic_field32(d, columns, 4 * size_t{c});
            if (column != 0) remove_dependent_default(d, dic_field32(d, column, dic::kColDefault));
        }
        // Indexes and keys are kept alike, as an array of addresses with a count, so one loop
        // removes both.
        for (size_t array : {dic::kTabIndexes, dic::kTabKeys}) {
            const size_t count_field = array == dic::kTabIndexes ? dic::kTabIndexCount : dic::kTabKeyCount;
            const DicAddress entries = dic_field32(d, table, array);
            // Runs from the last entry to the first with the count read once: three entries are
            // visited as slots 2, 1, 0, so dropping one would not shift those still to come.
            for (uint32_t e = dic_field16(d, table, count_field); entries != 0 && e > 0; --e) {
                // The entries point at the part kKindPart bytes into an object; subtracting that
                // gives the head, where the object's word is found.
                const DicAddress head = dic_field32(d, entries, 4 * (size_t{e} - 1)) - dic::kKindPart;
                const uint32_t entry_word = obj_word(d, head);
                remove_object_from(d, dic::word_kind(entry_word), dic::word_id(entry_word));
            }
        }
        remove_dependent_rule(d, dic_field32(d, table, dic::kTabRule));
        // Last, because the columns, indexes, keys and rule above are all found through the
        // table's record.
        if (ResultCode code = remove_object_from(d, dic::kKindTable, dic::word_id(word)); code != 0) {
            return code;
        }
        lower_count(d, dic::kTableCount);
    }
    return 0;
}

}  // namespace qx
