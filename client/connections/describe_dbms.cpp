#include "client/connections/describe_dbms.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/text/char_classes.h"
#include "common/text/option_strings.h"
#include "comms/brands/brand_table.h"
#include "comms/generic/gen_api.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "server/startup/server_environment.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

constexpr int kDbmsColumns = 17;
constexpr int kOptionsColumn = 13;
constexpr int kFirstUnused = 11;
constexpr uint16_t kSettingIdentifier = 0x0040;
constexpr uint16_t kSettingUnusedNames = 0x0080;
constexpr uint16_t kSettingShortOptions = 0x0100;
constexpr uint16_t kSettingNameProtocol = 0x0400;
constexpr uint16_t kSettingNameBrand = 0x0800;
constexpr uint16_t kSettingNameZone = 0x1000;
constexpr uint16_t kSettingOptionBrand = 0x2000;
constexpr uint16_t kSettingOptionProtocol = 0x4000;
constexpr uint8_t kDefaultDbmsOnly = 2;
constexpr size_t kNameLimit = 31;
constexpr size_t kOptionsLimit = 255;
constexpr size_t kFieldSize = 33;

const char* const desc_dbms_name[kDbmsColumns] = {"brand", "rev",    "brparms", "dbparms", "tbparms", "struct",
                                                  "txns",  "types",  "stmts",   "queries", "aggfcns", "brtype",
                                                  "prot",  "options", "zone",   "server",  "unused6"};

struct DbmsRow {
    std::string name;
    uint32_t version = 0;
    std::string brand;
    std::string protocol;
    std::string options;
    std::string zone;
    std::string server;
};

void put_varchar(uint8_t* row, const ColumnDescriptor& column, const std::string& text) {
    const size_t room = type_length(column.type) - 2;
    const size_t n = std::min(text.size(), room);
    store_le16(row + column.value_offset, static_cast<uint16_t>(n));
    std::memcpy(row + column.value_offset + 2, text.data(), n);
    row[column.null_offset] = 0;
}

void append_option(std::string* options, uint16_t setting8, uint16_t bit, char letter, const std::string& value) {
    if (!(setting8 & bit) || find_option(options->c_str(), letter, 0) != nullptr) return;
    const std::string option = std::string("\\") + letter + value;
    if (options->size() + option.size() <= kOptionsLimit) *options += option;
}

// The descriptors of the description (with the "order" column first when asked).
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
        if ((setting8 & kSettingUnusedNames) && i >= kFirstUnused) std::snprintf(c->name, sizeof c->name, "unused%d", i - kFirstUnused + 1);
        else std::snprintf(c->name, sizeof c->name, "%s", desc_dbms_name[i]);
        const bool long_options = i == kOptionsColumn && !(setting8 & kSettingShortOptions);
        c->type = make_type_word(kTypeVarchar, 0, long_options ? kOptionsLimit + 2 : kFieldSize);
    }
    *row_length = calc_offsets(n, columns);
    *count = n;
    return columns;
}

// One page of the rows (null without rows); *ok false without memory.
uint8_t* dbms_page(const std::vector<DbmsRow>& rows, uint16_t setting8, bool with_order,
                   const ColumnDescriptor* columns, uint32_t row_length, bool* ok) {
    *ok = true;
    if (rows.empty()) return nullptr;
    const size_t length = sa::kPageRows + rows.size() * row_length;
    auto* page = static_cast<uint8_t*>(calloc_memory(1, length));
    if (page == nullptr) {
        *ok = false;
        return nullptr;
    }
    store_le32(page, static_cast<uint32_t>(length));
    page[sa::kType] = 4;
    page[sa::kPageLast] = 1;
    store_le16(page + sa::kPageRowCount, static_cast<uint16_t>(rows.size()));
    store_le32(page + sa::kPageRowLength, row_length);
    const int32_t n = kDbmsColumns + (with_order ? 1 : 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        uint8_t* row = page + sa::kPageRows + r * row_length;
        for (int32_t i = 0; i < n; ++i) row[columns[i].null_offset] = 1;
        const ColumnDescriptor* c = columns;
        if (with_order) {
            store_le16(row + c->value_offset, static_cast<uint16_t>(r + 1));
            row[c->null_offset] = 0;
            ++c;
        }
        const DbmsRow& d = rows[r];
        put_varchar(row, c[0], d.name);
        put_varchar(row, c[1], std::to_string(d.version));
        const BrandRow* brand = find_brand(d.brand.c_str());
        for (int i = 0; i < kBrandCapabilities; ++i)
            put_varchar(row, c[2 + i], brand != nullptr ? brand_capability(brand, i) : "");
        if (setting8 & kSettingShortOptions) continue;
        std::string options = d.options;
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

intptr_t describe_rows(const std::vector<DbmsRow>& rows, bool with_order) {
    const uint16_t setting8 = current.process->settings.setting8;
    int32_t count = 0;
    uint32_t row_length = 0;
    ColumnDescriptor* columns = dbms_columns(setting8, with_order, &count, &row_length);
    bool ok = columns != nullptr;
    uint8_t* page = ok ? dbms_page(rows, setting8, with_order, columns, row_length, &ok) : nullptr;
    if (!ok) {
        free_memory(columns);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    describe_cursor(count, row_length, columns, page != nullptr ? 1 : 0, page, 0);
    return 0;
}

std::string option_value(const char* line, char letter) {
    char value[kFieldSize] = {};
    return parse_conn_str(line, letter, 0, sizeof value, value) ? std::string(value) : std::string();
}

// The servers of "connect.def".
std::vector<DbmsRow> connect_def_rows(uint16_t setting8) {
    std::vector<DbmsRow> rows;
    WorkFile* file = wio_new([](int32_t) {}, [](int32_t, const char*) {});
    if (file == nullptr) return rows;
    if (wio_open_file(kControlConnections, nullptr, nullptr, file, 1, 0) != 0) {
        while (char* line = wio_read_line(file)) {
            line[std::strcspn(line, "\r\n")] = '\0';
            char server[kFieldSize] = {};
            char protocol[kFieldSize] = {};
            parse_string(line);
            if (next_string(server, sizeof server, false, true) == nullptr ||
                next_string(protocol, sizeof protocol, false, true) == nullptr)
                continue;
            const char* standard = find_option(line, 't', 0);
            char type[kFieldSize] = {};
            if (standard != nullptr && extract_option(standard, sizeof type - 1, type) && std::strcmp(type, "Standard DAL") == 0)
                continue;
            DbmsRow row;
            row.brand = option_value(line, 'b');
            if (row.brand.empty()) row.brand = my_brand();
            row.zone = option_value(line, 'z');
            row.protocol = protocol;
            row.server = server;
            row.name = make_dbms_name(setting8, server, protocol, row.brand.c_str(), row.zone.c_str());
            rows.push_back(row);
        }
        wio_close_file(file);
    }
    wio_delete(file);
    return rows;
}

DbmsRow default_row() {
    char name[kFieldSize] = {};
    load_dummy_dbms(name, sizeof name);
    DbmsRow row;
    row.name = name;
    row.brand = my_brand();
    return row;
}

}  // namespace

void to_identifier(char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const uint8_t k = ctype_sql[c];
        const bool letter = (k & (kCharUpper | kCharLower)) != 0;
        const bool separator = (k & (kCharSpaceControl | kCharBlank | kCharPunctuation)) != 0;
        const bool fits = i == 0 ? letter || c == '$' || c == '_'
                                 : letter || (k & kCharDigit) != 0 || c == '#' || c == '_';
        if (!fits) text[i] = separator ? '_' : (i == 0 ? '$' : '#');
    }
}

std::string make_dbms_name(uint16_t setting8, const char* server, const char* protocol, const char* brand,
                           const char* zone) {
    std::string name = server;
    if ((setting8 & kSettingNameProtocol) && protocol[0] != '\0') name += std::string(":") + protocol;
    if (setting8 & kSettingNameBrand) name += std::string(":") + brand;
    if (setting8 & kSettingNameZone) name += std::string(":") + zone;
    if (setting8 & kSettingIdentifier) {
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        to_identifier(text.data());
        name = text.data();
    }
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    return name;
}

Symbol* describe_cursor(int32_t column_count, uint32_t row_length, ColumnDescriptor* descriptors, int rows_present,
                        uint8_t* page, uint32_t answer_size) {
    DalProcess* p = current.process;
    Symbol* symbol = current.cursor != nullptr ? current.cursor : p->cursor_symbol;
    void* made = set_cursor(symbol, nullptr, column_count, row_length, descriptors, rows_present, page, answer_size);
    CursorRecord* cursor = static_cast<CursorRecord*>(made);
    if (cursor == nullptr) return nullptr;
    set_rowcnt(cursor);
    if (p->system.colcnt != nullptr) std::memcpy(p->system.colcnt, &column_count, 4);
    return symbol;
}

intptr_t a_describe_dbms_stat(const char*) {
    const DalProcess* p = current.process;
    std::vector<DbmsRow> rows;
    if (p->settings.setting11 == kDefaultDbmsOnly) rows.push_back(default_row());
    else rows = connect_def_rows(p->settings.setting8);
    return describe_rows(rows, false);
}

intptr_t a_describe_open_dbms_stat(const char*) {
    DalProcess* p = current.process;
    std::vector<DbmsRow> rows;
    if (p->settings.setting11 == kDefaultDbmsOnly) {
        rows.push_back(default_row());
    } else {
        auto row_of = [](const DbmsConnection* c) {
            DbmsRow row;
            row.name = c->name;
            row.version = c->version;
            row.brand = c->brand;
            const char* protocol = c->net_index >= 0 ? GenProtocol(c->net_index) : nullptr;
            row.protocol = protocol != nullptr ? protocol : "";
            row.zone = c->server;
            row.server = c->name;
            return row;
        };
        if (p->current_connection != nullptr) rows.push_back(row_of(p->current_connection));
        for (const DbmsConnection* c = p->connections; c != nullptr; c = c->next)
            if (c != p->current_connection) rows.push_back(row_of(c));
    }
    return describe_rows(rows, true);
}

intptr_t a_describe_zones_stat(const char*) {
    auto* column = static_cast<ColumnDescriptor*>(calloc_memory(1, sizeof(ColumnDescriptor)));
    if (column == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    std::strcpy(column->name, "name");
    column->type = make_type_word(kTypeVarchar, 0, kFieldSize);
    const uint32_t row_length = calc_offsets(1, column);
    describe_cursor(1, row_length, column, 0, nullptr, 0);
    return 0;
}

}  // namespace qx::client
