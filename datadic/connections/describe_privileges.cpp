/*
 * Builds the result page that lists a user's rights, either per object or per column of one table.
 * dd_describe_privileges picks the layout and the collector from the object word. The collector
 * gathers Row values from the dictionary and the entry's privilege list, and make_page then copies
 * them into one block of dictionary memory that passes to the caller. Nothing is allocated for the
 * page until every row has been collected, so an error on the way leaves no page to free.
 */
#include "datadic/connections/describe_privileges.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/base/server_answer.h"
#include "common/text/object_names.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {

namespace {

namespace sa = server_answer;

struct Layout {
    ColumnDescriptor columns[kDescribePrivilegesColumns] = {};
    uint32_t row_size = 0;

    // The first name becomes a varchar of 35 bytes, 2 for the length and 33 for text; each further
    // one is a single char. There is room for seven names at most.
    Layout(std::initializer_list<const char*> names) {
        int32_t i = 0;
        for (const char* name : names) {
            std::strncpy(columns[i].name, name, kObjectNameSize - 1);
            columns[i].type = i == 0 ? make_type_word(kTypeVarchar, 0, 33 + 2) : make_type_word(kTypeChar, 0, 1);
            ++i;
        }
        row_size = calc_offsets(i, columns);
    }
};

// Built on the first call and kept from then on, so the descriptor pointer handed to callers stays
// valid after the call.
const Layout& object_layout() {
    static const Layout layout{"object", "select_priv", "insert_priv", "update_priv",
                               "delete_priv", "reference_priv", "execute_priv"};
    return layout;
}

const Layout& column_layout() {
    static const Layout layout{"object", "select_priv", "insert_priv", "update_priv"};
    return layout;
}

// A row: the name and one character per further column.
struct Row {
    // Holds its own copy of the name, so a collected row does not depend on the dictionary's
    // memory.
    std::string name;
    char marks[6];
};

// Stores the text behind its 2-byte length and cuts it to the column's room, 33 bytes here. The
// bytes after it stay zero from make_page's clearing.
void put_text(uint8_t* row, const ColumnDescriptor& column, const char* text) {
    const uint32_t room = type_length(column.type) - 2;
    const auto length = static_cast<uint32_t>(strnlen(text, room));
    store_value<uint16_t>(row + column.value_offset, static_cast<uint16_t>(length));
    std::memcpy(row + column.value_offset + 2, text, length);
}

// No rows is a success with a null page, so callers have to test the pointer as well as the
// result. More than 65535 rows are refused because the header's row count has 16 bits.
Result32 make_page(const Layout& layout, int32_t columns, const std::vector<Row>& rows, uint8_t** page) {
    *page = nullptr;
    if (rows.empty()) return 0;
    if (rows.size() > UINT16_MAX) return kDictionaryBlockNoMemory;
    const size_t size = kDescribePrivilegesHeader + size_t{layout.row_size} * rows.size();
    auto* bytes = static_cast<uint8_t*>(dic_memory_alloc(size));
    if (bytes == nullptr) return kDictionaryBlockNoMemory;
    std::memset(bytes, 0, size);
    bytes[sa::kType] = sa::kResPage;
    bytes[sa::kPageLast] = 1;
    store_le16(bytes + sa::kPageRowCount, static_cast<uint16_t>(rows.size()));
    store_le32(bytes + sa::kPageRowLength, layout.row_size);
    uint8_t* at = bytes + kDescribePrivilegesHeader;
    for (const Row& row : rows) {
        put_text(at, layout.columns[0], row.name.c_str());
        // Descriptor 0 is the name, so descriptor c takes marks[c - 1]. The four-column layout
        // uses just the first three marks.
        for (int32_t c = 1; c < columns; ++c) at[layout.columns[c].value_offset] = static_cast<uint8_t>(row.marks[c - 1]);
        at += layout.row_size;
    }
    *page = bytes;
    return 0;
}

char yes_no(bool yes) { return yes ? 'Y' : 'N'; }

// The marks of an object: `bits` held on the object, `columns` held on some column.
Row object_row(const char* name, uint32_t kind, uint32_t bits, uint32_t columns) {
    Row row{name, {}};
    const bool relation = kind == dic::kKindTable || kind == dic::kKindView;
    const uint32_t rights[] = {kPrivSelect, kPrivInsert, kPrivUpdate};
    for (int i = 0; i < 3; ++i) {
        // A right on the whole object wins over one on some column. With SELECT on a table and
        // UPDATE on one of its columns, the three marks become Y, N, C. Kinds other than table and
        // view get a dash.
        row.marks[i] = !relation ? '-' : (bits & rights[i]) ? 'Y' : (columns & rights[i]) ? 'C' : 'N';
    }
    row.marks[3] = yes_no(bits & kPrivDelete);
    row.marks[4] = kind == dic::kKindDomain ? yes_no(bits & kPrivReferences) : '-';
    row.marks[5] = kind == kKindProcedure ? yes_no(bits & kPrivExecute) : '-';
    return row;
}

// Collects the objects the user created first, then those named in the privilege list. A DBA
// leaves at once with result 0 and no page.
Result32 describe_objects(const OpenDatabaseEntry* entry, uint8_t** page) {
    if ((entry->privileges & kDbaByte) != 0) return 0;
    MemoryDictionary* d = entry_dictionary(entry);
    std::vector<Row> rows;
    const DicAddress* ids = id_order(d);
    // Walks the id order from its end to its start; empty places and objects of other creators are
    // skipped.
    for (uint32_t i = dic_count(d); i-- > 0;) {
        const DicAddress object = ids[i];
        if (object == 0 || static_cast<int32_t>(dic_field32(d, object, dic::kObjCreator)) != entry->user_id) continue;
        // A creator holds every right on the object itself, so no column bits are needed and no C
        // mark can appear.
        rows.push_back(object_row(obj_name(d, object), dic::word_kind(obj_word(d, object)), kAllPrivileges, 0));
    }
    const PrivilegeListView list = privilege_list_of(entry);
    // Stops before an entry whose fixed part would reach past the end of the list.
    for (size_t i = 0; i < list.count() && list.entry(i) + kListEntrySize <= list.length; ++i) {
        const uint32_t word = list.object(i);
        const DicAddress object = find_obj_by_ID(d, dic::word_kind(word), dic::word_id(word));
        // One list entry without its object in the dictionary ends the whole call; the rows
        // gathered so far are dropped.
        if (object == 0) return make_result(kUnknownDatabaseObject);
        uint32_t columns = 0;
        const size_t at = list.columns(i);
        // Joins the rights of all listed columns, so a C mark says that at least one column has
        // the right, not which one.
        for (size_t k = 0; k < list.column_count(at); ++k) columns |= list.column_bits(at, k);
        rows.push_back(object_row(obj_name(d, object), dic::word_kind(word), list.bits(i), columns));
    }
    return make_page(object_layout(), kDescribePrivilegesColumns, rows, page);
}

Result32 describe_columns(const OpenDatabaseEntry* entry, uint32_t table_word, uint8_t** page) {
    MemoryDictionary* d = entry_dictionary(entry);
    const uint32_t kind = dic::word_kind(table_word);
    const DicAddress table = find_obj_by_ID(d, kind, dic::word_id(table_word));
    if (table == 0) {
        return make_result(kUnknownDatabaseObject, static_cast<int16_t>(dic::word_id(table_word)));
    }
    if (kind != dic::kKindTable) return make_result(kNoColumnPrivileges);
    // A DBA or the table's creator has every right on every column, so the list is not searched
    // and a missing entry is no error for them.
    const bool all = (entry->privileges & kDbaByte) != 0 ||
                     static_cast<int32_t>(dic_field32(d, table, dic::kObjCreator)) == entry->user_id;
    const PrivilegeListView list = privilege_list_of(entry);
    const long at = all ? -1 : list.find(table_word);
    if (!all && at < 0) return make_result(kObjectPrivilegeViolation);
    const uint32_t table_bits = at >= 0 ? list.bits(static_cast<size_t>(at)) : 0;
    const size_t column_list = at >= 0 ? list.columns(static_cast<size_t>(at)) : 0;
    std::vector<Row> rows;
    const uint16_t simple = dic_field16(d, table, dic::kTabSimpleCount);
    const DicAddress array = dic_field32(d, table, dic::kTabColumns);
    for (uint16_t c = 0; c < simple && array != 0; ++c) {
        // The column array holds 4-byte dictionary addresses, so column c's address lies at offset
        // 4 * c.
        const DicAddress column = dic_field32(d, array, 4 * size_t{c});
        const auto number = static_cast<int16_t>(dic_field16(d, column, dic::kColNumber));
        // Rights on the table hold for each column, and the column's own entries only add to them.
        // With SELECT on the table and UPDATE on column 3, column 3 gets Y, N, Y and the others Y,
        // N, N.
        uint32_t bits = all ? kAllPrivileges : table_bits;
        for (size_t k = 0; k < list.column_count(column_list); ++k) {
            if (list.column_number(column_list, k) == number) bits |= list.column_bits(column_list, k);
        }
        Row row{dic_text(d, dic_field32(d, column, dic::kColName)), {}};
        row.marks[0] = yes_no(bits & kPrivSelect);
        row.marks[1] = yes_no(bits & kPrivInsert);
        row.marks[2] = yes_no(bits & kPrivUpdate);
        rows.push_back(row);
    }
    return make_page(column_layout(), kDescribeColumnPrivilegesColumns, rows, page);
}

}  // namespace

// The column count and descriptors are set before any check, so they are filled in even when an
// error is returned. The page pointer is cleared first and stays null on failure.
Result32 dd_describe_privileges(const OpenDatabaseEntry* entry, int32_t* column_count,
                                const ColumnDescriptor** descriptors, uint8_t** page,
                                uint32_t object_word) {
    *page = nullptr;
    const bool objects = object_word == 0;
    *column_count = objects ? kDescribePrivilegesColumns : kDescribeColumnPrivilegesColumns;
    *descriptors = objects ? object_layout().columns : column_layout().columns;
    if (entry == nullptr || entry->slot == nullptr) return make_result(kDatabaseNotOpen);
    return objects ? describe_objects(entry, page) : describe_columns(entry, object_word, page);
}

}  // namespace qx::dd
