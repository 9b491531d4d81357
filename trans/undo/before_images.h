// Before images: a transaction's change of a cached page is not logged at once. Before
// its first change of the page the transaction keeps a copy of the page's bytes (the
// image), held with the page and in the transaction's ring; the update record (0x3002,
// image as first image, page as second) is written later: when the transaction's
// images pass three times the log buffer, when the page is about to be written, when
// the block is deleted, at a save point and at commit. Until then an abort or a save
// point's rollback copies the image back without reading the log.
//
// Invariants:
// 1. A page has at most one pending image, of one transaction (the page's owner); a
//    transaction storing an image of a page another one owns logs that one first.
// 2. A pending image's page is the same memory as long as the image lives: pages with
//    an image are logged (settled) before the cache moves or cuts them, and a page that
//    goes frees its image (free_page_image).
// 3. The ring is circular, oldest at the head (TransactionSlot::deferred_images); an
//    image stored again moves to the newest place. deferred_bytes and cache_allocated
//    count each image with its header.
// 4. An image is freed unlogged only when its set's logging is suspended or the cache
//    is dropped after a crash; a failed logging keeps the images, so the abort that
//    follows can still restore them.
// 5. A page logged under the other log slot than its unwritten changes (the must-write
//    case) has that log flushed up to its last change first, and is written at once,
//    before anything else is logged: from its logging on a checkpoint of the other log
//    no longer sees it, and counts its changes there as written.
//
// Life of an image:
//   cm_store --> pending --cu_log_image--> logged (freed)
//                   |--restore_before_images--> bytes back in the page (freed)
//                   `--suspended set / crash discard--> freed unlogged
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TransactionSlot;
struct DataSet;
struct CachePage;

struct BeforeImage {
    uint32_t length;          // bytes held: the page's first length bytes
    TransactionSlot* owner;
    CachePage* page;
    BeforeImage* previous;    // the owner's ring
    BeforeImage* next;
    uint32_t block_bytes;     // header and bytes: what the counters count
};

inline constexpr size_t kImageHeader = (sizeof(BeforeImage) + 15) & ~size_t{15};

inline uint8_t* image_bytes(BeforeImage* image) {
    return reinterpret_cast<uint8_t*>(image) + kImageHeader;
}

// Records the image of the first length bytes of the page whose data is at page_data
// (from cm_fetch of the set) ahead of the transaction's change; 1, or 0 with the
// manager's error. Past 3 x setting 501 the oldest images are logged.
int cm_store(TransactionSlot* t, DataSet* set, uint32_t length, uint8_t* page_data);
// Writes the update record of the image and frees it; 1, or 0 with *needed (bytes)
// or the manager's error. *must_write: the page must be written now (invariant 5).
int cu_log_image(BeforeImage* image, int* must_write, int64_t* needed);
// Unlinks and frees an image unlogged.
void cu_free_image(BeforeImage* image);
// Logs the owner's oldest images until its total is at most the limit or the stop
// image is next (limit 0: all); pages that must be written are written. 1, or 0 with
// the manager's error, the images not logged staying in the ring.
int log_before_images(TransactionSlot* t, uint32_t limit, BeforeImage* stop);
// Copies every image of the ring back into its page and frees it; the pages stay
// dirty. The caller clears the ring head.
void restore_before_images(BeforeImage* first);
// Logs the pending image of the set's page at the data pointer, and writes the page
// when the log requires it; 1, or 0 with the manager's error.
int cm_clear(DataSet* set, uint8_t* page_data);
// The same when another transaction than t owns the pending image.
int cm_clear_other(const TransactionSlot* t, DataSet* set, uint8_t* page_data);

// The cache's hooks (bridges.h, BeforeImageServices).
int log_page_image(DataSet* set, CachePage* page, int* must_write, int64_t* needed);
void free_page_image(CachePage* page);

}  // namespace qx
