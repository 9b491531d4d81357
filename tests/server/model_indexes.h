// The ObjectWord of an index of a table of the open model database, read from its
// dictionary (the objects' numbers are the dictionary's to choose).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/object_description.h"

namespace qx::test {

// The first index of the model's table `table`; 0 (a failure reported) without one.
inline uint32_t model_index_word(int table) {
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    EXPECT_EQ(dd::get_object_description(kModelDatabaseId,
                                         dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)), &holder,
                                         &description),
              0);
    if (holder == nullptr) return 0;
    auto* d = static_cast<MemoryDictionary*>(holder);
    const DicAddress head = dic_address(static_cast<size_t>(reinterpret_cast<uint8_t*>(description) - d->block));
    const DicAddress indexes = dic_field32(d, head, dic::kTabIndexes);
    EXPECT_NE(indexes, 0u) << "table " << table << " has no index";
    if (indexes == 0) return 0;
    return obj_word(d, dic_field32(d, indexes, 0) - static_cast<uint32_t>(dic::kKindPart));
}

}  // namespace qx::test
