// The data server opens a database from its system tables through its own dictionary
// connection: the load's statistics go over to the installed copy, the process
// layer's descriptions of its tables read it, and closing gives everything back.
#include <gtest/gtest.h>

#include "datadic/access/accessor.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/table_description.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/dictionary_tables.h"
#include "tests/datadic/installation_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"

namespace qx::test {
namespace {

// Opens the model database through the process layer's own connection and checks the installed
// copy against a separate load of the same system tables. The printed text of a fresh load is
// taken first, then the database is opened, printed again and compared, so the order of these
// steps matters. Use counts in the table cache show that the installed copy holds the system
// tables while open and lets go of them on closing. The loads and the open run between
// begin_current and commit_current.
uint32_t table_word(int table) { return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)); }

class ConnectionLoadTest : public InstalledTest {
  protected:
    // The dictionary tables are installed before the process connection is made, and TearDown
    // undoes the two in reverse order.
    void SetUp() override {
        InstalledTest::SetUp();
        install_dictionary_tables();  // as the data server's start
        void* c = nullptr;
        ASSERT_EQ(connect_process_dictionary(&c), kOk);
        server_ = static_cast<DictionaryConnection*>(c);
    }
    void TearDown() override {
        close_process_dictionary(server_);
        uninstall_dictionary_tables();
        InstalledTest::TearDown();
    }
    // The model's dictionary as the data server holds it (a fresh load while it has
    // none), the kept sequences' contents in place of their handles.
    std::string composed() {
        // Which branch runs depends on whether the database is open, so the same call gives the
        // fresh load before opening and the installed block afterwards.
        if (const MemoryDictionary* d = dd::get_database(kModelDatabaseId)) return canonical(d, ServerFields::Contents);
        MemoryDictionary built;
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&built, kModelDatabaseId), 0);
        commit_current();
        // The text is taken while the sequences are still held, since their contents are printed.
        std::string text = canonical(&built, ServerFields::Contents);
        // The system tables and sequences are reached through the dictionary, so they are given
        // back before dic_free drops it.
        dd_release_system_tables(&built);
        dd_free_cseq(&built);
        dic_free(&built);
        return text;
    }
    int32_t cache_uses(int table) {
        // The open made here is undone by close_table, which returns the uses left: 0 if nobody
        // else holds the table, 1 if the statistics entry does.
        IsamTable* t = nullptr;
        EXPECT_EQ(dd::open_table(&t, kModelDatabaseId, table, 0), 0);
        return dd::close_table(kModelDatabaseId, table);
    }
    DictionaryConnection* server_ = nullptr;
};

TEST_F(ConnectionLoadTest, OpensFromTheSystemTablesAndClosesLeavingNothing) {
    const std::string loaded = composed();
    // Without a sequence in the text, the later comparison would pass without having covered any.
    EXPECT_NE(loaded.find(" seq "), std::string::npos) << "the collating sequences are kept";
    EXPECT_EQ(cache_uses(kSysColumns), 0);
    begin_current();
    ASSERT_EQ(dd::dd_open_database(server_, "model", kModelDatabaseId), 0);
    commit_current();
    MemoryDictionary* d = dd::get_database(kModelDatabaseId);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->stats, nullptr);
    EXPECT_EQ(dd::find_memory_dd(kModelDatabaseId), d);
    EXPECT_EQ(cache_uses(kSysColumns), 1) << "held through the statistics entry";
    EXPECT_EQ(composed(), loaded) << "the slot's block holds what a fresh load holds";

    TableDescription* description = nullptr;
    ASSERT_EQ(
        process_table_description(server_, kModelDatabaseId, table_word(kSysColumns), &description),
        0);
    // Table numbers start at 1 and the name array at 0, hence the subtraction.
    EXPECT_STREQ(dd::dictionary_table_name(description), sys_tab_name[kSysColumns - 1]);
    EXPECT_EQ(dd::dictionary_column_count(description), catalogue_table(kSysColumns)->column_count);
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysColumns, 0, &error);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dd::dictionary_row_length(description), static_cast<int32_t>(dd::table_row_size(a)));
    dd::exit_table(a);
    // Two different refusals: a database this connection has not opened, then an open database
    // with no table 999.
    EXPECT_EQ(process_table_description(server_, kMasterDatabaseId, table_word(kSysColumns),
                                        &description),
              kDatabaseNotOpen);
    EXPECT_EQ(process_table_description(server_, kModelDatabaseId, table_word(999), &description),
              kUnknownDatabaseObject);
    // The pointer from the earlier success must not survive a failed call.
    EXPECT_EQ(description, nullptr);
    // A first open does not raise the connection's version.
    EXPECT_EQ(process_dictionary_version(server_), 0u);

    EXPECT_EQ(dd::dd_close_database(server_, kModelDatabaseId), 0);
    EXPECT_EQ(dd::get_database(kModelDatabaseId), nullptr);
    EXPECT_EQ(cache_uses(kSysColumns), 0) << "closing gives the system tables back";
}

}  // namespace
}  // namespace qx::test
