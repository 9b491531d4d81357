// The brand table: the kinds of server of the product family. A service is published
// and looked up under a name and a brand; the brand decides the published form of the
// name and the TCP port base (its brand id).
//
// Seven rows of 146 bytes, numbered 0 to 6: the short name (the brand), the long name
// and nine capability strings of the letters Y and N, which the SQL client's
// description of a server reads at their offsets.
#pragma once

#include <cstddef>

namespace qx {

// One row, byte for byte (all fields are NUL-terminated texts).
struct BrandRow {
    char short_name[33];  // 0
    char long_name[32];   // 33
    char caps_65[4];      // 65
    char caps_69[9];      // 69
    char caps_78[4];      // 78
    char caps_82[10];     // 82
    char caps_92[4];      // 92
    char caps_96[17];     // 96
    char caps_113[13];    // 113
    char caps_126[11];    // 126
    char caps_137[9];     // 137
};

inline constexpr size_t kBrandRowSize = 146;
inline constexpr int kBrandRows = 7;
inline constexpr int kBrandCapabilities = 9;
// Offsets of the capability strings in a row, in order.
inline constexpr size_t kBrandCapabilityOffsets[kBrandCapabilities] = {65, 69,  78,  82, 92,
                                                                       96, 113, 126, 137};

// Row i for i from 0 to 6, else null.
const BrandRow* next_brand(int i);
// The row whose short name equals the name without regard to case, else null.
const BrandRow* find_brand(const char* name);
// The row whose long name equals the name without regard to case, else null.
const BrandRow* find_brand_long_name(const char* long_name);
// The long name of the row whose short name equals the name without regard to case,
// else the name itself.
const char* brand_name_to_long_name(const char* name);
// The id of a brand (the TCP port base): "VeskSQL" 1, "Kind2" 2, "Quarlinde" 3,
// "Drovik" 4, "Kind3" 8, "Remote" 6, "HTTP" 7, "Kind5" 9, "Kind6" 10, compared without
// regard to case; 0 for any other name.
int get_brand_id(const char* name);

// Writes the published form of a brand: "VESK002" + short name for the row whose short
// name is exactly "VeskSQL", "NBP002" + short name for every other row, the brand
// unchanged when it is not in the table (cut to size - 1 characters).
void brand_publish_name(char* out, size_t size, const char* brand);
// The row of a published form: a leading "VESK" or "NBP" (exactly) and the digits
// after it are passed over, then find_brand on the rest.
const BrandRow* find_publish_brand(const char* published);

// The i-th capability string of a row (0..8), null for another i.
const char* brand_capability(const BrandRow* row, int i);

// The program's own brand, row 0: "Quarlinde".
const char* own_brand();

}  // namespace qx
