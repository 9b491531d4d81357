// A hand builder of token lists as a client sends them (what the DAL's compiler also
// makes), for the administrative statements' tests, including what no compiler
// sends: wrong kinds, extended keyword 140 and truncated lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "values/token_stream.h"

namespace qx::test {

// Each method appends the bytes of one token, or of a null mark and its value, to one shared
// vector and returns the same object, so a chain of calls spells the list in reading order.
// Numbers wider than a byte are split by shifts, low byte first, whatever the host's byte order.
// No method checks kinds or order, which lets a test write a malformed list. The end token goes
// into a copy, so a builder can still be extended afterwards.
struct Tokens {
    std::vector<uint8_t> bytes;

    Tokens& kw(uint8_t extended) { return put({kTokenExtended, extended}); }
    Tokens& word(uint8_t code) { return put({code}); }
    Tokens& line(uint16_t n) { return put({kTokenLine, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}); }
    Tokens& name(const char* text) {
        put({kTokenName});
        // The + 1 copies the terminating zero; a name carries no length, so that zero is what ends
        // it.
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
    Tokens& str(const char* text) {
        // The length leaves out the terminating zero, which is still copied: str("abc") gives the
        // kind, 3, 0 and then four bytes. It has 16 bits, so the text must stay below 65536 bytes.
        const auto n = static_cast<uint16_t>(std::strlen(text));
        put({kTokenString, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
        bytes.insert(bytes.end(), text, text + n + 1);
        return *this;
    }
    // Unlike str(), no zero follows the value: bin({9, 8}) gives the kind, 2, 0, 9, 8.
    Tokens& bin(std::initializer_list<uint8_t> value) {
        const auto n = static_cast<uint16_t>(value.size());
        put({kTokenBinary, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
        return put(value);
    }
    Tokens& u8(uint8_t kind, uint8_t v) { return put({kind, v}); }
    Tokens& i16(uint8_t kind, uint16_t v) { return put({kind, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
    Tokens& i32(int32_t v, uint8_t kind = kTokenInteger) {
        // Going through unsigned keeps the two's complement bits: -70000 is 0xFFFEEE90 and goes
        // out as 90 EE FE FF.
        const auto u = static_cast<uint32_t>(v);
        return put({kind, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 24)});
    }
    // The mark does not replace the value: a whole integer token follows, which a reader must step
    // over too.
    Tokens& null_int() { return put({kTokenNullMark}).i32(0); }
    Tokens& null_str() { return put({kTokenNullMark}).str(""); }
    Tokens& timestamp(int32_t date, int32_t time) {
        // Only the date has a kind byte in front; the four bytes of the time follow it directly.
        i32(date, kTokenTimestamp);
        const auto u = static_cast<uint32_t>(time);
        return put({static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 24)});
    }
    Tokens& put(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    // The list with its end token.
    std::vector<uint8_t> end() const {
        std::vector<uint8_t> out = bytes;
        out.push_back(kTokenEnd);
        return out;
    }
};

// Extended keywords and reserved words of the statements.
namespace kw {
// These follow a kTokenExtended byte, so they go through kw(). The group below overlaps them: 87
// is kData here and kTime there, and only the way it is put tells them apart.
inline constexpr uint8_t kCreate = 0, kDrop = 1, kAdd = 2, kRemove = 3, kAlter = 7, kServer = 9, kBackup = 75,
                         kCheckpoint = 79, kCold = 80, kComment = 83, kCrash = 85, kData = 87, kDown = 91,
                         kError = 92, kIndex = 97, kLog = 100, kMount = 102, kPartial = 106, kPreserve = 107,
                         kReplace = 113, kRestart = 115, kRestore = 116, kShutdown = 122, kTransaction = 125,
                         kUnmount = 128, kUntil = 129, kWithout = 133, kRecover = 135, kBlobLocation = 140;
inline constexpr uint8_t kTime = 87, kIn = 157, kDatabase = 182, kInto = 185, kPrevious = 191, kFrom = 202,
                         kLocation = 206, kWith = 228;
}  // namespace kw

}  // namespace qx::test
