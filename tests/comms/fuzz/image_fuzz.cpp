// Feeds arbitrary bytes, as a received image, to everything that reads outside input
// here: unload_statement (an accepted image has every tree decoded, is flattened again
// from what was read, and that flattening is accepted and reads back to the same
// bytes), both conversion directions of byte_swap_statement on copies,
// byte_swap_result with its length and byte_swap_page with the column descriptors the
// answer's description block gives. Every routine gets exactly the bytes received, so
// the sanitizer sees any read past them; nodes come from malloc.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_loader.h"
#include "comms/images/statement_pieces.h"
#include "comms/images/statement_unloader.h"
#include "query/tree/node_allocator.h"
#include "query/tree/tree_release.h"

using namespace qx;
namespace sb = qx::statement_body;

namespace {

// Runs each input through three independent passes that work on their own copies, so no pass sees
// bytes another has changed. A refusal by the routine under test simply ends or skips that check,
// while a broken promise calls abort, which the fuzzer reports as a crash. The unload pass is the
// deepest: it reads an accepted image into a ReadBack, flattens the tree found there, and repeats
// both steps on the result. The malloc pair has to be installed before that pass, because decoding
// creates nodes.
void* allocate(size_t size) {
    return std::malloc(size);
}
void release(void* node) {
    std::free(node);
}

// What an accepted image holds, read through the accessors and the decoder.
struct ReadBack {
    // Owns a copy of the first piece; tree.record points here, so the vector must not change once
    // tree is set.
    std::vector<uint8_t> record;
    // The blocks point into the image itself, so the image's bytes must outlive this object;
    // unload declares them first for that reason.
    std::vector<ImageBlock> columns;
    std::vector<const ExpressionNode*> assignments;
    std::vector<QueryHeader*> queries;
    std::vector<ExpressionNode*> expressions;
    StatementTree tree{nullptr, 0};

    // The two owning lists hold the root of each decoded tree. The assignments repeat pointers
    // from expressions and are left out here, or those trees would be released twice.
    ~ReadBack() {
        for (QueryHeader* q : queries) release_query_tree(q);
        for (ExpressionNode* e : expressions) release_expression_tree(e);
    }

    // Fills tree for one image and returns false when a tree or a column definition cannot be
    // read. The vectors are appended to and not cleared, so use a fresh object for each image.
    bool read(const StatementImage& image) {
        const size_t first = first_piece_size(image.bytes, image.length);
        record.assign(image.bytes, image.bytes + first);
        tree = {record.data(), record.size()};
        auto query = [&](size_t field) {
            QueryHeader* q = nullptr;
            // The decoder takes the position by address, so each tree gets a new variable starting
            // behind the first piece instead of continuing where the previous tree stopped.
            size_t position = first;
            if (decode_query_tree(tree_image(image), image_u32(image, field), &position, &q) != 0)
                return false;
            queries.push_back(q);
            tree.query = q;
            return true;
        };
        auto expression = [&](size_t field) -> ExpressionNode* {
            ExpressionNode* e = nullptr;
            size_t position = first;
            if (decode_expression_tree(tree_image(image), image_u32(image, field), &position, &e) != 0)
                return nullptr;
            expressions.push_back(e);
            return e;
        };
        auto definitions = [&](size_t field, uint16_t n) {
            for (uint16_t i = 0; i < n; ++i) {
                const uint8_t* d = image_piece(image, field + 4 * size_t{i}, sb::kColumnDefFixedSize);
                if (d == nullptr) return false;
                // The block is the fixed part plus two bytes for each counted unit: a stored count
                // of 3 adds 6 bytes.
                columns.push_back({d, sb::kColumnDefFixedSize + 2 * size_t{load_le16(d + sb::kColumnDefCount)}});
            }
            // Taken only after the loop, since push_back may move the vector's storage and leave
            // an earlier pointer dangling.
            tree.columns = columns.data();
            return true;
        };
        auto array = [&](size_t field, size_t size) {
            tree.array = {image_piece(image, field, size), size};
        };
        // Each case reads just the operands its statement carries; fields of tree left unset keep
        // their initial values, and flattening sees them that way.
        switch (image_statement_code(image)) {
            case sb::kCreateTable:
                return definitions(sb::kTableColumns, image_u16(image, sb::kTableCount));
            case sb::kCreateRule:
                tree.text = image_text(image, sb::kRuleText);
                // Stores the root in the tree and tests it in one step; a null root means that
                // decoding failed.
                return (tree.expression = expression(sb::kRuleExpression)) != nullptr;
            case sb::kCreateView: {
                const uint16_t n = image_u16(image, sb::kViewCount);
                // One count serves both the references, 4 bytes each, and the column definitions:
                // 3 columns give a 12-byte array.
                array(sb::kViewReferences, 4 * size_t{n});
                tree.text = image_text(image, sb::kViewText);
                return definitions(sb::kViewColumns, n) && query(sb::kViewQuery);
            }
            case sb::kGrant:
            case sb::kRevoke:
                // Only kind 1 brings a column list, at 2 bytes a column; otherwise the array stays
                // empty.
                if (image_u16(image, sb::kGrantKind) == 1)
                    array(sb::kGrantColumns, 2 * size_t{image_u16(image, sb::kGrantColumnCount)});
                return true;
            case sb::kSelect:
                return query(sb::kSelectQuery);
            case sb::kUpdate:
                // The query is decoded only when the flag is 0; with the flag set, its field is
                // not looked at.
                if (image_u16(image, sb::kUpdateNoWhere) == 0 && !query(sb::kUpdateQuery)) return false;
                for (size_t i = 0; i < image_u16(image, sb::kUpdateCount); ++i) {
                    // Entries lie 8 bytes apart, so entry 2 has its value field at kUpdateEntries
                    // + 16 + kAssignmentValue.
                    ExpressionNode* e = expression(sb::kUpdateEntries + 8 * i + sb::kAssignmentValue);
                    if (e == nullptr) return false;
                    assignments.push_back(e);
                }
                tree.assignments = assignments.data();
                return true;
            case sb::kDelete:
                return image_u16(image, sb::kDeleteNoWhere) != 0 || query(sb::kDeleteQuery);
            case sb::kInsert:
                // Kind 1 takes its rows from a query; any other kind has the column array instead,
                // 2 bytes for each value.
                if (image_u16(image, sb::kInsertKind) == 1) return query(sb::kInsertQuery);
                array(sb::kInsertColumns, 2 * size_t{image_u16(image, sb::kInsertValueCount)});
                return true;
            default:
                return true;
        }
    }
};

// Flattens what was read and records the image as its builder does.
std::vector<uint8_t> flatten(const StatementTree& tree) {
    // The first call has no buffer and only measures. The second must fill exactly that length, so
    // a loader that measures and writes differently aborts.
    const uint32_t length = load_statement(0, nullptr, &tree, nullptr);
    std::vector<uint8_t> image(length);
    if (length == 0 || load_statement(image.size(), image.data(), &tree, nullptr) != length) std::abort();
    // Both header words are stored after loading. The address is the same constant every time, so
    // two flattenings of equal trees can be compared byte for byte.
    store_le32(image.data() + statement_header::kRecordedAddress, kImageBase);
    store_le32(image.data() + statement_header::kLength, length);
    return image;
}

void unload(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (unload_statement(bytes.data(), bytes.size()) != 0) return;
    StatementImage image{};
    // Once unload_statement has accepted the bytes, opening the same image must succeed too.
    if (open_statement_image(bytes.data(), bytes.size(), &image) != 0) std::abort();
    // Other statement codes have no flattened form to rebuild, so acceptance is all that is
    // checked for them.
    if (!is_flattened_statement(image_statement_code(image))) return;
    ReadBack first;
    if (!first.read(image)) std::abort();  // an accepted image decodes
    std::vector<uint8_t> again = flatten(first.tree);
    if (unload_statement(again.data(), again.size()) != 0) std::abort();
    StatementImage reread{};
    if (open_statement_image(again.data(), again.size(), &reread) != 0) std::abort();
    ReadBack second;
    if (!second.read(reread)) std::abort();
    // The second tree comes from the rebuilt image, so equality shows that reading and flattening
    // lose nothing. The input itself is not compared, as it may lay out the same statement
    // differently.
    if (flatten(second.tree) != again) std::abort();
}

void convert(const uint8_t* data, size_t size) {
    for (int direction : {0, 1}) {
        std::vector<uint8_t> bytes(data, data + size);
        const std::vector<uint8_t> before = bytes;
        // Only a refusal has its bytes compared; a successful conversion is left to the sanitizer.
        if (byte_swap_statement(bytes.data(), bytes.size(), direction, direction) != 0 && bytes != before)
            std::abort();  // refused images are left as they came
    }
}

void answer(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    const std::vector<uint8_t> before = bytes;
    if (byte_swap_result(bytes.data(), bytes.size()) != 0) {
        if (bytes != before) std::abort();
        return;
    }
    // A page's description block, now in this host's order, describes its rows.
    if (size < 48 || (bytes[22] != 4 && !(bytes[22] == 0 && bytes[23] == 4))) return;
    // Computed in 64 bits so that a stored length near 0xFFFFFFFF cannot wrap past the next test.
    // A length of 16 puts the block at 56, and the input must then have at least 104 bytes.
    const uint64_t block = 40 + uint64_t{load_le32(&bytes[28])};
    if (block + 48 > size) return;
    const uint16_t n = load_le16(&bytes[block + 46]);
    // Each column entry takes 40 bytes: with the block at 56 and 3 columns, the input must reach
    // 56 + 48 + 120 = 224.
    if (block + 48 + uint64_t{n} * 40 > size) return;
    std::vector<ColumnDescriptor> columns(n);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* e = &bytes[block + 48 + 40 * size_t{i}];
        columns[i].type = load_le32(e + 32);
        columns[i].value_offset = load_le16(e + 36);
        columns[i].null_offset = load_le16(e + 38);
    }
    // The page starts again from the received bytes, because the copy above has already been
    // converted and served only to supply the descriptors.
    std::vector<uint8_t> page(data, data + size);
    byte_swap_page(n, columns.data(), page.data(), page.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_new_node_func(allocate, release);
    unload(data, size);
    convert(data, size);
    answer(data, size);
    return 0;
}
