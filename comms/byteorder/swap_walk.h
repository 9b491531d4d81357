// The walk of one conversion over an image: the statement record, then every piece a
// reference leads to, in pre-order, with its own stack (a tree of any depth never
// exhausts the thread's).
//
// A conversion runs the same walk twice: a checking pass that changes nothing, then a
// converting pass. So every bound is checked before the first byte changes, and a
// refused image is left as it came. The checks are those of received trees
// (query/tree/tree_decoder.h), applied to the image as it is found, in either order:
//  1. A reference (after the adjustment) names base + offset, 0 < offset < length,
//     offset a multiple of 4 for tree records, of 2 for column definitions and arrays;
//     only nullable fields may hold 0.
//  2. A piece, with its items or value, lies inside the image.
//  3. Pieces come in pre-order: each begins at or after the end of the one before,
//     so nothing is visited twice and no walk loops.
//  4. Relation kinds 0..13, expression kinds 0..6 and 8; else kQueryStructureUnknown.
// Breaks of 1 to 3 give kQueryStructureBad.
//
// Counts, kinds and references are read in the order the bytes have when found
// (swap_context.h), before their piece is converted; references are written back,
// adjusted, in the order the piece has after conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "common/base/result_code.h"
#include "comms/byteorder/swap_context.h"
#include "query/tree/work_stack.h"

namespace qx {

enum class SwapPiece : uint8_t {
    kQuery,       // QueryHeader
    kRelation,    // RelationNode
    kExpression,  // ExpressionNode
    kColumnDef,   // column-definition record (48 + 2m)
    kNumbers,     // `count` u16 column numbers
    kColumnRefs,  // `count` column references (two u16 each)
    kText,        // NUL-terminated text, not converted
};

struct SwapImage {
    uint8_t* bytes;
    size_t length;  // bytes received (or held)
    uint32_t base;  // an adjusted reference names base + offset
};

class SwapWalk {
  public:
    SwapWalk(const SwapContext& context, const SwapImage& image, bool converting,
             bool clear_evaluation = false);
    SwapWalk(const SwapWalk&) = delete;
    SwapWalk& operator=(const SwapWalk&) = delete;

    const SwapContext& context() const { return s_; }
    bool converting() const { return converting_; }
    ResultCode status() const { return status_; }
    uint8_t* bytes() const { return image_.bytes; }
    size_t length() const { return image_.length; }

    // Fixed fields of the piece at hand: checked in the checking pass, converted in
    // the converting pass. False once anything failed.
    bool swap2(size_t at);
    bool swap4(size_t at);
    bool word(size_t at, void (*member)(const SwapContext&, uint8_t*), size_t size = 4);
    // A field as found; 0 (and a failure) when it lies outside the image.
    uint16_t read16(size_t at);
    uint32_t read32(size_t at);
    // True when [at, at + size) lies inside the image; else records kQueryStructureBad.
    bool inside(size_t at, uint64_t size);
    // A value by its TypeWord inside the image, converted when converting.
    bool value(size_t at, uint32_t type, uint64_t count = 1);

    // The reference field at `at`: checked, written back adjusted, and its piece
    // queued (a nullable 0 is left alone). Queue the fields of a record last first.
    bool reference(size_t at, SwapPiece piece, bool nullable, uint32_t count = 0);
    // A piece that begins at a known offset (a stored tree's root at 0).
    bool start(size_t offset, SwapPiece piece);
    // The first piece (the statement record) ends here: later pieces begin after it.
    void first_piece_ends(size_t end) { position_ = end; }

    // Walks everything queued; the status.
    ResultCode run();

    // A piece of `size` bytes at `at`, reached from the queue: inside the image and at
    // or after the end of the piece before (rules 2 and 3); the next begins after it.
    bool claim(size_t at, uint64_t size);
    bool clear_evaluation() const { return clear_evaluation_; }
    // Zeroes a 32-bit field (the data server's evaluation words) when converting.
    void clear32(size_t at);

    void fail(ResultCode code) {
        if (status_ == kOk) status_ = code;
    }

  private:
    struct Pending {
        size_t offset;
        SwapPiece piece;
        uint32_t count;
    };

    SwapContext s_;
    SwapImage image_;
    const bool converting_;
    const bool clear_evaluation_;
    size_t position_ = 0;
    ResultCode status_ = kOk;
    WorkStack<Pending> stack_;
};

// Runs `body` (which converts the first record's fields and queues its references)
// in a checking pass and, when that passes, in a converting pass.
template <class Body>
ResultCode run_swap_passes(const SwapContext& s, const SwapImage& image, bool clear_evaluation,
                           Body body) {
    for (const bool converting : {false, true}) {
        SwapWalk walk(s, image, converting, clear_evaluation);
        body(walk);
        if (walk.status() != kOk) return walk.status();
        const ResultCode rc = walk.run();
        if (rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace qx
