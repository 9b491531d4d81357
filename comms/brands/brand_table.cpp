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

struct BrandId {
    const char* name;
    int id;
};

// The ids of the brands that name a kind of server this system knows; ids 2, 8, 9
// and 10 belong to server kinds no part built so far names.
const BrandId brand_ids[] = {
    {"VeskSQL", 1}, {"Quarlinde", 3}, {"Drovik", 4}, {"Remote", 6}, {"HTTP", 7},
};

}  // namespace

const BrandRow* find_brand_long_name(const char* long_name) {
    if (long_name == nullptr) return nullptr;
    for (const BrandRow& row : brand_rows) {
        if (strcicmp(row.long_name, long_name) == 0) return &row;
    }
    return nullptr;
}

int get_brand_id(const char* name) {
    if (name == nullptr) return 0;
    for (const BrandId& pair : brand_ids) {
        if (strcicmp(pair.name, name) == 0) return pair.id;
    }
    return 0;
}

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
