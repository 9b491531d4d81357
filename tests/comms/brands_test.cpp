// The brand table: rows, lookups, ids and published forms.
#include "comms/brands/brand_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qx {
namespace {

// Walks the brand table row by row and compares the bytes of each row with literal texts, then
// looks rows up by short name, long name and published form. The first test ties row numbers to
// brands and fixes the field offsets. The later tests build on that: next_brand(i) stands for a
// known row, and a lookup passes when it returns that same address.
TEST(Brands, seven_rows_of_146_bytes_carry_names_and_capabilities_at_their_offsets) {
    const char* shorts[] = {"Quarlinde", "VeskSQL", "Kind2", "Kind3", "Drovik", "Kind5", "Kind6"};
    const char* longs[] = {"Database Server",    "V.ESK SQL",     "Server Kind 2", "Server Kind 3",
                           "Application Server", "Server Kind 5", "Server Kind 6"};
    const char* caps[] = {"YYY",          "YNNNNNYN",   "NYN",
                          "YYYYYNNNN",    "YYN",        "YYYYYYYYYYYYYYNN",
                          "YYYYYYYYNNYY", "YYYYYYYYYY", "YYYYYYYY"};
    for (int i = 0; i < 7; ++i) {
        const BrandRow* row = next_brand(i);
        ASSERT_NE(row, nullptr) << i;
        const char* bytes = reinterpret_cast<const char*>(row);
        EXPECT_STREQ(bytes, shorts[i]);
        EXPECT_STREQ(bytes + 33, longs[i]);
        for (int c = 0; c < 9; ++c) {
            EXPECT_STREQ(bytes + kBrandCapabilityOffsets[c], caps[c]) << i << " " << c;
            EXPECT_EQ(brand_capability(row, c), bytes + kBrandCapabilityOffsets[c]);
        }
        if (i > 0) {
            // Consecutive rows lie exactly 146 bytes apart, so a field added to the row or padding
            // between rows fails here.
            EXPECT_EQ(reinterpret_cast<const char*>(next_brand(i - 1)) + 146, bytes);
        }
    }
    EXPECT_EQ(next_brand(7), nullptr);
    EXPECT_EQ(next_brand(-1), nullptr);
    // Capabilities are numbered 0 to 8, so 9 is the first number out of range and gives null.
    EXPECT_EQ(brand_capability(next_brand(0), 9), nullptr);
}

TEST(Brands, lookups_ignore_case_and_ids_follow_the_pairs) {
    EXPECT_EQ(find_brand("quarlinde"), next_brand(0));
    EXPECT_EQ(find_brand("DROVIK"), next_brand(4));
    EXPECT_EQ(find_brand("Remote"), nullptr);
    EXPECT_EQ(find_brand_long_name("application server"), next_brand(4));
    // There is no fallback between the two lookups: row 4 has this short name, but its long name
    // is "Application Server".
    EXPECT_EQ(find_brand_long_name("Drovik"), nullptr);
    EXPECT_STREQ(brand_name_to_long_name("veSKsql"), "V.ESK SQL");
    const char* unknown = "Unknown";
    // Compares addresses, not text: for an unknown brand the caller's own pointer comes back.
    EXPECT_EQ(brand_name_to_long_name(unknown), unknown);
    struct {
        const char* name;
        int id;
    } ids[] = {{"VeskSQL", 1}, {"kind2", 2},  {"Quarlinde", 3}, {"Drovik", 4},
               {"Kind3", 8},   {"remote", 6}, {"http", 7},      {"Kind5", 9},
               {"KIND6", 10},  {"Nobody", 0}, {"", 0},          {nullptr, 0}};
    // Ids are neither row numbers nor limited to rows: Quarlinde is row 0 with id 3, while
    // "remote" has id 6 although find_brand knows no such row. 0 stands for unknown, empty and
    // null names.
    for (const auto& c : ids) EXPECT_EQ(get_brand_id(c.name), c.id) << (c.name ? c.name : "null");
    EXPECT_STREQ(own_brand(), "Quarlinde");
}

TEST(Brands, published_forms_take_the_rows_capitals_and_are_found_again) {
    struct {
        const char* brand;
        const char* published;
    } cases[] = {{"quarlinde", "NBP002Quarlinde"},
                 {"veskSQL", "VESK002VeskSQL"},
                 {"DROVIK", "NBP002Drovik"},
                 {"Kind6", "NBP002Kind6"},
                 {"Elsewhere", "Elsewhere"}};
    for (const auto& c : cases) {
        char out[48];
        // A known brand gets a prefix and the spelling of its row, so "veskSQL" becomes
        // "VESK002VeskSQL"; an unknown one is copied unchanged, without a prefix.
        brand_publish_name(out, sizeof out, c.brand);
        EXPECT_STREQ(out, c.published) << c.brand;
    }
    EXPECT_EQ(find_publish_brand("NBP002Drovik"), next_brand(4));
    EXPECT_EQ(find_publish_brand("Drovik"), next_brand(4));
    EXPECT_EQ(find_publish_brand("VESK002VeskSQL"), next_brand(1));
    EXPECT_EQ(find_publish_brand("vesk002VeskSQL"), nullptr) << "the prefix is exact";
    EXPECT_EQ(find_publish_brand("NBP002Elsewhere"), nullptr);
}

}  // namespace
}  // namespace qx
