/*
 * Checks the table that describes each environment setting: its order, its ids and the defaults it
 * gives to each kind of program. Rows are reached by position with GetEnvInfoAt or by id with
 * GetEnvInfo, and both take a program kind, since the same row can have different defaults. The
 * last test covers the mapping between program kinds and their names.
 */
#include "common/settings/env_item_descriptors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace qx {
namespace {

TEST(EnvItemDescriptors, table_holds_the_rows_in_order_with_unique_titled_ids) {
    ASSERT_EQ(GetEnvInfoCount(), 111);
    // Table order, not id order: the shared-memory rows come before 300.
    const int16_t spots[][2] = {{0, 150},   {42, 235},  {43, 240},  {44, 600}, {49, 300},
                                {72, 1507}, {73, 2500}, {110, 2760}};
    for (const auto& s : spots) {
        const EnvVarDescriptor* row = GetEnvInfoAt(s[0], kEnvDatabaseServer);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, s[1]) << "row " << s[0];
    }
    std::set<int> ids;
    for (int i = 0; i < GetEnvInfoCount(); ++i) {
        const EnvVarDescriptor* row = GetEnvInfoAt(i, 1);
        // insert() reports false for an id already in the set, which exposes a duplicate.
        EXPECT_TRUE(ids.insert(row->id).second) << row->id;
        EXPECT_NE(row->title[0], '\0') << row->id;
        EXPECT_NE(row->programs, 0) << row->id;
    }
    // One past the end and -1 both give null instead of a row, as does an id without a row below.
    EXPECT_EQ(GetEnvInfoAt(GetEnvInfoCount(), 1), nullptr);
    EXPECT_EQ(GetEnvInfoAt(-1, 1), nullptr);
    EXPECT_EQ(GetEnvInfo(310, 2), nullptr);
}

TEST(EnvItemDescriptors, rows_take_the_defaults_of_the_kind_asked_for) {
    const EnvVarDescriptor* brand = GetEnvInfo(301, kEnvDatabaseServer);
    ASSERT_NE(brand, nullptr);
    EXPECT_STREQ(brand->text_default, "Quarlinde");
    // Finds the position of row 301 so that the lookup by position can be checked for a default
    // that depends on the kind, not just the lookup by id.
    int index = -1;
    for (int i = 0; i < GetEnvInfoCount(); ++i) {
        if (GetEnvInfoAt(i, 1)->id == 301) index = i;
    }
    EXPECT_STREQ(GetEnvInfoAt(index, kEnvApplicationServer)->text_default, "Drovik");
    EXPECT_STREQ(GetEnvInfo(301, kEnvGateway)->text_default, "Dadu Zudivi");
    // This kind gets an empty text, not null. The two differ: row 2740, at the end of this test,
    // has no default text at all.
    EXPECT_STREQ(GetEnvInfo(301, kEnvVirtualMachine)->text_default, "");

    struct Case {
        int16_t id;
        int kind;
        int32_t number;
    };
    const Case cases[] = {{342, 2, 2}, {342, 8, 1}, {343, 2, 2}, {343, 8, 3}, {210, 8, 12000}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetEnvInfo(c.id, c.kind)->number_default, c.number) << c.id << "/" << c.kind;
    }
    EXPECT_EQ(GetEnvInfo(161, 2)->kind, 100);
    // The programs field is a set of bits, one per program kind: 3 is 1 + 2, and 18 is 16 + 2.
    EXPECT_EQ(GetEnvInfo(240, 2)->programs, 3);
    EXPECT_EQ(GetEnvInfo(388, 2)->programs, 18);
    EXPECT_EQ(GetEnvInfo(2740, 8)->text_default, nullptr);  // no seed is shipped
}

// The folder is taken once, at the process's first lookup: the child is a fresh run.
TEST(EnvItemDescriptors, working_folder_rows_keep_the_folder_of_the_first_lookup) {
    // This style starts the test program anew for the child. A plain fork would inherit a folder
    // already fixed by lookups in earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both rows must still show "/" after the move to another folder, each in a text buffer of its
    // own, hence the comparison of the two pointers. Exit codes 2 and 3 mean that a folder change
    // failed, 1 that the check did.
    EXPECT_EXIT(
        {
            if (::chdir("/") != 0) std::_Exit(2);
            const char* temp = GetEnvInfo(2721, 8)->text_default;
            const char* html = GetEnvInfo(300, 8)->text_default;
            if (::chdir("/tmp") != 0) std::_Exit(3);
            const bool kept = std::strcmp(GetEnvInfo(2721, 8)->text_default, "/") == 0 &&
                              std::strcmp(GetEnvInfo(300, 8)->text_default, "/") == 0;
            std::_Exit(kept && temp != html ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EnvItemDescriptors, program_kinds_are_named_and_found_without_case) {
    struct Case {
        const char* name;
        int bit;
    };
    // Upper and lower case are mixed on purpose. An unknown name and a null pointer both give 0,
    // which is no kind's bit.
    const Case cases[] = {
        {"database server", 2},  {"VIRTUAL MACHINE", 1}, {"Global", 32}, {"dadu zudivi", 16},
        {"Cluster Manager", 64}, {"nothing", 0},         {nullptr, 0}};
    for (const Case& c : cases) {
        // A null name is replaced before printing, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(env_file_type(c.name), c.bit) << (c.name ? c.name : "(null)");
    }
    EXPECT_STREQ(env_file_type_name(16), "Dadu Zudivi");
    EXPECT_STREQ(env_file_type_name(8), "Application Server");
    // Bit 4 has no name, so the lookup returns null and callers must check before they use the
    // text.
    EXPECT_EQ(env_file_type_name(4), nullptr);
}

}  // namespace
}  // namespace qx
