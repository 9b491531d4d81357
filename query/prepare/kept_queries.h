// The SELECTs a process took into use before, kept with the process (one per
// connection) so that the same statement arriving again skips the arrival check of
// its image and the build of its query tree: the tree is copied back into the arena
// where it was built, and the literals' values are taken from the new image.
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
//  3. Only the image and the tree are kept. Everything the dictionary decides (tables,
//     their columns, rights, the projection, the plan's Selections) and every open,
//     lock and work area is made anew for each execution, as for any statement; the
//     entries are dropped besides whenever the dictionary's definition stamp or the
//     connection's dictionary version moves (another session's definitions, a
//     dictionary patch, rights rebuilt), so that no entry outlives the definitions it
//     was taken under.
//  4. At most kKeptQueryCount entries, each one server-heap block of at most
//     kKeptImageLimit image bytes and kKeptTreeLimit tree bytes; the least recently
//     used entry makes room. A failed allocation keeps nothing and changes no answer.
//     The entries go when the process is killed (its connection's end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct ServerProcess;
struct TreeImage;

inline constexpr size_t kKeptQueryCount = 8;
inline constexpr uint32_t kKeptImageLimit = 4096;
inline constexpr uint32_t kKeptTreeLimit = 16384;
inline constexpr size_t kKeptWordLimit = 64;
inline constexpr size_t kKeptLiteralLimit = 32;

struct KeptQuery {
    uint8_t* block;           // server heap: ranges, words, literals, image, tree (invariant 4)
    uint32_t length;          // the image length; 0 a free place
    uint32_t tree_start;      // arena offsets of the tree's bytes
    uint32_t tree_end;
    uint32_t root;            // arena offset of the QueryHeader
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
    int16_t hit;                // the entry the request in the area matched; -1 none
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

struct KeptQueryFigures {
    size_t entries = 0;
    size_t most_entries = 0;  // of one process
    size_t bytes = 0;         // server heap
    uint64_t hits = 0;
};
KeptQueryFigures kept_query_figures(const ServerProcess* process);
// Hits of the processes whose entries were forgotten, so that a count over the live
// processes plus this one never falls when a process ends.
uint64_t forgotten_kept_query_hits();

// Frees the entries and their record (the process is being killed).
void forget_kept_queries(ServerProcess* process);

}  // namespace qx
