/*
 * Clears the evaluation words of received statement images and relocates stored trees, both in
 * place. unload_statement opens and checks the image, then zeroes the words at the offsets the
 * check noted, or walks the trees when there were too many to note. adjust_query and adjust_expr
 * share adjust_stored, which checks a tree against its old address before shifting its references.
 */
#include "comms/images/statement_unloader.h"

#include "common/base/byte_order.h"
#include "comms/byteorder/tree_swap.h"
#include "comms/images/image_checks.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_pieces.h"

namespace qx {

using namespace statement_body;

namespace {

// Relocation alone: no byte swapped, no adjustment.
constexpr SwapContext kRelocate{0, 0, 0, 0};

// The evaluation words the check keeps for clearing; a statement with more trees'
// operators and conversions than this is cleared by one more walk.
constexpr size_t kKeptWords = 64;

// Queues the trees of a checked image (last first) for the clearing walk.
void queue_trees(SwapWalk& w, const StatementImage& image) {
    auto u16 = [&](size_t at) { return load_le16(image.bytes + at); };
    switch (image_statement_code(image)) {
        case kCreateRule:
            w.reference(kRuleExpression, SwapPiece::kExpression, false);
            break;
        case kCreateView:
            w.reference(kViewQuery, SwapPiece::kQuery, false);
            break;
        case kSelect:
            w.reference(kSelectQuery, SwapPiece::kQuery, false);
            break;
        case kUpdate:
            // Entries go from the last to the first and the query follows them, the reverse of the
            // order in which load_statement appends them. The test precedes the decrement, so a
            // count of 3 visits 2, 1, 0 and a count of 0 visits nothing.
            for (uint16_t i = u16(kUpdateCount); i-- > 0;)
                w.reference(kUpdateEntries + size_t{i} * kUpdateEntrySize + kAssignmentValue,
                            SwapPiece::kExpression, false);
            if (static_cast<int16_t>(u16(kUpdateNoWhere)) == 0)
                w.reference(kUpdateQuery, SwapPiece::kQuery, false);
            break;
        case kDelete:
            if (static_cast<int16_t>(u16(kDeleteNoWhere)) == 0)
                w.reference(kDeleteQuery, SwapPiece::kQuery, false);
            break;
        case kInsert:
            if (static_cast<int16_t>(u16(kInsertKind)) == static_cast<int16_t>(kInsertFromQuery))
                w.reference(kInsertQuery, SwapPiece::kQuery, false);
            break;
        // CREATE_TABLE, GRANT and REVOKE refer to byte blocks only, so they have no tree to queue.
        default:
            break;
    }
}

int16_t adjust_stored(uint8_t* bytes, size_t length, uint32_t old_address, uint32_t new_address,
                      bool query) {
    if (bytes == nullptr) return kQueryStructureBad;
    size_t end = 0;
    const TreeImage stored{bytes, length, old_address};
    ResultCode rc = query ? check_stored_query_tree(stored, &end)
                          : check_stored_expression_tree(stored, &end);
    // A tree that fails the check never reaches the relocating call below.
    if (rc != kOk) return rc;
    // The subtraction may wrap, which is how a move to a lower address works: from 0x5000 to
    // 0x3000 the adjustment is 0xFFFFE000, and a reference of 0x5100 plus that is 0x3100 in 32
    // bits.
    const uint32_t adjustment = new_address - old_address;
    rc = query ? SWAP_QUERY_TYPE(kRelocate, bytes, length, new_address, 0, adjustment, true)
               : SWAP_EXPRESSION_TREE(kRelocate, bytes, length, new_address, 0, adjustment, true);
    return rc;
}

}  // namespace

ResultCode unload_statement(uint8_t* bytes, size_t received) {
    return unload_statement(bytes, received, nullptr);
}

ResultCode unload_statement(uint8_t* bytes, size_t received, EvaluationWords* cleared) {
    StatementImage image{};
    ResultCode rc = open_statement_image(bytes, received, &image);
    if (rc != kOk) return rc;
    size_t kept[kKeptWords];
    EvaluationWords own{kept, kKeptWords, 0};
    // A caller that passes its own list finds the offsets there afterwards; otherwise the local
    // array serves. The count restarts at 0 either way, so a list can be reused.
    EvaluationWords& words = cleared != nullptr ? *cleared : own;
    words.count = 0;
    if ((rc = check_statement_image(image, &words)) != kOk) return rc;
    // The whole image passed: only now are the evaluation words cleared, so that a
    // refused image is left as it came.
    if (words.count <= words.capacity) {
        for (size_t i = 0; i < words.count; ++i) store_le32(bytes + words.offsets[i], 0);
        return kOk;
    }
    // A count above the capacity means that some offsets were not kept, so the words are found
    // again through the trees. With the local array this begins at 65 words.
    SwapWalk walk(kRelocate, {bytes, image.length, image.base}, true, true);
    walk.first_piece_ends(static_cast<size_t>(first_piece_size(bytes, image.length)));
    queue_trees(walk, image);
    return walk.run();
}

int16_t adjust_query(uint8_t* query, size_t length, uint32_t old_address, uint32_t new_address) {
    return adjust_stored(query, length, old_address, new_address, true);
}

int16_t adjust_expr(uint8_t* expression, size_t length, uint32_t old_address,
                    uint32_t new_address) {
    return adjust_stored(expression, length, old_address, new_address, false);
}

}  // namespace qx
