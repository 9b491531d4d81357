// The dictionary's description of a table as a reorganisation takes it: the row rule's
// layout of the table's columns and one set of index descriptions per index of its
// index array, in the current process's arena.
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "datadic/memory/dictionary_block.h"
#include "isam/descriptors/collations.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/object_description.h"
#include "isam/reorg/reorg_description.h"
#include "query/columns/projection_work.h"
#include "query/index/index_keys.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/processes/table_descriptions.h"
#include "server/programs/reorg_process.h"
#include "values/row_layout.h"

namespace qx {

namespace {

// Answers a reorganisation's request for a table description in two passes over dictionary data.
// lay_out places the columns one after another and yields both the description's column array and
// the StoredColumn layout; describe_indexes needs that layout to turn the table's indexes into
// index descriptions. describe_for_reorg runs the passes in this order and empties the result if
// either fails. The results live in the arena, and the installed service is the way in.
constexpr int kMaxEntries = 445;

// The row layout of the columns: repair columns and stored columns.
ResultCode lay_out(const TableColumns& columns, ReorgDescription* out, StoredColumn** stored) {
    // One element more than the columns, so the request is not for zero elements when the table
    // has no columns.
    auto* repair = arena_array<ReorgColumn>(columns.column_count + 1u);
    auto* layout = arena_array<StoredColumn>(columns.column_count + 1u);
    if (repair == nullptr || layout == nullptr) return kServerNoMemory;
    RowPlacement placement;
    for (uint16_t c = 0; c < columns.column_count; ++c) {
        uint64_t value = 0, indicator = 0;
        // The placement carries over from column to column, so the offsets depend on visiting the
        // columns in table order.
        place_column(&placement, columns.types[c], &value, &indicator);
        // Without a nulls_allowed array the column counts as nullable.
        const uint8_t nulls = columns.nulls_allowed == nullptr || columns.nulls_allowed[c] != 0 ? 1 : 0;
        repair[c] = ReorgColumn{columns.types[c], static_cast<uint32_t>(indicator), static_cast<uint32_t>(value), nulls};
        layout[c] = StoredColumn{static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), columns.types[c],
                                 columns.sequences != nullptr ? columns.sequences[c] : 0};
    }
    const uint64_t length = row_length(placement);
    // record_length has 16 bits: a row of 65535 bytes still fits, one of 65536 is refused here
    // instead of being cut to 0.
    if (length > UINT16_MAX) return kServerNotImplemented;
    out->record_length = static_cast<uint16_t>(length);
    out->column_count = columns.column_count;
    out->columns = repair;
    *stored = layout;
    return 0;
}

// The definition of an index of the dictionary as CREATE INDEX gives it.
std::vector<uint8_t> definition_of(const MemoryDictionary* d, DicAddress index, int32_t database, uint32_t table) {
    // Sized by the column count: with 3 columns the buffer ends 6 bytes after kColumns, and column
    // i is stored at kColumns + 2 * i. Bytes not set below stay zero.
    const uint16_t n = dic_field16(d, index, dic::kIdxColumnCount);
    std::vector<uint8_t> def(index_def::kColumns + 2u * n, 0);
    store_le32(&def[index_def::kDatabase], static_cast<uint32_t>(database));
    def[index_def::kKind] = kIndexOnColumns;
    def[index_def::kUnique] = dic_ptr(d, index)[dic::kIdxUnique];
    store_le32(&def[index_def::kTable], table);
    store_le16(&def[index_def::kCount], n);
    for (uint16_t i = 0; i < n; ++i) {
        store_le16(&def[index_def::kColumns + 2u * i], dic_field16(d, index, dic::kIdxColumns + 2 * size_t{i}));
    }
    return def;
}

ResultCode describe_indexes(const ReorgTableHandle& h, const TableColumns& columns, const StoredColumn* stored,
                            ReorgDescription* out) {
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    ResultCode code = dd::get_object_description(h.database, h.table_word, &holder, &description);
    if (code != 0) return code;
    const auto* d = static_cast<MemoryDictionary*>(holder);
    // The dic_field reads take offsets into the dictionary block, so the pointer is turned back
    // into one.
    const DicAddress table = dic_address(static_cast<size_t>(reinterpret_cast<uint8_t*>(description) - d->block));
    const uint16_t count = dic_field16(d, table, dic::kTabIndexCount);
    const DicAddress array = dic_field32(d, table, dic::kTabIndexes);
    // A table without indexes may lack the array; a count without an array is a broken link.
    if (count != 0 && array == 0) return kColumnLinkError;
    auto* descriptions = arena_array<IndexDescription>(kMaxEntries + 1);
    if (descriptions == nullptr) return kServerNoMemory;
    const IndexTable index_table{&columns, stored};
    int entries = 0;
    for (uint16_t i = 0; i < count && code == 0; ++i) {
        // The array's entries point kKindPart bytes behind the start that the field offsets count
        // from, so that distance is taken off.
        const DicAddress index = dic_field32(d, array, 4 * size_t{i}) - static_cast<uint32_t>(dic::kKindPart);
        const std::vector<uint8_t> def = definition_of(d, index, h.database, h.table_word);
        int n = 0;
        code = index_desc_cnt(def.data(), index_table, &n);
        // Checked before anything is written: with 440 entries in use an index needing 5 still
        // fits, one needing 6 is refused.
        if (code == 0 && entries + n > kMaxEntries) code = kTooManyIndices;
        if (code == 0) code = prep_index_desc(def.data(), index_table, descriptions + entries, n);
        // Advanced only after success, so entries covers just the indexes prepared in full, and
        // the next index is written behind them.
        if (code == 0) entries += n;
    }
    if (code != 0) {
        // Closes what earlier indexes prepared; out has not been given the array yet.
        CloseIndSeq(descriptions, entries);
        return code;
    }
    out->index_count = count;
    out->entry_count = entries;
    out->descriptions = descriptions;
    return 0;
}

ResultCode describe_for_reorg(const void* handle, ReorgDescription* out) {
    const auto& h = *static_cast<const ReorgTableHandle*>(handle);
    *out = ReorgDescription{};
    const TableColumnsSource& source = dictionary_table_columns();
    TableColumns columns{};
    ResultCode code = source.describe(source.context, QueryTableEntry{static_cast<uint32_t>(h.database), h.table_word},
                                      &columns);
    StoredColumn* stored = nullptr;
    if (code == 0) code = lay_out(columns, out, &stored);
    if (code == 0) code = describe_indexes(h, columns, stored, out);
    // lay_out may already have filled in the columns when the indexes fail, so the caller gets an
    // empty description, not half of one.
    if (code != 0) *out = ReorgDescription{};
    return code;
}

}  // namespace

void install_reorg_descriptions() {
    ReorgDescriptionServices services;
    services.describe = describe_for_reorg;
    register_reorg_description(services);
}

void uninstall_reorg_descriptions() {
    unregister_reorg_description();
}

}  // namespace qx
