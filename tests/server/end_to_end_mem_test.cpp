// Clients in the same process over "mem": login, databases, a SELECT over the fake
// Selection in several pages, NEXT_PAGE, DESELECT, INSERT and COMMIT, with the answers
// checked byte by byte; the accept plan's limit and a freed slot serving again.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "server/connections/server_com.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr uint32_t kRowLength = 16;

class EndToEndMem : public DispatchTest {};

// A SELECT whose pages hold two rows of 16 bytes.
std::vector<uint8_t> select_request() {
    return make_request(kStmtSelect, 0, 64, [](uint8_t* r) {
        store_le32(r + 52, sa::kPageRows + 2 * kRowLength - 8);
    });
}

std::vector<uint8_t> cursor_request(uint8_t code, uint32_t handle) {
    return make_request(code, 0, 52, [&](uint8_t* r) { store_le32(r + sh::kBody, handle); });
}

// The rows of a page: their count, and each row's bytes are its number.
void expect_page(const TestClient& c, uint16_t rows, int first, bool last, const char* what) {
    const uint8_t* a = c.answer.data();
    ASSERT_EQ(c.type(), sa::kResPage) << what;
    EXPECT_EQ(c.error(), 0) << what;
    EXPECT_EQ(load_le16(a + sa::kPageRowCount), rows) << what;
    EXPECT_EQ(load_le32(a + sa::kPageRowLength), kRowLength) << what;
    EXPECT_EQ(a[sa::kPageLast], last ? 1 : 0) << what;
    EXPECT_EQ(c.answer_length, sa::kPageRows + rows * kRowLength) << what;
    for (uint16_t r = 0; r < rows; ++r) {
        for (uint32_t b = 0; b < kRowLength; ++b) {
            ASSERT_EQ(a[sa::kPageRows + r * kRowLength + b], first + r) << what << " row " << r;
        }
    }
}

TEST_F(EndToEndMem, ASelectIsServedInPagesAndAUserTransactionCommitsAnInsert) {
    TestClient& client = logged_in_client();
    ASSERT_TRUE(client.request(make_request(kStmtOpenDatabase, 0, 84, [](uint8_t* r) {
        store_le32(r + 80, 4096);
    })));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResDd);

    fakes().rows = 5;
    ASSERT_TRUE(client.request(select_request()));
    expect_page(client, 2, 1, false, "first page");
    const uint32_t cursor = load_le32(client.answer.data() + sa::kPageCursor);
    ASSERT_NE(cursor, 0u);
    ASSERT_TRUE(client.request(cursor_request(kStmtNextPage, cursor)));
    expect_page(client, 2, 3, false, "second page");
    ASSERT_TRUE(client.request(cursor_request(kStmtNextPage, cursor)));
    expect_page(client, 1, 5, true, "last page");
    EXPECT_EQ(load_le32(client.answer.data() + sa::kPageCursor), 0u);
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; })) << "the cursor ended";
    ASSERT_TRUE(client.request(cursor_request(kStmtNextPage, cursor)));
    EXPECT_EQ(client.error(), kBadCursorId) << "a stale handle";

    fakes().rows = 5;
    fakes().fetched = 0;
    ASSERT_TRUE(client.request(select_request()));
    expect_page(client, 2, 1, false, "first page again");
    const uint32_t second = load_le32(client.answer.data() + sa::kPageCursor);
    ASSERT_TRUE(client.request(cursor_request(kStmtDeselect, second)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResNoData);
    ASSERT_TRUE(serve_until([] { return live_processes() == 1; })) << "deselected";

    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48)));
    ASSERT_TRUE(client.request(make_request(kStmtInsert, 0, 64)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(fakes().inserts, 1);
    ASSERT_TRUE(client.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(client.rolled_back(), 0);
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
}

TEST_F(EndToEndMem, OneClientMoreThanThePlanIsRefusedAndAFreedSlotServesANewOne) {
    std::vector<TestClient*> clients;
    for (int i = 0; i < kInternalAccepts + kExternalAccepts; ++i) {
        clients.push_back(&logged_in_client());
        ASSERT_NE(clients.back()->index, 0) << i;
    }
    EXPECT_EQ(connect().index, 0) << "no listener left";
    NetClose(clients[2]->index);
    ASSERT_TRUE(serve_until([] { return live_processes() == kInternalAccepts + kExternalAccepts - 1; }));
    TestClient& next = logged_in_client();
    ASSERT_NE(next.index, 0);
    ASSERT_TRUE(next.request(make_request(kStmtCloseTable, 0, 48)));
    EXPECT_EQ(next.error(), 0);
}

}  // namespace
}  // namespace qx::test
