// A new installation on the running transaction system of the table tests: the
// Master declared as the restart declares it (device 1, folder "Master"), the first
// databases made by the bootstrap in a committed transaction of the fake current
// process when a test asks for them (InstalledTest: before every test).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/base/byte_order.h"
#include "datadic/bootstrap/first_databases.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/datadic/dictionary_fixture.h"

namespace qx::test {

class InstallationTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        declare_master();
    }
    void TearDown() override {
        dd::exit_isam_cache();
        TableTest::TearDown();
    }
    // As the restart declares the Master: device 1, folder "Master".
    void declare_master() {
        registry_.set(kNameDatabase, kMasterDatabaseId, 0, "Master");
        registry_.set(kNameDatabaseFolder, kMasterDatabaseId, 0, "Master");
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(kMasterDatabaseId, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
        }
    }
    std::string root() { return install_.path("logs"); }
    Result32 bootstrap() {
        begin_current();
        const Result32 result = dd::dd_create_first_databases(root().c_str());
        if (result == 0) {
            commit_current();
        } else {
            rollback_current();
        }
        return result;
    }
    std::set<std::string> files_in(const std::string& folder) {
        std::set<std::string> names;
        const std::string path = root() + "/" + folder;
        if (!std::filesystem::exists(path)) return names;
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        }
        return names;
    }
    int64_t rows_of(int32_t database, int table) {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, table, 0, &error);
        const int64_t n = a != nullptr ? dd::row_count(a) : -1;
        dd::exit_table(a);
        return n;
    }
    // The value of a counter of the database.
    int32_t counter(int32_t database, int32_t id) {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(database, kSysVariables, 0, &error);
        int32_t value = -1;
        if (a != nullptr && dd::find_row(a, 0, &id, &error) == 1) value = static_cast<int32_t>(load_be32(a->row + 2082));
        dd::exit_table(a);
        return value;
    }
};

class InstalledTest : public InstallationTest {
  protected:
    void SetUp() override {
        InstallationTest::SetUp();
        ASSERT_EQ(bootstrap(), 0);
    }
};

}  // namespace qx::test
