/*
 * Builds a result page with one row per table or view of a dictionary, plus the column descriptors
 * needed to read it. The column layout is computed once and shared by all calls, so the
 * descriptors handed out are not the caller's to free. dd_describe_tables walks the name order
 * twice, first counting the objects that qualify and then writing them into a page sized from that
 * count. Both passes apply the same test, which keeps the writing inside the allocation.
 */
#include "datadic/connections/describe_tables.h"

#include <cstring>

#include "common/base/server_answer.h"
#include "common/text/object_names.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {

namespace {

namespace sa = server_answer;

constexpr uint8_t kNullMark = 2;

// Indexes into the descriptor array, so the order must match the rows of kColumns below.
enum Column { kName, kType, kOrdered, kColumnCount, kRowCount, kParentCount, kChildCount,
              kTitle, kRemarks, kOwner };

struct ResultColumns {
    ColumnDescriptor columns[kDescribeTablesColumns] = {};
    uint32_t row_size = 0;

    ResultColumns() {
        const struct {
            const char* name;
            TypeWord type;
        } kColumns[kDescribeTablesColumns] = {
            {"name", make_type_word(kTypeVarchar, 0, 33 + 2)},
            {"type", make_type_word(kTypeVarchar, 0, 3 + 2)},
            {"ordered", make_type_word(kTypeBoolean, 0, 1)},
            {"colcnt", make_type_word(kTypeInt, 0, 2)},
            {"rowcnt", make_type_word(kTypeInt, 0, 4)},
            {"parentcnt", make_type_word(kTypeInt, 0, 2)},
            {"childcnt", make_type_word(kTypeInt, 0, 2)},
            {"title", make_type_word(kTypeVarchar, 0, 3 + 2)},
            {"remarks", make_type_word(kTypeVarchar, 0, 3 + 2)},
            {"owner", make_type_word(kTypeVarchar, 0, 33 + 2)},
        };
        for (int i = 0; i < kDescribeTablesColumns; ++i) {
            std::strncpy(columns[i].name, kColumns[i].name, kObjectNameSize - 1);
            columns[i].type = kColumns[i].type;
        }
        // Offsets depend on the types, so this runs after all of them are set; its result is the
        // length of one row.
        row_size = calc_offsets(kDescribeTablesColumns, columns);
    }
};

const ResultColumns& result_columns() {
    static const ResultColumns layout;
    return layout;
}

bool listed(const MemoryDictionary* d, DicAddress object, bool with_system_objects) {
    const uint32_t kind = dic::word_kind(obj_word(d, object));
    if (kind != dic::kKindTable && kind != dic::kKindView) return false;
    return with_system_objects || objname_cmp(obj_owner(d, object), "system") != 0;
}

void put_text(uint8_t* row, const ColumnDescriptor& column, const char* text) {
    // A VARCHAR's type length includes its 2-byte length prefix: 35 leaves room for 33 characters,
    // 5 for 3. Longer text is cut, and no terminating zero is written.
    const uint32_t room = type_length(column.type) - 2;
    const uint32_t length = static_cast<uint32_t>(strnlen(text, room));
    store_value<uint16_t>(row + column.value_offset, static_cast<uint16_t>(length));
    std::memcpy(row + column.value_offset + 2, text, length);
}

void put_row(uint8_t* row, const MemoryDictionary* d, DicAddress object) {
    const ColumnDescriptor* c = result_columns().columns;
    const bool table = dic::word_kind(obj_word(d, object)) == dic::kKindTable;
    // Tables and views keep this count in different fields. A table's compound columns are not
    // part of it.
    const int16_t simple = static_cast<int16_t>(
        dic_field16(d, object, table ? dic::kTabSimpleCount : dic::kViewSimpleCount));
    put_text(row, c[kName], obj_name(d, object));
    put_text(row, c[kType], table ? "T" : "V");
    row[c[kOrdered].value_offset] = 0;
    store_value<int16_t>(row + c[kColumnCount].value_offset, simple);
    store_value<int32_t>(row + c[kRowCount].value_offset, 0);
    store_value<int16_t>(row + c[kParentCount].value_offset, 0);
    store_value<int16_t>(row + c[kChildCount].value_offset, simple);
    row[c[kTitle].null_offset] = kNullMark;
    row[c[kRemarks].null_offset] = kNullMark;
    put_text(row, c[kOwner], obj_owner(d, object));
}

}  // namespace

ResultCode dd_describe_tables(const OpenDatabaseEntry* entry, int16_t* column_count,
                              const ColumnDescriptor** columns, uint8_t** rows,
                              bool with_system_objects) {
    const ResultColumns& layout = result_columns();
    *column_count = kDescribeTablesColumns;
    *columns = layout.columns;
    *rows = nullptr;
    const MemoryDictionary* d = entry_dictionary(entry);
    const DicAddress* names = name_order(d);
    uint32_t count = 0;
    for (uint32_t i = 0; i < dic_count(d); ++i) count += listed(d, names[i], with_system_objects);
    // The descriptors are already set, so an empty result is a success with columns and a null
    // page.
    if (count == 0) return kOk;
    // Three rows of 100 bytes, for example, need 40 + 300 = 340 bytes.
    const size_t size = kDescribeTablesHeader + size_t{layout.row_size} * count;
    auto* page = static_cast<uint8_t*>(dic_memory_alloc(size));
    if (page == nullptr) return kDictionaryBlockNoMemory;
    // put_row relies on the zeros: it writes neither the unused tail of a text nor the null bytes
    // of columns that have a value.
    std::memset(page, 0, size);
    // The sa:: prefix is required, because plain kType is the column index 1 here.
    page[sa::kType] = sa::kResPage;
    page[sa::kPageLast] = 1;
    store_le16(page + sa::kPageRowCount, static_cast<uint16_t>(count));
    store_le32(page + sa::kPageRowLength, layout.row_size);
    uint8_t* row = page + kDescribeTablesHeader;
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        if (!listed(d, names[i], with_system_objects)) continue;
        put_row(row, d, names[i]);
        row += layout.row_size;
    }
    *rows = page;
    return kOk;
}

}  // namespace qx::dd
