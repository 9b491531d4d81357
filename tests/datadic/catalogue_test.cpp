// The catalogue of the system tables: names, file names, row descriptions and the
// rows that RowLayout gives for each table's columns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/text/object_names.h"
#include "datadic/catalogue/catalogue.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// Checks the catalogue of system tables against listed row formats, naming rules and the built-in
// row descriptions. For the formats, the column types of a table go through calc_offsets and the
// resulting offsets are compared with the listed ones. Table numbers start at 1 while the name
// arrays start at 0, hence the `- 1` in the lookups. The tests only read the catalogue and share
// no state, so they can run in any order.
struct Placed {
    uint32_t value;
    uint32_t null;
};

// RowLayout over a catalogue table's columns.
uint32_t lay_out(int table, std::vector<Placed>* placed) {
    const CatalogueTable& t = *catalogue_table(table);
    std::vector<ColumnDescriptor> columns(t.column_count);
    // The type is the only input set here; calc_offsets writes the value and null offsets into the
    // same descriptors and returns the row length.
    for (int i = 0; i < t.column_count; ++i) columns[i].type = t.columns[i].type;
    const uint32_t length = calc_offsets(t.column_count, columns.data());
    // Passing null asks for the length alone.
    if (placed) {
        placed->clear();
        for (const ColumnDescriptor& c : columns) placed->push_back({c.value_offset, c.null_offset});
    }
    return length;
}

TEST(Catalogue, every_listed_row_format_is_what_row_layout_gives) {
    // Each pair is a value offset and its null byte's offset. In SysMembers the first value fills
    // bytes 0 to 3 with its null byte at 4; the second is aligned to 8, and its null byte takes
    // the last padding byte, 7. Where no padding precedes a value, the null byte follows it. The
    // length is rounded up to a multiple of 4: the last null byte of SysObjects is at 216, so 217
    // bytes become 220.
    const struct {
        int table;
        uint32_t length;
        std::vector<Placed> columns;  // empty: the length alone is listed
    } cases[] = {
        {kSysUsers, 132, {{0, 4}, {6, 5}, {40, 39}, {44, 52}, {54, 53}, {58, 57}, {60, 59},
                          {94, 93}, {108, 107}, {112, 116}, {118, 117}, {128, 127}}},
        {kSysMembers, 12, {{0, 4}, {8, 7}}},
        {kSysObjects, 220, {{0, 4}, {8, 7}, {12, 45}, {46, 79}, {80, 84}, {86, 85}, {94, 216}}},
        {kSysDomains, 48, {{0, 4}, {8, 7}, {12, 13}, {14, 16}, {18, 17}, {20, 22}, {24, 23},
                           {28, 27}, {32, 33}, {34, 35}, {36, 37}, {38, 42}, {44, 43}}},
        {kSysDomainComps, 40, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {18, 20}, {24, 23},
                               {28, 32}, {36, 35}}},
        {kSysTables, 76, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {18, 26}, {28, 27}, {30, 29},
                          {32, 31}, {36, 35}, {40, 44}, {48, 47}, {52, 56}, {60, 59},
                          {64, 68}, {72, 71}}},
        {kSysColumns, 268, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {50, 49}, {116, 118},
                            {120, 119}, {242, 246}, {248, 247}, {252, 253}, {254, 256},
                            {258, 257}, {260, 264}}},
        {kSysColumnComps, 32, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {18, 22}, {24, 23}, {28, 30}}},
        {kSysKeys, 44, {{0, 4}, {8, 7}, {12, 16}, {20, 19}, {24, 26}, {28, 27}, {30, 32},
                        {34, 33}, {38, 42}}},
        // The listed null bytes of the last two columns contradict the rule; the rule holds.
        {kSysReferences, 28, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {20, 24}}},
        {kSysDefaults, 688, {{0, 4}, {8, 7}, {12, 16}, {20, 19}, {24, 26}, {28, 27},
                             {542, 545}, {546, 676}, {678, 677}, {684, 683}}},
        {kSysRules, 2080, {{0, 4}, {8, 7}, {12, 16}, {20, 19}, {24, 1050}, {1052, 1051}}},
        {kSysViews, 45060, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {18, 19}, {20, 21},
                            {22, 12252}, {12254, 12253}, {45020, 45035}, {45036, 45040},
                            {45044, 45043}, {45048, 45052}, {45056, 45055}}},
        {kSysIndices, 104, {{0, 4}, {8, 7}, {12, 16}, {20, 19}, {24, 26}, {28, 27},
                            {32, 31}, {36, 40}, {44, 43}, {48, 52}, {56, 55}, {60, 64},
                            {68, 67}, {72, 76}, {80, 79}, {84, 88}, {92, 91}, {96, 100}}},
        {kSysIndexComps, 28, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {20, 24}, {26, 25}}},
        {kSysVariables, 4132, {{0, 4}, {8, 7}, {12, 2062}, {2064, 2063}, {2068, 2067},
                               {2070, 2072}, {2074, 2073}, {2076, 2075}, {2080, 4130}}},
        {kSysPrivileges, 48, {{0, 4}, {8, 7}, {12, 16}, {20, 19}, {24, 25}, {26, 27},
                              {28, 29}, {30, 31}, {32, 33}, {34, 35}, {36, 37}, {38, 39},
                              {40, 41}, {42, 43}, {44, 45}, {46, 47}}},
        {kSysColumnPrivs, 40, {{0, 4}, {8, 7}, {12, 14}, {16, 15}, {20, 24}, {26, 25},
                               {28, 27}, {30, 29}, {32, 31}, {34, 33}, {36, 35}}},
        {kSysDatabases, 236, {}},
        {kSysBackups, 96, {}},
        {kSysPartitions, 72, {}},
        {kSysLogs, 128, {}},
        {kSysLocations, 296, {}},
        {kSysDevices, 8316, {}},
    };
    for (const auto& c : cases) {
        std::vector<Placed> placed;
        EXPECT_EQ(lay_out(c.table, &placed), c.length) << sys_tab_name[c.table - 1];
        if (c.columns.empty()) continue;
        // Guards the indexing of the listed columns below; a mismatch ends the whole test, so
        // later tables are then not checked.
        ASSERT_EQ(placed.size(), c.columns.size()) << sys_tab_name[c.table - 1];
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i].value, c.columns[i].value) << sys_tab_name[c.table - 1] << " column " << i + 1;
            EXPECT_EQ(placed[i].null, c.columns[i].null) << sys_tab_name[c.table - 1] << " column " << i + 1;
        }
    }
}

TEST(Catalogue, names_and_file_names_are_unique_and_cut_to_eight) {
    // Both arrays have one more entry than there are tables, an empty string that marks the end.
    EXPECT_STREQ(sys_tab_name[kSystemTableCount], "");
    EXPECT_STREQ(sp_name[kSystemTableCount], "");
    // When the plain cut to eight characters is already taken, seven are kept and a digit fills
    // the eighth place. The digit counts up for the same seven characters, as SysColu1 and
    // SysColu2 show.
    EXPECT_STREQ(sp_name[kSysDomainComps - 1], "SysDoma1");
    EXPECT_STREQ(sp_name[kSysColumnComps - 1], "SysColu1");
    EXPECT_STREQ(sp_name[kSysColumnPrivs - 1], "SysColu2");
    for (int t = 1; t <= kSystemTableCount; ++t) {
        const char* file = sp_name[t - 1];
        // Holds in both directions: tables from kFirstVirtualTable on have no file name, and every
        // table before them must have one.
        EXPECT_EQ(file[0] == '\0', t >= kFirstVirtualTable) << t;
        EXPECT_LE(std::strlen(file), 8u) << t;
        // A file name that is not simply the first eight characters of the table name must be one
        // of the numbered ones.
        if (file[0] != '\0' && std::strncmp(file, sys_tab_name[t - 1], 8) != 0) {
            EXPECT_TRUE(file[7] >= '1' && file[7] <= '9') << file;
        }
        // Comparing with the earlier tables alone still meets each pair once. A table with a file
        // has only tables with files before it, so no empty name enters the file comparison.
        for (int u = 1; u < t; ++u) {
            EXPECT_NE(objname_cmp(sys_tab_name[t - 1], sys_tab_name[u - 1]), 0) << t;
            if (file[0] != '\0') {
                EXPECT_NE(objname_cmp(file, sp_name[u - 1]), 0) << t;
            }
        }
    }
}

TEST(Catalogue, built_in_row_descriptions_cover_the_described_tables_in_order) {
    std::vector<uint32_t> tables;
    // Entries end at table number 0, and the column list of each ends at key 0.
    for (const SysTabEntry* e = sys_tab_dat(); e->table != 0; ++e) {
        tables.push_back(e->table);
        EXPECT_EQ(e->variant, 1u);
        const CatalogueTable& t = *catalogue_table(static_cast<int>(e->table));
        int n = 0;
        for (const SysTabColumn* c = e->list; c->key != 0; ++c, ++n) {
            EXPECT_EQ(c->key, t.columns[n].key);
            EXPECT_EQ(c->type, t.columns[n].type);
        }
        // A list that ends too early would pass the loop above, so the number of columns is
        // compared as well.
        EXPECT_EQ(n, t.column_count) << t.name;
    }
    // Comparing whole vectors checks the order too, which is not ascending: 7 stands between 25
    // and 27.
    const std::vector<uint32_t> expected = {20, 21, 22, 23, 24, 25, 7, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    EXPECT_EQ(tables, expected);
    // Status programs address these columns by name.
    EXPECT_STREQ(catalogue_table(kSysObjects)->columns[1].name, "DBID");
    // Positions here count from 0, so this is column 4, the one insert_object_row fills with the
    // object's name.
    EXPECT_STREQ(catalogue_table(kSysObjects)->columns[3].name, "Name");
    EXPECT_STREQ(catalogue_table(kSysVariables)->columns[3].name, "VariableType");
    EXPECT_STREQ(catalogue_table(kSysConnections)->columns[6].name, "Workstation");
}

}  // namespace
}  // namespace qx::test
