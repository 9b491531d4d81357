// SELECT a, b over a table whose first two columns are the INTEGERs a and b, as the
// client sends it in one page, and the (a, b) rows of its page answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "query/tree/node_constructors.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/dispatch_fixture.h"
#include "values/row_layout.h"

namespace qx::test {

// SELECT a, b FROM the relation `from` builds (relation 0 of the table), in one page.
inline std::vector<uint8_t> select_pairs_from(int32_t database, int32_t table,
                                              const std::function<RelationNode*()>& from) {
    return select_request(
        [=] {
            ProjectNode* p = new_project_rel(from(), 2);
            append_project_spec(p, {{0, 1}, nullptr});
            append_project_spec(p, {{0, 2}, nullptr});
            return over_table(database, table, &p->header);
        },
        16000);
}

// The (a, b) rows of the page answer, laid out by the one row rule.
inline std::vector<std::pair<int32_t, int32_t>> page_pairs(const TestClient& c) {
    namespace sa = server_answer;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    RowPlacement placement;
    uint64_t first = 0, second = 0, indicator = 0;
    place_column(&placement, kInt4, &first, &indicator);
    place_column(&placement, kInt4, &second, &indicator);
    const uint8_t* a = c.answer.data();
    EXPECT_EQ(c.type(), sa::kResPage);
    EXPECT_EQ(load_le32(a + sa::kPageRowLength), row_length(placement));
    for (uint16_t r = 0; r < load_le16(a + sa::kPageRowCount); ++r) {
        const uint8_t* row = a + sa::kPageRows + r * row_length(placement);
        pairs.emplace_back(static_cast<int32_t>(load_le32(row + first)), static_cast<int32_t>(load_le32(row + second)));
    }
    return pairs;
}

}  // namespace qx::test
