// Views and rules: their stored query and expression trees are relocated by comms'
// walker, which this library does not reach at load yet; a row of either table fails
// the load with kServerNotImplemented.
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/load/loaders.h"

namespace qx {

namespace {

constexpr uint32_t kRulesRecordLength = 2080;

Result32 refuse_stored_tree(MemoryDictionary*, const dd::CatalogueRow*) {
    return kServerNotImplemented;
}

}  // namespace

Result32 load_sysviews(MemoryDictionary* dictionary) {
    return load_rows(dictionary, kSysViews, 3, refuse_stored_tree);
}

Result32 load_sysrules(MemoryDictionary* dictionary) {
    LoadScan scan;
    Result32 result = open_load_scan(&scan, dictionary, kSysRules, 3);
    if (result != 0) return result;
    const bool old_layout = dd::table_row_size(scan.accessor) < kRulesRecordLength;
    close_load_scan(&scan);
    if (old_layout) return kStatementImageTooLarge;
    return load_rows(dictionary, kSysRules, 3, refuse_stored_tree);
}

}  // namespace qx
