// Locks between connections over "mem", on real data sets the fake table cache hands
// out: a reader waits for a writer's user transaction across requests, and crossing
// updates give one deadlock victim.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/sets/data_set.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr uint8_t kExclusiveSet = 5 << 4;
constexpr uint8_t kSharedSet = 3 << 4;

// A request on table `table` with set lock modes, waiting for locks without limit.
std::vector<uint8_t> on_table(uint8_t code, uint32_t table, uint8_t modes) {
    return make_request(code, 0, 72, [&](uint8_t* r) {
        store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        store_le16(r + request_fields::kUpdateNoQuery, 1);  // the table only
        store_le32(r + 64, table);
        r[68] = modes;
    });
}

std::vector<uint8_t> select_all() {
    return make_request(kStmtSelect, 0, 64, [](uint8_t* r) {
        store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        store_le32(r + 52, 1024);
    });
}

class ConnectionLocks : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 1, 0, kAllocAutomatic), 0);
        for (uint32_t table : {300u, 301u}) {
            FileDescriptorBlock fdb{};
            set_fdb(&fdb, table == 300 ? "t" : "u", 7, 0, kCurrentStorage, kFileData);
            uint32_t set = 0;
            ASSERT_EQ(rm_open(&fdb, &set), 0);
            fakes().sets.emplace_back(table, set);
        }
    }
    // A user transaction that waits for locks without limit.
    static void begin(TestClient& c) {
        ASSERT_TRUE(c.request(make_request(kStmtBegin, 0, 48, [](uint8_t* r) {
            store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        })));
        ASSERT_EQ(c.error(), 0);
    }
};

TEST_F(ConnectionLocks, AReaderWaitsForTheWritersTransactionUntilItsCommit) {
    TestClient& a = logged_in_client();
    TestClient& b = logged_in_client();
    begin(a);
    ASSERT_TRUE(a.request(on_table(kStmtUpdate, 300, kExclusiveSet)));
    ASSERT_EQ(a.error(), 0);

    fakes().rows = 3;
    fakes().query_tables = 1;
    fakes().query_modes = kSharedSet;
    std::vector<uint8_t> select = select_all();
    ASSERT_EQ(b.send(select), 0);
    serve_until([] { return false; }, 50);
    EXPECT_EQ(b.answered, 0) << "waits in GET_SET_LOCKS after A's request ended";
    EXPECT_EQ(fakes().fetched, 0);

    ASSERT_TRUE(a.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(a.error(), 0);
    ASSERT_TRUE(serve_until([&] { return b.answered != 0; }));
    EXPECT_EQ(b.error(), 0);
    EXPECT_EQ(b.type(), sa::kResPage);
    EXPECT_EQ(load_le16(b.answer.data() + sa::kPageRowCount), 3) << "the rows after the wake-up";
}

TEST_F(ConnectionLocks, CrossingUpdatesGiveOneDeadlockVictimWithTheRolledBackMark) {
    TestClient& a = logged_in_client();
    TestClient& b = logged_in_client();
    begin(a);
    begin(b);
    ASSERT_TRUE(a.request(on_table(kStmtUpdate, 300, kExclusiveSet)));
    ASSERT_TRUE(b.request(on_table(kStmtUpdate, 301, kExclusiveSet)));
    std::vector<uint8_t> a_second = on_table(kStmtUpdate, 301, kExclusiveSet);
    std::vector<uint8_t> b_second = on_table(kStmtUpdate, 300, kExclusiveSet);
    ASSERT_EQ(a.send(a_second), 0);
    serve_until([] { return false; }, 20);
    ASSERT_EQ(a.answered, 0) << "A waits for B";
    ASSERT_EQ(b.send(b_second), 0);
    ASSERT_TRUE(serve_until([&] { return a.answered != 0 && b.answered != 0; }));

    TestClient& victim = a.error() == kDeadlock ? a : b;
    TestClient& survivor = &victim == &a ? b : a;
    EXPECT_EQ(victim.error(), kDeadlock);
    EXPECT_EQ(victim.rolled_back(), 1);
    EXPECT_EQ(survivor.error(), 0);
    EXPECT_EQ(survivor.rolled_back(), 0);
    ASSERT_TRUE(survivor.request(make_request(kStmtCommit, 0, 48)));
    EXPECT_EQ(survivor.error(), 0);
}

}  // namespace
}  // namespace qx::test
