// The first databases of a new installation: made whole by one call, checked against
// the catalogue, found again by a second call, refused when a file is in the way, and
// opened with the model's names and locations declared from the Master's rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/bootstrap/first_databases.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/datadic/installation_fixture.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {
namespace {

// These tests check what the bootstrap writes by reading it back through the system-table
// accessors. A FirstDatabases test starts with the Master declared and the Model recovered but
// neither database made, so each test calls bootstrap() itself, which commits on 0 and rolls back
// on any other result. ModelCopy, further down, starts from databases already made and copies the
// Model into a third one. Rows are read by column number, so a change to the catalogue's column
// order breaks the expectations here.
class FirstDatabases : public InstallationTest {};

TEST_F(FirstDatabases, one_call_makes_both_databases_whole) {
    ASSERT_EQ(bootstrap(), 0);
    check_dictionary(kMasterDatabaseId);
    check_dictionary(kModelDatabaseId);
    // Each table has two files, so 26 tables give 52 in the Master and 19 give 38 in the Model.
    // files_in counts regular files only, which is why the SysBlobs folder needs its own check.
    EXPECT_EQ(files_in("Master").size(), 2u * 26);
    EXPECT_EQ(files_in("Model").size(), 2u * 19);
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/Model/SysBlobs"));
    const struct {
        int32_t database, id, value;
    } counters[] = {{1, 2, 2}, {1, 4, 35}, {1, 9, 79}, {1, 11, 2}, {1, 13, 4}, {1, 14, 1},
                    {2, 2, 2}, {2, 4, 19}, {2, 8, 19}, {2, 9, 19}, {2, 11, -1}};
    // counter() gives -1 for a row it cannot find, so {2, 11, -1} passes when the Model has no
    // such counter.
    for (const auto& c : counters) EXPECT_EQ(counter(c.database, c.id), c.value) << c.database << "/" << c.id;
    EXPECT_EQ(rows_of(kMasterDatabaseId, kSysVariables), 12 + 14 + 4) << "counters, parameters, sequences";
    EXPECT_EQ(rows_of(kModelDatabaseId, kSysVariables), 9 + 4);
    EXPECT_EQ(rows_of(kMasterDatabaseId, kSysDatabases), 2);
    // The default FutureStorage locations, all of group 0 on the root device: new logs
    // live in the master folder too.
    std::vector<std::string> locations;
    // Each row becomes one string from columns 1, 6, 7, 5, 8 and 9, in that order: the first is "1
    // Data FutureStorage 0 Automatic 1", where the 0 is column 5 and the last 1 is column 9.
    // Comparing whole vectors also fixes the number of rows and their order.
    each_row(kMasterDatabaseId, kSysLocations, [&](const dd::CatalogueRow& r) {
        locations.push_back(std::to_string(dd::get_int(&r, 1)) + " " + text_of(r, 6) + " " + text_of(r, 7) + " " +
                            std::to_string(dd::get_int(&r, 5)) + " " + text_of(r, 8) + " " +
                            std::to_string(dd::get_int(&r, 9)));
    });
    EXPECT_EQ(locations, (std::vector<std::string>{"1 Data FutureStorage 0 Automatic 1",
                                                   "2 Index FutureStorage 0 Automatic 1",
                                                   "3 Blob FutureStorage 0 Automatic 1",
                                                   "4 Log FutureStorage 0 Automatic 1"}));
    // SysDatabases' columns are named by what the restart keeps in them.
    std::map<int32_t, std::string> database_columns;
    each_row(kMasterDatabaseId, kSysColumns, [&](const dd::CatalogueRow& r) {
        if (dd::get_int(&r, 2) == kSysDatabases) database_columns[dd::get_int(&r, 3)] = text_of(r, 4);
    });
    EXPECT_EQ(database_columns[7], "Flag");
    EXPECT_EQ(database_columns[8], "BackupNeeded");
    EXPECT_EQ(database_columns[9], "NotRecovered");
    EXPECT_EQ(rows_of(kModelDatabaseId, kSysUsers), 2);
    EXPECT_EQ(rows_of(kModelDatabaseId, kSysMembers), 0);

    // User 1 has a stored password no login presents; the kinds differ per database.
    for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) {
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(db, kSysUsers, 0, &error);
        dd::CatalogueRow row;
        // Binding ties the row to the accessor's own buffer, so what find_row reads next is
        // visible through it without binding again.
        dd::bind_catalogue_row(&row, kSysUsers, a->row);
        const int32_t user = 1;
        ASSERT_EQ(dd::find_row(a, 0, &user, &error), 1);
        EXPECT_EQ(text_of(row, 5), db == kMasterDatabaseId ? "SA" : "DBA");
        EXPECT_EQ(text_of(row, 8).size(), 11u);
        EXPECT_EQ(dd::get_int(&row, 9), 1800);
        dd::exit_table(a);
    }

    // Neither name can be created again.
    char name[kObjectNameSize] = "model";
    int32_t id = 0;
    char path[dd::kDatabasePathSize];
    // Starts at 1 so that the 0 expected below can only come from the call.
    int32_t flag = 1;
    begin_current();
    ASSERT_EQ(dd::find_database(name, &id, path, &flag), 0);
    commit_current();
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(path, "Model");
    EXPECT_EQ(flag, 0);
}

TEST_F(FirstDatabases, the_master_holds_the_parameters_the_restart_reads_with_their_values_in_force) {
    ASSERT_EQ(bootstrap(), 0);
    std::map<int32_t, std::pair<std::string, std::string>> parameters;  // definition, value bytes
    // Collects the rows whose column 4 is "Par", keyed by the number in column 2.
    each_row(kMasterDatabaseId, kSysVariables, [&](const dd::CatalogueRow& r) {
        if (text_of(r, 4) != "Par") return;
        char value[64];
        const uint8_t* at = r.row + r.places[8].value;
        // The value starts with a two-byte little-endian length, and its bytes follow. An integer
        // of 100 is 04 00 and then 00 00 00 64, as the number itself is big-endian.
        const size_t length = load_le16(at);
        std::memcpy(value, at + 2, std::min<size_t>(length, sizeof value));
        // The copy is capped at the 64 bytes of the buffer, and the string is built with the same
        // cap. A longer value would be compared by its first 64 bytes.
        parameters[dd::get_int(&r, 2)] = {text_of(r, 3), std::string(value, std::min<size_t>(length, sizeof value))};
    });
    std::set<int32_t> numbers;
    for (const auto& [n, p] : parameters) numbers.insert(n);
    // 12, 20 and the twelve from 23 to 34 make the 14 parameters counted in the Master's
    // SysVariables by the test above.
    EXPECT_EQ(numbers, (std::set<int32_t>{12, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}));
    const auto be32 = [](uint32_t v) {
        uint8_t b[4];
        store_be32(b, v);
        // The explicit length keeps zero bytes; without it be32(0) would be an empty string.
        return std::string(reinterpret_cast<char*>(b), 4);
    };
    EXPECT_EQ(parameters[12].second, be32(0));
    EXPECT_EQ(parameters[20].second, "");
    EXPECT_EQ(parameters[23].second, be32(static_cast<uint32_t>(trans_settings.max_transactions)));
    EXPECT_EQ(parameters[29].second, be32(trans_settings.cache_size));
    EXPECT_EQ(parameters[25].second, trans_settings.offline_function == kOfflineArchive ? "Archive" : "Delete");
    EXPECT_EQ(parameters[34].second, std::string(1, '\0'));
    EXPECT_EQ(parameters[23].first,
              "CREATE VARIABLE INTEGER TransactionLimit = " + std::to_string(trans_settings.max_transactions) + ";");
    EXPECT_EQ(parameters[34].first, "CREATE VARIABLE BOOLEAN EnableRowLocking = '$false';");
    EXPECT_EQ(parameters[20].first, "CREATE VARIABLE VARCHAR(60) ServerName = '';");
}

TEST_F(FirstDatabases, a_second_call_finds_the_master_and_changes_nothing) {
    ASSERT_EQ(bootstrap(), 0);
    const int64_t tables = rows_of(kMasterDatabaseId, kSysTables);
    const int64_t users = rows_of(kModelDatabaseId, kSysUsers);
    // Empties the open-table cache, so the second call has to open the tables again.
    dd::exit_isam_cache();
    ASSERT_EQ(bootstrap(), 0);
    EXPECT_EQ(rows_of(kMasterDatabaseId, kSysTables), tables);
    EXPECT_EQ(rows_of(kModelDatabaseId, kSysUsers), users);
}

TEST_F(FirstDatabases, a_file_in_the_way_fails_the_call_and_the_rollback_leaves_no_new_file) {
    ::mkdir((root() + "/Model").c_str(), 0700);
    { std::ofstream(root() + "/Model/SysUsers.dat") << "mine"; }
    const Result32 result = bootstrap();
    EXPECT_NE(result, 0);
    // The secondary part of the result names the table that failed, here the one whose file was
    // planted.
    EXPECT_EQ(result_secondary(result), kSysUsersError) << result_primary(result);
    // bootstrap() has already rolled back by now, so the planted file must be the only one left in
    // either folder.
    EXPECT_TRUE(files_in("Master").empty());
    EXPECT_EQ(files_in("Model"), (std::set<std::string>{"SysUsers.dat"}));
    std::ifstream kept(root() + "/Model/SysUsers.dat");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");
}

TEST_F(FirstDatabases, the_model_opens_with_its_names_and_locations_declared_from_the_master) {
    ASSERT_EQ(bootstrap(), 0);
    dd::exit_isam_cache();
    free_all_locations();
    // Wrong on purpose: the Model can be opened only if the name and folder set below really come
    // from the Master's rows.
    registry_.set(kNameDatabase, kModelDatabaseId, 0, "Elsewhere");
    registry_.set(kNameDatabaseFolder, kModelDatabaseId, 0, "Elsewhere");
    declare_master();
    begin_current();
    // The model's name and folder from SysDatabases, its locations from SysPartitions.
    char name[kObjectNameSize] = "";
    int32_t id = kModelDatabaseId;
    char path[dd::kDatabasePathSize];
    int32_t flag = 0;
    // Looked up by id this time, where the first test looked up by name. The name and path that
    // come back go straight into the registry.
    ASSERT_EQ(dd::find_database(name, &id, path, &flag), 0);
    registry_.set(kNameDatabase, id, 0, name);
    registry_.set(kNameDatabaseFolder, id, 0, path);
    each_row(kMasterDatabaseId, kSysPartitions, [&](const dd::CatalogueRow& r) {
        const int kinds[] = {kFileData, kFileIndex, kFileBlob};
        for (int k = 0; k < 3; ++k) {
            // Columns 4, 5 and 6 say whether the row serves data, index and blob files, so one row
            // can declare up to three locations. With k = 1, a nonzero column 5 adds an index
            // location.
            if (dd::get_int(&r, 4 + k) != 0) {
                EXPECT_EQ(add_location(dd::get_int(&r, 2), dd::get_int(&r, 3), kCurrentStorage, kinds[k],
                                       dd::get_int(&r, 8), dd::get_int(&r, 9), kAllocAutomatic),
                          0);
            }
        }
    });
    commit_current();
    check_dictionary(kModelDatabaseId);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

class ModelCopy : public InstalledTest {};

TEST_F(ModelCopy, copying_the_models_tables_in_systables_order_makes_a_database_with_its_rows) {
    registry_.set(kNameDatabaseFolder, 3, 0, "Sales");
    ::mkdir((root() + "/Sales").c_str(), 0700);
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        ASSERT_EQ(add_location(3, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
    }
    recover(3);  // a new database: recovered as new
    begin_current();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_systables(kModelDatabaseId, 0, &error);
    ASSERT_NE(a, nullptr);
    int32_t id = 0;
    char file[dd::kTableFileNameSize];
    int copied = 0;
    // Only 1 means a row was read. The end of the table and a failure both stop the loop, so error
    // is checked after it.
    while (dd::next_systable(a, &id, file, &error) == 1) {
        // A table without a file name has nothing to copy; copy_model skips such tables too.
        if (file[0] == '\0') continue;
        ASSERT_EQ(dd::copy_isam_table(kModelDatabaseId, 3, id, file), 0) << id;
        ++copied;
    }
    EXPECT_EQ(error, 0);
    dd::exit_systables(a);
    commit_current();
    // The same 19 as the Model's pairs of files in the first test.
    EXPECT_EQ(copied, 19);
    check_dictionary(3);
    for (int t : {kSysUsers, kSysColumns, kSysVariables}) EXPECT_EQ(rows_of(3, t), rows_of(kModelDatabaseId, t)) << t;

    // A pair that table_names cannot describe goes by the file name given.
    dd::exit_isam_cache();
    begin_current();
    ASSERT_EQ(dd::delete_isam_table(3, 40, "SysUsers"), 0);
    // With no file name given, the name has to come from the database and table numbers.
    ASSERT_EQ(dd::delete_isam_table(3, kSysMembers, nullptr), 0);
    commit_current();
    // The files go once the commit is on disk.
    for (int i = 0; i < 100 && files_in("Sales").size() > 2u * 17; ++i) tm_service(1);
    EXPECT_EQ(files_in("Sales").count("SysUsers.dat"), 0u);
    // The name on disk keeps only the first eight letters, so SysMembers is stored as SysMembe.
    EXPECT_EQ(files_in("Sales").count("SysMembe.ind"), 0u);
    // 19 tables less the two deleted leave 17 pairs, or 34 files. The wait above gives up after
    // 100 rounds, so files that never go are reported here.
    EXPECT_EQ(files_in("Sales").size(), 2u * 17);
    begin_current();
    // A second delete finds no files and must fail, naming the table in its secondary code; the
    // transaction is then rolled back.
    EXPECT_EQ(result_secondary(dd::delete_isam_table(3, kSysMembers, nullptr)), kSysMembersError)
        << "no such files";
    rollback_current();
}

}  // namespace
}  // namespace qx::test
