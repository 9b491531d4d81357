// Views and rules: their stored query and expression trees are copied into the block
// and moved to their new address by comms' walker (dictionary_services.h), which
// checks them within their own bytes first. Without the walker a row of either table
// fails the load with kServerNotImplemented.
#include <cstring>

#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_services.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/tree_layout.h"

namespace qx {

namespace {

constexpr uint32_t kRulesRecordLength = 2080;
constexpr size_t kTreeAlignment = 8;  // a stored tree's pieces lie at multiples of 8

// Row columns (catalogue numbers) of SysViews and SysRules.
enum : int { kViewId = 2, kViewPlain = 3, kViewCompound = 4, kViewCheck = 6, kViewImage = 8,
             kViewFirstStatistic = 10 };
enum : int { kRuleId = 2, kRuleOwnerType = 3, kRuleOwnerId = 4, kRuleImage = 6 };
constexpr size_t kViewStatistics = 4;

using TreeWalker = int16_t (*)(uint8_t*, size_t, uint32_t, uint32_t);

// Copies `length` bytes of a stored tree written relative to `stored_base` to an
// 8-aligned place of the block and moves it there. Room was reserved by the caller
// (length + kTreeAlignment). 0 with *tree, or the walker's code.
Result32 copy_tree(MemoryDictionary* d, TreeWalker walk, const uint8_t* bytes, size_t length,
                   uint32_t stored_base, DicAddress* tree) {
    DicAddress at = dic_alloc(d, length + kTreeAlignment);
    if (at == 0) return kDictionaryNoMemory;
    at = (at + kTreeAlignment - 1) / kTreeAlignment * kTreeAlignment;
    uint8_t* copy = dic_ptr(d, at);
    std::memcpy(copy, bytes, length);
    const int16_t code = walk(copy, length, stored_base, at);
    if (code != 0) return code;
    *tree = at;
    return 0;
}

// The view's query names its tables in this database.
void set_query_database(MemoryDictionary* d, DicAddress query, size_t length) {
    uint8_t* header = dic_ptr(d, query);
    const size_t tables = load_le16(header + tree_wire::kQueryTableCount);
    for (size_t i = 0; i < tables; ++i) {
        const size_t entry = tree_wire::kQueryTables + tree_wire::kTableEntrySize * i;
        if (entry + tree_wire::kTableEntrySize > length) return;
        store_le32(header + entry + tree_wire::kTableDatabase, static_cast<uint32_t>(dic_database(d)));
    }
}

// The column definition words (4 per column), the u16 that follows, the stored
// tree's base address and the tree.
Result32 load_view_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    if (DictionaryByteOrderPoint::current().adjust_query == nullptr) return kServerNotImplemented;
    const int32_t plain = dd::get_int(row, kViewPlain);
    const int32_t compound = dd::get_int(row, kViewCompound);
    if (plain < 0 || plain > 255 || compound < 0) return kDictionaryLoadFailed;
    const size_t columns = static_cast<size_t>(plain) + static_cast<size_t>(compound);
    const uint8_t* image = nullptr;
    size_t length = 0;
    dd::get_bytes(row, kViewImage, &image, &length);
    const size_t lead = 4 * columns + 2 + 4;
    if (length <= lead) return kQueryStructureBad;
    if (dic_u16(d, dic::kViewCount) >= INT16_MAX) return kDictionaryNoMemory;
    const size_t tree_length = length - lead;
    if (ResultCode code = dic_expand(d, dic::kViewSize + 8 * columns + tree_length + kTreeAlignment); code != 0) {
        return code;
    }
    const uint32_t stat = ds_stat_alloc(d, 4 * kViewStatistics);
    if (stat == 0) return kDictionaryNoMemory;
    DicAddress view = 0;
    if (Result32 result = new_loaded_object(d, dic::kKindView, static_cast<uint32_t>(dd::get_int(row, kViewId)),
                                            dic::kViewSize, &view);
        result != 0) {
        return result;
    }
    const DicAddress column_array = dic_alloc(d, 4 * columns);
    const DicAddress pairs = dic_alloc(d, 4 * columns);
    if ((columns != 0 && (column_array == 0 || pairs == 0))) return kDictionaryNoMemory;
    DicAddress query = 0;
    if (Result32 result = copy_tree(d, dictionary_adjust_query, image + lead, tree_length,
                                    load_le32(image + 4 * columns + 2), &query);
        result != 0) {
        return result;
    }
    set_query_database(d, query, tree_length);
    if (columns != 0) std::memcpy(dic_ptr(d, pairs), image, 4 * columns);
    uint8_t* entry = stat_entry(d, stat);
    for (size_t i = 0; i < kViewStatistics; ++i) {
        store_le32(entry + 4 * i, static_cast<uint32_t>(dd::get_int(row, kViewFirstStatistic + static_cast<int>(i))));
    }
    dic_set_field16(d, view, dic::kViewFlag, static_cast<uint16_t>(static_cast<int16_t>(
                                                 static_cast<int8_t>(dd::get_int(row, kViewCheck)))));
    dic_set_field16(d, view, dic::kViewValue, load_le16(image + 4 * columns));
    dic_set_field16(d, view, dic::kViewSimpleCount, static_cast<uint16_t>(plain));
    dic_set_field16(d, view, dic::kViewCompoundCount, static_cast<uint16_t>(compound));
    dic_set_field32(d, view, dic::kViewPairs, columns != 0 ? pairs : 0);
    dic_set_field32(d, view, dic::kViewColumns, columns != 0 ? column_array : 0);
    dic_set_field32(d, view, dic::kViewStatEntry, stat);
    dic_set_field32(d, view, dic::kViewQuery, query);
    dic_set_u16(d, dic::kViewCount, static_cast<uint16_t>(dic_u16(d, dic::kViewCount) + 1));
    return 0;
}

// The stored base address (one little-endian u32), then the expression; the owner, a
// table or a domain, points to the rule and the rule back to it.
Result32 load_rule_row(MemoryDictionary* d, const dd::CatalogueRow* row) {
    if (DictionaryByteOrderPoint::current().adjust_expr == nullptr) return kServerNotImplemented;
    const uint8_t* image = nullptr;
    size_t length = 0;
    dd::get_bytes(row, kRuleImage, &image, &length);
    if (length <= 4) return kQueryStructureBad;
    char owner_type[8];
    dd::get_text(row, kRuleOwnerType, owner_type, sizeof owner_type);
    const bool on_table = owner_type[0] == 'T';
    const DicAddress owner =
        find_obj_by_ID(d, on_table ? dic::kKindTable : dic::kKindDomain,
                       static_cast<uint32_t>(dd::get_int(row, kRuleOwnerId)));
    if (owner == 0) return kUnknownDatabaseObject;
    if (ResultCode code = dic_expand(d, dic::kRuleSize + length + kTreeAlignment); code != 0) return code;
    DicAddress rule = 0;
    if (Result32 result = new_loaded_object(d, dic::kKindRule, static_cast<uint32_t>(dd::get_int(row, kRuleId)),
                                            dic::kRuleSize, &rule);
        result != 0) {
        return result;
    }
    DicAddress tree = 0;
    if (Result32 result = copy_tree(d, dictionary_adjust_expr, image + 4, length - 4, load_le32(image), &tree);
        result != 0) {
        return result;
    }
    dic_set_field32(d, rule, dic::kRuleTree, tree);
    dic_set_field16(d, rule, dic::kRuleOwnerKind, on_table ? 1 : 0);
    dic_set_field32(d, rule, dic::kRuleOwner, owner + static_cast<uint32_t>(dic::kKindPart));
    dic_set_field32(d, owner, on_table ? dic::kTabRule : dic::kDomRule, rule + static_cast<uint32_t>(dic::kKindPart));
    return 0;
}

}  // namespace

Result32 load_sysviews(MemoryDictionary* dictionary) {
    return load_rows(dictionary, kSysViews, 3, load_view_row);
}

Result32 load_sysrules(MemoryDictionary* dictionary) {
    LoadScan scan;
    Result32 result = open_load_scan(&scan, dictionary, kSysRules, 3);
    if (result != 0) return result;
    const bool old_layout = dd::table_row_size(scan.accessor) < kRulesRecordLength;
    close_load_scan(&scan);
    if (old_layout) return kStatementImageTooLarge;
    return load_rows(dictionary, kSysRules, 3, load_rule_row);
}

}  // namespace qx
