// Opening and closing databases on dictionary connections: the data server's own copy,
// a "mem" client sharing it, a remote client's cleared copy, re-opening, block moves
// and the limit of open databases.
#include "tests/datadic/connections_fixture.h"

namespace qx::test {
namespace {

using dd::dd_connections;

// Follows the shared records of open databases as connections open, reopen and close them. The
// server's install creates the block and its holder; a mem client's open adds an entry on that
// same block, while a remote client's open makes a separate copy. The tests compare use counts,
// record pointers and connection versions before and after each step, so values from the old state
// are saved before the step that changes them. The last ones cover the limit of open databases,
// closing a connection with databases still open, and lookups for the current connection.
uint32_t stat_handle(const MemoryDictionary* d) {
    // The lookup takes a non-const dictionary, hence the cast. Table 2 is ann.t, the sample's
    // table with a statistics entry.
    DicAddress table = find_obj_by_ID(const_cast<MemoryDictionary*>(d), dic::kKindTable, 2);
    return dic_field32(d, table, dic::kTabStatEntry);
}

TEST_F(ConnectionsTest, EachKindOfConnectionInstallsItsCopy) {
    SampleDatabase sample;
    MemoryDictionary* server_copy = install_on_server(sample.d.get());
    ASSERT_NE(server_copy, nullptr);
    EXPECT_EQ(dd::get_database(SampleDatabase::kId), server_copy);
    // The server works on a copy, so the sample can be installed again later.
    EXPECT_NE(server_copy->block, sample.d->block);
    EXPECT_NE(stat_handle(server_copy), 0u) << "the data server keeps its statistics handles";

    DictionaryConnection* mem = mem_client();
    Outcome shared = open_through_network(mem);
    EXPECT_EQ(shared.calls, 1);
    EXPECT_EQ(shared.status, dd::kStatusDone);
    EXPECT_EQ(shared.result, 0);
    EXPECT_EQ(answer_, server_copy->block) << "a mem client's answer is the server's block";
    EXPECT_EQ(entry_dictionary(entry_of(mem)), server_copy);

    DictionaryConnection* remote = remote_client();
    Outcome own = open_through_network(remote);
    EXPECT_EQ(own.status, dd::kStatusDone);
    EXPECT_EQ(own.result, 0);
    MemoryDictionary* remote_copy = entry_dictionary(entry_of(remote));
    EXPECT_NE(remote_copy, server_copy);
    EXPECT_EQ(answer_, remote_copy->block);
    // The answer handed to a remote client is its installed block, so the reported length is that
    // of the whole dictionary.
    EXPECT_EQ(own.answer_length, dic_length(remote_copy));
    EXPECT_EQ(stat_handle(remote_copy), 0u) << "a remote copy clears data-server-only fields";
    EXPECT_EQ(remote_copy->stats, nullptr);

    // Entries: System on the server block, ann (id 5) shared by mem, ann on the remote copy.
    EXPECT_EQ(dd_connections().open_count, 3);
    EXPECT_EQ(entry_of(mem)->user_id, 5);
    EXPECT_STREQ(entry_of(mem)->user_name, "ann");
    EXPECT_EQ(entry_of(server_)->user_id, 1);
    EXPECT_EQ(entry_of(remote)->privileges, 0x5u);
    // Two entries use the server's block, System's and the mem client's. The remote entry sits on
    // its own copy and does not count here.
    EXPECT_EQ(dic_u16(server_copy, dic::kUseCount), 2);
    EXPECT_EQ(dic_u32(server_copy, dic::kHeaderOpenEntry), 2u);
}

TEST_F(ConnectionsTest, OpeningTwiceOnOneConnectionNeedsTwoCloses) {
    SampleDatabase sample;
    install_on_server(sample.d.get());
    DictionaryConnection* mem = mem_client();
    open_through_network(mem);
    open_through_network(mem);
    int16_t uses = 0;
    dd::OpenDatabaseEntry* entry = nullptr;
    ASSERT_EQ(dd::dd_resolve_database(mem, &entry, &uses, SampleDatabase::kId), kOk);
    // Two different counts: uses is how often this connection has opened the database, use_count
    // stays at 1 because one connection holds the entry.
    EXPECT_EQ(uses, 2);
    EXPECT_EQ(entry->use_count, 1);
    EXPECT_EQ(dd_connections().open_count, 2);

    EXPECT_EQ(dd::dd_close_database(mem, SampleDatabase::kId), kOk);
    // The first close takes uses from 2 to 1, so the database still resolves; the second one
    // removes it.
    EXPECT_EQ(dd::dd_resolve_database(mem, &entry, &uses, SampleDatabase::kId), kOk);
    EXPECT_EQ(dd::dd_close_database(mem, SampleDatabase::kId), kOk);
    // Once closed, resolving and closing report different codes for the same missing database.
    EXPECT_EQ(dd::dd_resolve_database(mem, &entry, &uses, SampleDatabase::kId), kDatabaseNotOpen);
    EXPECT_EQ(dd::dd_close_database(mem, SampleDatabase::kId), kUnknownDatabase);
    EXPECT_EQ(dd_connections().open_count, 1);
    EXPECT_NE(dd::get_database(SampleDatabase::kId), nullptr) << "the server still has it open";
    // The block lives until the server's own close, even though the mem client has already left.
    EXPECT_EQ(dd::dd_close_database(server_, SampleDatabase::kId), kOk);
    EXPECT_EQ(dd::get_database(SampleDatabase::kId), nullptr);
    EXPECT_EQ(dd::internal_element()->used, 0);
}

TEST_F(ConnectionsTest, ReopeningReplacesTheBlockAndRaisesVersions) {
    SampleDatabase sample;
    MemoryDictionary* holder = install_on_server(sample.d.get());
    DictionaryConnection* mem = mem_client();
    open_through_network(mem);
    // Has no database open, so its version must stay at 0 while the others rise.
    DictionaryConnection* bystander = remote_client();
    // Saved before the reinstall, because the holder object is reused and its fields are
    // overwritten.
    const uint8_t* old_block = holder->block;
    const uint32_t handle = stat_handle(holder);
    uint8_t* stats = holder->stats;
    const int32_t server_version = dd::dd_connection_version(server_);
    const int32_t mem_version = dd::dd_connection_version(mem);

    // Pointers to the holder stay valid across a reopen; pointers into its block do not.
    EXPECT_EQ(install_on_server(sample.d.get()), holder) << "the slot keeps its holder";
    EXPECT_NE(holder->block, old_block);
    EXPECT_EQ(stat_handle(holder), handle);
    EXPECT_EQ(holder->stats, stats) << "statistics go over to the new block";
    // One replacement raises the version by one on both connections that have the database open,
    // which tells them that what they took from the old block is stale.
    EXPECT_EQ(dd::dd_connection_version(server_), server_version + 1);
    EXPECT_EQ(dd::dd_connection_version(mem), mem_version + 1);
    EXPECT_EQ(dd::dd_connection_version(bystander), 0);
    EXPECT_EQ(dd_connections().open_count, 2) << "the same user's entry is used again";
    EXPECT_EQ(dic_u16(holder, dic::kUseCount), 2);
    for (DictionaryConnection* c : {server_, mem}) {
        // Entries keep a direct pointer into the block, so it has to be set again when the block
        // is replaced.
        EXPECT_EQ(entry_of(c)->record, holder->block + dic::kRecord);
    }
}

TEST_F(ConnectionsTest, ABlockThatMovesRepointsEntriesAndRaisesVersions) {
    SampleDatabase sample;
    MemoryDictionary* holder = install_on_server(sample.d.get());
    DictionaryConnection* mem = mem_client();
    open_through_network(mem);
    DictionaryConnection* bystander = remote_client();
    const uint32_t moves = dic_u32(holder, dic::kMoveCount);
    // Growing in place does not count as a move, so allocation goes on in 64 KiB steps until the
    // move count changes, for at most 64 steps or 4 MiB.
    for (int i = 0; i < 64 && dic_u32(holder, dic::kMoveCount) == moves; ++i) {
        ASSERT_NE(dic_alloc(holder, 1 << 16), 0u);
    }
    ASSERT_GT(dic_u32(holder, dic::kMoveCount), moves) << "the block never moved";
    // Versions start at 0 and rise by one per move: if the count goes from 3 to 4 during the loop,
    // both connections stand at 1.
    const int32_t raised = static_cast<int32_t>(dic_u32(holder, dic::kMoveCount) - moves);
    EXPECT_EQ(dd::dd_connection_version(server_), raised);
    EXPECT_EQ(dd::dd_connection_version(mem), raised);
    EXPECT_EQ(dd::dd_connection_version(bystander), 0);
    // The slot and both entries must point to the same record in the moved block.
    const dd::DataServerSlot* slot = entry_of(server_)->slot;
    EXPECT_EQ(slot->record, holder->block + dic::kRecord);
    EXPECT_EQ(entry_of(server_)->record, slot->record);
    EXPECT_EQ(entry_of(mem)->record, slot->record);
}

TEST_F(ConnectionsTest, TheTwentyFirstOpenDatabaseIsRefused) {
    std::vector<std::unique_ptr<OwnedDictionary>> databases;
    for (int32_t id = 1; id <= 20; ++id) {
        // The sources are kept in the vector through the loop; the server holds its own copies.
        databases.push_back(std::make_unique<OwnedDictionary>(id, false));
        ASSERT_NE(install_on_server(databases.back()->get()), nullptr) << id;
    }
    EXPECT_EQ(dd_connections().max_open_databases, 20);
    OwnedDictionary extra(21, false);
    std::vector<uint8_t> answer = open_answer(extra.get(), 1, "System");
    // Kept to show that a refused install leaves the caller's answer bytes unchanged.
    const std::vector<uint8_t> sent = answer;
    MemoryDictionary* installed = nullptr;
    EXPECT_EQ(dd::dd_create_memory_DB(server_, "extra", answer.data(),
                                      static_cast<uint32_t>(answer.size()), &installed),
              -77572);
    EXPECT_EQ(installed, nullptr);
    EXPECT_EQ(answer, sent);
    // The refusal takes no entry and leaves no trace of database 21.
    EXPECT_EQ(dd_connections().open_count, 20);
    EXPECT_EQ(dd::get_database(21), nullptr);
}

TEST_F(ConnectionsTest, ASmallerTableOfOpenDatabasesFillsSooner) {
    // The limit is changed while no connection is open, so the one SetUp made is closed first and
    // a new server connection is opened after it.
    for (DictionaryConnection* c : opened_) dd::dd_close_connection(c);
    // The closed pointers must go, or TearDown would close them again.
    opened_.clear();
    dd::set_max_open_databases(2);
    ASSERT_EQ(open(&server_, 0, dd::kInternalServerName, dd::kInternalZoneName, "System"), kOk);
    OwnedDictionary one(1, false), two(2, false), three(3, false);
    // Two databases fill the table of 2, so the third is refused.
    install_on_server(one.get());
    install_on_server(two.get());
    std::vector<uint8_t> answer = open_answer(three.get(), 1, "System");
    MemoryDictionary* installed = nullptr;
    EXPECT_EQ(dd::dd_create_memory_DB(server_, "three", answer.data(),
                                      static_cast<uint32_t>(answer.size()), &installed),
              dd::kOpenDatabasesExhausted);
}

TEST_F(ConnectionsTest, ClosingAConnectionClosesItsDatabases) {
    SampleDatabase sample;
    install_on_server(sample.d.get());
    DictionaryConnection* remote = remote_client();
    open_through_network(remote);
    // The second open adds a use but no entry, which is why the count below is 2. Closing the
    // connection must drop both uses at once.
    open_through_network(remote);
    EXPECT_EQ(dd_connections().open_count, 2);
    // Taken out before the close, so that TearDown does not close it a second time.
    opened_.erase(std::find(opened_.begin(), opened_.end(), remote));
    EXPECT_EQ(dd::dd_close_connection(remote), kOk);
    EXPECT_EQ(dd_connections().open_count, 1);
    // The remote client's data server element may stay in the list, but it must no longer hold a
    // database.
    for (dd::DataServerElement* e = dd_connections().dataservers; e != nullptr; e = e->next) {
        if (e != dd::internal_element()) {
            EXPECT_EQ(e->used, 0);
        }
    }
}

TEST_F(ConnectionsTest, FindMemoryDdAnswersForTheConnectionWorkedOn) {
    SampleDatabase sample;
    MemoryDictionary* server_copy = install_on_server(sample.d.get());
    DictionaryConnection* remote = remote_client();
    open_through_network(remote);
    // Set by hand here: the same id gives the server's block or the remote copy depending on this
    // field.
    dd_connections().current_connection = server_;
    EXPECT_EQ(dd::find_memory_dd(SampleDatabase::kId), server_copy);
    dd_connections().current_connection = remote;
    EXPECT_EQ(dd::find_memory_dd(SampleDatabase::kId), entry_dictionary(entry_of(remote)));
    EXPECT_EQ(dd::find_memory_dd(99), nullptr);
}

}  // namespace
}  // namespace qx::test
