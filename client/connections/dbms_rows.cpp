/*
 * Turns a list of servers into the two things a result cursor needs: an array of column
 * descriptors and one answer page of fixed-length rows. dbms_columns comes first, because
 * dbms_page writes through the value and null offsets that calc_offsets put into those
 * descriptors. Both calls must get the same setting8 and with_order, or the page would not match
 * its description. Nothing is kept between calls; the two blocks of memory go to the caller.
 */
#include "client/connections/dbms_rows.h"

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "common/text/option_strings.h"
#include "comms/brands/brand_table.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

constexpr int kOptionsColumn = 13;
constexpr int kFirstUnused = 11;
constexpr uint16_t kSettingUnusedNames = 0x0080;
constexpr uint16_t kSettingShortOptions = 0x0100;
constexpr uint16_t kSettingOptionBrand = 0x2000;
constexpr uint16_t kSettingOptionProtocol = 0x4000;
constexpr size_t kOptionsLimit = 255;

const char* const desc_dbms_name[kDbmsColumns] = {"brand", "rev",    "brparms", "dbparms", "tbparms", "struct",
                                                  "txns",  "types",  "stmts",   "queries", "aggfcns", "brtype",
                                                  "prot",  "options", "zone",   "server",  "unused6"};

// Writes a 16-bit length, then the characters without an end mark, and clears the null flag. The
// room is the type's length less those two length bytes: 33 gives 31 characters, 257 gives 255.
// Longer text is cut without an error.
void put_varchar(uint8_t* row, const ColumnDescriptor& column, const std::string& text) {
    const size_t room = type_length(column.type) - 2;
    const size_t n = std::min(text.size(), room);
    store_le16(row + column.value_offset, static_cast<uint16_t>(n));
    std::memcpy(row + column.value_offset + 2, text.data(), n);
    row[column.null_offset] = 0;
}

// Adds the option whole or not at all, so a value is never cut in the middle. With 250 characters
// present, a backslash, the letter and a value of 3 make 255 and still fit; a value of 4 is left
// out.
void append_option(std::string* options, uint16_t setting8, uint16_t bit, char letter, const std::string& value) {
    if (!(setting8 & bit) || find_option(options->c_str(), letter, 0) != nullptr) return;
    const std::string option = std::string("\\") + letter + value;
    if (options->size() + option.size() <= kOptionsLimit) *options += option;
}

}  // namespace

std::string dbms_option(const char* text, char letter) {
    char value[kDbmsFieldSize] = {};
    return parse_conn_str(text, letter, 0, sizeof value, value) ? std::string(value) : std::string();
}

// The array is zeroed and belongs to the caller. Without memory, count and row_length stay as they
// were.
ColumnDescriptor* dbms_columns(uint16_t setting8, bool with_order, int32_t* count, uint32_t* row_length) {
    const int32_t n = kDbmsColumns + (with_order ? 1 : 0);
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(n, sizeof(ColumnDescriptor)));
    if (columns == nullptr) return nullptr;
    ColumnDescriptor* c = columns;
    if (with_order) {
        std::strcpy(c->name, "order");
        c->type = make_type_word(kTypeInt, 0, 2);
        ++c;
    }
    for (int i = 0; i < kDbmsColumns; ++i, ++c) {
        // Counts from 1 at column 11, so i = 11 becomes "unused1" and i = 16 becomes "unused6".
        if ((setting8 & kSettingUnusedNames) && i >= kFirstUnused) std::snprintf(c->name, sizeof c->name, "unused%d", i - kFirstUnused + 1);
        else std::snprintf(c->name, sizeof c->name, "%s", desc_dbms_name[i]);
        const bool long_options = i == kOptionsColumn && !(setting8 & kSettingShortOptions);
        c->type = make_type_word(kTypeVarchar, 0, long_options ? kOptionsLimit + 2 : kDbmsFieldSize);
    }
    *row_length = calc_offsets(n, columns);
    *count = n;
    return columns;
}

// A null result has two meanings, told apart by *ok: true for an empty list, false when no page
// could be made.
uint8_t* dbms_page(const std::vector<DbmsRow>& rows, uint16_t setting8, bool with_order,
                   const ColumnDescriptor* columns, uint32_t row_length, bool last, bool* ok) {
    *ok = true;
    if (rows.empty()) return nullptr;
    const size_t length = sa::kPageRows + rows.size() * row_length;
    // The row count is stored in 16 bits, so more than 65535 rows fail in the same way as missing
    // memory.
    auto* page = rows.size() <= UINT16_MAX ? static_cast<uint8_t*>(calloc_memory(1, length)) : nullptr;
    if (page == nullptr) {
        *ok = false;
        return nullptr;
    }
    store_le32(page, static_cast<uint32_t>(length));
    page[sa::kType] = 4;
    page[sa::kPageLast] = last ? 1 : 0;
    store_le16(page + sa::kPageRowCount, static_cast<uint16_t>(rows.size()));
    store_le32(page + sa::kPageRowLength, row_length);
    const int32_t n = kDbmsColumns + (with_order ? 1 : 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        uint8_t* row = page + sa::kPageRows + r * row_length;
        // Marks all columns NULL first; put_varchar then clears the flag of those it fills. What
        // is skipped below, such as the last column, thus stays NULL.
        for (int32_t i = 0; i < n; ++i) row[columns[i].null_offset] = 1;
        const ColumnDescriptor* c = columns;
        if (with_order) {
            store_le16(row + c->value_offset, static_cast<uint16_t>(r + 1));
            row[c->null_offset] = 0;
            // From here c points at "brand", so the indexes below hold with and without the
            // "order" column.
            ++c;
        }
        const DbmsRow& d = rows[r];
        put_varchar(row, c[0], d.name);
        put_varchar(row, c[1], std::to_string(d.version));
        const BrandRow* brand = find_brand(d.brand.c_str());
        // An unknown brand gives empty texts here, not NULL.
        for (int i = 0; i < kBrandCapabilities; ++i)
            put_varchar(row, c[2 + i], brand != nullptr ? brand_capability(brand, i) : "");
        if (setting8 & kSettingShortOptions) continue;
        std::string options = d.options;
        // The order of the three calls decides which option gets the room when not all of them
        // fit.
        append_option(&options, setting8, kSettingOptionBrand, 'b', d.brand);
        append_option(&options, setting8, kSettingOptionProtocol, 'p', d.protocol);
        append_option(&options, setting8, kSettingUnusedNames, 'n', d.server);
        put_varchar(row, c[11], d.brand);
        put_varchar(row, c[12], d.protocol);
        put_varchar(row, c[kOptionsColumn], options);
        put_varchar(row, c[14], d.zone);
        put_varchar(row, c[15], d.server);
    }
    return page;
}

}  // namespace qx::client
