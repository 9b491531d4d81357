// CREATE, DROP, MOUNT and UNMOUNT DATABASE on a new installation: the rows, names,
// locations, folders and files each leaves, the refusals before any change, and a
// failure at each step taken back whole.
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "datadic/ddl/databases/creation_marks.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/databases/file_systems.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/ddl/databases_fixture.h"
#include "tests/trans/crash_sim.h"
#include "trans/devices/device_manager.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// On a new installation the database counter stands at kModelDatabaseId; the first CREATE or MOUNT
// moves it to this id.
constexpr int32_t kFirstNewDatabase = 3;

// Tests run as the Master user anna on a new installation and compare four places that have to
// agree: the rows in Master, the name registry, the location table in memory and the folders on
// disk. The helpers that read rows begin and commit a transaction of their own, so they are called
// between operations, not inside one.
class DatabasesTest : public DatabaseAdminTest {
  protected:
    void SetUp() override {
        DatabaseAdminTest::SetUp();
        if (HasFatalFailure()) return;
        anna();
    }
    void TearDown() override {
        // The failure switch lies outside the fixture, so one that was armed but not reached would
        // otherwise hit a later test.
        dd::set_create_failure(dd::kStepNone, 0);
        DatabaseAdminTest::TearDown();
    }

    bool folder(const std::string& name) { return fs::is_directory(root() + "/" + name); }
    // The (data, index, blob) flags of the database's SysPartitions rows, sorted.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> partition_flags(int32_t database) {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> flags;
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysPartitions, 3, &error);
        EXPECT_NE(a, nullptr);
        // If the table cannot be opened the loop is skipped and the list stays empty. The rows of
        // other databases are passed over with continue, which still steps to the next row.
        for (int found = a != nullptr ? dd::first_row(a, &error) : 0; found == 1; found = dd::next_row(a, &error)) {
            if (dd::get_int_col(a, dd::kPartitionDatabase, &error) != database) continue;
            flags.emplace_back(dd::get_int_col(a, dd::kPartitionData, &error),
                               dd::get_int_col(a, dd::kPartitionIndex, &error),
                               dd::get_int_col(a, dd::kPartitionBlob, &error));
        }
        dd::exit_table(a);
        commit_current();
        // Sorting makes the comparison independent of the order in which the rows are scanned.
        std::sort(flags.begin(), flags.end());
        return flags;
    }
    int64_t partitions_of(int32_t database) { return static_cast<int64_t>(partition_flags(database).size()); }
    // Returns the id, or the primary error code when the lookup fails, so one comparison with
    // kUnknownDatabase shows that a name is gone. The secondary code is dropped.
    int32_t database_id(const char* name) {
        char found[kObjectNameSize] = {};
        std::strncpy(found, name, kObjectNameMax);
        int32_t id = 0;
        char path[dd::kDatabasePathSize];
        int32_t flag = 0;
        begin_current();
        const Result32 code = dd::find_database(found, &id, path, &flag);
        commit_current();
        return code == 0 ? id : result_primary(code);
    }
    int locations_of(int32_t database) {
        int n = 0;
        // Only the first no_of_locations entries are in use; each match adds 1.
        for (int i = 0; i < no_of_locations; ++i) n += location_table[i].database == database;
        return n;
    }
    // Builds the memory dictionary from the database's system tables, which proves more than the
    // presence of files: the rows have to fit together. The result of the build is returned.
    Result32 load_check(int32_t database) {
        MemoryDictionary d{};
        begin_current();
        const Result32 built = dd_build_memory_dictionary(&d, database);
        commit_current();
        // Only a dictionary that was built is taken down here, with its system tables released
        // before its memory is freed.
        if (built == 0) {
            dd_release_system_tables(&d);
            dd_free_cseq(&d);
            dic_free(&d);
        }
        return built;
    }
    // Everything CREATE of the first new database would have left, absent.
    void expect_nothing_of_sales() {
        // The counter has to be back as well, so a failed CREATE does not use up an id.
        EXPECT_EQ(counter(kMasterDatabaseId, dd::kDatabaseCounter), kModelDatabaseId);
        EXPECT_EQ(database_id("Sales"), kUnknownDatabase);
        EXPECT_FALSE(FakeNameRegistry::has(kNameDatabase, kFirstNewDatabase, 0));
        EXPECT_FALSE(FakeNameRegistry::has(kNameDatabaseFolder, kFirstNewDatabase, 0));
        EXPECT_EQ(partitions_of(kFirstNewDatabase), 0);
        EXPECT_EQ(locations_of(kFirstNewDatabase), 0);
        EXPECT_FALSE(fs::exists(root() + "/Sales"));
    }
};

TEST_F(DatabasesTest, create_by_a_master_user_makes_database_3_with_its_rows_folders_files_and_dba_creator) {
    // Without paths the database goes to the default future locations, which the fixture puts on
    // the root device.
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(counter(kMasterDatabaseId, dd::kDatabaseCounter), kFirstNewDatabase);
    EXPECT_EQ(database_id("Sales"), kFirstNewDatabase);
    EXPECT_EQ(FakeNameRegistry::name_of(kNameDatabase, kFirstNewDatabase, 0), "Sales");
    EXPECT_EQ(FakeNameRegistry::name_of(kNameDatabaseFolder, kFirstNewDatabase, 0), "Sales");
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> one_device{{1, 1, 1}};
    EXPECT_EQ(partition_flags(kFirstNewDatabase), one_device);  // one device holds all three types
    EXPECT_TRUE(folder("Sales"));
    EXPECT_TRUE(folder("Sales/SysBlobs"));
    EXPECT_EQ(files_in("Sales"), files_in("Model"));
    // The creator's row comes from the session: login, full name and stored password are taken
    // over, but not the session's id 7. The row gets the next free id of the new database, 3.
    const std::optional<dd::UserRow> creator = user(kFirstNewDatabase, "anna");
    ASSERT_TRUE(creator.has_value());
    EXPECT_STREQ(creator->kind, "DBA");
    EXPECT_EQ(creator->id, 3);  // the model's counter 2 is at its public group
    EXPECT_EQ(creator->flag_word, 1);
    EXPECT_TRUE(creator->resource);
    EXPECT_EQ(creator->abort_time, 1800);
    EXPECT_STREQ(creator->user_name, "Anna Berg");
    EXPECT_EQ(std::string(creator->password, creator->password_length), stored_form("secret", "anna"));
    EXPECT_EQ(load_check(kFirstNewDatabase), 0);
    check_dictionary(kFirstNewDatabase);
}

// The built-in user already has a row in the model, which is copied with the other tables, so
// SysUsers must match the model's and no creator row is added.
TEST_F(DatabasesTest, the_built_in_user_creates_a_database_without_a_row_of_its_own) {
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rows_of(kFirstNewDatabase, kSysUsers), rows_of(kModelDatabaseId, kSysUsers));
}

// CREATE and MOUNT share these checks, so each case runs through both and must give the same code.
// The level is checked first, then the name and the path: only an administrator may give a path,
// and it has to be absolute and without a ".." part.
TEST_F(DatabasesTest, refusals_come_before_any_change) {
    struct Case {
        int16_t level;
        const char* name;
        const char* data_path;
        Result32 expected;
    };
    // The table below keeps a pointer into this string, so it has to outlive the loop.
    const std::string long_name(32, 'x');
    const Case cases[] = {
        {dd::kLevelNone, "Sales", nullptr, make_result(kCommandPrivilegeViolation)},
        {dd::kLevelMasterUser, "", nullptr, make_result(kOperationNotAllowed)},
        {dd::kLevelMasterUser, "a/b", nullptr, make_result(kOperationNotAllowed)},
        {dd::kLevelMasterUser, ".", nullptr, make_result(kOperationNotAllowed)},
        {dd::kLevelMasterUser, "..", nullptr, make_result(kOperationNotAllowed)},
        {dd::kLevelMasterUser, long_name.c_str(), nullptr, make_result(kOperationNotAllowed)},
        {dd::kLevelMasterUser, "Sales", "/tmp/elsewhere", make_result(kCommandPrivilegeViolation, kSaRequired)},
        {dd::kLevelAdministrator, "Sales", "relative/place", make_result(kOperationNotAllowed)},
        {dd::kLevelAdministrator, "Sales", "/tmp/../etc", make_result(kOperationNotAllowed)},
    };
    for (const Case& c : cases) {
        log_in(c.level, "anna", "Anna Berg", 7);
        EXPECT_EQ(dd::dd_create_database(c.name, c.data_path, nullptr, nullptr), c.expected) << c.name;
        EXPECT_EQ(dd::dd_mount_database(c.name, c.data_path, nullptr, nullptr), c.expected) << c.name;
        expect_nothing_of_sales();
    }
}

TEST_F(DatabasesTest, a_name_in_use_is_refused_and_the_new_id_taken_back) {
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    // Names are compared without regard to case, so "sales" collides with "Sales". Id 4 was taken
    // for the attempt and has to be given back, which leaves the counter at 3.
    EXPECT_EQ(dd::dd_create_database("sales", nullptr, nullptr, nullptr), make_result(kDatabaseExists));
    EXPECT_EQ(counter(kMasterDatabaseId, dd::kDatabaseCounter), kFirstNewDatabase);
    EXPECT_FALSE(FakeNameRegistry::has(kNameDatabase, kFirstNewDatabase + 1, 0));
    EXPECT_EQ(locations_of(kFirstNewDatabase + 1), 0);
    EXPECT_TRUE(folder("Sales"));  // the existing database's folder is untouched
    EXPECT_EQ(load_check(kFirstNewDatabase), 0);
}

// Makes CREATE fail at one step after another and checks after each that nothing stayed, so
// leftovers of one step cannot hide behind the next. The table copy fails once at the first table
// and once at the seventh, when earlier tables have already been copied.
TEST_F(DatabasesTest, a_failure_at_each_step_of_create_leaves_everything_as_before) {
    struct Case {
        dd::CreateStep step;
        int nth;
    };
    const Case cases[] = {
        {dd::kStepRegistry, 1},   {dd::kStepLocations, 1},   {dd::kStepSysDatabases, 1},
        {dd::kStepSysPartitions, 1}, {dd::kStepDataFolder, 1}, {dd::kStepIndexFolder, 1},
        {dd::kStepBlobFolder, 1}, {dd::kStepTableCopy, 1},   {dd::kStepTableCopy, 7},
        {dd::kStepUser, 1},       {dd::kStepDates, 1},       {dd::kStepCheckpoint, 1},
    };
    // An unusual code with a secondary part shows that the caller gets the original error, not one
    // from the work of taking the changes back.
    const Result32 code = make_result(-12345, -6);
    for (const Case& c : cases) {
        dd::set_create_failure(c.step, code, c.nth);
        EXPECT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), code) << c.step << "/" << c.nth;
        expect_nothing_of_sales();
    }
    // And then it succeeds with the id the failures gave back.
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(database_id("Sales"), kFirstNewDatabase);
}

// The CREATE DATABASE mark goes through the file driver as every file of the server
// does: the crash simulator sees its write, its sync and its folder's sync before the
// first table is copied, and a write or sync of it that fails fails the CREATE, taken
// back whole.
TEST_F(DatabasesTest, the_creation_mark_goes_through_the_file_driver_and_its_failures_fail_the_create) {
    CrashSim::install(CrashMode::kKeep, 1);
    for (const FaultOp op : {FaultOp::kWrite, FaultOp::kFsync}) {
        CrashSim::inject(op, dd::kCreationMarkName, 1, EIO);
        EXPECT_NE(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0) << static_cast<int>(op);
        expect_nothing_of_sales();
    }
    // The failed attempts above also wrote to the journal; only lines from this position on belong
    // to the CREATE that succeeds.
    const size_t mark = CrashSim::journal().size();
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    std::vector<std::string> lines(CrashSim::journal().begin() + static_cast<long>(mark), CrashSim::journal().end());
    CrashSim::uninstall();
    // Gives the index of the first line that starts with the verb and contains the part, or -1
    // when there is none.
    const auto at = [&](const std::string& verb, const std::string& part) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(verb + " ", 0) == 0 && lines[i].find(part) != std::string::npos) return static_cast<long>(i);
        }
        return -1L;
    };
    const std::string file = std::string("Sales/") + dd::kCreationMarkName;
    const long written = at("write", file);
    const long synced = at("fsync", file);
    const long folder = at("syncdir", "Sales");
    const long first_table = at("write", "Sales/Sys");
    // With written known to be 0 or more, a missing sync shows as -1 and fails the comparisons
    // that follow. The order matters because a new file survives a crash only when both its
    // content and its folder's entry have been synced.
    ASSERT_GE(written, 0);
    EXPECT_GT(synced, written);
    EXPECT_GT(folder, synced);
    EXPECT_GT(first_table, folder) << "the mark is on disk before any table";
    // Searches from the end for the last delete of the mark. The distance to rend() less 1 turns
    // the reverse position into an index from the front: with 10 lines, a match on the last one
    // gives 9.
    const auto removed = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        return line.rfind("delete ", 0) == 0 && line.find(file) != std::string::npos;
    });
    EXPECT_TRUE(removed != lines.rend() && lines.rend() - removed - 1 > first_table)
        << "and removed once the creation committed";
}

// Taking back a failed CREATE may remove only what that CREATE made. notes.bin has an ending that
// delete_all removes, so a plain sweep of the folder would lose it.
TEST_F(DatabasesTest, a_folder_that_existed_before_a_failed_create_stays) {
    ASSERT_EQ(::mkdir((root() + "/Sales").c_str(), 0700), 0);
    std::ofstream(root() + "/Sales/notes.bin") << "kept";
    dd::set_create_failure(dd::kStepUser, make_result(-12345));
    EXPECT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), make_result(-12345));
    EXPECT_TRUE(fs::exists(root() + "/Sales/notes.bin"));
}

TEST_F(DatabasesTest,
       a_model_with_a_blob_container_gives_containers_that_a_failed_create_and_a_drop_remove) {
    // The model keeps its blobs in a container: new databases follow it for blobs only.
    fs::remove_all(root() + "/Model/SysBlobs");
    // The folder has to go first, because the container takes the same name.
    ASSERT_EQ(dev_create_qxfs(1, 0, "Model/SysBlobs", 2), 0);
    ASSERT_EQ(dev_is_qxfs(1, 0, "Model/SysBlobs"), 1);

    dd::set_create_failure(dd::kStepUser, make_result(-12345));
    EXPECT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), make_result(-12345));
    dd::set_create_failure(dd::kStepNone, 0);
    // Compared with 1 and not with 0, since a missing path may also be answered with an error
    // code.
    EXPECT_NE(dev_is_qxfs(1, 0, "Sales/SysBlobs"), 1);
    expect_nothing_of_sales();

    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev_is_qxfs(1, 0, "Sales/SysBlobs"), 1) << "a container, as the model's";
    EXPECT_FALSE(fs::is_directory(root() + "/Sales/SysBlobs"));
    EXPECT_NE(dev_is_qxfs(1, 0, "Sales"), 1) << "data and index stay in a folder";
    EXPECT_TRUE(folder("Sales"));
    EXPECT_EQ(load_check(kFirstNewDatabase), 0);

    ASSERT_EQ(dd::dd_drop_database("Sales"), 0);
    EXPECT_NE(dev_is_qxfs(1, 0, "Sales/SysBlobs"), 1);
    EXPECT_FALSE(fs::exists(root() + "/Sales/SysBlobs")) << "deleted as a container";
    EXPECT_EQ(dev_is_qxfs(1, 0, "Model/SysBlobs"), 1) << "the model's stays";
}

// Each refusal has its own reason: Master itself, an unknown name, a Master user who is not a DBA
// of the database, a session without a level, and a database that is open. The checks at the end
// show that the refused calls changed nothing.
TEST_F(DatabasesTest, drop_refuses_master_unknown_open_and_other_users_databases) {
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dd::dd_drop_database("Master"), make_result(kDatabaseInUse));
    EXPECT_EQ(dd::dd_drop_database("Nowhere"), make_result(kUnknownDatabase));
    log_in(dd::kLevelMasterUser, "bob", "Bob", 8);
    EXPECT_EQ(dd::dd_drop_database("Sales"), make_result(kCommandPrivilegeViolation, kDbaRequired));
    EXPECT_EQ(dd::dd_unmount_database("Sales"), make_result(kCommandPrivilegeViolation, kDbaRequired));
    // anna is a DBA of Sales, but her session now has no level. The level is checked first, so the
    // code carries no kDbaRequired.
    log_in(dd::kLevelNone, "anna", "Anna Berg", 7);
    EXPECT_EQ(dd::dd_drop_database("Sales"), make_result(kCommandPrivilegeViolation));
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    // An open database is refused even to an administrator.
    open("Sales", kFirstNewDatabase);
    EXPECT_EQ(dd::dd_drop_database("Sales"), make_result(kDatabaseInUse));
    EXPECT_EQ(dd::dd_unmount_database("Sales"), make_result(kDatabaseInUse));
    EXPECT_EQ(database_id("Sales"), kFirstNewDatabase);
    EXPECT_EQ(partitions_of(kFirstNewDatabase), 1);
    EXPECT_EQ(files_in("Sales"), files_in("Model"));
}

TEST_F(DatabasesTest, drop_by_its_dba_removes_rows_names_locations_and_files) {
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    // One file is put in the blob folder and one of a foreign kind beside the tables: the first
    // goes with its folder, the second must stay.
    std::ofstream(root() + "/Sales/SysBlobs/00000001.bin") << "blob";
    std::ofstream(root() + "/Sales/readme.txt") << "kept";
    ASSERT_EQ(dd::dd_drop_database("Sales"), 0);
    EXPECT_EQ(database_id("Sales"), kUnknownDatabase);
    EXPECT_EQ(partitions_of(kFirstNewDatabase), 0);
    EXPECT_FALSE(FakeNameRegistry::has(kNameDatabase, kFirstNewDatabase, 0));
    EXPECT_EQ(locations_of(kFirstNewDatabase), 0);
    EXPECT_FALSE(fs::exists(root() + "/Sales/SysBlobs"));
    // The table files are deleted with the commit (their removal from the disk follows
    // the commit record, written before the drop ends: no renamed file stays); other
    // files stay with their folder.
    EXPECT_EQ(files_in("Sales"), std::set<std::string>{"readme.txt"});
    // The name can be used again.
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    // A dropped database's id is not used again, unlike that of a failed CREATE: the counter stays
    // at 3 and the new database gets 4. The folder left with readme.txt does not stand in the way.
    EXPECT_EQ(database_id("Sales"), kFirstNewDatabase + 1);
}

// UNMOUNT takes away the rows, names and locations but leaves the files, so MOUNT can enter the
// same folder as database 4. The load check shows that the tables work under an id other than the
// one they were created with.
TEST_F(DatabasesTest, unmount_keeps_the_files_and_mount_brings_the_database_back_under_a_new_id) {
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    const std::set<std::string> files = files_in("Sales");
    ASSERT_EQ(dd::dd_unmount_database("Sales"), 0);
    EXPECT_EQ(database_id("Sales"), kUnknownDatabase);
    EXPECT_EQ(partitions_of(kFirstNewDatabase), 0);
    EXPECT_FALSE(FakeNameRegistry::has(kNameDatabaseFolder, kFirstNewDatabase, 0));
    EXPECT_EQ(files_in("Sales"), files);
    ASSERT_EQ(dd::dd_mount_database("Sales", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(database_id("Sales"), kFirstNewDatabase + 1);
    EXPECT_EQ(partitions_of(kFirstNewDatabase + 1), 1);
    EXPECT_EQ(load_check(kFirstNewDatabase + 1), 0);
    EXPECT_EQ(dd::dd_mount_database("Sales", nullptr, nullptr, nullptr), make_result(kDatabaseExists));
}

TEST_F(DatabasesTest, mount_of_a_folder_without_a_dictionary_fails_and_leaves_no_row) {
    ASSERT_EQ(::mkdir((root() + "/Empty").c_str(), 0700), 0);
    // The failure comes only when the dictionary is looked for, after the name and path were
    // accepted, so the rows and locations entered for id 3 have to be taken back.
    const Result32 result = dd::dd_mount_database("Empty", nullptr, nullptr, nullptr);
    EXPECT_NE(result, 0);
    EXPECT_EQ(database_id("Empty"), kUnknownDatabase);
    EXPECT_EQ(partitions_of(kFirstNewDatabase), 0);
    EXPECT_EQ(locations_of(kFirstNewDatabase), 0);
    EXPECT_TRUE(folder("Empty"));  // it existed before
}

// The check takes an id or a name, with null for the other, and returns kDatabaseInUse only while
// that database is open. A result of 0 says nothing about existence: id 99 gives 0 too.
TEST_F(DatabasesTest, x_use_database_finds_an_open_database_by_id_and_by_name) {
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, nullptr, nullptr), 0);
    const int32_t sales = kFirstNewDatabase;
    const int32_t other = 99;
    EXPECT_EQ(dd::x_use_database(&sales, nullptr), 0);
    EXPECT_EQ(dd::x_use_database(nullptr, "Sales"), 0);
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    open("Sales", sales);
    struct Case {
        const int32_t* id;
        const char* name;
        Result32 expected;
    };
    const Case cases[] = {
        {&sales, nullptr, make_result(kDatabaseInUse)}, {nullptr, "Sales", make_result(kDatabaseInUse)},
        {nullptr, "SALES", make_result(kDatabaseInUse)}, {&other, nullptr, 0},
        {nullptr, "Model", 0},
    };
    // The name is null in the cases by id, and a null character pointer must not be streamed, so
    // "id" stands in for it.
    for (const Case& c : cases) EXPECT_EQ(dd::x_use_database(c.id, c.name), c.expected) << (c.name ? c.name : "id");
}

// The link leads to a folder outside the tree. Following it would delete victim.bin, so the link
// itself is removed and its target left alone.
TEST_F(DatabasesTest, delete_all_removes_a_link_as_a_link_and_keeps_other_files) {
    const std::string outside = root() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/victim.bin") << "x";
    ASSERT_EQ(::mkdir((root() + "/Gone").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root() + "/Gone/sub").c_str(), 0700), 0);
    std::ofstream(root() + "/Gone/a.bin") << "x";
    std::ofstream(root() + "/Gone/sub/b.tmp") << "x";
    // This name is 44 characters long. delete_all skips it and still returns 0, so a result of 0
    // does not mean that the folder is gone.
    std::ofstream(root() + "/Gone/" + std::string(40, 'n') + ".bin") << "x";
    ASSERT_EQ(::symlink(outside.c_str(), (root() + "/Gone/link").c_str()), 0);
    EXPECT_EQ(dd::delete_all(1, "Gone"), 0);
    EXPECT_TRUE(fs::exists(outside + "/victim.bin"));
    EXPECT_FALSE(fs::is_symlink(root() + "/Gone/link"));
    EXPECT_FALSE(fs::exists(root() + "/Gone/a.bin"));
    EXPECT_FALSE(fs::exists(root() + "/Gone/sub"));
    EXPECT_TRUE(fs::exists(root() + "/Gone/" + std::string(40, 'n') + ".bin"));  // skipped: its folder stays

    ASSERT_EQ(::mkdir((root() + "/Clean").c_str(), 0700), 0);
    std::ofstream(root() + "/Clean/c.bin") << "x";
    // With nothing skipped the folder is empty at the end and is removed as well.
    EXPECT_EQ(dd::delete_all(1, "Clean"), 0);
    EXPECT_FALSE(fs::exists(root() + "/Clean"));
}

// Only the index gets a path of its own, which needs an administrator. Data and blobs stay
// together on the root device, so there are two rows, and sorting puts the index row {0, 1, 0}
// before {1, 0, 1}.
TEST_F(DatabasesTest, store_db_locations_writes_one_row_per_device_with_the_types_it_holds) {
    log_in(dd::kLevelAdministrator, "system", "System", 1);
    const std::string place = root() + "/place";
    ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
    ASSERT_EQ(dd::dd_create_database("Sales", nullptr, place.c_str(), nullptr), 0);
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> expected{{0, 1, 0}, {1, 0, 1}};
    EXPECT_EQ(partition_flags(kFirstNewDatabase), expected);
    EXPECT_TRUE(fs::is_directory(place + "/Sales"));
    EXPECT_TRUE(FakeNameRegistry::has(kNameDevice, 2, 0));  // "Device2", counter 14 after the root device
    EXPECT_EQ(FakeNameRegistry::name_of(kNameDevice, 2, 0), "Device2");
}

}  // namespace
}  // namespace qx::test
