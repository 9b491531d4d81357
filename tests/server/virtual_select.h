// SELECT over a virtual table of the Master through "mem": the named columns of the rows
// of its one result page as texts ("NULL" for a null).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "datadic/catalogue/catalogue.h"
#include "isam/compression/record_compression.h"
#include "query/tree/node_constructors.h"
#include "tests/server/dispatch_fixture.h"
#include "values/row_layout.h"

namespace qx::test {

using Row = std::vector<std::string>;  // the cells as texts, "NULL" for a null

inline constexpr const char* kNull = "NULL";

// Column numbers count from 1, so index 0 of the catalogue gives 1. An unknown name records a test
// failure and falls back to 1, which keeps the caller's `number - 1` index valid.
inline int column_number(int table, const char* name) {
    const CatalogueTable* t = catalogue_table(table);
    for (int16_t i = 0; i < t->column_count; ++i) {
        if (std::strcmp(t->columns[i].name, name) == 0) return i + 1;
    }
    ADD_FAILURE() << "no column " << name;
    return 1;
}

// The indicator byte is looked at first, and any nonzero value means null whatever the value bytes
// hold. A varchar carries a 16-bit length before its text; a char ends at its first zero byte or
// at its full width.
inline std::string cell(const uint8_t* row, TypeWord type, uint64_t value, uint64_t indicator) {
    if (row[indicator] != 0) return kNull;
    const uint8_t* v = row + value;
    switch (type_code(type)) {
        case kTypeVarchar:
            return std::string(reinterpret_cast<const char*>(v + 2), load_le16(v));
        case kTypeChar:
            return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), type_length(type)));
        default:
            break;
    }
    // Lengths 1, 2 and 4 are read as signed integers, so a single byte 0xFF gives "-1". Any other
    // length is read as two unsigned 32-bit halves: 1 followed by 2 gives "1/2".
    switch (type_length(type)) {
        case 1: return std::to_string(static_cast<int8_t>(v[0]));
        case 2: return std::to_string(static_cast<int16_t>(load_le16(v)));
        case 4: return std::to_string(static_cast<int32_t>(load_le32(v)));
        default: return std::to_string(load_le32(v)) + "/" + std::to_string(load_le32(v + 4));
    }
}

// SELECT the named columns FROM the table: the rows of its one page.
inline std::vector<Row> select_virtual(TestClient& c, int table, const std::vector<const char*>& names) {
    std::vector<TypeWord> types;
    std::vector<int16_t> numbers;
    for (const char* n : names) {
        numbers.push_back(static_cast<int16_t>(column_number(table, n)));
        types.push_back(catalogue_table(table)->columns[numbers.back() - 1].type);
    }
    RowPlacement placement;
    std::vector<std::pair<uint64_t, uint64_t>> places;
    for (TypeWord t : types) {
        uint64_t value = 0;
        uint64_t indicator = 0;
        // Offsets are worked out in select-list order, the same order in which the request appends
        // its columns. The row length check on the answer shows whether both sides agree on the
        // layout.
        place_column(&placement, t, &value, &indicator);
        places.emplace_back(value, indicator);
    }
    const auto length = static_cast<uint32_t>(row_length(placement));
    std::vector<Row> rows;
    EXPECT_TRUE(c.request(select_request(
        [&] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, static_cast<int16_t>(names.size()));
            for (int16_t n : numbers) append_project_spec(p, {{0, n}, nullptr});
            return over_table(kMasterDatabaseId, table, &p->header);
        },
        16000)));
    const uint8_t* a = c.answer.data();
    // An empty result comes without a page, so it must be told apart before the page check, which
    // would count it as a failure.
    if (c.type() == server_answer::kResNoData && c.error() == 0) return rows;  // no rows
    if (c.type() != server_answer::kResPage || c.error() != 0) {
        ADD_FAILURE() << "no page: type " << int(c.type()) << " error " << c.error();
        return rows;
    }
    EXPECT_EQ(load_le32(a + server_answer::kPageRowLength), length);
    // No further page is fetched, so a table too large for one page has to fail here rather than
    // lose rows silently.
    EXPECT_NE(a[server_answer::kPageLast], 0) << "every row in one page";
    const uint16_t count = load_le16(a + server_answer::kPageRowCount);
    const bool compressed = a[server_answer::kPageCompressed] != 0;
    size_t at = server_answer::kPageRows;
    std::vector<uint8_t> flat(length);
    for (uint16_t r = 0; r < count; ++r) {
        const uint8_t* row = a + at;
        if (compressed) {
            // A compressed row is its size, its bytes and a pad byte when the size is odd: size 5
            // advances by the prefix plus 6, size 6 by the prefix plus 6 too.
            const uint16_t size = load_le16(a + at);
            uint16_t expanded = static_cast<uint16_t>(length);
            EXPECT_EQ(DSdecomp(a + at + server_answer::kCompressedLength, size, flat.data(), &expanded), 0);
            // The buffer is reused for each compressed row; this works because cell() copies the
            // texts out before the next row is expanded.
            row = flat.data();
            at += server_answer::kCompressedLength + size + (size & 1u);
        } else {
            at += length;
        }
        Row out;
        for (size_t i = 0; i < types.size(); ++i) out.push_back(cell(row, types[i], places[i].first, places[i].second));
        rows.push_back(out);
    }
    return rows;
}


}  // namespace qx::test
