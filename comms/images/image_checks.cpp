/*
 * Checks the references of a received statement image before they are followed.
 * check_statement_image sorts by statement code: unknown codes are refused, two flat kinds have
 * one text reference tested, and flattened kinds go to check_pieces. That function takes the
 * references in the order their pieces must lie, through one ImageChecker whose position moves
 * past each accepted piece. The first failure ends the check and gives its code.
 */
#include "comms/images/image_checks.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_pieces.h"
#include "datadic/memory/tree_layout.h"
#include "values/type_word.h"

namespace qx {

using namespace statement_body;

namespace {

// Walks the pieces of one image in order. position_ is the end of the last accepted piece and
// starts at the end of the first record, so no piece may reach back into an earlier one. The image
// is held by reference and must outlive the checker.
class ImageChecker {
  public:
    ImageChecker(const StatementImage& image, size_t first, EvaluationWords* words)
        : image_(image), words_(words), position_(first) {}

    // A block piece of `size` bytes at the reference in `field`; 0 allowed when nullable.
    ResultCode block(size_t field, uint64_t size, size_t alignment, bool nullable) {
        size_t at = 0;
        const ResultCode rc = locate(field, alignment, nullable, &at);
        if (rc != kOk || at == 0) return rc;
        return take(at, size);
    }

    ResultCode column_definition(size_t field) {
        size_t at = 0;
        ResultCode rc = locate(field, 2, false, &at);
        if (rc != kOk) return rc;
        // The fixed 48 bytes must fit before the count at 46 is read. With m = 3 the record takes
        // 48 + 6 = 54 bytes.
        if (kColumnDefFixedSize > image_.length - at) return kQueryStructureBad;
        const uint16_t m = load_le16(image_.bytes + at + kColumnDefCount);
        return take(at, kColumnDefFixedSize + 2 * uint64_t{m});
    }

    ResultCode text(size_t field) {
        size_t at = 0;
        const ResultCode rc = locate(field, 1, false, &at);
        if (rc != kOk) return rc;
        const void* nul = std::memchr(image_.bytes + at, 0, image_.length - at);
        if (nul == nullptr) return kQueryStructureBad;
        // The piece includes its NUL: a text "abc" at offset 200 has it at 203, so 203 + 1 - 200 =
        // 4 bytes are taken.
        return take(at, static_cast<size_t>(static_cast<const uint8_t*>(nul) - image_.bytes) +
                            1 - at);
    }

    // A tree at the reference in `field`; `count_field` (when not 0) must hold the
    // bytes of its pieces.
    ResultCode tree(size_t field, bool query, size_t count_field = 0) {
        const uint32_t reference = load_le32(image_.bytes + field);
        const TreeImage t = tree_image(image_);
        const ResultCode rc = query ? check_query_tree(t, reference, &position_, words_)
                                    : check_expression_tree(t, reference, &position_, words_);
        if (rc != kOk) return rc;
        if (count_field != 0) {
            // The recorded count runs from the offset of the referenced record to the rounded end
            // of the tree: with a start of 144 and an end rounded to 232 it must be 88.
            const uint64_t start = uint64_t{reference} - image_.base;
            const uint64_t bytes = tree_wire::round_piece(position_) - start;
            if (load_le32(image_.bytes + count_field) != bytes) return kQueryStructureBad;
        }
        return kOk;
    }

  private:
    ResultCode locate(size_t field, size_t alignment, bool nullable, size_t* at) {
        const uint32_t reference = load_le32(image_.bytes + field);
        *at = 0;
        // An allowed null leaves *at at 0, which block can tell from a found piece because offset
        // 0 is never accepted.
        if (reference == 0) return nullable ? kOk : kQueryStructureBad;
        // Signed 64-bit arithmetic makes a reference below the base negative instead of wrapping.
        // With base 0x10000, reference 0x10090 gives 144, while 0x10000 gives 0, the header
        // itself, and is refused.
        const int64_t offset = int64_t{reference} - int64_t{image_.base};
        if (offset <= 0 || static_cast<uint64_t>(offset) >= image_.length) return kQueryStructureBad;
        if (offset % static_cast<int64_t>(alignment) != 0) return kQueryStructureBad;
        if (static_cast<size_t>(offset) < position_) return kQueryStructureBad;
        *at = static_cast<size_t>(offset);
        return kOk;
    }

    ResultCode take(size_t at, uint64_t size) {
        // locate has put at below the length, so the subtraction cannot wrap; comparing in 64 bits
        // before the cast keeps a large size from being cut.
        if (size > image_.length - at) return kQueryStructureBad;
        position_ = at + static_cast<size_t>(size);
        return kOk;
    }

    const StatementImage& image_;
    EvaluationWords* words_;
    size_t position_;
};

// The source-text reference at `field` of a flat record (CREATE DEFAULT, CREATE
// VARIABLE): 0, or a NUL-terminated text inside the image.
ResultCode text_reference(const StatementImage& image, size_t field) {
    // The flat kinds do not pass through first_piece_size, so the reference field itself is tested
    // here before it is read.
    if (field + 4 > image.length) return kQueryStructureBad;
    const uint32_t reference = load_le32(image.bytes + field);
    if (reference == 0) return kOk;
    const int64_t at = int64_t{reference} - int64_t{image.base};
    if (at <= 0 || static_cast<uint64_t>(at) >= image.length) return kQueryStructureBad;
    const size_t start = static_cast<size_t>(at);
    return std::memchr(image.bytes + start, 0, image.length - start) != nullptr ? kOk : kQueryStructureBad;
}

// Returns from the enclosing function at the first failure. The do-while makes it one statement,
// so it can be the whole body of a loop or an if.
#define QX_CHECK(expression)                   \
    do {                                       \
        const ResultCode rc_ = (expression);   \
        if (rc_ != kOk) return rc_;            \
    } while (0)

ResultCode check_pieces(const StatementImage& image, uint8_t code, size_t first,
                        EvaluationWords* words) {
    ImageChecker c(image, first, words);
    auto u16 = [&](size_t at) { return load_le16(image.bytes + at); };
    switch (code) {
        case kCreateTable:
            for (uint16_t i = 0, n = u16(kTableCount); i < n; ++i)
                QX_CHECK(c.column_definition(kTableColumns + 4 * size_t{i}));
            return kOk;
        case kCreateRule:
            QX_CHECK(c.tree(kRuleExpression, false, kRuleTreeBytes));
            return c.text(kRuleText);
        // The checks follow the order of the pieces, not of the fields: the text comes last though
        // its field lies before that of the column references.
        case kCreateView: {
            const uint16_t n = u16(kViewCount);
            for (uint16_t i = 0; i < n; ++i)
                QX_CHECK(c.column_definition(kViewColumns + 4 * size_t{i}));
            QX_CHECK(c.tree(kViewQuery, true, kViewTreeBytes));
            // The array may be absent only when the view has no columns; for n = 3 it takes 12
            // bytes.
            QX_CHECK(c.block(kViewReferences, 4 * uint64_t{n}, 2, n == 0));
            return c.text(kViewText);
        }
        case kGrant:
        case kRevoke:
            if (static_cast<int16_t>(u16(kGrantKind)) != 1) return kOk;
            return c.block(kGrantColumns, 2 * uint64_t{u16(kGrantColumnCount)}, 2, true);
        case kSelect:
            return c.tree(kSelectQuery, true);
        case kUpdate: {
            if (static_cast<int16_t>(u16(kUpdateNoWhere)) == 0) QX_CHECK(c.tree(kUpdateQuery, true));
            for (uint16_t i = 0, n = u16(kUpdateCount); i < n; ++i)
                QX_CHECK(c.tree(kUpdateEntries + size_t{i} * kUpdateEntrySize + kAssignmentValue,
                                false));
            return kOk;
        }
        case kDelete:
            if (static_cast<int16_t>(u16(kDeleteNoWhere)) != 0) return kOk;
            return c.tree(kDeleteQuery, true);
        case kInsert:
            // The kind decides which field holds the reference: 60 for a query, 64 for the
            // optional column list.
            if (static_cast<int16_t>(u16(kInsertKind)) == static_cast<int16_t>(kInsertFromQuery))
                return c.tree(kInsertQuery, true);
            return c.block(kInsertColumns, 2 * uint64_t{u16(kInsertValueCount)}, 2, true);
        default:
            return kOk;
    }
}

}  // namespace

ResultCode check_statement_image(const StatementImage& image, EvaluationWords* words) {
    const uint8_t code = image_statement_code(image);
    if (code > kLastKnownCode) return kQueryStructureUnknown;
    if (code == kCreateDefault) return text_reference(image, kDefaultText);
    if (code == kCreateVariable) return text_reference(image, kVariableText);
    if (!is_flattened_statement(code)) return kOk;
    const uint64_t first = first_piece_size(image.bytes, image.length);
    if (first == 0) return kQueryStructureBad;
    return check_pieces(image, code, static_cast<size_t>(first), words);
}

}  // namespace qx
