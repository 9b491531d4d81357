/*
 * Carries out one pass over an image with a stack of pending pieces. reference() checks an offset
 * and queues the piece it leads to; run() pops pieces and hands them to their routines, which
 * claim bytes and may queue more. The first failure sticks in status_, after which the bounds
 * check refuses further access, so callers need not test each step. Both passes run this same
 * code, and bytes are written only when converting_ is set.
 */
#include "comms/byteorder/swap_walk.h"

#include <cstring>

#include "comms/byteorder/tree_swap.h"
#include "comms/byteorder/value_swap.h"
#include "datadic/memory/tree_layout.h"

namespace qx {

SwapWalk::SwapWalk(const SwapContext& context, const SwapImage& image, bool converting,
                   bool clear_evaluation)
    : s_(context), image_(image), converting_(converting), clear_evaluation_(clear_evaluation) {}

// Compares size with the room left instead of adding it to at, so a huge size cannot wrap past the
// test. With length 100, four bytes at 96 pass and four at 97 fail.
bool SwapWalk::inside(size_t at, uint64_t size) {
    if (status_ != kOk) return false;
    if (at > image_.length || size > image_.length - at) {
        fail(kQueryStructureBad);
        return false;
    }
    return true;
}

bool SwapWalk::swap2(size_t at) {
    if (!inside(at, 2)) return false;
    if (converting_) DO_SWAP_2(s_, image_.bytes + at);
    return true;
}

bool SwapWalk::swap4(size_t at) {
    if (!inside(at, 4)) return false;
    if (converting_) DO_SWAP_4(s_, image_.bytes + at);
    return true;
}

bool SwapWalk::word(size_t at, void (*member)(const SwapContext&, uint8_t*), size_t size) {
    if (!inside(at, size)) return false;
    if (converting_) member(s_, image_.bytes + at);
    return true;
}

// Useful only before the field is converted, because the bytes are taken to be in source order in
// either pass.
uint16_t SwapWalk::read16(size_t at) {
    return inside(at, 2) ? read_source16(s_, image_.bytes + at) : 0;
}

uint32_t SwapWalk::read32(size_t at) {
    return inside(at, 4) ? read_source32(s_, image_.bytes + at) : 0;
}

bool SwapWalk::value(size_t at, uint32_t type, uint64_t count) {
    const uint64_t length = type_length(type);
    if (!inside(at, length * count)) return false;  // count < 2^32, length < 2^20
    if (converting_) SWAP_VALUE_LIST_TYPE(s_, type, image_.bytes + at, count);
    return true;
}

void SwapWalk::clear32(size_t at) {
    if (converting_ && inside(at, 4)) std::memset(image_.bytes + at, 0, 4);
}

bool SwapWalk::reference(size_t at, SwapPiece piece, bool nullable, uint32_t count) {
    if (!inside(at, 4)) return false;
    const uint32_t found = read_source32(s_, image_.bytes + at);
    if (found == 0) {
        if (nullable) return true;
        fail(kQueryStructureBad);
        return false;
    }
    // The 32-bit sum wraps, so an adjustment can also move references down: found 0x5010 plus
    // 0xFFFFC000 gives 0x1010, which with base 0x1000 is offset 16.
    const uint32_t adjusted = found + s_.baseAdjustmentFactor;
    // Signed 64-bit arithmetic makes an address below the base negative, so the next test refuses
    // it.
    const int64_t offset = int64_t{adjusted} - int64_t{image_.base};
    if (offset <= 0 || static_cast<uint64_t>(offset) >= image_.length) {
        fail(kQueryStructureBad);
        return false;
    }
    size_t alignment = 1;
    switch (piece) {
        case SwapPiece::kQuery:
        case SwapPiece::kRelation:
        case SwapPiece::kExpression:
            alignment = tree_wire::kNodeAlignment;
            break;
        case SwapPiece::kColumnDef:
        case SwapPiece::kNumbers:
        case SwapPiece::kColumnRefs:
            alignment = 2;
            break;
        case SwapPiece::kText:
            break;
    }
    if (offset % static_cast<int64_t>(alignment) != 0) {
        fail(kQueryStructureBad);
        return false;
    }
    // This write already puts the field in target order; a member that also swapped it would spoil
    // the reference.
    if (converting_) write_target32(s_, image_.bytes + at, adjusted);
    if (!stack_.push({static_cast<size_t>(offset), piece, count})) {
        fail(kServerNoMemory);
        return false;
    }
    return true;
}

bool SwapWalk::start(size_t offset, SwapPiece piece) {
    if (!stack_.push({offset, piece, 0})) {
        fail(kServerNoMemory);
        return false;
    }
    return true;
}

// A claim of 24 bytes at 16 moves position_ to 40: a piece at 36 is then refused, while one at 40,
// or later after a gap, is accepted.
bool SwapWalk::claim(size_t at, uint64_t size) {
    if (status_ != kOk) return false;
    if (at < position_) {
        fail(kQueryStructureBad);
        return false;
    }
    if (!inside(at, size)) return false;
    position_ = at + static_cast<size_t>(size);
    return true;
}

ResultCode SwapWalk::run() {
    while (status_ == kOk && !stack_.empty()) {
        // Last in, first out: what this piece queues is walked before its siblings still waiting,
        // which gives the pre-order that claim() insists on.
        const Pending next = stack_.pop();
        switch (next.piece) {
            case SwapPiece::kQuery:
                SWAP_QUERY_HEADER(*this, next.offset);
                break;
            case SwapPiece::kRelation:
                SWAP_RELATION_TYPE(*this, next.offset);
                break;
            case SwapPiece::kExpression:
                SWAP_EXPRESSION_TYPE(*this, next.offset);
                break;
            case SwapPiece::kColumnDef:
                SWAP_COLUMN_TYPE(*this, next.offset);
                break;
            case SwapPiece::kNumbers:
                if (claim(next.offset, uint64_t{next.count} * 2))
                    for (uint32_t i = 0; i < next.count; ++i) swap2(next.offset + 2 * size_t{i});
                break;
            case SwapPiece::kColumnRefs:
                if (claim(next.offset, uint64_t{next.count} * 4))
                    for (uint32_t i = 0; i < next.count; ++i)
                        word(next.offset + 4 * size_t{i}, SWAP_COLUMN_VAR_TYPE);
                break;
            case SwapPiece::kText: {
                const size_t left = image_.length - next.offset;
                const void* nul = std::memchr(image_.bytes + next.offset, 0, left);
                if (nul == nullptr) {
                    fail(kQueryStructureBad);
                    break;
                }
                // The terminator is claimed too: three characters at 40 have their NUL at 43, so
                // 43 + 1 - 40 = 4 bytes.
                claim(next.offset,
                      static_cast<size_t>(static_cast<const uint8_t*>(nul) - image_.bytes) + 1 -
                          next.offset);
                break;
            }
        }
    }
    return status_;
}

}  // namespace qx
