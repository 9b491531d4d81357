// The error cursor as the client reads it: its sizes, and one row's columns read
// back through their offsets with their null bytes checked.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"

namespace qx::test {

inline constexpr size_t kRow = 336;
inline constexpr size_t kDescription = 448;

inline size_t cursor_size(size_t rows) {
    return 488 + kRow * rows;
}

inline int16_t i16(const uint8_t* p) {
    return static_cast<int16_t>(load_le16(p));
}
inline int32_t i32(const uint8_t* p) {
    return static_cast<int32_t>(load_le32(p));
}
inline std::string varchar(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p + 2), load_le16(p));
}
inline std::string object_name(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), 32));
}

// What one row holds, read back through the offsets the client uses.
struct RowValues {
    int16_t primary = 0;
    int16_t secondary = 0;
    bool system_null = true;
    int16_t system = 0;
    bool time_null = true;
    bool function_null = true;
    std::string function;
    bool dev_null = true;
    bool seek_null = true;
    int32_t seek = 0;
    bool size_null = true;
    int32_t size = 0;
    bool database_null = true;
    int32_t database = 0;
    bool file_null = true;
    std::string file;
};

// Reads a row; fails the test when a null byte is neither 0 nor 1, or a null column
// holds bytes.
inline RowValues read_row(const uint8_t* row) {
    for (size_t null : {2, 3, 8, 9, 51, 56, 59, 68, 71, 333}) {
        EXPECT_LE(row[null], 1) << "null byte " << null;
    }
    EXPECT_EQ(row[2], 0) << "PrimaryError is never null";
    EXPECT_EQ(row[3], 0) << "SecondaryError is never null";
    RowValues v;
    v.primary = i16(row + 0);
    v.secondary = i16(row + 4);
    v.system_null = row[8] == 1;
    v.system = i16(row + 6);
    v.time_null = row[9] == 1;
    v.function_null = row[51] == 1;
    v.function = varchar(row + 18);
    v.dev_null = row[56] == 1;
    v.seek_null = row[59] == 1;
    v.seek = i32(row + 60);
    v.size_null = row[68] == 1;
    v.size = i32(row + 64);
    v.database_null = row[71] == 1;
    v.database = i32(row + 72);
    v.file_null = row[333] == 1;
    v.file = varchar(row + 76);
    if (v.time_null) {
        EXPECT_EQ(load_le64(row + 10), 0u) << "a null Time holds bytes";
    } else {
        EXPECT_GE(row[12], 1);  // month
        EXPECT_LE(row[12], 12);
        EXPECT_GE(load_le16(row + 10), 2000);  // year
    }
    if (v.function_null) {
        EXPECT_EQ(v.function, "");
    }
    if (v.file_null) {
        EXPECT_EQ(v.file, "");
    }
    if (v.seek_null) {
        EXPECT_EQ(v.seek, 0);
    }
    if (v.size_null) {
        EXPECT_EQ(v.size, 0);
    }
    if (v.database_null) {
        EXPECT_EQ(v.database, 0);
    }
    return v;
}

}  // namespace qx::test
