// Feeds arbitrary bytes to the query-tree decoder as a received image: the check and
// the decoder agree, neither reads outside the bytes, and a tree they accept writes an
// image that reads back and writes again byte for byte. Nodes come from malloc, so
// the sanitizer sees every node access.
//
// Input: bytes 0-3 the recorded address, 4-7 the reference of the tree's first record
// (little-endian), byte 8 bit 0 an expression tree instead of a query; the whole input
// is the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"

using namespace qx;

namespace {

constexpr size_t kHeader = 9;

void* allocate(size_t size) {
    return std::malloc(size);
}
void release(void* node) {
    std::free(node);
}

// Writes the tree at the position it started from and reads it again.
template <class Node, class Encode, class Decode>
void round_trip(const Node* tree, uint32_t base, size_t start, Encode encode, Decode decode) {
    uint32_t reference = 0;
    TreeImageWriter sizing{nullptr, 0, start, base, nullptr};
    if (encode(&sizing, tree, &reference) != 0) return;  // references past 32 bits
    std::vector<uint8_t> first(sizing.length, 0);
    TreeImageWriter writer{first.data(), first.size(), start, base, nullptr};
    if (encode(&writer, tree, &reference) != 0 || writer.length != first.size()) std::abort();

    Node* again = nullptr;
    size_t position = start;
    if (decode(TreeImage{first.data(), first.size(), base}, reference, &position, &again) != 0)
        std::abort();
    std::vector<uint8_t> second(first.size(), 0);
    TreeImageWriter rewriter{second.data(), second.size(), start, base, nullptr};
    uint32_t second_reference = 0;
    if (encode(&rewriter, again, &second_reference) != 0 || second != first ||
        second_reference != reference)
        std::abort();
    if constexpr (std::is_same_v<Node, QueryHeader>)
        release_query_tree(again);
    else
        release_expression_tree(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    set_new_node_func(allocate, release);
    // Exactly the bytes received, so that any read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const TreeImage image{bytes.data(), bytes.size(), load_le32(data)};
    const uint32_t reference = load_le32(data + 4);
    const bool expression = (data[8] & 1) != 0;
    // The re-written tree begins where the received one did (rounded to 8), or just
    // after the fuzz header.
    const int64_t at = int64_t{reference} - int64_t{image.base};
    const size_t start = at > 0 && static_cast<uint64_t>(at) < size
                             ? (static_cast<size_t>(at) + 7) & ~size_t{7}
                             : 16;

    size_t checked = 0;
    size_t decoded = 0;
    if (expression) {
        const ResultCode verdict = check_expression_tree(image, reference, &checked);
        ExpressionNode* tree = nullptr;
        const ResultCode rc = decode_expression_tree(image, reference, &decoded, &tree);
        if (rc != verdict && rc != kServerNoMemory) std::abort();
        if (rc == 0) {
            if (decoded != checked) std::abort();
            round_trip(tree, image.base, start, encode_expression_tree, decode_expression_tree);
            release_expression_tree(tree);
        } else if (tree != nullptr) {
            std::abort();
        }
    } else {
        const ResultCode verdict = check_query_tree(image, reference, &checked);
        QueryHeader* tree = nullptr;
        const ResultCode rc = decode_query_tree(image, reference, &decoded, &tree);
        if (rc != verdict && rc != kServerNoMemory) std::abort();
        if (rc == 0) {
            if (decoded != checked) std::abort();
            round_trip(tree, image.base, start, encode_query_tree, decode_query_tree);
            release_query_tree(tree);
        } else if (tree != nullptr) {
            std::abort();
        }
    }
    set_new_node_func(nullptr, nullptr);
    return 0;
}
