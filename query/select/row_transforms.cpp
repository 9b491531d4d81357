/*
 * Carries a stored row to an output row through up to three stages: load it flat and padded,
 * project it, compress it. choose_project_func fixes the combination for a Selection by setting
 * row_transform and must succeed before a transform runs, because some of them write into the
 * compression buffer it obtains. The row buffer holds the flat input, the compression buffer a
 * flat row waiting to be compressed. load_stored_row and deliver_loaded_row do the same work in
 * two calls, choosing by the Selection's fields at run time, so the loaded row can be examined in
 * between.
 */
#include "query/select/row_transforms.h"

#include <algorithm>
#include <cstring>

#include "common/base/codes.h"
#include "common/memory/server_memory.h"
#include "isam/compression/record_compression.h"
#include "query/process/result_description.h"
#include "query/select/row_projection.h"

namespace qx {

namespace {

uint32_t row_length(const Selection* s) {
    return static_cast<uint32_t>(s->row_length);
}

// A flat stored row into `to`, padded to the row length (rules 1 and 2).
ResultCode copy_flat(const Selection* s, const uint8_t* stored, uint32_t length, uint8_t* to) {
    // Tested before the copy, as the target is only sure to hold the row length. With row length
    // 20 and 16 stored bytes, bytes 16 to 19 become 1.
    if (length > row_length(s)) return kDecompressedRowTooLarge;
    // The stored row may already lie in the target or overlap it, hence the comparison and
    // memmove.
    if (to != stored) std::memmove(to, stored, length);
    if (length < row_length(s)) std::memset(to + length, 1, row_length(s) - length);
    return 0;
}

// A compressed stored row expanded into `to`, padded to the row length.
ResultCode expand(const Selection* s, const uint8_t* stored, uint32_t length, uint8_t* to) {
    // size goes in as the room in the target and comes back as the expanded length. The cap
    // matters because the cast alone would turn 65536 into 0.
    uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(row_length(s), 65535));
    const ResultCode code = DSdecomp(stored, length, to, &size);
    if (code != 0) return code;
    if (size < row_length(s)) std::memset(to + size, 1, row_length(s) - size);
    return 0;
}

// `length` bytes of `row` compressed into the destination (rule 3).
ResultCode compress_into(Selection* s, const uint8_t* row, uint32_t length,
                         uint8_t* destination) {
    // DScomp takes a 16-bit length; without this test 65540 would be compressed as a row of 4
    // bytes.
    if (length > 65535) return kDecompressedRowTooLarge;
    uint16_t size = DSmaxlen(length);
    const ResultCode code = DScomp(row, static_cast<uint16_t>(length), destination, &size);
    // Recorded before the code is looked at, so the length has meaning only when 0 is returned.
    s->current_row_length = size;
    return code;
}

using Load = ResultCode (*)(const Selection*, const uint8_t*, uint32_t, uint8_t*);

// The stored row loaded into the row buffer, then projected flat or compressed.
ResultCode project(Selection* s, Load load, const uint8_t* stored, uint32_t length,
                   uint8_t* destination, bool compressed_output) {
    // The projection reads its columns from the row buffer, so the stored row is loaded there and
    // not into the destination.
    ResultCode code = load(s, stored, length, s->row_buffer);
    if (code != 0) return code;
    if (!compressed_output) return calc_projection(s, destination);
    // The projected row needs a flat resting place before compression, and the destination is kept
    // for the compressed bytes. cbuf_malloc makes the buffer large enough for output_row_length.
    code = calc_projection(s, s->compression_buffer);
    if (code != 0) return code;
    return compress_into(s, s->compression_buffer, s->output_row_length, destination);
}

using Transform = ResultCode (*)(Selection*, const uint8_t*, uint32_t, uint8_t*);

// buffer tells choose_project_func to call cbuf_malloc for the variant.
struct Variant {
    Transform transform;
    bool buffer;
};

// The position is the variant number, so the order is fixed: compressed input, projected,
// compressed output is 4 + 0 + 1 = 5, fetch_compin_proj_compout. The last entry passes compressed
// bytes through and needs no buffer.
constexpr Variant kVariants[8] = {
    {fetch_flatin_proj_flatout, false}, {fetch_flatin_proj_compout, true},
    {fetch_flatin_move_flatout, false}, {fetch_flatin_move_compout, true},
    {fetch_compin_proj_flatout, true},  {fetch_compin_proj_compout, true},
    {fetch_compin_move_flatout, true},  {fetch_compin_move_compout, false},
};

}  // namespace

ResultCode cbuf_malloc(Selection* selection) {
    const uint64_t n = row_length(selection);
    // Summed in 64 bits so that a large row length cannot wrap. A length of 61000 gives 3812 +
    // 61000 + 40 = 64852 and passes; 62000 gives 65915 and is refused.
    if (n / 16 + n + 40 > 65535) return kDecompressedRowTooLarge;
    const uint32_t size = std::max<uint32_t>(
        DSmaxlen(n), std::min<uint32_t>(selection->output_row_length, 65535));
    // A buffer that is already large enough is kept, so repeated calls are cheap and it does not
    // shrink.
    if (selection->compression_buffer != nullptr && selection->compression_size >= size) return 0;
    void* grown = sql_realloc(selection->compression_buffer, size);
    if (grown == nullptr) {
        // A failed realloc leaves the old block allocated. It is freed and both fields are
        // cleared, so that close_selection does not free it again.
        sql_free(selection->compression_buffer);
        selection->compression_buffer = nullptr;
        selection->compression_size = 0;
        return kServerNoMemory;
    }
    // Bytes no column covers (alignment gaps) stay 0, so equal rows compress alike.
    std::memset(static_cast<uint8_t*>(grown) + selection->compression_size, 0,
                size - selection->compression_size);
    selection->compression_buffer = static_cast<uint8_t*>(grown);
    // Updated last, because the clearing above needs the old size: growing from 100 to 160 bytes
    // clears bytes 100 to 159.
    selection->compression_size = size;
    return 0;
}

ResultCode choose_project_func(Selection* selection, bool compressed_input, bool move,
                               bool compressed_output, bool no_columns) {
    selection->compressed = compressed_output ? 1 : 0;
    // Without columns the stored row is not looked at, so the input and output forms do not matter
    // and no buffer is needed.
    if (no_columns) {
        selection->row_transform = fetch_degree_zero;
        return 0;
    }
    const Variant& v = kVariants[(compressed_input ? 4 : 0) + (move ? 2 : 0) +
                                 (compressed_output ? 1 : 0)];
    selection->row_transform = v.transform;
    // row_transform is already set when the allocation fails, so the caller must heed the code
    // before using it.
    return v.buffer ? cbuf_malloc(selection) : 0;
}

// Success here means an empty row: nothing is written to the destination. rows is read but not
// raised, so the at-most-one-row limit depends on the caller counting the rows it delivers.
ResultCode fetch_degree_zero(Selection* selection, const uint8_t*, uint32_t, uint8_t*) {
    const ResultDescription* d = selection->description;
    const uint8_t flags = d != nullptr ? d->result_flags : 0;
    if ((flags & kDescEmpty) != 0) return kEndOfData;
    if ((flags & kDescAtMostOneRow) != 0 && selection->rows > 0) return kEndOfData;
    return 0;
}

ResultCode load_stored_row(Selection* selection, const uint8_t* stored, uint32_t stored_length) {
    return selection->stored_compression != 0
               ? expand(selection, stored, stored_length, selection->row_buffer)
               : copy_flat(selection, stored, stored_length, selection->row_buffer);
}

ResultCode deliver_loaded_row(Selection* selection, uint8_t* destination) {
    const bool compressed_output = (selection->flags & kSelCompressOut) != 0;
    if ((selection->flags & kSelMoveWhole) != 0) {
        // The row buffer already holds the flat, padded row, so it is compressed directly without
        // passing through the compression buffer.
        if (compressed_output)
            return compress_into(selection, selection->row_buffer, row_length(selection),
                                 destination);
        std::memcpy(destination, selection->row_buffer, row_length(selection));
        return 0;
    }
    if (!compressed_output) return calc_projection(selection, destination);
    // Needs the compression buffer, so cbuf_malloc must have succeeded for this Selection.
    const ResultCode code = calc_projection(selection, selection->compression_buffer);
    if (code != 0) return code;
    return compress_into(selection, selection->compression_buffer, selection->output_row_length,
                         destination);
}

ResultCode fetch_flatin_proj_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    return project(selection, copy_flat, stored, stored_length, destination, false);
}

ResultCode fetch_flatin_proj_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    return project(selection, copy_flat, stored, stored_length, destination, true);
}

ResultCode fetch_flatin_move_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    // The row buffer is bypassed and keeps its earlier contents; the destination must hold the
    // full row length because of the padding.
    return copy_flat(selection, stored, stored_length, destination);
}

ResultCode fetch_flatin_move_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    // Copied first so that the padding is compressed too: the output then expands to the full row
    // length even when the stored row was short.
    const ResultCode code =
        copy_flat(selection, stored, stored_length, selection->compression_buffer);
    if (code != 0) return code;
    return compress_into(selection, selection->compression_buffer, row_length(selection),
                         destination);
}

ResultCode fetch_compin_proj_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    return project(selection, expand, stored, stored_length, destination, false);
}

// Saves expanding columns that the projection does not read. read_length must come from
// projection_read_length for the same Selection, and the row buffer is not to be relied on past it
// afterwards.
ResultCode fetch_compin_part_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination,
                                     uint32_t read_length) {
    uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(row_length(selection), 65535));
    const ResultCode code =
        DSdecomp_prefix(stored, stored_length, selection->row_buffer, &size, read_length);
    if (code != 0) return code;
    // Padding starts at the size the expansion reports, so columns missing from a short stored row
    // still read as NULL.
    if (size < row_length(selection))
        std::memset(selection->row_buffer + size, 1, row_length(selection) - size);
    return calc_projection(selection, destination);
}

ResultCode fetch_compin_proj_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    return project(selection, expand, stored, stored_length, destination, true);
}

ResultCode fetch_compin_move_flatout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    return expand(selection, stored, stored_length, destination);
}

ResultCode fetch_compin_move_compout(Selection* selection, const uint8_t* stored,
                                     uint32_t stored_length, uint8_t* destination) {
    // The bytes pass through unexpanded, so a short row stays short and its padding is left to
    // whoever expands it. The destination must hold stored_length bytes.
    std::memcpy(destination, stored, stored_length);
    selection->current_row_length = static_cast<int32_t>(stored_length);
    return 0;
}

}  // namespace qx
