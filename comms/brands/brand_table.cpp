#include "comms/brands/brand_table.h"

#include <cstdio>
#include <cstring>

#include "common/text/case_compare.h"
#include "common/text/strings.h"

namespace qx {

namespace {

// Rows 0, 1 and 4 of the table; the other rows describe server kinds that no part
// built so far names.
const BrandRow brand_rows[] = {
    {"Quarlinde", "Database Server"},
    {"VeskSQL", "V.ESK SQL"},
    {"Drovik", "Application Server"},
};

}  // namespace

const BrandRow* find_brand(const char* name) {
    if (name == nullptr) return nullptr;
    for (const BrandRow& row : brand_rows) {
        if (strcicmp(row.short_name, name) == 0) return &row;
    }
    return nullptr;
}

void brand_publish_name(char* out, size_t size, const char* brand) {
    if (out == nullptr || size == 0) return;
    const BrandRow* row = find_brand(brand);
    if (row == nullptr) {
        max_strcpy(static_cast<int64_t>(size), out, brand != nullptr ? brand : "");
        return;
    }
    const char* prefix = std::strcmp(row->short_name, "VeskSQL") == 0 ? "VESK" : "NBP";
    std::snprintf(out, size, "%s002%s", prefix, row->short_name);
}

const char* own_brand() {
    return brand_rows[0].short_name;
}

}  // namespace qx
