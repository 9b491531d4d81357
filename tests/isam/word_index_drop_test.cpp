// Dropping a word index whose words hold clusters: the walk deletes every node and every
// cluster bitmap once, over as many one-tick slices as it takes.
#include <gtest/gtest.h>

#include <set>

#include "common/process/ticks_and_wait.h"
#include "isam/btree/node_format.h"
#include "isam/table/index_drop.h"
#include "tests/isam/btree_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

class WordIndexDropTest : public BtreeTest {
  public:
    static inline uint32_t now = 0;

  protected:
    void SetUp() override {
        BtreeTest::SetUp();
        ServerGlobalServices global;
        global.current_process = []() -> ServerProcess* { return reinterpret_cast<ServerProcess*>(&fake_process()); };
        global.slice_deadline = [](uint32_t* tick) {
            *tick = 0;  // passed at every check
            return true;
        };
        register_server_global(global);
        register_tick_source({[] { return ++now; }});
        IndexSpec spec = simple_index(make_type_word(kTypeVarchar, 3, 600), 2);
        spec.flags = kIndexWord | kIndexWordForced;
        make_table(1015, {spec});
    }
    void TearDown() override {
        unregister_tick_source();
        BtreeTest::TearDown();
    }
};

TEST_F(WordIndexDropTest, every_node_and_cluster_bitmap_is_deleted_once) {
    // 300 words, each in three records of cluster 0 (a bitmap) and one of cluster 1.
    for (int k = 0; k < 300; ++k) {
        const Bytes key = varchar_key("word" + std::to_string(k), 598);
        for (int32_t record : {k + 1, k + 1001, k + 2001, k + 9000}) ASSERT_EQ(insert(0, key, record), 0);
    }
    const CheckedFile before = check_block_file(index_);
    ASSERT_EQ(before.faults, "");
    ASSERT_GT(before.data_items.size(), 300u) << "nodes and bitmaps";
    IndexDropState* s = nullptr;
    ASSERT_EQ(StartDropIndex(&s, table(), 0), 0);
    int calls = 0;
    ResultCode code = kSliceUsedUp;
    while (code == kSliceUsedUp && calls < 100000) {
        code = RunDropIndex(s);
        ++calls;
    }
    EXPECT_EQ(code, 0);
    EXPECT_GT(calls, 2) << "a node per slice";
    EXPECT_EQ(EndDropIndex(s, 0), 0);
    const CheckedFile after = check_block_file(index_);
    EXPECT_EQ(after.faults, "");
    EXPECT_TRUE(after.data_items.empty()) << after.data_items.size() << " items left";
    uint32_t freed = 0;
    for (const auto& [block, payload] : before.data_items) {
        freed += static_cast<uint32_t>((payload.size() + 8) / before.granule + 1);
    }
    EXPECT_EQ(after.free - before.free, freed);
}

}  // namespace
}  // namespace qx::test
