/*
 * Answers the statements that list servers, open connections and zones by building a result
 * cursor. An executor picks a source from the session settings and gathers its rows in a vector,
 * which describe_rows turns into columns and a single final page. A server lookup takes another
 * path: it makes the cursor empty, marks it as unfinished and leaves the filling to the lookup.
 * Both paths go through describe_cursor, which ties the result to the statement's cursor variable.
 */
#include "client/connections/describe_dbms.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/connections/dbms_lookup.h"
#include "client/connections/dbms_rows.h"
#include "client/connections/session_values.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "common/base/result_code.h"
#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/text/char_classes.h"
#include "common/text/option_strings.h"
#include "comms/generic/gen_api.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "server/startup/server_environment.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

constexpr uint16_t kSettingIdentifier = 0x0040;
constexpr uint16_t kSettingNameProtocol = 0x0400;
constexpr uint16_t kSettingNameBrand = 0x0800;
constexpr uint16_t kSettingNameZone = 0x1000;
constexpr uint16_t kSettingCurrentOpenDbms = 0x0020;
constexpr uint8_t kLookupServers = 1;
constexpr uint8_t kDefaultDbmsOnly = 2;
constexpr char kCurrentOpenDbms[] = "CurrentOpenDBMS";
// Equals the room of a name column: 33 less the two length bytes.
constexpr size_t kNameLimit = 31;
constexpr size_t kFieldSize = kDbmsFieldSize;

// An empty list is not an error: the page is null while ok stays true, and the cursor is made
// without rows. The columns are freed here only on failure; otherwise they go on to
// describe_cursor together with the page.
intptr_t describe_rows(const std::vector<DbmsRow>& rows, bool with_order) {
    const uint16_t setting8 = current.process->settings.setting8;
    int32_t count = 0;
    uint32_t row_length = 0;
    ColumnDescriptor* columns = dbms_columns(setting8, with_order, &count, &row_length);
    bool ok = columns != nullptr;
    uint8_t* page = ok ? dbms_page(rows, setting8, with_order, columns, row_length, true, &ok) : nullptr;
    if (!ok) {
        free_memory(columns);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    describe_cursor(count, row_length, columns, page != nullptr ? 1 : 0, page, 0);
    return 0;
}

// The servers of "connect.def".
std::vector<DbmsRow> connect_def_rows(uint16_t setting8) {
    std::vector<DbmsRow> rows;
    // Both handlers do nothing, so whatever the file layer passes to them is dropped and a failed
    // open shows only as an empty list.
    WorkFile* file = wio_new([](int32_t) {}, [](int32_t, const char*) {});
    if (file == nullptr) return rows;
    // A return other than 0 means the file is open.
    if (wio_open_file(kControlConnections, nullptr, nullptr, file, 1, 0) != 0) {
        while (char* line = wio_read_line(file)) {
            // Cuts the line end, which would otherwise become part of the last word or option.
            line[std::strcspn(line, "\r\n")] = '\0';
            char server[kFieldSize] = {};
            char protocol[kFieldSize] = {};
            // The first two words are the server and its protocol, taken in that order; a line
            // with fewer is skipped.
            parse_string(line);
            if (next_string(server, sizeof server, false, true) == nullptr ||
                next_string(protocol, sizeof protocol, false, true) == nullptr)
                continue;
            const char* standard = find_option(line, 't', 0);
            char type[kFieldSize] = {};
            // The comparison is exact, case included.
            if (standard != nullptr && extract_option(standard, sizeof type - 1, type) && std::strcmp(type, "Standard DAL") == 0)
                continue;
            DbmsRow row;
            row.brand = dbms_option(line, 'b');
            // A line without a brand gets this program's own brand.
            if (row.brand.empty()) row.brand = my_brand();
            row.zone = dbms_option(line, 'z');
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

// Fills only the name and brand. The version stays 0 and is listed as "0", and the other texts are
// empty.
DbmsRow default_row() {
    char name[kFieldSize] = {};
    load_dummy_dbms(name, sizeof name);
    DbmsRow row;
    row.name = name;
    row.brand = my_brand();
    return row;
}

// A cursor without rows that the lookup fills (dbms_lookup.h).
intptr_t describe_by_lookup(const char* protocol) {
    DalProcess* p = current.process;
    const uint16_t setting8 = p->settings.setting8;
    int32_t count = 0;
    uint32_t row_length = 0;
    ColumnDescriptor* columns = dbms_columns(setting8, false, &count, &row_length);
    if (columns == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    Symbol* symbol = describe_cursor(count, row_length, columns, 0, nullptr, 0);
    CursorRecord* cursor = symbol != nullptr ? cursor_of(cursor_object_of(symbol)) : nullptr;
    if (cursor == nullptr) return 0;
    // The cursor was just made without rows, which would read as finished. These fields reopen it,
    // so that a fetch asks the lookup for a page. They are set before create_lookup, which expects
    // a lookup cursor.
    cursor->end_of_data = 0;
    cursor->rows_received = -1;
    cursor->lookup = 1;
    // Called a second time because rows_received has changed since describe_cursor set the count.
    set_rowcnt(cursor);
    char brand[kFieldSize] = {};
    char zone[kFieldSize] = {};
    system_text(p->system.dbmsbrand, brand, sizeof brand);
    system_text(p->system.dbmszone, zone, sizeof zone);
    // The zone travels as an option: "east" becomes \zeast. Without a zone the option text is
    // empty.
    const std::string options = zone[0] != '\0' ? std::string("\\z") + zone : std::string();
    DbmsRow first;
    // The extra first row stands for the current connection, so it is given only when there is
    // one.
    const bool with_first = (setting8 & kSettingCurrentOpenDbms) && p->current_connection != nullptr;
    if (with_first) {
        first.server = kCurrentOpenDbms;
        first.brand = my_brand();
        first.name = make_dbms_name(setting8, kCurrentOpenDbms, "", first.brand.c_str(), "");
    }
    create_lookup(cursor, setting8, protocol, brand, options.c_str(), with_first ? &first : nullptr);
    return 0;
}

}  // namespace

// Works character by character and keeps the length. The first place takes a letter, '$' or '_',
// later places a letter, a digit, '#' or '_'. "9a b" becomes "$a_b": the digit may not lead, and
// the blank is a separator. The replacements are themselves valid where they stand, so a second
// run changes nothing.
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
    // Unlike the protocol, brand and zone add their colon even when empty.
    if (setting8 & kSettingNameBrand) name += std::string(":") + brand;
    if (setting8 & kSettingNameZone) name += std::string(":") + zone;
    if (setting8 & kSettingIdentifier) {
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        to_identifier(text.data());
        name = text.data();
    }
    // The cut comes last, over the complete name, so long names that share their first 31
    // characters come out the same.
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    return name;
}

// Returns null when set_cursor makes no cursor, and then leaves the row and column counts alone.
Symbol* describe_cursor(int32_t column_count, uint32_t row_length, ColumnDescriptor* descriptors, int rows_present,
                        uint8_t* page, uint32_t answer_size) {
    DalProcess* p = current.process;
    // The cursor named by the running statement goes before the process's standing one.
    Symbol* symbol = current.cursor != nullptr ? current.cursor : p->cursor_symbol;
    void* made = set_cursor(symbol, nullptr, column_count, row_length, descriptors, rows_present, page, answer_size);
    CursorRecord* cursor = static_cast<CursorRecord*>(made);
    if (cursor == nullptr) return nullptr;
    set_rowcnt(cursor);
    if (p->system.colcnt != nullptr) std::memcpy(p->system.colcnt, &column_count, 4);
    return symbol;
}

// A protocol that is set leads to a lookup whatever setting 11 says, even when it asks for the
// default DBMS alone. Setting 11 at 1 with no protocol passes an empty text, which means all
// protocols.
intptr_t a_describe_dbms_stat(const char*) {
    const DalProcess* p = current.process;
    cancel_lookup(nullptr);
    char protocol[kFieldSize] = {};
    system_text(p->system.dbmsprotocol, protocol, sizeof protocol);
    if (p->settings.setting11 == kLookupServers || protocol[0] != '\0') return describe_by_lookup(protocol);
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
            // A negative index means the connection has no network entry to ask for a protocol.
            const char* protocol = c->net_index >= 0 ? GenProtocol(c->net_index) : nullptr;
            row.protocol = protocol != nullptr ? protocol : "";
            row.zone = c->server;
            row.server = c->name;
            return row;
        };
        // The current connection comes first and so gets order 1. The loop then passes over it, so
        // it is not listed twice.
        if (p->current_connection != nullptr) rows.push_back(row_of(p->current_connection));
        for (const DbmsConnection* c = p->connections; c != nullptr; c = c->next)
            if (c != p->current_connection) rows.push_back(row_of(c));
    }
    return describe_rows(rows, true);
}

// Describes a single "name" column of up to 31 characters and gives no rows.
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
