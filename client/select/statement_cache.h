// The statement cache: what translation and optimisation made of a SELECT, kept per
// session so that the same statement executed again is sent without being translated,
// optimised and flattened anew.
//
// 1. An entry is found by the statement's token list (its bytes, line tokens included)
//    and every input that can change what the translation and the optimiser make of
//    it: $selectdistinct, the session's aliases (by client id, unique in the run) and
//    its default one, the dictionary definition stamp (any patch of any dictionary copy
//    or a block made or freed raises it), the type and NULL mark of each embedded value
//    and each DAL variable a lone name was looked up as (and whether one was found),
//    and the bytes of every such value that is not patched (rule 2).
// 2. A value is patched instead of compared only where its bytes cannot change the
//    plan: a non-NULL integer of the column's own type that the translation made into
//    the second operand of a plain comparison (=, <>, <, <=, >, >=) with a column that
//    nothing else in the statement reads, in a statement without nested queries, set
//    operations or a literal as any operator's first operand; the literal is the same
//    node in the optimised tree (never given back meanwhile, nor made twice at one
//    address), no other literal or value list there holds its bytes,
//    and the image flattened again with other bytes in that node differs from the
//    first only in those bytes, once. Every other value is part of the key.
// 3. What is read when the request is sent stays live on a hit: $maxrows (the Cursor's
//    row limit at +56 and, with $rowsperpage, the answer size at +52), $rowlocking,
//    the lock and abort times of the header.
// 4. SELECTs with FOR UPDATE, those the client answers itself (constants, an empty
//    result, a refusal), those of another brand and those with a value that holds a
//    reference or a blob are never kept; neither is anything while a test watches
//    the optimised statements.
// 5. Bounded: at most kStatementCacheEntries entries and kStatementCacheBytes bytes per
//    session, the least recently used going first (one statement text keeps at most
//    kStatementCacheVariants); freed with the session.
// 6. In verify mode a hit builds its image, then the statement takes the uncached way
//    and the two images are compared byte for byte (a difference is counted and, when
//    the mode came from QX_STATEMENT_CACHE=verify, reported and the process aborted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ClientSession;
struct QueryHeader;
struct SelectParts;
struct StatementCache;

namespace client {

inline constexpr size_t kStatementCacheEntries = 64;
inline constexpr size_t kStatementCacheBytes = 512 * 1024;
inline constexpr size_t kStatementCacheVariants = 4;
inline constexpr size_t kStatementCacheImageMax = 32 * 1024;

enum class StatementCacheMode : uint8_t { kOff, kOn, kVerify };

// The mode: QX_STATEMENT_CACHE ("off", "on", "verify") when first asked, else on.
StatementCacheMode statement_cache_mode();
void set_statement_cache_mode(StatementCacheMode mode);

// The session of the statement now translated when its translation may be kept or
// served from what was kept: the mode is not off, no watch of the translation is set
// and there is a token list. Null otherwise.
ClientSession* keeping_session(StatementCacheMode mode);

// What keys a kept statement: the mode, the session that may keep it (keeping_session)
// and the statement's token list with its hash.
struct KeptStatementKey {
    StatementCacheMode mode;
    ClientSession* session;
    const uint8_t* tokens;
    size_t size;
    uint64_t hash;
};
// False where nothing may be kept or served.
bool kept_statement_key(KeptStatementKey* key);
// The same without the size and hash.
bool kept_statement_place(KeptStatementKey* key);

// A found entry's use recorded; true where it answers the statement (*hits counted),
// false when verifying (the statement is translated anew and compared).
template <class Cache, class Entry>
bool serve_kept(Cache* cache, Entry* hit, StatementCacheMode mode, uint64_t* hits) {
    hit->last_use = ++cache->clock;
    if (mode == StatementCacheMode::kVerify) return false;
    ++*hits;
    return true;
}

struct StatementCacheCounts {
    uint64_t hits;        // statements sent from an entry
    uint64_t fills;       // entries made
    uint64_t patched;     // entries with at least one patched value
    uint64_t verified;    // hits compared with the uncached image (verify mode)
    uint64_t mismatches;  // of those, images that differed
};
StatementCacheCounts statement_cache_counts();
void reset_statement_cache_counts();

// The session's entries and their bytes (0 without a cache).
size_t statement_cache_entries(const ClientSession* session);
size_t statement_cache_bytes(const ClientSession* session);

// Frees a session's cache; null is ignored.
void free_statement_cache(StatementCache* cache);

// The SELECT executor's cache scope: made before the statement is read. answered()
// when the statement was sent from an entry; otherwise the executor takes the
// uncached way and reports its steps, and the scope keeps what they made.
class SelectCacheScope {
public:
    SelectCacheScope();
    ~SelectCacheScope();
    SelectCacheScope(const SelectCacheScope&) = delete;
    SelectCacheScope& operator=(const SelectCacheScope&) = delete;

    bool answered() const { return answered_; }
    // The translated statement (before the optimiser), its answer size and cursor.
    void translated(const SelectParts& parts, uint32_t answer_size);
    // The statement was sent the uncached way.
    void sent();

    struct Fill;

private:
    bool answered_ = false;
    Fill* fill_ = nullptr;
};

}  // namespace client
}  // namespace qx
