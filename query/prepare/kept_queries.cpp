/*
 * Keeps decoded SELECT trees per process, so that a statement arriving again is copied into the
 * arena instead of decoded. take_statement_image looks for an entry matching the image,
 * build_request_query then copies its tree or decodes and keeps a new one, and served_projection
 * and keep_projection do the same for the result of the column pass. These steps hand over through
 * hit, words_known, built and built_fresh in the process's KeptQueries, so they must run in that
 * order for one statement. A failed check or allocation falls back to the ordinary work.
 */
#include "query/prepare/kept_queries.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "query/columns/projection_work.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/tree/tree_decoder.h"

namespace qx {
namespace {

namespace sh = statement_header;

// Hits of the processes whose entries were forgotten (kept_query_figures).
KeptQueryFigures forgotten_hits;

// The columns each table reads, as the pass leaves them in the table set; kept as
// bytes (they follow bytes of any length in the entry's block).
constexpr size_t kReadColumnsSize = sizeof(QueryObject::read_columns);

// Half open: end is the first byte after the range, so end - start is its length.
struct Range {
    uint32_t start;
    uint32_t end;
};

// Ties a literal's bytes in the statement image to the place in the arena where the decoded tree
// holds its value. With it a kept tree can take new values without being decoded.
struct Literal {
    uint32_t image_offset;
    uint32_t length;
    uint32_t arena_offset;
};

// The header bytes the check and the build read (invariant 1); the body follows.
constexpr Range kHeaderRanges[] = {{sh::kRecordedAddress, sh::kRecordedAddress + 4},
                                   {sh::kLength, sh::kLength + 4},
                                   {sh::kStatementCode, sh::kHeaderSize}};
constexpr size_t kSkipLimit = kKeptWordLimit + kKeptLiteralLimit;
// The skips cut the body into at most one more piece than there are skips, and the header ranges
// come on top.
constexpr size_t kRangeLimit = std::size(kHeaderRanges) + kSkipLimit + 1;

// An entry's block holds its ranges, words, literals, image and tree in this order.
Range* ranges(const KeptQuery& e) {
    // Each accessor below starts where the previous part ends, so the entry's counts and lengths
    // must be set before they are used. The 4-byte records come first and the parts of any length
    // last, which keeps the records aligned.
    return reinterpret_cast<Range*>(e.block);
}
uint32_t* words(const KeptQuery& e) {
    return reinterpret_cast<uint32_t*>(ranges(e) + e.range_count);
}
Literal* literals(const KeptQuery& e) {
    return reinterpret_cast<Literal*>(words(e) + e.word_count);
}
uint8_t* image_copy(const KeptQuery& e) {
    return reinterpret_cast<uint8_t*>(literals(e) + e.literal_count);
}
uint8_t* tree_copy(const KeptQuery& e) {
    return image_copy(e) + e.length;
}
size_t tree_length(const KeptQuery& e) {
    return e.tree_end - e.tree_start;
}
// The pass's result (invariant 3): the tree after it, its bytes, the read columns.
uint8_t* projected_tree(const KeptQuery& e) {
    // Same length as the plain tree: both are copies of the same arena bytes, one taken before the
    // column pass and one after it.
    return tree_copy(e) + tree_length(e);
}
uint8_t* pass_copy(const KeptQuery& e) {
    return projected_tree(e) + tree_length(e);
}
uint8_t* read_columns(const KeptQuery& e) {
    return pass_copy(e) + (e.pass_end - e.pass_start);
}
size_t block_bytes(const KeptQuery& e) {
    // A pass_start of 0 means that no pass result is kept, and the block ends with the plain tree.
    if (e.pass_start == 0) return static_cast<size_t>(projected_tree(e) - e.block);
    return static_cast<size_t>(read_columns(e) - e.block) + kReadColumnsSize * e.table_count;
}

uint8_t* area_at(ProcessArena& arena, uint32_t offset) {
    // Offsets count from kStatementAreaStart, not from 0: that offset itself is the first byte of
    // the area.
    return arena.area + (offset - kStatementAreaStart);
}

void free_entry(KeptQuery* e) {
    sql_free(e->block);
    *e = KeptQuery{};
}

void drop_entries(KeptQueries* kept) {
    // A length of 0 marks a free place.
    for (KeptQuery& e : kept->entries)
        if (e.length != 0) free_entry(&e);
    // The index would otherwise name an emptied entry when the projection calls come.
    kept->built = -1;
}

// False, with the entries dropped, when the definitions moved since they were
// taken (invariant 4).
bool entries_current(ServerProcess* process, KeptQueries* kept) {
    const uint64_t stamp = definition_stamp();
    const uint32_t version = dictionary_version(process);
    if (stamp == kept->definition_stamp && version == kept->dictionary_version) return true;
    // The new stamps are stored only after the old entries are gone, so whatever is kept later
    // belongs to the new definitions.
    drop_entries(kept);
    kept->definition_stamp = stamp;
    kept->dictionary_version = version;
    return false;
}

// Must follow the copy of a tree, which brings back the values of the statement it was kept from.
void copy_literals(const KeptQuery& e, ProcessArena& arena, const uint8_t* image) {
    const Literal* l = literals(e);
    for (uint16_t i = 0; i < e.literal_count; ++i)
        std::memcpy(area_at(arena, l[i].arena_offset), image + l[i].image_offset, l[i].length);
}

// Equal lengths come first because the ranges were cut for exactly that length. Bytes outside the
// ranges, the cleared words and the literals, may differ.
bool serves(const KeptQuery& e, const uint8_t* image, uint32_t length) {
    if (e.length != length) return false;
    const uint8_t* copy = image_copy(e);
    const Range* r = ranges(e);
    for (uint16_t i = 0; i < e.range_count; ++i) {
        if (std::memcmp(image + r[i].start, copy + r[i].start, r[i].end - r[i].start) != 0) return false;
    }
    return true;
}

// A free place, else the least recently used one, emptied.
KeptQuery* place_for_new(KeptQueries* kept) {
    KeptQuery* oldest = &kept->entries[0];
    for (KeptQuery& e : kept->entries) {
        if (e.length == 0) return &e;
        // Compares ages: at 10 uses, an entry last used at 3 has age 7 and goes before one last
        // used at 8, with age 2.
        if (kept->uses - e.last_use > kept->uses - oldest->last_use) oldest = &e;
    }
    free_entry(oldest);
    return oldest;
}

// The compared ranges of an image of `length` bytes without `skips` (invariant 1);
// 0 when the skipped bytes overlap or leave the body.
size_t compared_ranges(Range* skips, size_t skip_count, uint32_t length, Range* out) {
    // Words and literals were gathered one group after the other, while the walk below needs them
    // by position.
    std::sort(skips, skips + skip_count, [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t n = 0;
    for (const Range& r : kHeaderRanges) out[n++] = r;
    uint32_t at = sh::kHeaderSize;
    for (size_t i = 0; i < skip_count; ++i) {
        // With a body from 100 to 200 and skips 120-124 and 124-130, the pieces are 100-120 and
        // 130-200. Touching skips leave no empty piece, while a skip starting at 122 after the
        // first would overlap and give 0.
        if (skips[i].start < at || skips[i].end > length) return 0;
        if (skips[i].start > at) out[n++] = {at, skips[i].start};
        at = skips[i].end;
    }
    if (at < length) out[n++] = {at, length};
    return n;
}

// Keeps the tree the build just left in [start, arena.used) for the image (invariant 2)
// as the built entry.
void keep(KeptQueries* kept, ProcessArena& arena, const TreeImage& image, uint32_t start,
          const QueryHeader* root, const LiteralPlaces& found) {
    const uint32_t end = arena.used;
    const uint8_t* first = area_at(arena, start);
    const auto inside = [&](const void* p, size_t bytes) {
        const auto* at = static_cast<const uint8_t*>(p);
        return at >= first && at <= area_at(arena, end) && bytes <= static_cast<size_t>(area_at(arena, end) - at);
    };
    // The root must lie in the copied bytes, since it is found again only by its offset.
    if (end - start > kKeptTreeLimit || !inside(root, sizeof *root)) return;
    Range skips[kSkipLimit];
    Literal places[kKeptLiteralLimit];
    size_t skip_count = 0;
    bool projectable = true;
    for (uint16_t i = 0; i < kept->word_count; ++i) skips[skip_count++] = {kept->words[i], kept->words[i] + 4};
    for (size_t i = 0; i < found.count; ++i) {
        const LiteralPlace& l = found.places[i];
        // A value outside the copied tree could not be replaced on a later hit, so the whole
        // statement is not kept.
        if (!inside(l.value, l.length)) return;
        // The tree is still kept, but keep_projection will refuse its pass result.
        if (type_code(l.type) == kTypeBoolean) projectable = false;
        skips[skip_count++] = {l.image_offset, l.image_offset + l.length};
        places[i] = {l.image_offset, l.length,
                     static_cast<uint32_t>(l.value - first) + start};
    }
    Range compared[kRangeLimit];
    const size_t range_count =
        compared_ranges(skips, skip_count, static_cast<uint32_t>(image.length), compared);
    if (range_count == 0) return;
    KeptQuery e{};
    e.length = static_cast<uint32_t>(image.length);
    e.tree_start = start;
    e.tree_end = end;
    e.root = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(root) - first) + start;
    e.range_count = static_cast<uint16_t>(range_count);
    e.word_count = kept->word_count;
    e.literal_count = static_cast<uint16_t>(found.count);
    // Has to add up the same parts as the accessors, up to the end of the plain tree.
    const size_t bytes = sizeof(Range) * range_count + sizeof(uint32_t) * e.word_count +
                         sizeof(Literal) * e.literal_count + e.length + (end - start);
    e.block = static_cast<uint8_t*>(sql_malloc(bytes));
    if (e.block == nullptr) return;
    std::memcpy(ranges(e), compared, sizeof(Range) * range_count);
    std::memcpy(words(e), kept->words, sizeof(uint32_t) * e.word_count);
    std::memcpy(literals(e), places, sizeof(Literal) * e.literal_count);
    std::memcpy(image_copy(e), image.bytes, e.length);
    std::memcpy(tree_copy(e), first, end - start);
    e.last_use = kept->uses;
    // Chosen only after the block was allocated, so a failed allocation costs no older entry.
    KeptQuery* place = place_for_new(kept);
    *place = e;
    kept->built = static_cast<int16_t>(place - kept->entries);
    // Fresh means decoded for this statement: keep_projection may then add the pass result, while
    // served_projection leaves the entry alone.
    kept->built_fresh = true;
    kept->projectable = projectable;
    // Lets keep_projection notice that the arena took another heap block since.
    kept->built_blocks = arena.blocks;
}

// The process's record, made on first use; null when the heap has none.
KeptQueries* kept_of(ServerProcess* process) {
    if (process->kept_queries == nullptr) {
        auto* kept = static_cast<KeptQueries*>(sql_calloc(1, sizeof(KeptQueries)));
        if (kept == nullptr) return nullptr;
        // Zeroed memory makes every place free, but 0 is a valid index, so "none" has to be set as
        // -1.
        kept->hit = -1;
        kept->built = -1;
        process->kept_queries = kept;
    }
    return process->kept_queries;
}

}  // namespace

ResultCode take_statement_image(ServerProcess* process, uint8_t* image, uint32_t length) {
    // Forgets what the previous statement left, even when the new one is no SELECT; otherwise its
    // build could pick up a hit that is not its own.
    if (KeptQueries* kept = process->kept_queries) {
        kept->hit = -1;
        kept->built = -1;
        kept->words_known = false;
    }
    KeptQueries* kept = image[sh::kStatementCode] == kStmtSelect && length >= sh::kHeaderSize &&
                                length <= kKeptImageLimit
                            ? kept_of(process)
                            : nullptr;
    if (kept == nullptr) return unload_statement_image(image, length, nullptr);
    // The result does not matter here: stale entries are dropped either way, and the search below
    // then finds none.
    entries_current(process, kept);
    ++kept->uses;
    for (size_t i = 0; i < kKeptQueryCount; ++i) {
        KeptQuery& e = kept->entries[i];
        if (!serves(e, image, length)) continue;
        const uint32_t* cleared = words(e);
        // A hit skips unload_statement_image, so the words it reported when the entry was made are
        // zeroed here instead.
        for (uint16_t k = 0; k < e.word_count; ++k) store_le32(image + cleared[k], 0);
        e.last_use = kept->uses;
        ++kept->hits;
        kept->hit = static_cast<int16_t>(i);
        return 0;
    }
    size_t offsets[kKeptWordLimit];
    EvaluationWords cleared{offsets, kKeptWordLimit, 0};
    const ResultCode code = unload_statement_image(image, length, &cleared);
    // More words than fit still count as success, but words_known stays false and the build will
    // not keep the tree.
    if (code != 0 || cleared.count > cleared.capacity) return code;
    for (size_t k = 0; k < cleared.count; ++k) kept->words[k] = static_cast<uint32_t>(offsets[k]);
    kept->word_count = static_cast<uint16_t>(cleared.count);
    kept->words_known = true;
    return 0;
}

ResultCode build_request_query(ServerProcess* process, const TreeImage& image, uint32_t reference,
                               QueryHeader** out) {
    KeptQueries* kept = process->kept_queries;
    ProcessArena& arena = process->arena;
    if (kept != nullptr && kept->hit >= 0) {
        const int16_t hit = kept->hit;
        // A hit serves one build only.
        kept->hit = -1;
        // Invariant 2: the copy's pointers hold only where the build would begin;
        // invariant 4: definitions made since the image arrived drop the entries.
        if (!entries_current(process, kept) || arena.used != kept->entries[hit].tree_start)
            return decode_checked_query_tree(image, reference, out);
        const KeptQuery& e = kept->entries[hit];
        // Copied to the very offset it was taken from, as the tree contains pointers into itself.
        // The literals of the present image then replace the old ones.
        std::memcpy(area_at(arena, e.tree_start), tree_copy(e), tree_length(e));
        arena.used = e.tree_end;
        copy_literals(e, arena, image.bytes);
        *out = reinterpret_cast<QueryHeader*>(area_at(arena, e.root));
        kept->built = hit;
        kept->built_fresh = false;
        return 0;
    }
    if (kept == nullptr || !kept->words_known) return decode_checked_query_tree(image, reference, out);
    kept->words_known = false;
    const uint32_t start = arena.used;
    // If decoding takes another heap block, part of the tree may lie outside the area and a copy
    // of the area would be incomplete.
    const void* const blocks = arena.blocks;
    LiteralPlace places[kKeptLiteralLimit];
    LiteralPlaces found{places, kKeptLiteralLimit, 0};
    const ResultCode code = decode_checked_query_tree(image, reference, out, &found);
    if (code == 0 && arena.blocks == blocks && found.count <= found.capacity)
        keep(kept, arena, image, start, *out, found);
    // Keeping has no influence on the result; the decoded tree is returned whether or not it was
    // kept.
    return code;
}

// Puts back the result of an earlier column pass on a tree that build_request_query served from an
// entry. Null means that nothing in the arena or the table set was changed, because every check
// comes before the first copy.
TableColumns* served_projection(ServerProcess* process, QueryHeader* query) {
    KeptQueries* kept = process->kept_queries;
    if (kept == nullptr || kept->built < 0 || kept->built_fresh) return nullptr;
    const KeptQuery& e = kept->entries[kept->built];
    // Cleared before the checks, so a refused entry is not tried again for this statement.
    kept->built = -1;
    ProcessArena& arena = process->arena;
    QueryTableSet* set = query->table_set;
    // Invariants 3 and 4.
    if (e.pass_start == 0 || query != process->query || reinterpret_cast<uint8_t*>(query) != area_at(arena, e.root) ||
        arena.used != e.pass_start || set == nullptr || set->count < static_cast<int16_t>(e.table_count) ||
        query->table_count != e.table_count || !entries_current(process, kept))
        return nullptr;
    // This overwrites the whole served tree, including its table set pointer and its literals, so
    // both are put back right after it: the set from the pointer saved above, the literals from
    // the request.
    std::memcpy(area_at(arena, e.tree_start), projected_tree(e), tree_length(e));
    query->table_set = set;
    copy_literals(e, arena, process_request(process));
    // The pass's bytes also return to their old offset, and arena.used moves past them so that
    // later allocations do not overwrite them.
    std::memcpy(area_at(arena, e.pass_start), pass_copy(e), e.pass_end - e.pass_start);
    arena.used = e.pass_end;
    const uint8_t* columns = read_columns(e);
    for (uint16_t i = 0; i < e.table_count; ++i)
        std::memcpy(set->entries[i].read_columns, columns + kReadColumnsSize * i, kReadColumnsSize);
    ++kept->projected_hits;
    return reinterpret_cast<TableColumns*>(area_at(arena, e.described));
}

// Adds the column pass's result to the entry made for this statement, so that served_projection
// can replay it. pass_start is the arena offset where the pass began to allocate, and described
// must point into the bytes from there to arena.used. Only a fresh entry is extended; one that was
// served from a hit stays as it is.
void keep_projection(ServerProcess* process, const QueryHeader* query, uint32_t pass_start,
                     const TableColumns* described) {
    KeptQueries* kept = process->kept_queries;
    if (kept == nullptr || kept->built < 0 || !kept->built_fresh) return;
    KeptQuery& e = kept->entries[kept->built];
    kept->built = -1;
    ProcessArena& arena = process->arena;
    const QueryTableSet* set = query->table_set;
    const auto* at = reinterpret_cast<const uint8_t*>(described);
    // Invariant 3: the pass's bytes lie past the table set, and none in a heap block.
    if (!kept->projectable || arena.blocks != kept->built_blocks || query != process->query ||
        reinterpret_cast<const uint8_t*>(query) != area_at(arena, e.root) || set == nullptr ||
        set->count < static_cast<int16_t>(query->table_count) || pass_start < e.tree_end ||
        at < area_at(arena, pass_start) || at >= area_at(arena, arena.used) ||
        arena.used - pass_start > kKeptTreeLimit || !entries_current(process, kept))
        return;
    // Everything up to the end of the plain tree moves into the larger block unchanged.
    const size_t head = static_cast<size_t>(projected_tree(e) - e.block);
    const size_t pass_bytes = arena.used - pass_start;
    const size_t bytes = head + tree_length(e) + pass_bytes + kReadColumnsSize * query->table_count;
    // The old block is freed only after this succeeded and its content was copied, so without
    // memory the entry still serves its plain tree.
    auto* block = static_cast<uint8_t*>(sql_malloc(bytes));
    if (block == nullptr) return;
    std::memcpy(block, e.block, head);
    sql_free(e.block);
    e.block = block;
    // The pass offsets and the table count must be stored before the copies below, as pass_copy,
    // read_columns and later block_bytes compute from them.
    e.pass_start = pass_start;
    e.pass_end = arena.used;
    e.described = static_cast<uint32_t>(at - area_at(arena, pass_start)) + pass_start;
    e.table_count = query->table_count;
    // The served tree gets the request's table set in place of this one's.
    std::memcpy(projected_tree(e), area_at(arena, e.tree_start), tree_length(e));
    std::memcpy(pass_copy(e), area_at(arena, pass_start), pass_bytes);
    uint8_t* columns = read_columns(e);
    for (uint16_t i = 0; i < e.table_count; ++i)
        std::memcpy(columns + kReadColumnsSize * i, set->entries[i].read_columns, kReadColumnsSize);
}

KeptQueryFigures forgotten_kept_query_hits() { return forgotten_hits; }

KeptQueryFigures kept_query_figures(const ServerProcess* process) {
    KeptQueryFigures f;
    const KeptQueries* kept = process->kept_queries;
    if (kept == nullptr) return f;
    for (const KeptQuery& e : kept->entries) {
        if (e.length == 0) continue;
        ++f.entries;
        // Counts the blocks of occupied places only, not the KeptQueries record itself.
        f.bytes += block_bytes(e);
    }
    f.most_entries = f.entries;
    f.hits = kept->hits;
    f.projected_hits = kept->projected_hits;
    return f;
}

// Adds the process's hits to the shared totals before its record is freed, so they survive it. The
// pointer is set to null, and kept_of can make a new record later.
void forget_kept_queries(ServerProcess* process) {
    if (process->kept_queries == nullptr) return;
    forgotten_hits.hits += process->kept_queries->hits;
    forgotten_hits.projected_hits += process->kept_queries->projected_hits;
    drop_entries(process->kept_queries);
    sql_free(process->kept_queries);
    process->kept_queries = nullptr;
}

}  // namespace qx
