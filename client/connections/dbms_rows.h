// The rows of a DESCRIBE DBMS or DESCRIBE OPEN DBMS result: the description's columns
// under session setting 8 and the page that carries the rows to the cursor.
//
// Rules:
// 1. The columns follow session setting 8: 0x0080 names columns 11-16 "unused1" ..
//    "unused6", 0x0100 gives "options" the length of the others and leaves columns
//    11-16 empty (NULL); "unused6" is never filled.
// 2. Texts are cut to their column (31 characters, options 255); options added by
//    bits 0x2000, 0x4000 and 0x0080 only when absent and when they fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "values/row_layout.h"

namespace qx::client {

inline constexpr int kDbmsColumns = 17;
inline constexpr size_t kDbmsFieldSize = 33;  // a name of 32 characters and its end

struct DbmsRow {
    std::string name;
    uint32_t version = 0;
    std::string brand;
    std::string protocol;
    std::string options;
    std::string zone;
    std::string server;
};

// The value of option `letter` in the text (at most 32 characters), else empty.
std::string dbms_option(const char* text, char letter);
// The descriptors of the description (with the "order" column first when asked), or
// null without memory.
ColumnDescriptor* dbms_columns(uint16_t setting8, bool with_order, int32_t* count, uint32_t* row_length);
// One page of the rows (null without rows); last marks the final page. *ok false
// without memory.
uint8_t* dbms_page(const std::vector<DbmsRow>& rows, uint16_t setting8, bool with_order,
                   const ColumnDescriptor* columns, uint32_t row_length, bool last, bool* ok);

}  // namespace qx::client
