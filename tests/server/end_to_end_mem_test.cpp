// Clients in the same process over "mem": a SELECT over a stored table of the model
// database runs through the query layer and the open-table cache and comes back in
// pages with the table's rows, with NEXT_PAGE and DESELECT; the connection limit
// and a freed slot serving again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "query/tree/node_constructors.h"
#include "server/connections/server_com.h"
#include "tests/server/dispatch_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int16_t kDbId = 2;      // SysTables.DBID, INTEGER: the table's id
constexpr int16_t kFileName = 5;  // SysTables.FileName, CHAR(8)

using Row = std::pair<std::string, int32_t>;  // file name, id

// NEXT_PAGE names its cursor in its body; DESELECT, as the client sends it, in the
// header (28), where the preparation deselects it, with 0 in its body.
std::vector<uint8_t> cursor_request(uint8_t code, uint32_t handle) {
    return make_request(code, 0, 52, [&](uint8_t* r) {
        store_le32(r + (code == kStmtDeselect ? sh::kCursorId : sh::kBody), handle);
    });
}

class EndToEndMem : public DispatchTest {
  protected:
    // Uses held in the open-table cache, over every slot.
    static uint32_t cache_uses() {
        uint32_t total = 0;
        for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i)
            total += dd::isam_cache.slots[i].use_count;
        return total;
    }
    // SELECT FileName, DBID FROM SysTables of the model, in pages of three rows.
    static std::vector<uint8_t> select_tables() {
        return select_request(
            [] {
                ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
                append_project_spec(p, {{0, kFileName}, nullptr});
                append_project_spec(p, {{0, kDbId}, nullptr});
                return over_table(kModelDatabaseId, kSysTables, &p->header);
            },
            static_cast<uint32_t>(sa::kPageRows + 3 * row_bytes() - 8));
    }
    // The rows are laid out by the one row rule: CHAR(8), then INTEGER.
    static uint32_t row_bytes() {
        RowPlacement placement;
        uint64_t value = 0;
        uint64_t indicator = 0;
        place_column(&placement, make_type_word(kTypeChar, 0, 8), &value, &indicator);
        place_column(&placement, make_type_word(kTypeInt, 0, 4), &id_offset(), &indicator);
        return static_cast<uint32_t>(row_length(placement));
    }
    static uint64_t& id_offset() {
        static uint64_t offset = 0;
        return offset;
    }
    // The rows of the page in the client's answer; false when it is not a page.
    static bool page_rows(const TestClient& c, std::vector<Row>* rows, bool* last) {
        const uint8_t* a = c.answer.data();
        if (c.type() != sa::kResPage || c.error() != 0) return false;
        const uint32_t length = load_le32(a + sa::kPageRowLength);
        EXPECT_EQ(length, row_bytes());
        EXPECT_EQ(a[sa::kPageCompressed], 0);
        const uint16_t count = load_le16(a + sa::kPageRowCount);
        EXPECT_EQ(c.answer_length, sa::kPageRows + count * length);
        for (uint16_t r = 0; r < count; ++r) {
            const uint8_t* row = a + sa::kPageRows + r * length;
            std::string name(reinterpret_cast<const char*>(row), 8);
            rows->emplace_back(name, load_value<int32_t>(row + id_offset()));
        }
        *last = a[sa::kPageLast] != 0;
        return true;
    }
    static std::vector<Row> stored_rows() {
        std::vector<Row> rows;
        for (int32_t id = 1; id <= kModelSystemTables; ++id) {
            std::string file = catalogue_table(id)->file_name;
            file.resize(8, '\0');  // stored names are filled with zeros
            rows.emplace_back(file, id);
        }
        return rows;
    }
};

TEST_F(EndToEndMem, ASelectOverAStoredTableIsAnsweredWithItsRowsInPages) {
    make_first_databases();
    TestClient& client = logged_in_client();
    open_database(client, "model", kModelDatabaseId);
    const uint32_t uses = cache_uses();  // the open database's own

    ASSERT_TRUE(client.request(select_tables()));
    std::vector<Row> rows;
    bool last = false;
    ASSERT_TRUE(page_rows(client, &rows, &last)) << "error " << client.error();
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(last);
    const uint32_t cursor = load_le32(client.answer.data() + sa::kPageCursor);
    ASSERT_NE(cursor, 0u);
    for (int pages = 1; !last && pages < 20; ++pages) {
        ASSERT_TRUE(client.request(cursor_request(kStmtNextPage, cursor)));
        if (client.type() == sa::kResNoData) {  // an exactly full last page was the end
            EXPECT_EQ(client.error(), 0);
            break;
        }
        ASSERT_TRUE(page_rows(client, &rows, &last)) << "error " << client.error();
    }
    std::vector<Row> expected = stored_rows();
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << "every table of the model with its file name";
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; })) << "the cursor ended";
    ASSERT_TRUE(client.request(cursor_request(kStmtNextPage, cursor)));
    EXPECT_EQ(client.error(), kBadCursorId) << "a stale handle";

    ASSERT_TRUE(client.request(select_tables()));
    rows.clear();
    ASSERT_TRUE(page_rows(client, &rows, &last));
    const uint32_t second = load_le32(client.answer.data() + sa::kPageCursor);
    ASSERT_TRUE(client.request(cursor_request(kStmtDeselect, second)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResNoData);
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; })) << "deselected";
    ASSERT_TRUE(client.request(cursor_request(kStmtDeselect, 0)));
    EXPECT_EQ(client.error(), kBadCursorId) << "a DESELECT naming no cursor";
    EXPECT_EQ(cache_uses(), uses) << "the statements gave their tables back";
}

TEST_F(EndToEndMem, OneClientMoreThanTheLimitIsRefusedAndAFreedSlotServesANewOne) {
    // More clients than the accept plan's spares, up to the connection limit.
    constexpr int32_t kLimit = kInternalAccepts + kExternalAccepts + 2;
    set_connection_limit(kLimit);
    std::vector<TestClient*> clients;
    for (int i = 0; i < kLimit; ++i) {
        clients.push_back(&logged_in_client());
        ASSERT_NE(clients.back()->index, 0) << i;
    }
    EXPECT_EQ(connect().index, 0) << "no listener left at the limit";
    NetClose(clients[2]->index);
    ASSERT_TRUE(serve_until([] { return live_processes() == kLimit - 1; }));
    TestClient& next = logged_in_client();
    ASSERT_NE(next.index, 0);
    ASSERT_TRUE(next.request(make_request(kStmtCloseTable, 0, 48)));
    EXPECT_EQ(next.error(), 0);
}

}  // namespace
}  // namespace qx::test
