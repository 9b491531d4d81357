// The built-in functions of three arguments: if, substr, locate, left, right, lpad,
// rpad, replace and translate; the markup functions are in markup_builtins.cpp.
//
// Where the functions' rules leave a choice: lpad and rpad with an empty pad give the
// text cut to the requested length, a negative length gives an empty text; replace
// with an empty search text gives the text; an empty sought text is never found.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "query/eval/blob_text.h"
#include "query/eval/eval_internal.h"
#include "query/eval/expression_eval.h"
#include "query/eval/text_operands.h"
#include "query/eval/text_search.h"

namespace qx {

namespace {

uint8_t* fail(int16_t code) {
    calc_error = code;
    return nullptr;
}

// The bool counterpart of fail, made to stand after || so that a failed step sets its code in the
// same expression.
bool failed(int16_t code) {
    calc_error = code;
    return false;
}

// The first operand of substr, locate, left and right: a text in memory or a blob.
struct Source {
    // Filled only when in_blob is false; count() and width() pick the right side, so callers
    // should go through them.
    Text text;
    bool in_blob = false;
    BlobText blob;
    uint32_t count() const { return in_blob ? blob.length : text.count; }
    // Blob text counts as one byte per character, so its character positions are also byte
    // offsets.
    uint32_t width() const { return in_blob ? 1 : text.width; }
};

bool source_of(OperatorNode* node, const OperandValue& operand, Source* out) {
    if (type_code(operand.type) == kTypeLongchar) {
        // The operand's bytes are read as a blob reference, so a type too short to hold one is
        // refused before open_blob_text looks at them.
        if (type_length(operand.type) < kBlobReferenceSize) return failed(kCalcNotImplemented);
        out->in_blob = true;
        open_blob_text(operand.value, find_database_id(node->operands[0]), &out->blob);
        return true;
    }
    return text_of(operand, &out->text) || failed(kCalcNotImplemented);
}

// Appends characters [first, end) of the source, no more than the result holds.
bool append_range(const Source& source, uint64_t first, uint64_t end, TextResult* out) {
    // An empty range is a success: right reaches this when the match ends the text, and a blob is
    // then not read at all.
    if (first >= end) return true;
    const uint32_t w = source.width();
    // The product is formed in 64 bits and capped by the room left before it is narrowed, so a
    // long range is cut rather than wrapped.
    const auto size = static_cast<uint32_t>(std::min<uint64_t>((end - first) * w, out->room()));
    if (!source.in_blob) {
        out->append(source.text.bytes + first * w, size);
        return true;
    }
    // Blob bytes pass through a buffer of their own, so a failed read adds nothing to the result.
    std::vector<uint8_t> bytes(size);
    const ResultCode code =
        read_blob_text(source.blob, static_cast<uint32_t>(first), size, bytes.data());
    if (code != 0) return failed(code);
    out->append(bytes.data(), size);
    return true;
}

// Carries the source along with the position so that left and right can copy from the text that
// was searched without opening it again.
struct Located {
    Source source;
    int64_t at = -1;      // 0-based character position of the match, -1 none
    uint32_t sought = 0;  // characters sought
};

// Shared by locate, left and right. False means an error; a text that is not found is a success
// with at still -1.
bool locate(OperatorNode* node, const OperandValue* v, Located* out) {
    Text sought;
    int64_t k = 0;
    if (!source_of(node, v[0], &out->source)) return false;
    if (!text_of(v[1], &sought)) return failed(kCalcNotImplemented);
    if (!integer_of(v[2], &k)) return false;
    const uint32_t w = out->source.width();
    // The sought bytes are counted anew in characters of the source's width, since find_string
    // compares at that width and left and right skip the match by this count. Four bytes sought in
    // a text of width 2 make two characters.
    sought.count = sought.size() / w;
    sought.width = w;
    const std::vector<uint8_t> blanked = zeros_to_blanks(sought);
    out->sought = sought.count;
    const uint8_t* table = byte_table(node, v[0]);
    if (!out->source.in_blob) {
        const Text& text = out->source.text;
        out->at = find_string(text.bytes, text.count, w, blanked.data(), sought.count, k, table);
        return true;
    }
    const ResultCode code =
        find_blob_string(out->source.blob, blanked.data(), sought.count, k, table, &out->at);
    return code == 0 || failed(code);
}

// Turns start and length into a half-open range [first, end) and clips it to the text. Of 10
// characters, start 3 and length 4 give [2, 6), the third to the sixth.
uint8_t* calc_substr(OperatorNode* node, const OperandValue* v, TextResult* out, uint8_t* indicator) {
    Source source;
    int64_t start = 0;
    int64_t length = 0;
    if (!source_of(node, v[0], &source)) return nullptr;
    if (!integer_of(v[1], &start) || !integer_of(v[2], &length)) return nullptr;
    const int64_t count = source.count();
    // A negative start counts from the end: -3 of 10 characters gives 7, the third from last.
    int64_t first = start > 0 ? start - 1 : count + start;  // 0-based
    int64_t end = 0;                                          // one past the last
    if (length > 0) {
        end = first + length;
    } else if (length == 0) {
        // Length 0 means up to the end of the text, not an empty result.
        end = count;
    } else {
        // A negative length takes characters backwards, ending with the one at start: start 5 and
        // length -2 give [3, 5), the fourth and fifth. end must be set first, because first is
        // derived from it.
        end = first + 1;
        first = end + length;
    }
    // Clipping comes after end is known, so characters before the text still use up length: start
    // -12 and length 4 on 10 characters give [-2, 2), of which two remain.
    first = std::max<int64_t>(first, 0);
    end = std::min(end, count);
    if (first < end && !append_range(source, static_cast<uint64_t>(first), static_cast<uint64_t>(end), out))
        return nullptr;
    return out->finish(indicator);
}

uint8_t* calc_pad(bool left, const OperandValue* v, TextResult* out, uint8_t* indicator) {
    Text text, pad;
    int64_t wanted = 0;
    if (!text_of(v[0], &text) || !text_of(v[2], &pad)) return fail(kCalcNotImplemented);
    if (!integer_of(v[1], &wanted)) return nullptr;
    pad.count = pad.size() / text.width;  // characters of the text's width
    pad.width = text.width;
    const std::vector<uint8_t> body = zeros_to_blanks(text);
    const std::vector<uint8_t> filler = zeros_to_blanks(pad);
    // The wanted length is held between 0 and what the result can take, so lpad leaves room for
    // the text behind its filling.
    const int64_t length = std::min<int64_t>(std::max<int64_t>(wanted, 0), out->capacity_chars());
    const uint32_t w = text.width;
    // The second condition also protects fill, whose remainder by pad.count would divide by zero
    // with an empty pad.
    if (text.count >= length || filler.empty()) {
        out->append(body.data(), static_cast<uint32_t>(std::min<int64_t>(text.count, length) * w));
        return out->finish(indicator);
    }
    const auto fill = [&](int64_t chars) {
        // The pad repeats from its first character and may stop partway: filling "ab" to 5 with
        // "xy" adds "xyx", giving "xyxab" on the left or "abxyx" on the right.
        for (int64_t i = 0; i < chars; ++i)
            out->append(filler.data() + (i % pad.count) * w, w);
    };
    if (left) fill(length - text.count);
    out->append(body.data(), static_cast<uint32_t>(body.size()));
    if (!left) fill(length - text.count);
    return out->finish(indicator);
}

// One pass from left to right; matches do not overlap and inserted text is not searched again.
// Replacing "aa" by "b" in "aaa" gives "ba".
uint8_t* calc_replace(OperatorNode* node, const OperandValue* v, TextResult* out, uint8_t* indicator) {
    Text text, from, to;
    if (!text_of(v[0], &text) || !text_of(v[1], &from) || !text_of(v[2], &to))
        return fail(kCalcNotImplemented);
    const uint32_t w = text.width;
    const uint32_t n = from.size() / w;
    const uint8_t* table = byte_table(node, v[0]);
    uint32_t i = 0;
    while (i < text.count) {
        // Without n > 0 an empty search text would match everywhere and never advance i. The
        // length test comes before same_bytes so that the comparison stays inside the text.
        if (n > 0 && i + n <= text.count && same_bytes(text.bytes + static_cast<size_t>(i) * w, from.bytes, n * w, table)) {
            out->append(to.bytes, to.size());
            i += n;
        } else {
            out->append(text.bytes + static_cast<size_t>(i) * w, w);
            ++i;
        }
    }
    return out->finish(indicator);
}

// Maps each character by its first position in from. One whose position lies beyond the end of to
// is dropped: "abc" with from "ab" and to "x" gives "xc". Characters are compared byte for byte,
// without a collating table.
uint8_t* calc_translate(const OperandValue* v, TextResult* out, uint8_t* indicator) {
    Text text, from, to;
    if (!text_of(v[0], &text) || !text_of(v[1], &from) || !text_of(v[2], &to))
        return fail(kCalcNotImplemented);
    const uint32_t w = text.width;
    const uint32_t from_count = from.size() / w;
    const uint32_t to_count = to.size() / w;
    for (uint32_t i = 0; i < text.count; ++i) {
        const uint8_t* c = text.bytes + static_cast<size_t>(i) * w;
        uint32_t j = 0;
        while (j < from_count && std::memcmp(from.bytes + static_cast<size_t>(j) * w, c, w) != 0)
            ++j;
        if (j == from_count)
            out->append(c, w);
        else if (j < to_count)
            out->append(to.bytes + static_cast<size_t>(j) * w, w);
    }
    return out->finish(indicator);
}

// if (condition, then, else): the chosen operand's indicator and bytes, cut to the result.
uint8_t* if_test(OperatorNode* node, const OperandValue* v, uint8_t* indicator) {
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    // Only a definite TRUE picks the second operand; a NULL, maybe or unknowable condition goes to
    // the else side like FALSE.
    const OperandValue& chosen = v[0].indicator == 0 && v[0].value[0] == kTrue ? v[1] : v[2];
    const uint32_t length = type_length(node->header.type);
    // Clears the whole area first, so what a shorter value does not cover is zero rather than left
    // from an earlier row.
    std::memset(result, 0, length);
    *indicator = chosen.indicator;
    if (chosen.indicator != 0) return result;
    const uint32_t source = type_length(chosen.type);
    if (is_variable(node->header.type) && is_variable(chosen.type) && length >= 2) {
        // The count is limited by the stored length, the source's room and the result's room, each
        // type length including the 2-byte prefix. A stored length of 12 going into a result of
        // length 10 copies 8 bytes.
        const uint32_t n = std::min({static_cast<uint32_t>(load_value<uint16_t>(chosen.value)),
                                     source - 2, length - 2});
        store_value<uint16_t>(result, static_cast<uint16_t>(n));
        std::memcpy(result + 2, chosen.value + 2, n);
    } else {
        std::memcpy(result, chosen.value, std::min(length, source));
    }
    return result;
}

}  // namespace

// Refuses unknown opcodes before any operand is evaluated. A new function must be added to this
// first switch and also get its own branch below, or it would be run as left or right.
uint8_t* builtin3_calc(OperatorNode* node, uint8_t* indicator) {
    const uint32_t opcode = op_code(node->word);
    switch (opcode) {
        case kBiIf:
        case kBiSubstr:
        case kBiLocate:
        case kBiLpad:
        case kBiReplace:
        case kBiRpad:
        case kBiTranslate:
        case kBiXmlpath:
        case kBiLocatewords:
        case kBiLeft:
        case kBiRight:
            break;
        default:
            return fail(kCalcNotImplemented);
    }
    OperandValue v[3];
    if (!eval_operands(node, 3, v)) return nullptr;
    // Must come before the common NULL test: a NULL in the condition or in the operand not chosen
    // does not make the result NULL. All three operands are already evaluated here, so an error in
    // the unchosen one still fails.
    if (opcode == kBiIf) return if_test(node, v, indicator);
    uint8_t* result = operator_result(node);
    if (result == nullptr) return fail(kColumnLinkError);
    // Any unknown operand makes the result unknown, with the largest indicator; the result bytes
    // are then not written.
    const uint8_t null = std::max({v[0].indicator, v[1].indicator, v[2].indicator});
    if (null != 0) {
        *indicator = null;
        return result;
    }
    if (opcode == kBiXmlpath) return calc_xmlpath(node, v, indicator);
    if (opcode == kBiLocatewords) return calc_locatewords(node, v, indicator);
    if (opcode == kBiLocate) {
        Located found;
        if (!locate(node, v, &found)) return nullptr;
        // Turns the 0-based position into a 1-based one, and the -1 of no match into 0.
        return integer_result(node, found.at + 1, indicator);
    }
    TextResult out(result, node->header.type);
    switch (opcode) {
        case kBiSubstr:
            return calc_substr(node, v, &out, indicator);
        case kBiLpad:
        case kBiRpad:
            return calc_pad(opcode == kBiLpad, v, &out, indicator);
        case kBiReplace:
            return calc_replace(node, v, &out, indicator);
        case kBiTranslate:
            return calc_translate(v, &out, indicator);
        default: {  // left and right
            Located found;
            if (!locate(node, v, &found)) return nullptr;
            // Without a match both left and right give an empty text, not the whole source.
            if (found.at >= 0) {
                const auto at = static_cast<uint64_t>(found.at);
                // The sought text itself belongs to neither side: for "a,b" and "," the match is
                // at 1, so left copies [0, 1) and right copies [2, 3).
                const bool copied = opcode == kBiLeft
                                        ? append_range(found.source, 0, at, &out)
                                        : append_range(found.source, at + found.sought,
                                                       found.source.count(), &out);
                if (!copied) return nullptr;
            }
            return out.finish(indicator);
        }
    }
}

}  // namespace qx
