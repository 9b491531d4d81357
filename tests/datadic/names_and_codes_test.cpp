// File names of tables, error codes of system tables, conversion tables and the
// names of system tables as objects.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/text/message_catalogue.h"
#include "datadic/access/conversion_tables.h"
#include "datadic/access/system_rows.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"
#include "isam/errors/isam_errors.h"

namespace qx::test {
namespace {

// Checks the pure naming and coding helpers of the dictionary against tables of expected values,
// without opening a database. File names are followed from the descriptor, through the extensions
// for data and index files, to the choice of a free name; error codes, conversion texts and system
// object ids are checked for both known and unknown input. Most tests keep their state in local
// variables, but the ISAM error is shared by the process and has to be cleared after use.
TEST(TableFiles, extensions_replace_short_ones_and_set_the_file_type) {
    const struct {
        const char* name;
        const char* data;
        const char* index;
    } cases[] = {{"SysTable", "SysTable.dat", "SysTable.ind"}, {"abc.x", "abc.dat", "abc.ind"},
                 {"Accounts", "Accounts.dat", "Accounts.ind"}};
    for (const auto& c : cases) {
        FileDescriptorBlock data{};
        set_fdb(&data, c.name, 3, 0, kCurrentStorage, kFileBlob);
        // Copied before either call, so both start from the bare name and from type kFileBlob,
        // which the calls must replace.
        FileDescriptorBlock index = data;
        EXPECT_EQ(dd::data_file_name(&data), 1);
        EXPECT_EQ(dd::index_file_name(&index), 1);
        EXPECT_STREQ(data.name, c.data);
        EXPECT_STREQ(index.name, c.index);
        EXPECT_EQ(data.type, kFileData);
        EXPECT_EQ(index.type, kFileIndex);
    }
}

TEST(TableFiles, system_tables_are_described_and_user_tables_need_a_dictionary) {
    FileDescriptorBlock fdb{};
    ASSERT_EQ(dd::table_names(kMasterDatabaseId, kSysTables, &fdb), 0);
    EXPECT_STREQ(fdb.name, "SysTable");
    EXPECT_EQ(fdb.database, kMasterDatabaseId);
    // The object id in the descriptor is the table number, here 7; the FindObject test below packs
    // the same 7 into a larger id.
    EXPECT_EQ(fdb.object_id, 7u);
    EXPECT_EQ(fdb.group, 0);
    EXPECT_STREQ(fdb.description, "System.SysTables");
    ASSERT_EQ(dd::table_names(kMasterDatabaseId, kSysConnections, &fdb), 0);
    EXPECT_STREQ(fdb.name, "");
    EXPECT_STREQ(fdb.description, "System.SysConnections");
    ASSERT_EQ(dd::table_names(5, kSysColumnPrivs, &fdb), 0);
    EXPECT_STREQ(fdb.name, "SysColu2");
    // 20 is a user table outside the Master; 36 everywhere.
    EXPECT_EQ(dd::table_names(5, 20, &fdb), make_result(kUnknownTable, 20));
    EXPECT_EQ(dd::table_names(kMasterDatabaseId, 36, &fdb), make_result(kUnknownTable, 36));
}

TEST(TableFiles, a_file_name_is_one_path_component) {
    FileDescriptorBlock fdb{};
    for (const char* bad : {"a/b", ".", "..", "../x"}) {
        EXPECT_EQ(dd::table_descriptor(&fdb, bad, 3, 40, ""), kUnknownTable) << bad;
    }
    // Two dots within a longer name do not lead to another directory, so this one is accepted,
    // unlike a name that is just "..".
    EXPECT_EQ(dd::table_descriptor(&fdb, "a..b", 3, 40, "Sales.Orders"), 0);
    EXPECT_EQ(fdb.object_id, 40u);
    EXPECT_STREQ(fdb.description, "Sales.Orders");
}

// Callback for make_unique_file_name that returns true when the candidate is taken; data must
// point to a std::set of strings. It compares every entry with objname_cmp because the set's own
// lookup is case-sensitive and would miss that "ABC" clashes with "abc".
bool in_set(const char* candidate, void* data) {
    const auto* names = static_cast<std::set<std::string>*>(data);
    for (const std::string& n : *names) {
        if (objname_cmp(n.c_str(), candidate) == 0) return true;
    }
    return false;
}

TEST(TableFiles, unique_file_names_count_up_within_eight_characters) {
    std::set<std::string> taken;
    // The system names count as taken from the start, which is why "SysTables", cut to "SysTable",
    // becomes "SysTabl1".
    for (int t = 0; t < kSystemTableCount; ++t) taken.insert(sp_name[t]);
    const struct {
        const char* table;
        const char* file;
    } cases[] = {
        {"SysTables", "SysTabl1"}, {"Accounts2003", "Accounts"}, {"Accounts2004", "Account1"},
        {"abc", "abc"},            {"ABC", "ABC1"},              {"a/b", "a_b"},
        {"Customer", "Customer"},  {"Customer", "Custome1"},
    };
    // The order of the cases matters, since each result is added to taken. "Accounts2003" is cut
    // to "Accounts"; "Accounts2004" is cut to the same and has its last character replaced, giving
    // "Account1". "ABC" is short enough to have the digit appended.
    for (const auto& c : cases) {
        char file[dd::kTableFileNameSize];
        dd::make_unique_file_name(c.table, &in_set, &taken, file);
        EXPECT_STREQ(file, c.file) << c.table;
        taken.insert(file);
    }
    // With "Custome1" taken above, this uses up the one-digit suffixes. The next number, 10, needs
    // two places, so the stem shrinks to six characters to stay within eight.
    for (int n = 2; n <= 9; ++n) taken.insert("Custome" + std::to_string(n));
    char file[dd::kTableFileNameSize];
    dd::make_unique_file_name("Customers", &in_set, &taken, file);
    EXPECT_STREQ(file, "Custom10");
}

TEST(TableErrors, system_tables_carry_their_code_and_user_tables_the_isam_code_alone) {
    for (int n = 1; n <= kSystemTableCount; ++n) {
        const Result32 r = dd::table_error(n, kKeyNotFound);
        EXPECT_EQ(result_primary(r), kKeyNotFound);
        // The codes rise with the table number: table 1 gives -12550 and table 30 gives -12521,
        // the last one with a message text.
        EXPECT_EQ(result_secondary(r), -12551 + n);
        const char* text = get_quarlinde_message(-12551 + n);
        if (n <= 30) {
            ASSERT_NE(text, nullptr) << n;
            EXPECT_NE(std::string(text).find(n == 6 ? "SysDomainComponents" : "Error accessing Sys"), std::string::npos);
        } else {
            EXPECT_EQ(text, nullptr) << n;
        }
    }
    EXPECT_STREQ(get_quarlinde_message(dd::system_table_code(kSysColumnPrivs)),
                 "Error accessing SysColumnPrivileges table");
    EXPECT_EQ(dd::table_error(36, kKeyNotFound), make_result(kKeyNotFound));
    // Number 20 is a system table only in the Master, so database 5 gets the bare ISAM code while
    // the Master adds kSysDatabasesError.
    EXPECT_EQ(dd::database_table_error(5, 20, kKeyNotFound), make_result(kKeyNotFound));
    EXPECT_EQ(dd::database_table_error(kMasterDatabaseId, 20, kKeyNotFound), make_result(kKeyNotFound, kSysDatabasesError));
    // The isam_ functions take no ISAM code as an argument; they read the one set here. The checks
    // are EXPECT, not ASSERT, so a failure still reaches ClrIsErr and later tests do not inherit
    // the error.
    SetIsErr(kFnIsRead, kEndOfIndex);
    EXPECT_EQ(dd::isam_code(), kEndOfIndex);
    EXPECT_EQ(dd::isam_error(kSysUsersError), make_result(kEndOfIndex, kSysUsersError));
    EXPECT_EQ(dd::isam_table_error(kSysLogs), make_result(kEndOfIndex, kSysLogsError));
    ClrIsErr();
}

TEST(ConversionTables, texts_map_to_codes_without_regard_to_case_and_back) {
    const struct {
        int (*to_code)(const char*);
        const char* (*to_text)(int);
        const char* text;
        int code;
    } cases[] = {
        {dd::db_device_type, nullptr, "filesystem", 1},      {dd::db_device_type, nullptr, "QX_FILESYSTEM", 3},
        {dd::db_device_type, nullptr, "RawDevice", 2},       {dd::db_device_type, nullptr, "Tape", 1},
        {dd::db_allocation_type, dd::db_allocation_str, "Manual", 1},
        {dd::db_allocation_type, dd::db_allocation_str, "default", 2},
        {dd::db_file_type, dd::db_file_type_str, "blob", 2}, {dd::db_file_type, dd::db_file_type_str, "VM", 5},
        {dd::db_file_purpose, dd::db_file_purpose_str, "futurebackup", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.to_code(c.text), c.code) << c.text;
        // Rows without a reverse function are checked one way only. The text comes back in the
        // function's own spelling, so its case is ignored.
        if (c.to_text != nullptr) {
            EXPECT_STRCASEEQ(c.to_text(c.code), c.text);
        }
    }
    // Unknown texts give 0 here, whereas db_device_type above turns "Tape" into 1, the code of
    // "filesystem". In the other direction an unknown code still yields a usable text, not null.
    EXPECT_EQ(dd::db_allocation_type("Sometimes"), 0);
    EXPECT_EQ(dd::db_file_type(nullptr), 0);
    EXPECT_EQ(dd::db_file_purpose("x"), 0);
    EXPECT_STREQ(dd::db_allocation_str(9), "Automatic");
    EXPECT_STREQ(dd::db_file_type_str(-1), "Data");
    EXPECT_STREQ(dd::db_file_purpose_str(4), "CurrentStorage");
}

TEST(FindObject, system_tables_are_found_by_owner_system_in_any_database) {
    const struct {
        const char* owner;
        const char* name;
        Result32 result;
        uint32_t object;
    } cases[] = {
        {"SYSTEM", "sysusers", 0, 4097},          {"system", "SysQueryPlans", 0, (35u << 12) | 1},
        {"System", "SysTables", 0, (7u << 12) | 1}, {"Sys", "SysUsers", make_result(kUnknownDatabaseObject), 0},
        {"System", "Orders", make_result(kUnknownDatabaseObject), 0},
    };
    for (int32_t db : {1, 2, 9}) {
        for (const auto& c : cases) {
            // Reset for each case, so a failed lookup is seen to give 0 and not the id left by the
            // case before.
            uint32_t object = 0;
            EXPECT_EQ(dd::find_object(db, c.owner, c.name, &object), c.result) << c.name;
            EXPECT_EQ(object, c.object) << c.name;
        }
    }
}

}  // namespace
}  // namespace qx::test
