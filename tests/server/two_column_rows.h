// Tables whose first two columns are the INTEGERs a and b, read through the storage
// layer: where the columns lie in the stored rows, and the rows in the order of the
// table's last index, and rows written with a numbered. Each runs as a server
// statement's work.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"

namespace qx::test {

inline Result32 pair_columns_of(int32_t database, int32_t table, RowColumn* a, RowColumn* b) {
    const void* description = nullptr;
    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
    const Result32 code = dd::describe_dictionary_table(database, word, &description);
    if (code != 0) return code;
    if (dd::dictionary_row_column(description, 0, a) != 1 || dd::dictionary_row_column(description, 1, b) != 1) {
        return make_result(kQueryStructureBad);
    }
    return 0;
}

// The stored row (a, b) as an INSERT carries it: the table's row length, a and b
// placed, every other byte 0.
inline Result32 pair_row(int32_t database, int32_t table, int32_t a, int32_t b,
                         std::vector<uint8_t>* row) {
    const void* description = nullptr;
    RowColumn ca{};
    RowColumn cb{};
    Result32 code = dd::describe_dictionary_table(
        database, dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)), &description);
    if (code == 0) code = pair_columns_of(database, table, &ca, &cb);
    if (code != 0) return code;
    row->assign(static_cast<size_t>(dd::dictionary_row_length(description)), 0);
    store_le32(&(*row)[ca.value_offset], static_cast<uint32_t>(a));
    store_le32(&(*row)[cb.value_offset], static_cast<uint32_t>(b));
    return 0;
}

// The rows (a, b) in the order of the table's last index (none without an index); the
// table's index count.
inline Result32 read_by_last_index(int32_t database, int32_t table, std::vector<std::pair<int32_t, int32_t>>* rows,
                                   int* indexes) {
    RowColumn a{};
    RowColumn b{};
    Result32 code = pair_columns_of(database, table, &a, &b);
    IsamTable* t = nullptr;
    if (code == 0) code = dd::open_table(&t, database, table, 0);
    if (code != 0) return code;
    *indexes = t->index_count;
    std::vector<uint8_t> row(t->record_length);
    for (int more = t->index_count > 0 ? IsFirst(t, t->index_count - 1, row.data()) : 0; more == 1;
         more = IsNext(t, row.data())) {
        rows->emplace_back(static_cast<int32_t>(load_le32(&row[a.value_offset])),
                           static_cast<int32_t>(load_le32(&row[b.value_offset])));
    }
    dd::close_table(database, table);
    return 0;
}

// Rows i = 0 .. count - 1 written, a = first + i and b (its value, its null indicator)
// laid out by put_b, whose failure stops the writing; whether the table stores its rows
// compressed when asked.
using PutB = std::function<Result32(size_t i, uint8_t* value, uint8_t* indicator)>;
inline Result32 write_numbered_rows(int32_t database, int32_t table, size_t count, const PutB& put_b,
                                    bool* compressed = nullptr, size_t first = 0) {
    RowColumn a{};
    RowColumn b{};
    Result32 code = pair_columns_of(database, table, &a, &b);
    IsamTable* t = nullptr;
    if (code == 0) code = dd::open_table(&t, database, table, 5);
    if (code != 0) return code;
    if (compressed != nullptr) *compressed = t->compressed != 0;
    std::vector<uint8_t> row(t->record_length);
    for (size_t i = 0; i < count && code == 0; ++i) {
        std::fill(row.begin(), row.end(), 0);
        store_le32(&row[a.value_offset], static_cast<uint32_t>(first + i));
        code = put_b(i, &row[b.value_offset], &row[b.indicator_offset]);
        if (code == 0 && IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
    }
    dd::close_table(database, table);
    return code;
}

// The rows whose a is odd (below count) deleted through the table's first index, a
// unique index on a.
inline Result32 delete_odd_rows(int32_t database, int32_t table, int32_t count) {
    IsamTable* t = nullptr;
    Result32 code = dd::open_table(&t, database, table, 5);
    if (code != 0) return code;
    std::vector<uint8_t> row(t->record_length);
    for (int32_t a = 1; a < count && code == 0; a += 2) {
        uint8_t key[4];
        store_le32(key, static_cast<uint32_t>(a));
        if (IsRecLk(t, key, 0, row.data()) != 1 || IsDel(t) != 1) code = make_result(kBadRecordHeader);
    }
    dd::close_table(database, table);
    return code;
}

}  // namespace qx::test
