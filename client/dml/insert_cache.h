// Kept INSERTs: the image an INSERT ... VALUES was made into, kept per session so that
// the same statement executed again with other values is sent without its table, its
// columns and its record being translated and flattened anew.
//
// 1. An entry is found by the statement's token list (its bytes, line tokens included)
//    and every input that can change what the translation makes of it apart from the
//    values: the dictionary definition stamp, the session's aliases (by client id) and
//    its default one, and compatibility bit 0 of setting 1. The values never key it.
// 2. Only the plain form is kept: VALUES of embedded values and NULLs, no RETURNING, no
//    INSERT trigger (asked again at every execution), no blob column among the
//    targets, a row that is not compressed, no table named by a variable, no variable
//    read by the translation. Every column bytes the values do not write is the same
//    at every execution (no value, or zero under bit 0), so it stays in the image.
// 3. A hit reads each value where the uncached way reads it (the same token, the same
//    embedded index) and converts it with set_insert_value into the copied image's row:
//    the same bytes, and the same error for a value that does not convert. The image's
//    record is the statement record as flattened (checked when the entry is made: the
//    row stands at its place in the image), so only the row and the error-control
//    flag change.
// 4. The mode is the statement cache's (QX_STATEMENT_CACHE): off keeps nothing; in
//    verify mode a hit takes the uncached way and the image the entry makes from copies
//    of the same values is compared with the uncached one byte for byte.
// 5. Bounded: at most kInsertCacheEntries entries per session, the least recently used
//    going first; freed with the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/row_layout.h"

namespace qx {

struct ClientSession;
struct DatabaseAlias;
struct InsertCache;
struct TreeStatement;

namespace client {

inline constexpr size_t kInsertCacheEntries = 16;

struct InsertCacheCounts {
    uint64_t hits;        // statements sent from an entry
    uint64_t fills;       // entries made
    uint64_t verified;    // hits compared with the uncached image (verify mode)
    uint64_t mismatches;  // of those, images that differed
};
InsertCacheCounts insert_cache_counts();
void reset_insert_cache_counts();

// The session's entries (0 without a cache).
size_t insert_cache_entries(const ClientSession* session);

// Frees a session's kept INSERTs; null is ignored.
void free_insert_cache(InsertCache* cache);

// What the uncached way read and made of a plain INSERT ... VALUES (rule 2).
struct InsertShape {
    DatabaseAlias* alias;
    const char* table_name;  // the trigger's key
    uint32_t row_length;
    int32_t column_count;
    const ColumnDescriptor* descriptors;  // column_count of them
    const std::vector<int16_t>* positions;
    // Per target: the offset of the value's token in the statement's token list, or
    // -1 for NULL.
    const std::vector<int32_t>* value_tokens;
};

// The INSERT executor's scope: made before the statement is read. answered() when it
// was sent (or failed) from an entry, result() then the executor's result; otherwise
// the executor takes the uncached way and reports its steps.
class InsertCacheScope {
public:
    InsertCacheScope();
    ~InsertCacheScope();
    InsertCacheScope(const InsertCacheScope&) = delete;
    InsertCacheScope& operator=(const InsertCacheScope&) = delete;

    bool answered() const { return answered_; }
    intptr_t result() const { return result_; }
    // The plain record is complete (rule 2), about to be sent.
    void translated(const InsertShape& shape, const TreeStatement* record);
    // The statement was sent the uncached way.
    void sent();

    struct Fill;

private:
    bool answered_ = false;
    intptr_t result_ = 0;
    Fill* fill_ = nullptr;
};

}  // namespace client
}  // namespace qx
