// System tables on the running transaction system of the table tests: the Master
// (database 1, folder "Master") and the model (database 2, folder "Model") have their
// data, index and blob locations on device 3, the open-table cache is emptied after
// each test and every accessor must have been given back by then.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/bootstrap/system_table_files.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "tests/isam/table_fixture.h"

namespace qx::test {

// Uses held in the open-table cache, over every slot.
inline uint32_t cache_uses() {
    uint32_t uses = 0;
    for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i) uses += dd::isam_cache.slots[i].use_count;
    return uses;
}

class DictionaryTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) {
            const char* folder = db == kMasterDatabaseId ? "Master" : "Model";
            registry_.set(kNameDatabaseFolder, db, 0, folder);
            ::mkdir(install_.path(std::string("dev1/") + folder).c_str(), 0700);
            for (int type : {kFileData, kFileIndex, kFileBlob}) {
                ASSERT_EQ(add_location(db, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
            }
        }
    }
    void TearDown() override {
        for (uint32_t i = 0; i < dd::isam_cache.capacity; ++i) {
            EXPECT_EQ(dd::isam_cache.slots[i].use_count, 0) << "an accessor was left open on table "
                                                           << (dd::isam_cache.slots[i].word >> 12);
        }
        dd::exit_isam_cache();
        TableTest::TearDown();
    }

    // The files of the system tables 1..last of the database, in a committed transaction.
    void create_system_tables(int32_t database, int last) {
        begin_current();
        for (int t = 1; t <= last; ++t) ASSERT_EQ(dd::create_system_table(database, t), 0) << t;
        commit_current();
    }

    // An accessor that must open.
    dd::SystemTableAccessor* accessor(int32_t database, int table, int lock_mode = 5) {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, table, lock_mode, &error);
        EXPECT_NE(a, nullptr) << "table " << table << " error " << result_primary(error);
        return a;
    }
};

}  // namespace qx::test
