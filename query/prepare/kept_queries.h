// The SELECTs a process took into use before, kept with the process (one per
// connection) so that the same statement arriving again skips the arrival check of
// its image, the build of its query tree and, where it can, the projection pass: the
// kept bytes are copied back into the arena where they were made, and the literals'
// values are taken from the new image.
//
// Invariants:
//  1. An entry serves an image only when every byte the arrival check and the tree's
//     build read is equal to the entry's: bytes 12-15, 20-23, 46-47 and 48 to the
//     length, but for the evaluation words the check cleared and the value bytes of
//     the literals (neither read by the check nor by the build: the words are cleared
//     again, the values copied into the built literals).
//  2. The copy is the arena's bytes from the tree's first node to its last as the build
//     left them, made only when the build began at the same arena offset (the image's
//     length decides it) and took no heap block: its pointers point into the process's
//     own area, which stays where it is while the process lives. A build that began
//     elsewhere is made anew.
//  3. Besides, an entry may keep what the projection pass left: the tree's bytes after
//     it, the bytes it allocated (nodes, table descriptions copied from the dictionary)
//     and the columns it found each table reads. The pass reads the dictionary's
//     descriptions and the tree's shape, and of the literals' values only a BOOLEAN
//     one's, so a statement with a BOOLEAN literal keeps none, nor one whose pass took
//     a heap block. Between the build and the pass the server allocates the table set
//     (and nothing the pass reads of the tree changes): the pass's result is served
//     only when the pass begins at the arena offset it began at before, over the built
//     tree of the same entry; the tree's table set is the new one, the literals' values
//     are copied in again. Otherwise the pass runs over the built tree as for any
//     statement.
//  4. Everything else the dictionary decides (rights, the layouts, the plan's
//     Selections) and every open, lock and work area is made anew for each execution.
//     The entries are dropped whenever the dictionary's definition stamp or the
//     connection's dictionary version moves (another session's definitions, a
//     dictionary patch, rights rebuilt), checked when the image arrives, when its tree
//     is served and when its pass's result is, so that nothing kept outlives the
//     definitions it was taken under.
//  5. At most kKeptQueryCount entries, each one server-heap block of at most
//     kKeptImageLimit image bytes and kKeptTreeLimit bytes of tree, and for the pass's
//     result the tree once more and at most kKeptTreeLimit bytes of its own (with 32
//     bytes a table); the least recently used entry makes room. A failed
//     allocation keeps nothing more and changes no answer. The entries go when the
//     process is killed (its connection's end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct ServerProcess;
struct TableColumns;
struct TreeImage;

inline constexpr size_t kKeptQueryCount = 8;
inline constexpr uint32_t kKeptImageLimit = 4096;
inline constexpr uint32_t kKeptTreeLimit = 16384;
inline constexpr size_t kKeptWordLimit = 64;
inline constexpr size_t kKeptLiteralLimit = 32;

struct KeptQuery {
    uint8_t* block;           // server heap: ranges, words, literals, image, tree and, when kept,
                              // the tree after the pass, the pass's bytes, the read columns (invariant 5)
    uint32_t length;          // the image length; 0 a free place
    uint32_t tree_start;      // arena offsets of the tree's bytes
    uint32_t tree_end;
    uint32_t root;            // arena offset of the QueryHeader
    uint32_t pass_start;      // arena offsets of the pass's bytes; 0 none kept (invariant 3)
    uint32_t pass_end;
    uint32_t described;       // arena offset of the pass's table descriptions
    uint16_t table_count;     // tables whose read columns are kept
    uint16_t range_count;     // compared ranges of the image (invariant 1)
    uint16_t word_count;      // evaluation words to clear
    uint16_t literal_count;
    uint32_t last_use;        // the process's use count at the last hit
};

struct KeptQueries {
    KeptQuery entries[kKeptQueryCount];
    uint64_t definition_stamp;  // what the entries were taken under (invariant 3)
    uint32_t dictionary_version;
    uint32_t uses;              // lookups, the clock of last_use
    uint32_t hits;              // requests served from an entry
    uint32_t projected_hits;    // of them, served with the pass's result
    int16_t hit;                // the entry the request in the area matched; -1 none
    int16_t built;              // the entry whose tree the request's query is; -1 none
    bool built_fresh;           // that entry was made by this build
    bool projectable;           // the fresh entry's statement has no BOOLEAN literal
    const void* built_blocks;   // the arena's heap blocks after the build
    bool words_known;           // the request's cleared words are listed below
    uint16_t word_count;
    uint32_t words[kKeptWordLimit];
};

// Takes the received image in the process's area into use as unload_statement_image
// does: a SELECT of at most kKeptImageLimit bytes that an entry serves has its
// evaluation words cleared and is not checked again.
ResultCode take_statement_image(ServerProcess* process, uint8_t* image, uint32_t length);

// The query tree of a SELECT checked on arrival: the served entry's copy, else built
// from the image (and kept when it can be).
ResultCode build_request_query(ServerProcess* process, const TreeImage& image, uint32_t reference,
                               QueryHeader** out);

// Before the projection pass over the process's query `query`, its table set in place:
// when the tree came from an entry that keeps the pass's result and invariants 3 and
// 4 allow, that result is put in place and its table descriptions returned (the pass
// is then not run); null otherwise.
TableColumns* served_projection(ServerProcess* process, QueryHeader* query);
// After the projection pass over the process's query `query`, which began at arena
// offset `pass_start` and described the tables into `described`: the entry the build
// just made keeps the pass's result when invariant 3 allows.
void keep_projection(ServerProcess* process, const QueryHeader* query, uint32_t pass_start,
                     const TableColumns* described);

struct KeptQueryFigures {
    size_t entries = 0;
    size_t most_entries = 0;  // of one process
    size_t bytes = 0;         // server heap
    uint64_t hits = 0;
    uint64_t projected_hits = 0;  // hits that skipped the projection pass
};
KeptQueryFigures kept_query_figures(const ServerProcess* process);
// Hits of the processes whose entries were forgotten (`hits`, `projected_hits`), so
// that a count over the live processes plus these never falls when a process ends.
KeptQueryFigures forgotten_kept_query_hits();

// Frees the entries and their record (the process is being killed).
void forget_kept_queries(ServerProcess* process);

}  // namespace qx
