/*
 * Turns a statement held as a record, native trees and byte blocks into one contiguous image.
 * load_statement measures the record, has a Flattener append it first, then switches on the
 * statement code to append what the reference fields name. All appends share one running length,
 * so their order in the code is their order in the image.
 */
#include "comms/images/statement_loader.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_pieces.h"
#include "datadic/memory/tree_layout.h"
#include "query/tree/tree_encoder.h"

namespace qx {

using namespace statement_body;

namespace {

// Holds only the writer's state; the image memory stays the caller's. load never lowers the
// length, so once a piece has not fitted, no later, smaller block is copied into the space that
// was left.
class Flattener {
  public:
    Flattener(size_t size, uint8_t* image, const ConversionTable* conversion)
        : w_{image, size, 0, kImageBase, conversion} {}

    // Copies one piece (`load`): counted always, copied when it fits. Its offset.
    size_t load(const void* bytes, size_t n, bool* copied) {
        const size_t at = w_.length;
        const size_t rounded = tree_wire::round_piece(n);
        // The sum sticks at SIZE_MAX instead of wrapping, since a small wrapped length would pass
        // the fit test below.
        w_.length = rounded > SIZE_MAX - at ? SIZE_MAX : at + rounded;
        *copied = w_.length <= w_.size;
        if (*copied) {
            // The test keeps a null pointer with no bytes away from memcpy. Padding is zeroed so
            // that old buffer contents do not travel: 13 bytes at offset 128 take 16, bytes 141 to
            // 143 become 0, and the next piece starts at 144.
            if (n != 0) std::memcpy(w_.image + at, bytes, n);
            std::memset(w_.image + at + n, 0, rounded - n);
        }
        return at;
    }

    // The record; null when it was not copied (its subtrees are still counted).
    uint8_t* record(const uint8_t* bytes, size_t n) {
        bool copied = false;
        const size_t at = load(bytes, n, &copied);
        return copied ? w_.image + at : nullptr;
    }

    // A block piece named by the field at `field` of the record copy.
    void block(uint8_t* rec, size_t field, const void* bytes, size_t n) {
        // An absent block adds no bytes. Otherwise the reference is taken before load advances the
        // length, because the current length is where the piece will start.
        if (bytes == nullptr || n == 0) {
            set(rec, field, 0);
            return;
        }
        set(rec, field, reference(w_.length));
        bool copied = false;
        load(bytes, n, &copied);
    }

    void text(uint8_t* rec, size_t field, const char* text) {
        static const char kEmpty[1] = {0};
        // The terminator is part of the piece, so even an empty text is one byte long and takes 8
        // in the image.
        if (text == nullptr) text = kEmpty;
        block(rec, field, text, std::strlen(text) + 1);
    }

    // A tree; `count_field` (when not 0) receives the bytes of its pieces.
    bool query(uint8_t* rec, size_t field, const QueryHeader* q, size_t count_field = 0) {
        if (q == nullptr) {
            set(rec, field, 0);
            return true;
        }
        // The encoder advances the shared length itself, so the difference across the call is the
        // size of the tree's pieces, padding included.
        const size_t before = w_.length;
        uint32_t ref = 0;
        if (encode_query_tree(&w_, q, &ref) != kOk) return false;
        set(rec, field, ref);
        if (count_field != 0) set(rec, count_field, static_cast<uint32_t>(w_.length - before));
        return true;
    }

    // Works as query does, through the expression encoder. A null node succeeds with field 0, so
    // an assignment without a value does not fail the UPDATE.
    bool expression(uint8_t* rec, size_t field, const ExpressionNode* e, size_t count_field = 0) {
        if (e == nullptr) {
            set(rec, field, 0);
            return true;
        }
        const size_t before = w_.length;
        uint32_t ref = 0;
        if (encode_expression_tree(&w_, e, &ref) != kOk) return false;
        set(rec, field, ref);
        if (count_field != 0) set(rec, count_field, static_cast<uint32_t>(w_.length - before));
        return true;
    }

    size_t length() const { return w_.length; }

  private:
    static uint32_t reference(size_t offset) {
        // An offset beyond the limit gives 0 rather than a truncated number. load_statement
        // refuses such an image anyway, as its length is at least that offset.
        return offset <= kMaxImageLength ? static_cast<uint32_t>(kImageBase + offset) : 0;
    }
    // A null rec means the record was not copied: there is no field to fill, yet the callers go on
    // counting their pieces.
    static void set(uint8_t* rec, size_t field, uint32_t value) {
        if (rec != nullptr) store_le32(rec + field, value);
    }

    TreeImageWriter w_;
};

// The bytes of the column-definition record of a block; 0 when it is too short.
size_t column_definition_size(const ImageBlock& b) {
    // The fixed part must be present before its count is read. With a count of 3 the record takes
    // 48 + 6 = 54 bytes: a block of 60 yields 54 and its tail is left out, a block of 50 yields 0.
    if (b.bytes == nullptr || b.size < kColumnDefFixedSize) return 0;
    const size_t n = kColumnDefFixedSize + 2 * size_t{load_le16(b.bytes + kColumnDefCount)};
    return n <= b.size ? n : 0;
}

// An array of `count` items of `item` bytes from the block; false when it is short.
bool array_fits(const ImageBlock& b, size_t count, size_t item) {
    // A null array passes because block then stores 0 for it. Counts come from 16-bit fields and
    // items are 2 or 4 bytes, so the product cannot overflow.
    return b.bytes == nullptr ? true : count * item <= b.size;
}

bool column_definitions(Flattener& f, uint8_t* rec, const StatementTree& t, size_t first,
                        uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) {
        // Unlike a null array, a missing definition is a failure: a null list or a null block
        // gives size 0 and the whole statement is refused.
        const size_t size = t.columns != nullptr ? column_definition_size(t.columns[i]) : 0;
        if (size == 0) return false;
        f.block(rec, first + 4 * size_t{i}, t.columns[i].bytes, size);
    }
    return true;
}

}  // namespace

uint32_t load_statement(size_t size, uint8_t* image, const StatementTree* statement,
                        const ConversionTable* conversion) {
    if (statement == nullptr || statement->record == nullptr) return 0;
    const StatementTree& t = *statement;
    if (t.record_size < statement_header::kHeaderSize) return 0;
    const uint8_t code = t.record[statement_header::kStatementCode];
    if (!is_flattened_statement(code)) return 0;
    // A nonzero size means that the fields of this kind lie inside the record, so the u16 reads
    // below need no bounds test of their own.
    const uint64_t first = first_piece_size(t.record, t.record_size);
    if (first == 0) return 0;
    auto u16 = [&](size_t at) { return load_le16(t.record + at); };

    // With a null image the size counts as 0, which makes the call a pure measuring run.
    Flattener f(image != nullptr ? size : 0, image, conversion);
    uint8_t* rec = f.record(t.record, static_cast<size_t>(first));
    bool ok = true;
    switch (code) {
        case kCreateTable:
            ok = column_definitions(f, rec, t, kTableColumns, u16(kTableCount));
            break;
        case kCreateRule:
            ok = f.expression(rec, kRuleExpression, t.expression, kRuleTreeBytes);
            f.text(rec, kRuleText, t.text);
            break;
        case kCreateView: {
            const uint16_t n = u16(kViewCount);
            // The chain stops at the first failure. The text below is still appended then, which
            // changes nothing, as the result is already bound to be 0.
            ok = column_definitions(f, rec, t, kViewColumns, n) &&
                 f.query(rec, kViewQuery, t.query, kViewTreeBytes) && array_fits(t.array, n, 4);
            if (ok) f.block(rec, kViewReferences, t.array.bytes, size_t{n} * 4);
            f.text(rec, kViewText, t.text);
            break;
        }
        case kGrant:
        case kRevoke: {
            const uint16_t m = u16(kGrantColumnCount);
            ok = array_fits(t.array, m, 2);
            if (ok) f.block(rec, kGrantColumns, t.array.bytes, size_t{m} * 2);
            break;
        }
        case kSelect:
            ok = f.query(rec, kSelectQuery, t.query);
            break;
        case kUpdate: {
            if (static_cast<int16_t>(u16(kUpdateNoWhere)) == 0)
                ok = f.query(rec, kUpdateQuery, t.query);
            const uint16_t n = u16(kUpdateCount);
            for (uint16_t i = 0; ok && i < n; ++i)
                ok = f.expression(rec, kUpdateEntries + size_t{i} * kUpdateEntrySize +
                                           kAssignmentValue,
                                  t.assignments != nullptr ? t.assignments[i] : nullptr);
            break;
        }
        case kDelete:
            if (static_cast<int16_t>(u16(kDeleteNoWhere)) == 0)
                ok = f.query(rec, kDeleteQuery, t.query);
            break;
        case kInsert:
            // The kind decides how the body is laid out, so the value count is read only when the
            // rows do not come from a query.
            if (static_cast<int16_t>(u16(kInsertKind)) == static_cast<int16_t>(kInsertFromQuery)) {
                ok = f.query(rec, kInsertQuery, t.query);
            } else {
                const uint16_t k = u16(kInsertValueCount);
                ok = array_fits(t.array, k, 2);
                if (ok) f.block(rec, kInsertColumns, t.array.bytes, size_t{k} * 2);
            }
            break;
        default:
            break;
    }
    // A length above size is still a success here. The limit is tested before the narrowing cast,
    // so a length stuck at SIZE_MAX is refused, not cut to 32 bits.
    if (!ok || f.length() > kMaxImageLength) return 0;
    return static_cast<uint32_t>(f.length());
}

}  // namespace qx
