/*
 * Turns the column definitions of a table statement into dictionary rows and the table's files. A
 * definition is read from the body, checked against the memory dictionary, measured for the record
 * length, then numbered and written as rows. This order matters: the check fills in the domain
 * head that measuring and writing use, and the numbers must exist before component rows can name
 * them. Names and numbers are also put back into the statement, where the memory dictionary's
 * patch finds them. For an existing table there are two further steps, storing a grown record
 * length and renaming a column.
 */
#include "datadic/ddl/tables/table_columns.h"

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/load/loaders.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/table/table_format.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx::dd {
namespace {

// Column definition.
constexpr size_t kDefNumber = 0;
// The name fills the 32 bytes from 4 to 35. Components take two bytes each from 48 on, so the
// third stands at 48 + 2 x 2 = 52.
constexpr size_t kDefName = 4;
constexpr size_t kDefSource = 36;
constexpr size_t kDefType = 40;
constexpr size_t kDefNulls = 44;
constexpr size_t kDefComponentCount = 46;
constexpr size_t kDefComponents = 48;

// SysColumns and SysColumnComps columns.
enum : int {
    // The numbers left out, 5 and 7, are not set by insert_columns and stay NULL in a new row.
    kColOwnerType = 1, kColOwnerId = 2, kColNo = 3, kColName = 4, kColComponents = 6,
    kColDomainType = 8, kColDomainId = 9, kColNulls = 10, kColType = 11, kColScale = 12, kColSize = 13,
};
enum : int { kCompOwnerType = 1, kCompOwnerId = 2, kCompColumnNo = 3, kCompPosition = 4,
             kCompPartType = 5, kCompPartId = 6, kCompPartNo = 7 };

// Data and index file parameters of a new table.
constexpr uint32_t kUnitsPerRecordByte = 50;
constexpr uint32_t kMinDataUnits = 10;
constexpr uint32_t kMaxDataUnits = 1000;
constexpr uint32_t kCompressAbove = 100;
constexpr uint32_t kCompressColumnsAbove = 20;
constexpr uint16_t kCompressedTable = 0x100;
constexpr uint16_t kIndexUnits = 10;
constexpr uint16_t kIndexNode = 4087;

TypeWord column_type(const MemoryDictionary* d, DicAddress column) {
    return dic_field32(d, column, dic::kColType + dic::kCompTypeWord);
}

// A row keeps the type in three columns, so the TypeWord is split into type, scale and size, each
// converted separately.
void put_type(CatalogueRow* r, TypeWord type) {
    put_int(r, kColType, internal_to_cl1_type(type));
    put_int(r, kColScale, static_cast<int32_t>(type_scale(type)));
    put_int(r, kColSize, internal_type_cl1_size(type));
}

const uint8_t* domain_component(const MemoryDictionary* d, DicAddress domain) {
    return dic_ptr(d, domain) + dic::kDomComponents;
}

}  // namespace

TypeWord domain_type(const MemoryDictionary* d, DicAddress domain) {
    return load_le32(domain_component(d, domain) + dic::kCompTypeWord);
}

bool domain_allows_nulls(const MemoryDictionary* d, DicAddress domain) {
    return load_le16(domain_component(d, domain) + dic::kCompNulls) != 0;
}

// An administrator passes without a look at the grants. For others either `all` or the REFERENCES
// bit is enough; both start at 0, so an answer that sets neither refuses the domain.
bool may_use_domain(const DictionaryStatement& s, uint32_t word) {
    if (s.level == kLevelAdministrator) return true;
    int all = 0;
    uint32_t privileges = 0;
    dd_any_access(s.entry, word, &all, &privileges);
    return all != 0 || (privileges & kPrivReferences) != 0;
}

bool read_column_definition(StatementBody* body, uint8_t* statement, size_t at, ColumnDefinition* c) {
    // Kept so that insert_columns can later write the column's number back to the same place.
    c->at = at;
    // The name is stored cut at 31 characters; the patch reads it from here.
    if (!body->bad && at + kDefName + kObjectNameSize <= body->length) statement[at + kDefName + 31] = '\0';
    char name[dic::kNameMax + 1];
    body_name_at(body, at + kDefName, name);
    std::memcpy(c->name, name, sizeof c->name);
    c->source = static_cast<int16_t>(body_u16_at(body, at + kDefSource));
    c->type = body_u32_at(body, at + kDefType);
    c->nulls = body_u8_at(body, at + kDefNulls) != 0 ? 1 : 0;
    const uint16_t parts = body_u16_at(body, at + kDefComponentCount);
    c->components.clear();
    // Stops at the first failed read, so a wrong component count cannot fill the list with values
    // from beyond the body.
    for (uint16_t i = 0; i < parts && !body->bad; ++i) {
        c->components.push_back(static_cast<int16_t>(body_u16_at(body, at + kDefComponents + 2 * size_t{i})));
    }
    return !body->bad && c->name[0] != '\0';
}

// Walks the list once and stores each domain's head in its definition, which record_size and
// insert_columns then use without another lookup. It must therefore run before them. The number of
// plain columns is judged last: a table with 250 plain columns may get 5 more, while 6 make 256
// and are refused.
Result32 check_column_definitions(const DictionaryStatement& s, DicAddress table, std::vector<ColumnDefinition>* columns) {
    MemoryDictionary* d = s.dictionary;
    const uint32_t existing = table == 0 ? 0 : dic_field16(d, table, dic::kTabSimpleCount);
    uint32_t plain = existing;
    for (ColumnDefinition& c : *columns) {
        plain += c.plain() ? 1 : 0;
        for (int16_t& part : c.components) {
            if (table != 0) {
                // Invariant 2: a plain column number of the table.
                if (part < 1 || static_cast<uint32_t>(part) > existing) return make_result(kQueryStructureBad);
                continue;
            }
            // In CREATE TABLE the part is an index into the list, so with three definitions 0 to 2
            // are in range. Asking for a plain target also refuses a composite column that names
            // itself or another composite one.
            if (part < 0 || static_cast<size_t>(part) >= columns->size() ||
                !(*columns)[static_cast<size_t>(part)].plain()) {
                return make_result(kQueryStructureBad);
            }
        }
        // What follows concerns domains; a column with a type of its own has its TypeWord tested
        // later, when record_size lays out the row.
        if (c.source != dic::kSourceDomain) continue;
        const uint32_t id = dic::word_id(c.type);
        c.domain = dic::word_kind(c.type) == dic::kKindDomain ? find_obj_by_ID(d, dic::kKindDomain, id) : 0;
        if (c.domain == 0) return c.plain() ? make_result(kUnknownTable) : object_result(kUnknownDatabaseObject, id);
        // A plain column takes its type from a simple domain only.
        if (c.plain() && dic_ptr(d, c.domain)[dic::kDomSingle] == 0) return make_result(kQueryStructureBad);
        if (!may_use_domain(s, c.type)) return make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired);
    }
    if (plain > kMaxPlainColumns) return make_result(kTooManyColumns);
    if (plain == 0) return make_result(kQueryStructureBad);
    return 0;
}

// Collects one descriptor for each plain column, the existing ones first and the new ones after
// them, as they are numbered, and lets calc_offsets compute the length. Composite columns are left
// out because they have no bytes of their own in the row. A result of 0 comes with *error set, so
// callers need test the length alone.
uint32_t record_size(const DictionaryStatement& s, DicAddress table, const std::vector<ColumnDefinition>& columns,
                     Result32* error) {
    const MemoryDictionary* d = s.dictionary;
    std::vector<ColumnDescriptor> list;
    if (table != 0) {
        const uint32_t plain = dic_field16(d, table, dic::kTabSimpleCount);
        const DicAddress array = dic_field32(d, table, dic::kTabColumns);
        // Relies on the plain columns standing first in the table's column array, ahead of the
        // composite ones.
        for (uint32_t i = 0; i < plain; ++i) {
            ColumnDescriptor c{};
            c.type = column_type(d, dic_field32(d, array, 4 * size_t{i}));
            list.push_back(c);
        }
    }
    for (const ColumnDefinition& c : columns) {
        if (!c.plain()) continue;
        ColumnDescriptor described{};
        described.type = c.domain != 0 ? domain_type(d, c.domain) : c.type;
        list.push_back(described);
    }
    // Tested before the layout, so calc_offsets gets no more than 255 descriptors.
    if (list.size() > kMaxPlainColumns) {
        *error = make_result(kTooManyColumns);
        return 0;
    }
    // A length of 0 means the columns cannot be laid out. The limit itself is allowed: 61400
    // passes and 61401 is refused.
    const uint32_t length = calc_offsets(static_cast<int32_t>(list.size()), list.data());
    *error = length == 0 ? make_result(kQueryStructureBad) : length > kMaxRecordLength ? make_result(kPhysicalRowTooLarge) : 0;
    return *error == 0 ? length : 0;
}

Result32 insert_columns(const DictionaryStatement& s, int32_t table_id, uint16_t* plain, uint16_t* composite,
                        std::vector<ColumnDefinition>* columns, bool existing_table) {
    // Invariant 1: numbers first, so component positions resolve to them.
    for (ColumnDefinition& c : *columns) {
        // Plain numbers are raised before use and composite ones after it. With 3 plain and 1
        // composite column present, the next plain one gets 4 and the next composite one 256 + 1 =
        // 257, and the counts become 4 and 2.
        c.number = static_cast<int16_t>(c.plain() ? ++*plain : kFirstComposite + (*composite)++);
        store_le16(s.statement() + c.at + kDefNumber, static_cast<uint16_t>(c.number));
        // A composite column refuses missing values; the patch reads it here too.
        if (!c.plain()) store_le16(s.statement() + c.at + kDefNulls, 0);
    }
    Result32 error = 0;
    SystemTableAccessor* rows = open_exclusive(s.database, kSysColumns, kSysColumnsError, &error);
    if (rows == nullptr) return error;
    // If this open fails, the error ends the loop before its first row, and the exits at the end
    // still give `rows` back.
    SystemTableAccessor* parts = open_exclusive(s.database, kSysColumnComps, kSysColumnComponentsError, &error);
    for (const ColumnDefinition& c : *columns) {
        if (error != 0) break;
        error = insert_fresh_row(rows, [&](CatalogueRow* r) {
            put_text(r, kColOwnerType, "Tab");
            put_int(r, kColOwnerId, table_id);
            put_int(r, kColNo, c.number);
            put_text(r, kColName, c.name);
            put_int(r, kColComponents, static_cast<int32_t>(c.components.size()));
            // A column from a domain records the reference here and, if it is plain, also a copy
            // of the domain's type below.
            if (c.domain != 0) {
                put_text(r, kColDomainType, "Dom");
                put_int(r, kColDomainId, static_cast<int32_t>(dic::word_id(c.type)));
            }
            // A composite column ends here, which leaves its type, scale and size NULL.
            if (!c.plain()) {
                put_int(r, kColNulls, 0);
                return;
            }
            // Both sides must agree: a column declared with NULLs over a domain that refuses them
            // is stored as 0.
            const bool nulls = c.nulls != 0 && (c.domain == 0 || domain_allows_nulls(s.dictionary, c.domain));
            put_int(r, kColNulls, nulls ? 1 : 0);
            put_type(r, c.domain != 0 ? domain_type(s.dictionary, c.domain) : c.type);
        }, kSysColumnsError);
        for (size_t p = 0; error == 0 && p < c.components.size(); ++p) {
            const int16_t part = c.components[p];
            // For CREATE TABLE the position is resolved to a number. With A and B plain and a
            // composite of positions {1, 0}, the rows hold part number 2 at position 1 and part
            // number 1 at position 2. For an existing table the part is the number already.
            const int16_t number = existing_table ? part : (*columns)[static_cast<size_t>(part)].number;
            error = insert_fresh_row(parts, [&](CatalogueRow* r) {
                put_text(r, kCompOwnerType, "Tab");
                put_int(r, kCompOwnerId, table_id);
                put_int(r, kCompColumnNo, c.number);
                put_int(r, kCompPosition, static_cast<int32_t>(p + 1));
                put_text(r, kCompPartType, "Tab");
                put_int(r, kCompPartId, table_id);
                put_int(r, kCompPartNo, number);
            }, kSysColumnComponentsError);
        }
    }
    if (parts != nullptr) exit_table(parts);
    exit_table(rows);
    return error;
}

// Measures the table's columns together with the new one before opening anything, so a row that is
// too long is refused with the files untouched. The column must have passed
// check_column_definitions, because its domain head is used for the type.
Result32 resize_isam(const DictionaryStatement& s, DicAddress table, const ColumnDefinition& column) {
    Result32 error = injected_write();
    if (error != 0) return error;
    const uint32_t length = record_size(s, table, {column}, &error);
    if (length == 0) return error;
    IsamTable* open = nullptr;
    const auto id = static_cast<int32_t>(dic::word_id(obj_word(s.dictionary, table)));
    error = open_dd_table(&open, nullptr, s.dictionary, id, kExclusiveLock);
    if (error != 0) return error;
    uint8_t header[blkfmt::kHeaderSize];
    ResultCode code = BLKhdrd(open->data_file, header);
    // The open table and the header on disk change together, so both give the same length. When
    // bit 0 is clear neither is changed and the result is 0.
    if (code == 0 && (load_le16(header + blkfmt::kFlags) & 1) != 0) {
        open->record_length = static_cast<uint16_t>(length);
        store_le16(header + tblfmt::kDataRecordLength, static_cast<uint16_t>(length));
        code = BLKhdwr(open->data_file, header);
    }
    // Reached after header failures too, so the table opened above is closed in each case.
    close_dd_table(nullptr, s.dictionary, id);
    return make_result(code);
}

Result32 rename_column(const DictionaryStatement& s, int32_t table_id, int16_t number, const char* name) {
    Result32 error = 0;
    SystemTableAccessor* rows = open_exclusive(s.database, kSysColumns, kSysColumnsError, &error);
    if (rows == nullptr) return error;
    // The same three values insert_columns stored for the column, in the order of the index: owner
    // type, table id, column number.
    const RowKey key = RowKey{}.text4("Tab").i32(table_id).i16(number);
    if (find_row(rows, 0, key.bytes, &error) != 1) {
        error = error != 0 ? with_secondary(error, kSysColumnsError) : make_result(kKeyNotFound, kSysColumnsError);
    } else if ((error = lock_row(rows)) == 0) {
        CatalogueRow row;
        bind_catalogue_row(&row, kSysColumns, table_row_buffer(rows));
        put_text(&row, kColName, name);
        error = injected_write();
        if (error == 0 && (error = update_row(rows)) != 0) error = with_secondary(error, kSysColumnsError);
    } else {
        error = with_secondary(error, kSysColumnsError);
    }
    exit_table(rows);
    return error;
}

Result32 create_pyhsical_table(int32_t database, int32_t table_id, const char* owner, const char* name,
                               uint32_t record_length, uint32_t plain, const char* file_name) {
    if (const Result32 injected = injected_write(); injected != 0) return injected;
    char display[kFdbDescriptionSize];
    // An "owner.name" longer than the buffer is cut, still with its closing zero.
    std::snprintf(display, sizeof display, "%s.%s", owner, name);
    FileDescriptorBlock fdb;
    ResultCode code = table_descriptor(&fdb, file_name, database, table_id, display);
    if (code != 0) return make_result(code);
    // Integer division, then the bounds: 200 bytes give 10000 / 512 + 1 = 20 units, 40 bytes give
    // 4 and are raised to 10, and 61400 bytes give 5997 and are lowered to 1000.
    uint32_t units = record_length * kUnitsPerRecordByte / 512 + 1;
    units = units < kMinDataUnits ? kMinDataUnits : units > kMaxDataUnits ? kMaxDataUnits : units;
    // Either condition alone sets the flag: 100 bytes in 20 columns leave it clear, 101 bytes or
    // 21 columns set it.
    const uint16_t flags = record_length > kCompressAbove || plain > kCompressColumnsAbove ? kCompressedTable : 0;
    // The casts to 16 bits lose nothing as long as the length comes from record_size, whose limit
    // of 61400 is below 65536.
    code = isam_create(&fdb, static_cast<uint16_t>(units), static_cast<uint16_t>(record_length), flags, nullptr,
                       kIndexUnits, kIndexNode);
    return code == 0 ? 0 : make_result(code, kSysTablesError);
}

}  // namespace qx::dd
