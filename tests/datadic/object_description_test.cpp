// Object descriptions through the transaction system's registration point, over the
// dictionaries of the first databases as loading builds them.
#include <gtest/gtest.h>

#include "datadic/catalogue/catalogue.h"
#include "datadic/hooks/row_access.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/object_description.h"
#include "datadic/memory/open_dictionaries.h"
#include "tests/datadic/installation_fixture.h"
#include "trans/hooks/dictionary_services.h"

namespace qx::test {
namespace {

// Builds the in-memory dictionaries of Master and Model, enters them in the registry of open
// dictionaries, and asks for objects by database id and object word through
// get_object_description. describe() keeps the two outputs in fixture members, which the tests
// compare with the dictionary the answer should come from. Building, entering and installing the
// services happen in that order, and teardown takes the services away before the dictionaries. The
// last test works on the registry alone.
uint32_t table_word(int table) { return dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)); }

class ObjectDescriptionTest : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            // The build runs in a transaction of its own, committed before the result is asserted,
            // so a failed build does not leave it open.
            begin_current();
            const Result32 result = dd_build_memory_dictionary(&loaded_[i], kDatabases[i]);
            commit_current();
            ASSERT_EQ(result, 0);
            ASSERT_EQ(dd::enter_open_dictionary(kDatabases[i], &loaded_[i]), 0);
        }
        dd::install_dictionary_services();
    }
    void TearDown() override {
        dd::uninstall_dictionary_row_access();
        for (int i = 0; i < 2; ++i) {
            // The dictionary leaves the registry before its memory is freed, so no lookup can find
            // a freed one.
            dd::leave_open_dictionary(kDatabases[i]);
            dd_release_system_tables(&loaded_[i]);
            dd_free_cseq(&loaded_[i]);
            dic_free(&loaded_[i]);
        }
        // Describing an object leaves this global pointing into loaded_, which ends with the
        // fixture.
        activ_dic = nullptr;
        InstalledTest::TearDown();
    }
    // Through the registration point, as the transaction system asks.
    ResultCode describe(int32_t database, uint32_t word) {
        // Both outputs start as a non-null address, so a null seen after the call was written by
        // the call.
        holder_ = &holder_;
        description_ = reinterpret_cast<ObjectDescription*>(&holder_);
        return get_object_description(database, word, &holder_, &description_);
    }
    const uint8_t* head() const { return reinterpret_cast<const uint8_t*>(description_); }

    static constexpr int32_t kDatabases[2] = {kMasterDatabaseId, kModelDatabaseId};
    // Indexed like kDatabases: 0 is Master, 1 is Model.
    MemoryDictionary loaded_[2]{};
    void* holder_ = nullptr;
    ObjectDescription* description_ = nullptr;
};

// Each database answers from its own dictionary with the object head of the table,
// and that dictionary becomes the active one.
TEST_F(ObjectDescriptionTest, DescribesATableFromItsDatabasesDictionary) {
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kDatabases[i]);
        MemoryDictionary* d = &loaded_[i];
        EXPECT_EQ(dd::find_memory_dd(kDatabases[i]), d);
        ASSERT_EQ(describe(kDatabases[i], table_word(kSysColumns)), 0);
        EXPECT_EQ(holder_, d);
        EXPECT_EQ(activ_dic, d);
        // Table ids count from 1 and sys_tab_name from 0. The lookup by name reaches the table by
        // a second route, and the equal address below shows that the description points into the
        // dictionary and is no copy.
        const DicAddress table = find_obj_by_name(d, "System", sys_tab_name[kSysColumns - 1]);
        ASSERT_NE(table, 0u);
        EXPECT_EQ(head(), dic_ptr(d, table));
        EXPECT_EQ(load_le32(head() + dic::kObjWord), table_word(kSysColumns));
        EXPECT_EQ(load_le16(head() + dic::kTabSimpleCount), catalogue_table(kSysColumns)->column_count);
    }
    // A table of the Master only.
    EXPECT_EQ(describe(kMasterDatabaseId, table_word(kSystemTableCount)), 0);
    EXPECT_EQ(holder_, &loaded_[0]);
    EXPECT_EQ(describe(kModelDatabaseId, table_word(kSystemTableCount)), kUnknownDatabaseObject);
}

TEST_F(ObjectDescriptionTest, FailuresLeaveBothOutputsNull) {
    const struct {
        const char* what;
        int32_t database;
        uint32_t word;
        ResultCode code;
    } cases[] = {
        {"database not open", 77, table_word(kSysTables), kDatabaseNotOpen},
        {"no such table", kModelDatabaseId, table_word(999), kUnknownDatabaseObject},
        {"a view's kind on a table's id", kModelDatabaseId,
         dic::object_word(dic::kKindView, kSysTables), kUnknownDatabaseObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(c.database, c.word), c.code);
        EXPECT_EQ(holder_, nullptr);
        EXPECT_EQ(description_, nullptr);
    }
    // Taken out of the registry, the database is no longer open.
    dd::leave_open_dictionary(kModelDatabaseId);
    EXPECT_EQ(describe(kModelDatabaseId, table_word(kSysTables)), kDatabaseNotOpen);
    // Without the memory dictionary the point keeps its default.
    dd::install_dictionary_row_access();
    // Master is still registered here, so this code comes from the default and not from a missing
    // database.
    EXPECT_EQ(describe(kMasterDatabaseId, table_word(kSysTables)), kServerNotInitialized);
}

TEST_F(ObjectDescriptionTest, RegistryReplacesADatabaseAndRefusesOneTooMany) {
    // Model was entered by SetUp, so this replaces its dictionary and takes no new place.
    ASSERT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &loaded_[0]), 0);
    EXPECT_EQ(dd::find_memory_dd(kModelDatabaseId), &loaded_[0]);
    int32_t database = 100;
    // SetUp already holds two places. When the loop ends the registry is full and `database` is
    // the first id not entered.
    for (int open = 2; open < dd::kMaxOpenDictionaries; ++open) {
        ASSERT_EQ(dd::enter_open_dictionary(database++, &loaded_[1]), 0);
    }
    EXPECT_EQ(dd::enter_open_dictionary(database, &loaded_[1]), kTooManyOpenDatabases);
    EXPECT_EQ(dd::find_memory_dd(database), nullptr);
    // A database already entered still takes a new dictionary.
    EXPECT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &loaded_[1]), 0);
    // TearDown removes just Master and Model; the ids added here would otherwise keep pointing at
    // loaded_[1] after the test.
    for (int32_t d = 100; d < database; ++d) dd::leave_open_dictionary(d);
}

}  // namespace
}  // namespace qx::test
