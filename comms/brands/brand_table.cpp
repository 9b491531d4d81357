/*
 * Answers questions about server brands from two constant tables, each searched from the top.
 * brand_rows describes the brands, while brand_ids gives their numbers and also knows names that
 * have no row. find_brand is the common step behind the long-name and published-name functions.
 * For a brand in the table, find_publish_brand recovers the row from what brand_publish_name
 * wrote, provided the buffer held the whole text. Rows and their strings are returned as pointers
 * into the static tables, so callers must not free them.
 */
#include "comms/brands/brand_table.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/text/case_compare.h"
#include "common/text/strings.h"

namespace qx {

// The capability strings are read by byte offset, so a changed field width has to stop the build
// instead of shifting the later fields.
static_assert(sizeof(BrandRow) == kBrandRowSize);
static_assert(offsetof(BrandRow, long_name) == 33 && offsetof(BrandRow, caps_65) == 65 &&
              offsetof(BrandRow, caps_69) == 69 && offsetof(BrandRow, caps_78) == 78 &&
              offsetof(BrandRow, caps_82) == 82 && offsetof(BrandRow, caps_92) == 92 &&
              offsetof(BrandRow, caps_96) == 96 && offsetof(BrandRow, caps_113) == 113 &&
              offsetof(BrandRow, caps_126) == 126 && offsetof(BrandRow, caps_137) == 137);

namespace {

// Every row has the capabilities of the database server.
#define QX_SERVER_CAPABILITIES                                                        \
    "YYY", "YNNNNNYN", "NYN", "YYYYYNNNN", "YYN", "YYYYYYYYYYYYYYNN", "YYYYYYYYNNYY", \
        "YYYYYYYYYY", "YYYYYYYY"

// Row 0 has to stay the program's own brand because own_brand takes it by position. Callers of
// next_brand also see this order.
const BrandRow brand_rows[kBrandRows] = {
    {"Quarlinde", "Database Server", QX_SERVER_CAPABILITIES},
    {"VeskSQL", "V.ESK SQL", QX_SERVER_CAPABILITIES},
    {"Kind2", "Server Kind 2", QX_SERVER_CAPABILITIES},
    {"Kind3", "Server Kind 3", QX_SERVER_CAPABILITIES},
    {"Drovik", "Application Server", QX_SERVER_CAPABILITIES},
    {"Kind5", "Server Kind 5", QX_SERVER_CAPABILITIES},
    {"Kind6", "Server Kind 6", QX_SERVER_CAPABILITIES},
};

#undef QX_SERVER_CAPABILITIES

// An id is not a row number: "Quarlinde" is row 0 but has id 3. "Remote" and "HTTP" have ids but
// no row, so find_brand returns null for them.
struct BrandId {
    const char* name;
    int id;
};

// In the order the family lists them, ending with an empty name.
const BrandId brand_ids[] = {
    {"VeskSQL", 1}, {"Kind2", 2}, {"Quarlinde", 3}, {"Drovik", 4}, {"Kind3", 8},
    {"Remote", 6},  {"HTTP", 7},  {"Kind5", 9},     {"Kind6", 10}, {"", 0},
};

}  // namespace

// A caller can walk the table by counting i up from 0 until null comes back.
const BrandRow* next_brand(int i) {
    return i >= 0 && i < kBrandRows ? &brand_rows[i] : nullptr;
}

const BrandRow* find_brand(const char* name) {
    if (name == nullptr) return nullptr;
    for (const BrandRow& row : brand_rows) {
        if (strcicmp(row.short_name, name) == 0) return &row;
    }
    return nullptr;
}

const BrandRow* find_brand_long_name(const char* long_name) {
    if (long_name == nullptr) return nullptr;
    for (const BrandRow& row : brand_rows) {
        if (strcicmp(row.long_name, long_name) == 0) return &row;
    }
    return nullptr;
}

const char* brand_name_to_long_name(const char* name) {
    const BrandRow* row = find_brand(name);
    // For an unknown name the result is the caller's own pointer, null included, and lives only as
    // long as that text does.
    return row != nullptr ? row->long_name : name;
}

int get_brand_id(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    for (const BrandId& pair : brand_ids) {
        // The loop also reaches the closing empty entry, which the test of the first character
        // passes over.
        if (pair.name[0] != '\0' && strcicmp(pair.name, name) == 0) return pair.id;
    }
    return 0;
}

void brand_publish_name(char* out, size_t size, const char* brand) {
    if (out == nullptr || size == 0) return;
    const BrandRow* row = find_brand(brand);
    if (row == nullptr) {
        // A null brand is written as an empty text.
        max_strcpy(static_cast<int64_t>(size), out, brand != nullptr ? brand : "");
        return;
    }
    // The comparison uses the row's spelling, not the caller's, so "vesksql" is still published as
    // "VESK002VeskSQL".
    const char* prefix = std::strcmp(row->short_name, "VeskSQL") == 0 ? "VESK" : "NBP";
    std::snprintf(out, size, "%s002%s", prefix, row->short_name);
}

const BrandRow* find_publish_brand(const char* published) {
    if (published == nullptr) return nullptr;
    const char* rest = published;
    if (std::strncmp(rest, "VESK", 4) == 0) {
        rest += 4;
    } else if (std::strncmp(rest, "NBP", 3) == 0) {
        rest += 3;
    }
    // Digits are dropped only after a prefix: "NBP002Kind2" leads to "Kind2", while a plain
    // "VeskSQL" does not match the upper-case "VESK" and is looked up whole. A short name that
    // began with a digit would lose it here.
    if (rest != published) {
        while (*rest >= '0' && *rest <= '9') ++rest;
    }
    return find_brand(rest);
}

const char* brand_capability(const BrandRow* row, int i) {
    if (row == nullptr) return nullptr;
    // The cases follow the order of kBrandCapabilityOffsets; a change to one needs the same change
    // in the other.
    switch (i) {
        case 0:
            return row->caps_65;
        case 1:
            return row->caps_69;
        case 2:
            return row->caps_78;
        case 3:
            return row->caps_82;
        case 4:
            return row->caps_92;
        case 5:
            return row->caps_96;
        case 6:
            return row->caps_113;
        case 7:
            return row->caps_126;
        case 8:
            return row->caps_137;
        default:
            return nullptr;
    }
}

const char* own_brand() {
    return brand_rows[0].short_name;
}

}  // namespace qx
