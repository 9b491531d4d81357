// The bridges to the duplicate lists and word clusters, against a recording fake: which
// operation the tree calls with which node, item and record, how a negative reference
// is entered while reading and stepping, and the default when nothing is registered.
#include "isam/btree/node_items.h"
#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

class BtreeBridgeTest : public BtreeTest {
  protected:
    // A long-key index (duplicates to lists) over int4 keys.
    void long_key_table() {
        IndexSpec spec = simple_index(int4_type(), 2);
        spec.flags = kIndexLongKey;
        make_table(1015, {spec});
    }
    std::vector<std::string>& calls() { return fake_lists().calls; }
};

TEST_F(BtreeBridgeTest, the_second_record_of_a_key_starts_a_list_at_its_node_and_item) {
    long_key_table();
    ASSERT_EQ(insert(0, int4_key(3), 30), 0);
    ASSERT_EQ(insert(0, int4_key(5), 50), 0);
    ASSERT_EQ(insert(0, int4_key(5), 51), 0);
    const int32_t root = table()->indexes[0].root;
    ASSERT_EQ(calls(), std::vector<std::string>({"ITdnew b=" + std::to_string(root) + " r=51 at=20"}));
    ASSERT_EQ(insert(0, int4_key(5), 52), 0);
    EXPECT_EQ(fake_lists().lists[900000], std::vector<int32_t>({50, 51, 52}));
    calls().clear();
    ASSERT_EQ(erase(0, int4_key(5), 51), 0);
    EXPECT_EQ(calls(), std::vector<std::string>({"ITddel b=" + std::to_string(root) + " r=51"}));
    EXPECT_EQ(fake_lists().lists[900000], std::vector<int32_t>({50, 52}));
}

TEST_F(BtreeBridgeTest, reads_and_steps_enter_a_list_at_its_first_or_last_record) {
    long_key_table();
    ASSERT_EQ(insert(0, int4_key(3), 30), 0);
    for (int32_t r : {50, 51, 52}) ASSERT_EQ(insert(0, int4_key(5), r), 0);
    ASSERT_EQ(insert(0, int4_key(7), 70), 0);
    calls().clear();
    ASSERT_EQ(BTKeyRead(table(), int4_key(5).data(), 0, kReadEqual), 0);
    EXPECT_EQ(table()->position.record, 50);
    EXPECT_EQ(calls(), std::vector<std::string>({"ITdnext h=900000"}));
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({30, 50, 51, 52, 70}));
    EXPECT_EQ(walk_records(0, false), std::vector<int32_t>({70, 52, 51, 50, 30}));
    // Mode 64 on the key of the list skips the whole list.
    ASSERT_EQ(BTKeyRead(table(), int4_key(5).data(), 0, kReadAbove), 0);
    EXPECT_EQ(table()->position.record, 70);
    // Mode 128 from 7 steps back into the list at its last record.
    ASSERT_EQ(BTKeyRead(table(), int4_key(7).data(), 0, kReadBelow), 0);
    EXPECT_EQ(table()->position.record, 52);
    // The LIKE scan enters the list of a matching key.
    ASSERT_EQ(INDinit(table(), 0), 0);
    int32_t r = 0;
    ASSERT_EQ(BTnext_like(table(), 0, &r, int4_key(5).data(), 0), 0);
    EXPECT_EQ(r, 50);
}

TEST_F(BtreeBridgeTest, a_word_of_two_clusters_makes_two_items_and_one_cluster_grows_by_the_bridge) {
    IndexSpec spec = simple_index(make_type_word(kTypeVarchar, 3, 600), 2);
    spec.flags = kIndexWord | kIndexWordForced;
    make_table(1015, {spec});
    const Bytes fox = varchar_key("fox", 598);
    ASSERT_EQ(insert(0, fox, 5), 0);
    ASSERT_EQ(insert(0, fox, 8100), 0) << "cluster 1";
    EXPECT_EQ(calls(), std::vector<std::string>{});
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({5, 8100}));
    ASSERT_EQ(insert(0, fox, 100), 0) << "cluster 0 again";
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].rfind("ITClnew", 0), 0u) << calls()[0];
    EXPECT_NE(calls()[0].find("r=100"), std::string::npos);
    calls().clear();
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({5, 100, 8100}));
    EXPECT_EQ(calls().front(), "ITClnext");
    calls().clear();
    ASSERT_EQ(erase(0, fox, 100), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].rfind("ITCldel", 0), 0u);
    ASSERT_EQ(erase(0, fox, 8100), 0);
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({5}));
}

TEST_F(BtreeBridgeTest, without_the_list_operations_a_second_record_is_refused_unchanged) {
    long_key_table();
    unregister_duplicate_lists();
    ASSERT_EQ(insert(0, int4_key(5), 50), 0);
    const Bytes before = read_item(index_, static_cast<uint32_t>(table()->indexes[0].root));
    EXPECT_EQ(insert(0, int4_key(5), 51), kServerNotImplemented);
    EXPECT_EQ(read_item(index_, static_cast<uint32_t>(table()->indexes[0].root)), before);
    int32_t r = 0;
    int found = 1;
    EXPECT_EQ(ITdnext(table(), 4, &r, &found), kServerNotImplemented);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ITClprev(table(), before.data() + 8, &r, &found), kServerNotImplemented);
}

}  // namespace
}  // namespace qx::test
