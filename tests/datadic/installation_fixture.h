// A new installation on the running transaction system of the table tests: the
// Master declared as the restart declares it (device 1, folder "Master"), the Master
// and the Model recovered as new as a cold start recovers them, the first
// databases made by the bootstrap in a committed transaction of the fake current
// process when a test asks for them (InstalledTest: before every test). The bootstrap
// takes seconds under the sanitizers, so InstalledTest runs it once per program and
// gives every later test a copy of its files (FirstDatabasesCopy).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "common/base/byte_order.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/files/table_files.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/datadic/dictionary_fixture.h"
#include "trans/sets/data_set.h"

namespace qx::test {

// The files of the first databases as the bootstrap leaves them on disk ("Master" and
// "Model" below the root device), kept in a folder of the program's own, removed when
// the program ends (not by a forked child that exits).
class FirstDatabasesCopy {
  public:
    static FirstDatabasesCopy& instance() {
        static FirstDatabasesCopy copy;
        return copy;
    }
    bool made() const { return !folder_.empty(); }
    // Keeps the folders of both databases below root.
    void keep(const std::string& root) {
        namespace fs = std::filesystem;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qxfirst.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        for (const char* database : {"Master", "Model"}) {
            fs::copy(fs::path(root) / database, fs::path(pattern) / database, fs::copy_options::recursive);
        }
        folder_ = pattern;
        owner_ = ::getpid();
    }
    // Copies the kept folders below root.
    void copy_to(const std::string& root) const {
        namespace fs = std::filesystem;
        for (const char* database : {"Master", "Model"}) {
            fs::copy(fs::path(folder_) / database, fs::path(root) / database, fs::copy_options::recursive);
        }
    }
    ~FirstDatabasesCopy() {
        if (made() && ::getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

  private:
    FirstDatabasesCopy() = default;
    std::string folder_;
    pid_t owner_ = 0;
};

class InstallationTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        declare_master();
        recover(kModelDatabaseId);  // as a cold start's restart recovers the first databases as new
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

// Starts with the first databases made. The first test of the program runs the
// bootstrap and keeps its files (the open-table cache emptied and every set written
// out first, so the files hold everything); every later one copies them into its own
// installation, declares the model as the bootstrap does and sets the root device's
// path in SysDevices to its own, so each test starts from fresh files of its own.
class InstalledTest : public InstallationTest {
  protected:
    void SetUp() override {
        InstallationTest::SetUp();
        FirstDatabasesCopy& copy = FirstDatabasesCopy::instance();
        if (!copy.made()) {
            ASSERT_EQ(bootstrap(), 0);
            dd::exit_isam_cache();
            for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) ASSERT_EQ(rm_flush_db(db), 0);
            ASSERT_EQ(rm_sync_set_files(), 0);
            copy.keep(root());
            return;
        }
        copy.copy_to(root());
        ASSERT_EQ(dd::declare_model_database(), 0);
        set_root_device_path();
    }

    // A user database: the model's system tables copied into a folder of its own,
    // its locations on the root device.
    void copy_model(int32_t database, const char* folder) {
        registry_.set(kNameDatabaseFolder, database, 0, folder);
        ::mkdir((root() + "/" + folder).c_str(), 0700);
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(database, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
        }
        ASSERT_EQ(rm_recover(database, 0), 0);
        begin_current();
        for (int t = 1; t <= kModelSystemTables; ++t) {
            const char* file = catalogue_table(t)->file_name;
            if (file[0] == '\0') continue;
            ASSERT_EQ(dd::copy_isam_table(kModelDatabaseId, database, t, file), 0) << t;
        }
        commit_current();
    }

  private:
    void set_root_device_path() {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysDevices, 5, &error);
        ASSERT_NE(a, nullptr) << error;
        const int32_t root_device = 1;
        EXPECT_EQ(dd::find_row(a, 0, &root_device, &error), 1) << error;
        EXPECT_EQ(dd::set_str_col(a, 35, root().c_str()), 1);
        EXPECT_EQ(dd::update_row(a), 0);
        dd::exit_table(a);
        commit_current();
        dd::exit_isam_cache();
    }
};

}  // namespace qx::test
