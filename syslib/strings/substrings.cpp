// $substr, and the searches behind $locate, $left and $right.
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/blobs/blob_values.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/literal_algebra.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/strings/string_functions.h"

namespace qx::syslib {

namespace {

// Cuts pieces out of text and binary values, either by position or around the k-th occurrence of a
// pattern. Both ways end in make_substr_literal, which builds a result of the source's type. A
// search turns its arguments into bytes and a length in units, scans for a start position, and
// derives the located position, the left part or the right part from that one number. Blob texts
// are not loaded whole: the scan reads them through a sliding window. The argument list is
// consumed on the way out, after the result has been built from it.
constexpr uint32_t kMaxVarLength = 0xFFFF;
constexpr uint32_t kBlobWindow = 32000;  // bytes of a blob text held while searching
constexpr uint32_t kMaxBlobPattern = 32000;
constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
// Also returned for occurrence 0 and after a failed blob read. A forward miss gives the text's
// length instead, and the callers rely on that difference.
constexpr int64_t kNotFoundBackward = -1;

// Changes the trailing run alone: "a b  " keeps its inner blank and ends in two NULs.
void blanks_to_nuls(uint8_t* text, uint32_t n) {
    for (uint32_t i = n; i > 0 && text[i - 1] == ' '; --i) text[i - 1] = '\0';
}

// A new client blob holding the range, copied in parts.
Literal* blob_part(const uint8_t* reference, uint32_t start, uint32_t count, uint32_t code) {
    Literal* literal = make_blob_literal(code == kTypeLongbin ? 1 : 0, 1);
    if (literal == nullptr) return nullptr;
    // A starting value that blob_copy can replace through the pointer; whatever it holds
    // afterwards is raised with the result code.
    int16_t error_class = kErrorClassClient;
    const Result32 result = client::blob_copy(literal_value(literal), reference, start, count, &error_class);
    if (result != 0) {
        free_literal(literal);
        vm::i_sql_error(result, error_class);
        return nullptr;
    }
    return literal;
}

// The text of a search with the unit it counts in (2 bytes for UNICODE), and for a
// blob text its reference: the bytes are then read through a window as the scan moves.
struct SearchText {
    const uint8_t* bytes;
    const uint8_t* blob;
    uint32_t length;  // units
    uint32_t unit;
    std::vector<uint8_t> window;
    uint32_t window_start = 0;
    uint32_t window_length = 0;
    bool failed = false;

    // Whether the units [at, at + n) are in hand; reads the window so that they are.
    const uint8_t* units(uint32_t at, uint32_t n, bool forward) {
        if (blob == nullptr) return bytes + size_t{at} * unit;
        if (at < window_start || at + n > window_start + window_length) {
            const uint32_t size = static_cast<uint32_t>(window.size());
            // The window is laid in the direction of the scan, so that the following steps find
            // their bytes in hand. Going backward with size 32000, at 99990 and n 10, it starts at
            // 68000 and serves every position down to there.
            uint32_t start = forward ? at : (at + n > size ? at + n - size : 0);
            // Near the end the window is pulled back to stay full and inside the text. It still
            // covers the wanted units, since at + n does not exceed the length and n does not
            // exceed the window.
            if (start + size > length) start = length > size ? length - size : 0;
            const uint32_t count = std::min(size, length - start);
            if (!read_blob_2(blob, window.data(), start, count)) {
                failed = true;
                return nullptr;
            }
            window_start = start;
            window_length = count;
        }
        // The offset needs no scaling, because a blob text has a unit of 1.
        return window.data() + (at - window_start);
    }
};

// The position of the k-th occurrence of the pattern (k < 0: from the end): the start
// unit; not found: L1 forward, -1 backward and for k = 0.
int64_t search(SearchText& text, const uint8_t* pattern, uint32_t n, int32_t k) {
    const int64_t l1 = text.length;
    if (k == 0) return kNotFoundBackward;
    // The last start at which the whole pattern fits. It is signed, so a pattern longer than the
    // text gives a negative value and ends the search before any read.
    const int64_t last = l1 - n;
    if (last < 0) return k > 0 ? l1 : kNotFoundBackward;
    const size_t bytes = size_t{n} * text.unit;
    if (k > 0) {
        for (int64_t i = 0; i <= last; ++i) {
            const uint8_t* at = text.units(static_cast<uint32_t>(i), n, true);
            if (at == nullptr) return kNotFoundBackward;
            // k is counted down on a match alone. The scan moves one unit at a time, so
            // overlapping matches count: "aa" in "aaaa" is found at 0, 1 and 2.
            if (std::memcmp(at, pattern, bytes) == 0 && --k == 0) return i;
        }
        return l1;
    }
    for (int64_t i = last; i >= 0; --i) {
        const uint8_t* at = text.units(static_cast<uint32_t>(i), n, false);
        if (at == nullptr) return kNotFoundBackward;
        if (std::memcmp(at, pattern, bytes) == 0 && ++k == 0) return i;
    }
    return kNotFoundBackward;
}

// For "a,b,c" and "," the first match is at 1, giving 2 for kLocate, "a" for kLeft and "b,c" for
// kRight. A forward miss gives 0, the whole text and an empty text; a backward miss gives 0, an
// empty text and the whole text.
enum class SearchResult { kLocate, kLeft, kRight };

Literal* search_function(LiteralListNode* arguments, SearchResult what) {
    LiteralListNode* text_node = arguments;
    LiteralListNode* pattern_node = text_node != nullptr ? text_node->next : nullptr;
    LiteralListNode* occurrence_node = pattern_node != nullptr ? pattern_node->next : nullptr;
    if (pattern_node == nullptr || (occurrence_node != nullptr && occurrence_node->next != nullptr))
        return wrong_count(arguments);
    uint32_t text_type = 0;
    uint32_t l1 = 0;
    const uint8_t* text_bytes = get_string_data(text_node, &l1, &text_type, 0, nullptr);
    Literal* result = nullptr;
    // Receives a buffer if get_string_data makes one for the pattern. The pattern may lie in it,
    // so it is released after the search.
    uint8_t* pattern_owned = nullptr;
    int32_t k = 1;
    if (text_bytes != nullptr) {
        // The pattern follows the text's kind: UNICODE units, or bytes.
        if (text_type != kTypeUnicode && pattern_node->literal != nullptr &&
            !literal_holds_reference(pattern_node->literal) &&
            type_code(pattern_node->literal->type) == kTypeUnicode)
            pattern_node->literal = convert_literal(kOpenVarchar, pattern_node->literal);
        // Carries the wanted kind into get_string_data, so that pattern and text are compared in
        // the same units.
        uint32_t pattern_type = text_type == kTypeUnicode ? kAskUnicode : 0;
        uint32_t l2 = 0;
        const uint8_t* pattern = pattern_node->literal != nullptr
                                     ? get_string_data(pattern_node, &l2, &pattern_type, 1, &pattern_owned)
                                     : nullptr;
        bool ok = pattern != nullptr && (occurrence_node == nullptr || get_integer_parameter(occurrence_node, &k));
        // A match is compared within one window, so a longer pattern could not be held.
        if (ok && is_blob(text_type) && l2 > kMaxBlobPattern) {
            vm::i_error(kDataTypeSizeOverflow);
            ok = false;
        }
        if (ok) {
            SearchText text{};
            text.unit = text_type == kTypeUnicode ? 2 : 1;
            text.length = l1;
            if (is_blob(text_type)) {
                text.blob = text_bytes;
                // At least one byte, so that data() is not null for an empty blob; search takes a
                // null pointer as a failed read.
                text.window.resize(std::max<uint32_t>(1, std::min(l1, kBlobWindow)));
            } else {
                text.bytes = text_bytes;
            }
            const int64_t pos = search(text, pattern, l2, k);
            // After a failed read the position means nothing, and the result stays null.
            if (!text.failed) {
                if (what == SearchResult::kLocate) {
                    // A match of an empty pattern at the very end also has pos == l1 and so reads
                    // as 0.
                    result = new_int4_literal(pos == l1 || pos < 0 ? 0 : static_cast<int32_t>(pos + 1));
                } else if (what == SearchResult::kLeft) {
                    result = make_substr_literal(text_bytes, 0, static_cast<uint32_t>(std::max<int64_t>(pos, 0)),
                                                 text_type);
                } else if (pos < 0) {
                    result = make_substr_literal(text_bytes, 0, l1, text_type);
                } else {
                    const int64_t from = pos + l2;
                    // A real match ends at or before l1. Going past it means a forward miss, where
                    // pos is l1 and the pattern's length is added.
                    result = from > l1 ? make_substr_literal(text_bytes, 0, 0, text_type)
                                       : make_substr_literal(text_bytes, static_cast<uint32_t>(from),
                                                             static_cast<uint32_t>(l1 - from), text_type);
                }
            }
        }
    }
    free_memory(pattern_owned);
    // Comes after the result is built and before the list is freed, since it works on the
    // arguments' own values.
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

}  // namespace

// Start and count are used unchecked, so the caller must keep the range inside the source. For
// UNICODE both are in characters and are doubled here to address bytes.
Literal* make_substr_literal(const uint8_t* source, uint32_t start, uint32_t count, uint32_t code) {
    Literal* literal = nullptr;
    switch (code) {
        case kTypeUnicode: {
            // Room for the closing 0 character: 3 characters take 8 bytes.
            literal = new_static_literal(make_type_word(kTypeUnicode, 0, (count + 1) * 2));
            if (literal == nullptr) break;
            set_literal_count(literal, 0);
            std::memcpy(literal_value(literal), source + size_t{start} * 2, size_t{count} * 2);
            store_value<uint16_t>(literal_value(literal) + size_t{count} * 2, 0);
            return literal;
        }
        case kTypeBin:
        case kTypeChar:
            literal = new_basic_literal(make_type_word(code, 0, count), source + start);
            if (literal != nullptr && code == kTypeChar) blanks_to_nuls(literal_value(literal), count);
            return literal;
        case kTypeVarbin:
            return make_var_literal(code, source + start, static_cast<int32_t>(std::min(count, kMaxVarLength)));
        case kTypeVarchar:
            return make_varchar(reinterpret_cast<const char*>(source + start), std::min(count, kMaxVarLength));
        case kTypeObjname:
        case kTypeCstring: {
            literal = new_static_literal(make_type_word(code, 0, count + 1));
            if (literal == nullptr) break;
            set_literal_count(literal, 0);
            std::memcpy(literal_value(literal), source + start, count);
            literal_value(literal)[count] = '\0';
            return literal;
        }
        case kTypeLongbin:
        case kTypeLongchar:
            return blob_part(source, start, count, code);
        default:
            vm::i_error(kBadParameterType);
            return nullptr;
    }
    // Reached by the cases that break when new_static_literal returned null.
    vm::i_error(kOutOfMemory);
    return nullptr;
}

Literal* substr(Literal*, LiteralListNode* arguments) {
    LiteralListNode* start_node = arguments != nullptr ? arguments->next : nullptr;
    LiteralListNode* count_node = start_node != nullptr ? start_node->next : nullptr;
    if (start_node == nullptr || (count_node != nullptr && count_node->next != nullptr))
        return wrong_count(arguments);
    uint32_t type = 0;
    uint32_t length = 0;
    const uint8_t* bytes = get_string_data(arguments, &length, &type, 0, nullptr);
    int32_t start = 0;
    int32_t count = 0;
    Literal* result = nullptr;
    if (bytes != nullptr && get_integer_parameter(start_node, &start) &&
        (count_node == nullptr || get_integer_parameter(count_node, &count))) {
        const int64_t l = length;
        // Position 1 is offset 0, and a negative start counts from the end: -1 in a text of 6
        // gives offset 5. The sums are 64-bit, so extreme arguments cannot overflow.
        int64_t p = start >= 0 ? int64_t{start} - 1 : l + start;
        int64_t n = count_node != nullptr ? int64_t{count} : l - p;
        // A negative count takes characters backward, ending with the one at start: "abcdef" with
        // 4 and -2 goes from p 3 to p 2 with n 2, giving "cd". A start beyond the text without a
        // count also passes here and ends up empty.
        if (n < 0) {
            p = p + n + 1;
            n = -n;
        }
        // Both ends are cut to the text after the range is known, so the part outside still uses
        // up the count: "abcdef" with start 0 and count 3 gives "ab".
        const int64_t from = std::clamp<int64_t>(p, 0, l);
        const int64_t to = std::clamp<int64_t>(p + n, from, l);
        result = make_substr_literal(bytes, static_cast<uint32_t>(from), static_cast<uint32_t>(to - from), type);
    }
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

Literal* locate(Literal*, LiteralListNode* arguments) {
    return search_function(arguments, SearchResult::kLocate);
}

Literal* left(Literal*, LiteralListNode* arguments) {
    return search_function(arguments, SearchResult::kLeft);
}

Literal* right(Literal*, LiteralListNode* arguments) {
    return search_function(arguments, SearchResult::kRight);
}

}  // namespace qx::syslib
