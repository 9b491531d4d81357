// A first start killed while it makes the first databases: recovery leaves no file of
// either database, and the next cold start makes both whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "datadic/bootstrap/first_databases.h"
#include "datadic/cache/table_cache.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/isam/block_fixture.h"
#include "trans/locks/lock_manager.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

class FirstDatabasesCrash : public RecoverableTest {
  protected:
    FirstDatabasesCrash() { log_buffer_size_ = 0x40000; }
    void SetUp() override {
        RecoverableTest::SetUp();
        register_fake_process();
        registry_.set(kNameDatabase, kMasterDatabaseId, 0, "Master");
        registry_.set(kNameDatabaseFolder, kMasterDatabaseId, 0, "Master");
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(kMasterDatabaseId, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
        }
        recover(kModelDatabaseId);  // a first start recovers the Master and the Model as new
    }
    // The next server run after the crash: the fixture's databases and the Model
    // recovered from the log. 1, or 0 with tm_global_error.
    static int recover_log() {
        if (RecoverableTest::recover_log() != 1) return 0;
        const ResultCode code = rm_recover(kModelDatabaseId, 0);
        if (code != 0 && tm_global_error == 0) tm_global_error = code;
        return code == 0 ? 1 : 0;
    }
    void TearDown() override {
        dd::exit_isam_cache();
        if (fake_process().transaction != kNoTransaction) tm_rollback(fake_process().transaction);
        fake_process().transaction = kNoTransaction;
        unregister_fake_process();
        RecoverableTest::TearDown();
    }
    size_t files_in(const std::string& folder) {
        const std::string path = install_.path("logs/" + folder);
        size_t n = 0;
        if (!std::filesystem::exists(path)) return 0;
        for (const auto& e : std::filesystem::directory_iterator(path)) n += e.is_regular_file();
        return n;
    }
};

TEST_F(FirstDatabasesCrash, a_crash_before_the_commit_leaves_nothing_and_the_next_start_makes_both) {
    const std::string root = install_.path("logs");
    for (const char* point : {"datadic.first_databases.after_master_files", "datadic.first_databases.after_master_rows",
                              "datadic.first_databases.after_model_rows"}) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(crashed_at(
            point, 1, CrashMode::kDrop,
            [&] {
                if (rm_activate(2, 1) != 0) ::_exit(3);
                fake_process().transaction = begin();
            },
            [&] { dd::dd_create_first_databases(root.c_str()); }));
        // The restart declares where a first start put the model before it recovers.
        ASSERT_EQ(dd::declare_model_database(), 0);
        ASSERT_EQ(recover_log(), 1) << tm_global_error;
        EXPECT_EQ(files_in("Master"), 0u);
        EXPECT_EQ(files_in("Model"), 0u);

        fake_process().transaction = begin();
        ASSERT_EQ(dd::dd_create_first_databases(root.c_str()), 0);
        ASSERT_EQ(tm_commit(fake_process().transaction), 0);
        fake_process().transaction = kNoTransaction;
        check_dictionary(kMasterDatabaseId);
        check_dictionary(kModelDatabaseId);
        // The next point starts from a fresh installation.
        start_afresh();
    }
}

}  // namespace
}  // namespace qx::test

#endif
