// The brand table: the kinds of server of the product family. A service is
// published and looked up under a name and a brand; the brand decides the published
// form of the name.
//
// Only what the protocol layers need so far: the rows that name a brand, the lookup
// by brand or long name, the brand ids (the TCP port base) and the published form.
#pragma once

#include <cstddef>

namespace qx {

// One row of the brand table.
struct BrandRow {
    char short_name[33];  // the brand
    char long_name[32];
};

// The row whose short name equals the name without regard to case, else null.
const BrandRow* find_brand(const char* name);

// The row whose long name equals the name without regard to case, else null.
const BrandRow* find_brand_long_name(const char* long_name);

// The id of the brand (the TCP port base): "VeskSQL" 1, "Quarlinde" 3, "Drovik" 4,
// "Remote" 6, "HTTP" 7, compared without regard to case; 0 for any other name.
int get_brand_id(const char* name);

// Writes the published form of a brand: "VESK002" + short name for the row
// "VeskSQL", "NBP002" + short name for every other row of the table, the brand
// unchanged when it is not in the table (cut to size - 1 characters).
void brand_publish_name(char* out, size_t size, const char* brand);

// The program's own brand, row 0: "Quarlinde".
const char* own_brand();

}  // namespace qx
