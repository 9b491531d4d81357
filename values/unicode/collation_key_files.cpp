// Key files: lines of code points followed by collation elements, entered into the
// element pages, the expansion table and the contraction table.
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/text/hex_digits.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

namespace {

constexpr int kMaxLine = 511;
constexpr int kMaxContraction = 4;
constexpr int kElementText = 17;  // "[.XXXX.XXXX.XXXX]"

// Four hexadecimal digits at p, or -1.
int32_t hex4(const char* p) {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit_value(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void line_text(const char* line, char* out, size_t size) {
    size_t n = 0;
    while (line[n] != 0 && line[n] != '\n' && line[n] != '\r' && n + 1 < size) {
        out[n] = line[n];
        ++n;
    }
    out[n] = 0;
}

// Enters value for the string of units (count 1 to 4). 1, or 0 without memory.
int enter(UniCollation* c, const UniChar* units, int count, uint32_t value) {
    uint32_t* entry = Uni_DerefCE(c, units[0]);
    if (entry == nullptr) return 0;
    // Zero-filled, so the key ends in a zero unit after one to four units.
    UniChar key[kMaxContraction + 1] = {};
    std::memcpy(key, units, static_cast<size_t>(count) * sizeof(UniChar));
    if (count == 1) {
        // The page entry must stay the mark once the unit begins a contraction; its own element
        // goes into the table, where the reader looks up the one-unit string first.
        if (*entry == kContractionMark)
            return Hash_put(&c->contractions, key, static_cast<int32_t>(value));
        *entry = value;
        return 1;
    }
    if (*entry != kContractionMark) {
        // The first unit's own element moves to the contraction table.
        if (*entry != kNoEntryMark &&
            Hash_putChar(&c->contractions, units[0], static_cast<int32_t>(*entry)) == 0) {
            return 0;
        }
        *entry = kContractionMark;
    }
    // The reader gives up a contiguous contraction at a unit without this bit, before asking the
    // table, so a missing bit would hide the string. U+0301 sets bit 1 of word 12.
    for (int i = 1; i < count; ++i) {
        c->contraction_followers[units[i] >> 6] |= uint64_t{1} << (units[i] & 63);
    }
    return Hash_put(&c->contractions, key, static_cast<int32_t>(value));
}

}  // namespace

// The high byte picks the page and the low byte the slot: U+1E0A is slot 0x0A of page 0x1E. A new
// page is filled with the no-entry mark so that its other units still read as unassigned.
uint32_t* Uni_DerefCE(UniCollation* c, UniChar unit) {
    uint32_t*& page = c->pages[unit >> 8];
    if (page == nullptr) {
        page = static_cast<uint32_t*>(sql_malloc(256 * sizeof(uint32_t)));
        if (page == nullptr) return nullptr;
        for (int i = 0; i < 256; ++i) page[i] = kNoEntryMark;
    }
    return &page[unit & 0xFF];
}

uint32_t uni_entry(const UniCollation* c, UniChar unit) {
    const uint32_t* page = c->pages[unit >> 8];
    return page == nullptr ? kNoEntryMark : page[unit & 0xFF];
}

int uni_read_key_line(UniCollation* c, const char* line, const char* file, int32_t line_number) {
    (void)line_number;
    while (*line == ' ' || *line == '\t') ++line;
    int length = 0;
    while (line[length] != 0 && line[length] != '%' && line[length] != '\n' &&
           line[length] != '\r' && length < kMaxLine) {
        ++length;
    }
    // A blank or comment-only line counts as read.
    if (length == 0) return 1;
    const char* end = line + length;

    UniChar units[kMaxContraction];
    int count = 0;
    const char* p = line;
    for (;;) {
        while (p < end && *p == ' ') ++p;
        if (p == end || hex_digit_value(*p) < 0) break;
        int64_t v = 0;
        while (p < end && hex_digit_value(*p) >= 0) {
            v = v * 16 + hex_digit_value(*p++);
            // Holding the value just above the code point range keeps a long run of digits from
            // overflowing, and the line is still skipped below.
            if (v > 0x10FFFF) v = 0x110000;
        }
        // Keys are 16-bit units; contractions longer than four units are never looked up.
        if (v > 0xFFFF || count == kMaxContraction) return 1;
        units[count++] = static_cast<UniChar>(v);
    }

    uint32_t elements[64];
    int n = 0;
    bool dropped = false;
    for (const char* q = p; q < end;) {
        const char* open =
            static_cast<const char*>(std::memchr(q, '[', static_cast<size_t>(end - q)));
        if (open == nullptr) break;
        q = open + kElementText;
        // The last tertiary digit is at offset 15, so 16 characters are enough; the closing
        // bracket may be missing.
        if (end - open < kElementText - 1) break;  // cut by the line limit
        int32_t primary = hex4(open + 2);
        int32_t secondary = hex4(open + 7);
        int32_t tertiary = hex4(open + 12);
        if (primary < 0 || secondary < 0 || tertiary < 0) continue;
        if (primary >= 0xFFF0) {
            dropped = true;  // would read as a mark
            continue;
        }
        // Secondaries get eight bits: 256 to 447 move down to 64 to 255, so 0x0110 (272) becomes
        // 80, and anything higher becomes 255.
        if (secondary > 255) secondary -= 192;
        if (secondary > 255) secondary = 255;
        // The tertiary has six bits, because the next one, 0x40, is the variable flag.
        if (tertiary > 0x3F) {
            char text[kMaxLine + 1];
            line_text(line, text, sizeof text);
            LogFormat(kLogWarning, " WARNING: Key3 doesn't fit: %04X at line %s\n",
                      static_cast<unsigned>(tertiary), text);
            tertiary = 0x3F;
        }
        uint32_t element = static_cast<uint32_t>(primary) << 16 |
                           static_cast<uint32_t>(secondary) << 8 | static_cast<uint32_t>(tertiary);
        if (open[1] == '*' && primary != 0) element |= kVariableBit;
        // Elements after the 64th are ignored.
        if (n < 64) elements[n++] = element;
    }
    if (dropped) {
        char text[kMaxLine + 1];
        line_text(line, text, sizeof text);
        LogFormat(kLogWarning, " WARNING: Bad key in file %s at line %s\n",
                  file != nullptr ? file : "", text);
    }
    if (n == 0 || count == 0) return 1;

    uint32_t value = elements[0];
    if (n > 1) {
        int32_t index = c->expansions.count;
        if (index > 0xFFFF - n) return 1;  // the mark holds a 16-bit index
        // Pushed last to first because the reader walks down from the -1. With the table at 10
        // entries, elements A and B put B at 10, A at 11 and -1 at 12, and the value becomes
        // 0xFFFC000A. No element can equal -1, since primaries from 0xFFF0 up were dropped above.
        for (int i = n - 1; i >= 0; --i) {
            if (IntStack_push(&c->expansions, static_cast<int32_t>(elements[i])) == 0) return 0;
        }
        if (IntStack_push(&c->expansions, -1) == 0) return 0;
        value = kExpansionMark + static_cast<uint32_t>(index);
    }
    return enter(c, units, count, value);
}

}  // namespace qx
