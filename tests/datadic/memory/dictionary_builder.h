// Builds small dictionaries for tests: objects of each kind with names, entered in
// both orders, and tables with columns.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::test {

// A dictionary that frees itself.
struct OwnedDictionary {
    MemoryDictionary d;
    explicit OwnedDictionary(int32_t database_id = 7, bool with_stats = true) {
        EXPECT_EQ(dic_create(&d, database_id, with_stats), kOk);
    }
    ~OwnedDictionary() { dic_free(&d); }
    OwnedDictionary(const OwnedDictionary&) = delete;
    OwnedDictionary& operator=(const OwnedDictionary&) = delete;
    MemoryDictionary* operator->() { return &d; }
    MemoryDictionary* get() { return &d; }
};

// A record of `size` bytes with its head filled (names stored when given); not entered.
inline DicAddress new_object(MemoryDictionary* d, uint32_t kind, uint32_t id, size_t size,
                             const char* owner = nullptr, const char* name = nullptr) {
    DicAddress object = dic_alloc(d, size);
    EXPECT_NE(object, 0u);
    dic_set_field32(d, object, dic::kObjWord, dic::object_word(kind, id));
    dic_set_field32(d, object, dic::kObjCreator, 1);
    if (name != nullptr) {
        EXPECT_EQ(store_names(d, object, owner, name), kOk);
    }
    return object;
}

// The object's creator (new_object makes user 1 the creator).
inline void set_creator(MemoryDictionary* d, DicAddress object, int32_t user_id) {
    dic_set_field32(d, object, dic::kObjCreator, static_cast<uint32_t>(user_id));
}

// new_object, then entered in the orders; fails the test when refused.
inline DicAddress add_object(MemoryDictionary* d, uint32_t kind, uint32_t id, size_t size,
                             const char* owner = nullptr, const char* name = nullptr) {
    DicAddress object = new_object(d, kind, id, size, owner, name);
    ResultCode code = kOk;
    EXPECT_EQ(dd_store_ptr(d, object, &code), 1) << "code " << code;
    return object;
}

// A table of simple columns with the given names (types 0, nulls allowed); both column
// arrays filled, the by-name one sorted.
inline DicAddress add_table(MemoryDictionary* d, uint32_t id, const char* owner,
                            const char* name, const std::vector<const char*>& columns) {
    DicAddress table = add_object(d, dic::kKindTable, id, dic::kTableSize, owner, name);
    uint32_t n = static_cast<uint32_t>(columns.size());
    dic_set_field16(d, table, dic::kTabSimpleCount, static_cast<uint16_t>(n));
    if (n == 0) return table;
    DicAddress arrays = dic_alloc(d, 8 * size_t{n});
    dic_set_field32(d, table, dic::kTabColumns, arrays);
    dic_set_field32(d, table, dic::kTabColumnsByName, arrays + 4 * n);
    uint32_t number = 0;
    for (const char* column_name : columns) {
        DicAddress column = dic_alloc(d, dic::kColumnSize);
        dic_set_field32(d, column, dic::kColName, dic_store_name(d, column_name));
        dic_set_field16(d, column, dic::kColNumber, static_cast<uint16_t>(number + 1));
        dic_set_field16(d, column, dic::kColType + dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field16(d, column, dic::kColType + dic::kCompNulls, 1);
        dic_set_field32(d, arrays, 4 * number, column);
        dic_set_field32(d, arrays, 4 * (n + number), column);
        ++number;
    }
    sort_cols_by_name(d, arrays + 4 * n, n);
    dic_set_u16(d, dic::kTableCount, static_cast<uint16_t>(dic_u16(d, dic::kTableCount) + 1));
    return table;
}

inline DicAddress add_table(MemoryDictionary* d, uint32_t id, const char* owner,
                            const char* name, std::initializer_list<const char*> columns) {
    return add_table(d, id, owner, name, std::vector<const char*>(columns));
}

}  // namespace qx::test
