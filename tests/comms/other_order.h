// The test's own model of images in the other byte order, written from the format's
// description and sharing no code with the conversion under test: a walk that lists
// every field of an image with its kind (reading the image in either order), and a
// writer and a reader that turn such a list into the other order and back
// (big-endian fields, bit fields packed from the top bit).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/base/byte_order.h"
#include "comms/images/statement_layout.h"
#include "datadic/memory/tree_layout.h"
#include "values/type_word.h"

namespace qx::test {

// Converts statement images between this host's byte order and the other one, as an independent
// check on the real conversion. FieldLister walks an image from its header through the body and
// the trees, and records the offset and kind of each field; write_other and read_other then
// convert a copy of the image field by field. The list must be made with the order the image is in
// at that moment, because counts, kinds and references steer the walk. A field listed twice would
// be converted twice and end up in its old order.
enum class Kind : uint8_t {
    kU16,
    kU32,
    kType,       // TypeWord: 5, 7, 20
    kObject,     // ObjectWord: 12, 20
    kRelation,   // relation property word: 8, 8, sixteen 1
    kOperator,   // operator word: 16 (travels 0), 3, 4, 1, 1, 1, 1, 5
    kPrivilege,  // privilege options: 20 (travels 0), twelve 1
    kValue,      // a value by `type`
    kSwap12,     // token: bytes 1 and 2 exchanged
    kReverse14,  // token: bytes 1-4 reversed
};

struct Field {
    size_t at;
    Kind kind;
    uint32_t type = 0;  // kValue: the TypeWord (this host's layout)
};

// The widths of each bit-field kind add up to 32, for example 16 + 3 + 4 + 4 + 5 for kOperator.
// The split and join functions rely on that to cover the whole word. Kinds that are no bit fields
// get an empty list.
inline std::vector<uint32_t> widths_of(Kind k) {
    switch (k) {
        case Kind::kType: return {5, 7, 20};
        case Kind::kObject: return {12, 20};
        case Kind::kRelation: return {8, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        case Kind::kOperator: return {16, 3, 4, 1, 1, 1, 1, 5};
        case Kind::kPrivilege: return {20, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        default: return {};
    }
}

// Field values listed first field first, from a host word (first field lowest).
inline std::vector<uint32_t> split_host(uint32_t word, const std::vector<uint32_t>& widths) {
    std::vector<uint32_t> v;
    for (uint32_t w : widths) {
        // Width 32 is handled apart, because shifting a 32-bit value by 32 is undefined. With
        // widths 5, 7, 20 the word 0x1043 gives 3, 2, 1.
        v.push_back(w == 32 ? word : word & ((1u << w) - 1));
        word = w == 32 ? 0 : word >> w;
    }
    return v;
}
// ... and from an other-layout word (first field highest), reading bit by bit.
inline std::vector<uint32_t> split_other(uint32_t word, const std::vector<uint32_t>& widths) {
    std::vector<uint32_t> v;
    int bit = 31;
    for (uint32_t w : widths) {
        uint32_t x = 0;
        // The position runs on across the fields, from 31 down to -1 after the last one, so the
        // widths must not add up to more than 32.
        for (uint32_t i = 0; i < w; ++i, --bit) x = (x << 1) | ((word >> bit) & 1);
        v.push_back(x);
    }
    return v;
}
inline uint32_t join_host(const std::vector<uint32_t>& v, const std::vector<uint32_t>& widths) {
    // The values are not masked, so each must fit its width or it would spill into the next field.
    // Those from the split functions do.
    uint64_t word = 0;
    uint32_t shift = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        word |= uint64_t{v[i]} << shift;
        shift += widths[i];
    }
    return static_cast<uint32_t>(word);
}
// Writes each value from its highest bit down, starting at bit 31. With widths 5, 7, 20 the values
// 3, 2, 1 give 0x18200001, the counterpart of the host word 0x1043.
inline uint32_t join_other(const std::vector<uint32_t>& v, const std::vector<uint32_t>& widths) {
    uint32_t word = 0;
    int bit = 31;
    for (size_t i = 0; i < v.size(); ++i)
        for (int j = static_cast<int>(widths[i]) - 1; j >= 0; --j, --bit)
            word |= ((v[i] >> j) & 1u) << bit;
    return word;
}

// With an odd n the middle byte stays where it is, and with 0 or 1 nothing moves.
inline void reverse_bytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

// One value of the type, to (`to_other`) or from the other order.
inline void convert_value(uint8_t* p, uint32_t type, bool to_other) {
    // The type word must be in this host's layout, even when the value itself is in the other
    // order.
    const uint32_t n = type_length(type);
    switch (type_code(type)) {
        case 1: {
            // Left alone when its first unit, read in this host's order, is U+FEFF.
            if (n >= 2 && (p[0] | (p[1] << 8)) == 0xFEFF) return;
            // Works in two-byte units, so the last byte of an odd length stays as it is.
            for (uint32_t i = 0; i + 1 < n; i += 2) reverse_bytes(p + i, 2);
            return;
        }
        // Only the first two bytes change order, and whatever follows them keeps its place. A
        // value shorter than two bytes is left alone.
        case 3: case 7: case 9: case 10:
            if (n >= 2) reverse_bytes(p, 2);
            return;
        // Here the whole value is one number, so the length decides: 2 or 4 bytes are reversed,
        // and other lengths stay unchanged.
        case 12: case 13:
            if (n == 2 || n == 4) reverse_bytes(p, n);
            return;
        case 14:
            if (n == 4 || n == 8) reverse_bytes(p, n);
            return;
        // Other types travel byte for byte. The direction makes no difference in this function,
        // since reversing the same bytes again restores them.
        default:
            (void)to_other;
            return;
    }
}

// The image in the other order: every listed field converted.
inline std::vector<uint8_t> write_other(std::vector<uint8_t> image, const std::vector<Field>& fields) {
    // The image was passed by value, so the caller keeps the original to compare with.
    for (const Field& f : fields) {
        uint8_t* p = image.data() + f.at;
        switch (f.kind) {
            case Kind::kU16: store_be16(p, load_le16(p)); break;
            case Kind::kU32: store_be32(p, load_le32(p)); break;
            case Kind::kValue: convert_value(p, f.type, true); break;
            case Kind::kSwap12: std::swap(p[1], p[2]); break;
            case Kind::kReverse14: reverse_bytes(p + 1, 4); break;
            // The remaining kinds are bit fields. Reversing the bytes would not do for them, since
            // the fields also change places within the word: 0x1043 with widths 5, 7, 20 goes out
            // as bytes 18 20 00 01.
            default: {
                const std::vector<uint32_t> w = widths_of(f.kind);
                std::vector<uint32_t> v = split_host(load_le32(p), w);
                // The first field is cleared before it is written, so a round trip yields 0 there
                // whatever the host image held.
                if (f.kind == Kind::kOperator || f.kind == Kind::kPrivilege) v[0] = 0;
                store_be32(p, join_other(v, w));
            }
        }
    }
    return image;
}

// The image back in this host's order.
inline std::vector<uint8_t> read_other(std::vector<uint8_t> image, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        uint8_t* p = image.data() + f.at;
        switch (f.kind) {
            case Kind::kU16: store_le16(p, load_be16(p)); break;
            case Kind::kU32: store_le32(p, load_be32(p)); break;
            // The type is the one FieldLister translated to the host layout while listing, so it
            // does not matter whether the type word in the image has been converted yet.
            case Kind::kValue: convert_value(p, f.type, false); break;
            case Kind::kSwap12: std::swap(p[1], p[2]); break;
            case Kind::kReverse14: reverse_bytes(p + 1, 4); break;
            default: {
                const std::vector<uint32_t> w = widths_of(f.kind);
                std::vector<uint32_t> v = split_other(load_be32(p), w);
                // Cleared on reading as well, so that bits found in this field do not reach the
                // host image.
                if (f.kind == Kind::kOperator || f.kind == Kind::kPrivilege) v[0] = 0;
                store_le32(p, join_host(v, w));
            }
        }
    }
    return image;
}

// Lists the fields of an image, read in this host's order (`other` false) or in the
// other one; `evaluation` receives the offsets of the evaluation words of the trees.
class FieldLister {
  public:
    // `sent`: the recorded address carries the sender's reserve correction.
    FieldLister(const std::vector<uint8_t>& image, bool other, bool sent = true)
        : b_(image), other_(other), sent_(sent) {}

    struct Node {
        size_t at;
        bool expression;
        // Relations and expressions number their kinds separately, so this means something only
        // together with `expression`.
        uint32_t kind;
    };
    std::vector<Field> fields;
    // These offsets are not in `fields`, so the conversion leaves the evaluation words as they
    // are.
    std::vector<size_t> evaluation;
    std::vector<Node> nodes;  // tree records in the order met

    // The index is not checked against the image size, so the image must be complete and its
    // counts and references consistent.
    uint16_t u16(size_t at) const { return other_ ? load_be16(&b_[at]) : load_le16(&b_[at]); }
    uint32_t u32(size_t at) const { return other_ ? load_be32(&b_[at]) : load_le32(&b_[at]); }
    // Gives the host layout for either order, so the result can go straight to type_length and
    // into Field::type.
    uint32_t type(size_t at) const {
        const std::vector<uint32_t> w = widths_of(Kind::kType);
        return other_ ? join_host(split_other(load_be32(&b_[at]), w), w) : load_le32(&b_[at]);
    }
    // Element 1 is the 3-bit field after the leading 16 bits, so an operator has at most 7
    // operands.
    uint32_t operands(size_t at) const {
        const std::vector<uint32_t> w = widths_of(Kind::kOperator);
        return (other_ ? split_other(load_be32(&b_[at]), w) : split_host(load_le32(&b_[at]), w))[1];
    }
    size_t target(size_t at) const { return u32(at) - base_; }

    void add(size_t at, Kind k, uint32_t type = 0) { fields.push_back({at, k, type}); }
    void u16s(std::initializer_list<size_t> at) { for (size_t a : at) add(a, Kind::kU16); }
    void u32s(std::initializer_list<size_t> at) { for (size_t a : at) add(a, Kind::kU32); }
    // Takes 8 bytes: a 32-bit number followed by an object word.
    void global(size_t at) { add(at, Kind::kU32); add(at + 4, Kind::kObject); }
    void column(size_t at) { add(at, Kind::kU16); add(at + 2, Kind::kU16); }
    // The type is read first, because it decides how the value is converted. Both the type word
    // and the value are listed.
    void value(size_t type_at, size_t at) {
        const uint32_t t = type(type_at);
        add(type_at, Kind::kType);
        add(at, Kind::kValue, t);
    }
    // The 16-bit kind selects what the word at offset 4 is: a type for 1, an object for 0 and 2.
    // For other kinds that word is not listed.
    void component(size_t at) {
        const uint16_t kind = u16(at);
        add(at, Kind::kU16);
        if (kind == 1) add(at + 4, Kind::kType);
        if (kind == 0 || kind == 2) add(at + 4, Kind::kObject);
    }
    // The fixed part is 48 bytes, with the component at 36 and the count at 46. The count's 16-bit
    // numbers follow, so with m = 3 they sit at 48, 50 and 52.
    void column_definition(size_t at) {
        const uint16_t m = u16(at + 46);
        u16s({at, at + 44, at + 46});
        component(at + 36);
        for (size_t i = 0; i < m; ++i) add(at + 48 + 2 * i, Kind::kU16);
    }

    // A reference field: listed, and its piece listed by `walk` when not 0.
    template <class Walk>
    void ref(size_t at, Walk walk) {
        // References hold addresses, and subtracting base_ turns them into image offsets. A 0
        // means there is no piece, but the field is listed all the same. The walk keeps no record
        // of visited pieces, so two references must not lead to the same one.
        const uint32_t r = u32(at);
        add(at, Kind::kU32);
        if (r != 0) walk(r - base_);
    }

    // The relation tree hangs on the first word. The n global names of 8 bytes each start at 12,
    // so the second one is at 20.
    void query(size_t at) {
        const uint16_t n = u16(at + 8);
        u16s({at + 8, at + 10});
        ref(at, [&](size_t t) { relation(t); });
        for (size_t i = 0; i < n; ++i) global(at + 12 + 8 * i);
    }
    // An entry has 16 bytes, which is the stride used by relation kinds 10 and 11.
    void function(size_t at) {
        add(at, Kind::kU16);
        ref(at + 4, [&](size_t t) { expression(t); });
        column(at + 8);
        column(at + 12);
    }
    void relation(size_t at) {
        const uint32_t kind = u32(at + 4);
        // Recorded before the children are walked, so a parent comes before its subtree in
        // `nodes`.
        nodes.push_back({at, false, kind});
        add(at, Kind::kRelation);
        add(at + 4, Kind::kU32);
        auto rel = [&](size_t t) { relation(t); };
        auto expr = [&](size_t t) { expression(t); };
        switch (kind) {
            case 0: u16s({at + 8, at + 10, at + 12}); break;
            case 1: global(at + 8); u16s({at + 16, at + 18}); ref(at + 24, expr); break;
            case 2: ref(at + 8, rel); ref(at + 12, rel); ref(at + 16, expr); ref(at + 20, expr); break;
            case 3: ref(at + 8, rel); ref(at + 12, expr); break;
            // The count at 16 governs 8-byte pairs from 20 on, each a column and a reference to an
            // expression: the second pair has its column at 28 and its reference at 32.
            case 4: case 5: {
                const uint16_t n = u16(at + 16);
                add(at + 16, Kind::kU16);
                ref(at + 8, rel);
                column(at + 12);
                for (size_t i = 0; i < n; ++i) { column(at + 20 + 8 * i); ref(at + 24 + 8 * i, expr); }
                break;
            }
            // These three kinds share one layout: two child relations and n columns of 4 bytes
            // each, starting at 24.
            case 6: case 7: case 8: {
                const uint16_t n = u16(at + 16);
                u16s({at + 16, at + 18});
                add(at + 20, Kind::kU32);
                ref(at + 8, rel);
                ref(at + 12, rel);
                for (size_t i = 0; i < n; ++i) column(at + 24 + 4 * i);
                break;
            }
            case 9: {
                const uint16_t n = u16(at + 16);
                add(at + 16, Kind::kU16);
                ref(at + 8, rel);
                column(at + 12);
                for (size_t i = 0; i < n; ++i) column(at + 20 + 4 * i);
                break;
            }
            case 10: {
                const uint16_t n = u16(at + 12);
                add(at + 12, Kind::kU16);
                ref(at + 8, rel);
                for (size_t i = 0; i < n; ++i) function(at + 16 + 16 * i);
                break;
            }
            case 11: {
                const uint16_t n = u16(at + 16);
                add(at + 16, Kind::kU16);
                ref(at + 8, rel);
                column(at + 12);
                for (size_t i = 0; i < n; ++i) function(at + 20 + 16 * i);
                break;
            }
            // Entries have 12 bytes and their first 4 are not listed. For i = 1 the column is at
            // 32 and the object word at 36.
            case 12: {
                const uint16_t n = u16(at + 14);
                add(at + 14, Kind::kU16);
                ref(at + 8, rel);
                for (size_t i = 0; i < n; ++i) { column(at + 16 + 12 * i + 4); add(at + 16 + 12 * i + 8, Kind::kObject); }
                break;
            }
            // The query lies inside the node at offset 16 and is not reached through a reference
            // of its own.
            case 13: u16s({at + 8, at + 10}); add(at + 12, Kind::kU32); query(at + 16); break;
            // An unknown kind fails the test, but the walk goes on with the next piece, since the
            // layout of this one is not known.
            default: ADD_FAILURE() << "relation kind " << kind;
        }
    }
    void expression(size_t at) {
        const uint16_t kind = u16(at);
        // The node's own type also describes the constants stored in it, so it is read before the
        // switch.
        const uint32_t t = type(at + 4);
        nodes.push_back({at, true, kind});
        add(at, Kind::kU16);
        add(at + 4, Kind::kType);
        auto expr = [&](size_t x) { expression(x); };
        switch (kind) {
            case 0: column(at + 8); break;
            case 1: add(at + 8, Kind::kU16); column(at + 12); break;
            case 2: add(at + 12, Kind::kValue, t); break;
            // The values lie packed, one type_length after the other without padding. With a
            // length of 4 the third value is at 16 + 2 * 4 = 24.
            case 3: {
                const uint32_t n = u32(at + 12);
                u32s({at + 8, at + 12});
                for (uint32_t i = 0; i < n; ++i) add(at + 16 + size_t{i} * type_length(t), Kind::kValue, t);
                break;
            }
            case 4: query(at + 8); break;
            // The node has no count of its own, so the number of operand references comes out of
            // the operator word. The evaluation word at 12 goes to its separate list.
            case 5: {
                const uint32_t n = operands(at + 8);
                add(at + 8, Kind::kOperator);
                evaluation.push_back(at + 12);
                for (uint32_t i = 0; i < n; ++i) ref(at + 16 + 4 * i, expr);
                break;
            }
            case 6: evaluation.push_back(at + 8); ref(at + 12, expr); break;
            case 8: {
                const uint16_t n = u16(at + 12);
                add(at + 8, Kind::kU32);
                add(at + 12, Kind::kU16);
                for (size_t i = 0; i < n; ++i) ref(at + 16 + 4 * i, expr);
                break;
            }
            // Kind 7 ends up here as well, since no case above handles it.
            default: ADD_FAILURE() << "expression kind " << kind;
        }
    }
    void numbers(size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i) add(at + 2 * i, Kind::kU16);
    }

    void tokens(size_t at) {
        // Byte 1 ends the stream and nothing else stops the loop, so the terminator must be there.
        for (size_t p = at; b_[p] != 1;) {
            const uint8_t k = b_[p];
            size_t length = 0;  // of the payload, read in this host's order
            auto len16 = [&] { return other_ ? load_be16(&b_[p + 1]) : load_le16(&b_[p + 1]); };
            // The swap turns the 16-bit number right behind the token code, which for codes 20 to
            // 25 is the length read by len16.
            if (k == 2 || k == 12 || k == 16 || k == 18 || (k >= 20 && k <= 25) || k == 31) add(p, Kind::kSwap12);
            if (k == 13 || k == 32) add(p, Kind::kReverse14);
            switch (k) {
                case 2: case 12: case 31: length = 2; break;
                // These payloads are strings that end in a NUL, and the added 1 steps over it.
                case 3: case 5: case 7: length = std::strlen(reinterpret_cast<const char*>(&b_[p + 1])) + 1; break;
                case 4: case 11: case 29: case 30: length = 1; break;
                case 13: case 14: case 16: case 17: case 32: length = 4; break;
                case 15: case 18: length = 8; break;
                // The 4 covers the 2-byte length and 2 more bytes in front of the data. With a
                // length of 5 the payload is 9 bytes, and the next token starts 10 bytes on.
                case 20: case 21: length = 4 + len16(); break;
                case 22: length = 3 + len16(); break;
                case 23: case 24: case 25: length = 2 + len16(); break;
                // A code without a payload, so the next byte is already the next token.
                default: length = 0;
            }
            p += 1 + length;
        }
    }

    // The statement: header, body by code, every piece its references lead to.
    void statement() {
        namespace sb = statement_body;
        const uint32_t recorded = u32(12);
        // References are relative to the address recorded at offset 12, less the 8 bytes a sent
        // image adds. A recorded 0x1008 gives the base 0x1000, and the reference 0x1068 then leads
        // to offset 0x68. This has to be set before the first ref().
        base_ = recorded != 0 && sent_ ? recorded - 8 : recorded;
        u32s({12, 16, 20, 24, 32, 36, 40});
        // Code and sub-code are single bytes, so they read the same in either order and are not
        // listed.
        const uint8_t code = b_[46];
        const uint8_t sub = b_[47];
        auto rel_query = [&](size_t t) { query(t); };
        auto expr = [&](size_t t) { expression(t); };
        auto definition = [&](size_t t) { column_definition(t); };
        // Texts are not converted, so only the reference to them is listed and the walk does
        // nothing.
        auto text = [](size_t) {};
        switch (code) {
            // For code 0 the sub-code selects the layout, and sub-codes other than 0, 1 and 4 list
            // nothing beyond the header.
            case 0:
                if (sub == 0) { add(104, Kind::kU32); add(58, Kind::kU16); }
                if (sub == 1) tokens(48);
                if (sub == 4) u32s({56, 60});
                break;
            case 4: case 83: add(80, Kind::kU32); break;
            case 5: add(48, Kind::kU32); break;
            case 12: u32s({80, 88, 92}); add(84, Kind::kU16); value(96, 100); break;
            case 15: u32s({48, 52}); u16s({56, 58, 60, 62, 64, 66, 68, 70, 72}); break;
            case 22: global(48); add(56, Kind::kU32); add(60, Kind::kU16); break;
            case 23: {
                const uint16_t n = u16(126);
                u32s({48, 116});
                add(126, Kind::kU16);
                add(128, Kind::kObject);
                for (size_t i = 0; i < n; ++i) component(132 + 8 * i);
                break;
            }
            // These nine codes share one body: a number, a count at 52 and that many object words
            // from 56 on.
            case 24: case 26: case 34: case 36: case 38: case 40: case 42: case 45: case 46: {
                const uint16_t n = u16(52);
                add(48, Kind::kU32);
                add(52, Kind::kU16);
                for (size_t i = 0; i < n; ++i) add(56 + 4 * i, Kind::kObject);
                break;
            }
            // The array holds references and not the definitions themselves, so each definition is
            // walked where its reference points.
            case 25: {
                const uint16_t n = u16(120);
                u32s({48, 116});
                add(120, Kind::kU16);
                for (size_t i = 0; i < n; ++i) ref(124 + 4 * i, definition);
                break;
            }
            // Only kind 0 has a whole column definition in place at 60; kinds 1 and 2 have a
            // 16-bit number there.
            case 27: {
                const uint16_t kind = u16(56);
                global(48);
                add(56, Kind::kU16);
                if (kind == 0) column_definition(60);
                if (kind == 1 || kind == 2) add(60, Kind::kU16);
                break;
            }
            case 29: case 30: case 31: case 32: global(48); break;
            case 33: {
                u32s({48, 116});
                add(120, Kind::kObject);
                add(124, Kind::kU16);
                add(128, Kind::kU16);
                // The second count and its object words exist only for the value 2, so they must
                // not be read otherwise.
                if (u16(128) == 2) {
                    const uint16_t n = u16(132);
                    add(132, Kind::kU16);
                    for (size_t i = 0; i < n; ++i) add(136 + 4 * i, Kind::kObject);
                }
                break;
            }
            // Target and source are independent choices: the first decides what is listed at 128
            // and 132, the second what is listed at 140. A source value of 4 is a constant of the
            // type read from 120.
            case 35: {
                const uint32_t t = type(120);
                const uint16_t target = u16(124);
                const uint16_t source = u16(126);
                u32s({48, 116, 136});
                add(120, Kind::kType);
                u16s({124, 126});
                if (target == 0) add(128, Kind::kObject);
                if (target == 1) { add(128, Kind::kObject); add(132, Kind::kU16); }
                if (source == 3) add(140, Kind::kObject);
                if (source == 4) add(140, Kind::kValue, t);
                break;
            }
            case 37:
                u32s({48, 116});
                // A single byte picks the layout here, so it needs no conversion and is not
                // listed.
                if (b_[120] == 1) {
                    const uint16_t n = u16(132);
                    add(128, Kind::kObject);
                    add(132, Kind::kU16);
                    numbers(134, n);
                } else {
                    add(124, Kind::kObject);
                }
                break;
            case 39:
                u32s({48, 116, 128});
                add(120, Kind::kU16);
                add(124, Kind::kObject);
                ref(132, expr);
                ref(136, text);
                break;
            // The one count at 138 covers both the definitions referenced from 144 on and the
            // 4-byte columns of the piece behind the reference at 140.
            case 41: {
                const uint16_t n = u16(138);
                u32s({48, 116, 120, 124});
                u16s({136, 138});
                for (size_t i = 0; i < n; ++i) ref(144 + 4 * i, definition);
                ref(128, rel_query);
                ref(140, [&](size_t t) { for (size_t i = 0; i < n; ++i) column(t + 4 * i); });
                ref(132, text);
                break;
            }
            case 43: u32s({48, 116, 128}); value(120, 132); break;
            case 44: global(48); value(56, 60); break;
            case 47: add(48, Kind::kU32); add(52, Kind::kObject); break;
            case 48: case 49: {
                const uint16_t n = u16(56);
                u32s({48, 52});
                add(56, Kind::kU16);
                // Entries are 84 bytes long with one number at 68 in each, so the second entry's
                // number is at 60 + 84 + 68 = 212.
                for (size_t i = 0; i < n; ++i) add(60 + 84 * i + 68, Kind::kU32);
                break;
            }
            case 50: case 53: case 54: u32s({48, 52}); add(56, Kind::kU16); break;
            case 51: case 52: add(48, Kind::kU32); add(84, Kind::kU16); break;
            case 55: case 56:
                u32s({48, 52});
                u16s({56, 58, 76});
                // The privilege word, the object and the numbers are listed only for the value 1.
                // The count at 68 belongs to the piece behind the reference at 72.
                if (u16(58) == 1) {
                    const uint16_t m = u16(68);
                    add(60, Kind::kPrivilege);
                    add(64, Kind::kObject);
                    add(68, Kind::kU16);
                    ref(72, [&](size_t t) { numbers(t, m); });
                }
                break;
            case 57: add(48, Kind::kU16); u32s({52, 56}); ref(60, rel_query); break;
            case 61: {
                const uint16_t n = u16(62);
                global(48);
                // The word at 56 is a reference only when the number at 60 is 0, and it is left
                // unlisted otherwise.
                if (u16(60) == 0) ref(56, rel_query);
                u16s({60, 62});
                for (size_t i = 0; i < n; ++i) { column(64 + 8 * i); ref(68 + 8 * i, expr); }
                break;
            }
            case 62:
                global(48);
                if (u16(56) == 0) ref(60, rel_query);
                u16s({56, 58});
                break;
            case 63:
                global(48);
                // The same bytes are used in two ways: with 1 at 56, offset 64 holds a count and
                // its numbers follow in place. Otherwise 64 is a reference to the numbers and
                // their count is at 62.
                if (u16(56) == 1) {
                    const uint16_t m = u16(64);
                    ref(60, rel_query);
                    add(64, Kind::kU16);
                    numbers(66, m);
                } else {
                    const uint16_t k = u16(62);
                    u16s({60, 62, 72});
                    add(68, Kind::kU32);
                    ref(64, [&](size_t t) { numbers(t, k); });
                }
                u16s({56, 58});
                break;
            // For other codes only the header fields are listed, and the body stays as it is.
            default:
                break;
        }
    }

  private:
    // A reference and not a copy, so the image must outlive the lister and must not be resized
    // while it is in use.
    const std::vector<uint8_t>& b_;
    bool other_;
    bool sent_;
    uint32_t base_ = 0;
};

// The offset of the first expression node of the kind in the image.
inline size_t first_expression(const std::vector<uint8_t>& image, uint32_t kind) {
    // Expects an image in this host's order whose recorded address is without the correction, so
    // base_ is that address as it stands.
    FieldLister lister(image, false, false);
    lister.statement();
    for (const auto& n : lister.nodes)
        if (n.expression && n.kind == kind) return n.at;
    // The 0 returned is only a placeholder, since offset 0 lies in the header. The failure is
    // already recorded by then.
    ADD_FAILURE() << "no expression of kind " << kind;
    return 0;
}

// Pass `other` as true when the image has already been converted, and use the result with
// read_other. `evaluation` may be null when the offsets are not needed; otherwise its old contents
// are replaced.
inline std::vector<Field> statement_fields(const std::vector<uint8_t>& image, bool other,
                                           std::vector<size_t>* evaluation = nullptr,
                                           bool sent = true) {
    FieldLister lister(image, other, sent);
    lister.statement();
    if (evaluation != nullptr) *evaluation = lister.evaluation;
    return lister.fields;
}

}  // namespace qx::test
