/*
 * Builds, parses and checks the text cookie that ties a web session to one engine, and hands out
 * scrambled cookie numbers. set_cookie_engine stores the masked identity that print_cookie writes
 * and EatCookie compares with, so it has to run before them. GetCookieValue cuts the cookie text
 * out of a longer one for the two parsers. next_cookie_number draws from a block that
 * reserve_block claims in the settings, along with the permutation tables. The identity and the
 * block are process-wide state.
 */
#include "syslib/webgateway/web_cookies.h"

#include <sys/random.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"

namespace qx::syslib {

namespace {

// Each mask is an XOR followed by an addition modulo 2^32, and the engine id is also complemented
// in between. All of these steps can be undone exactly.
constexpr uint32_t kIpMask = 0x27b4e615;
constexpr uint32_t kIpOffset = 8431;
constexpr uint32_t kEngineMask = 0x4a71c9e3;
constexpr uint32_t kEngineOffset = 7719;
constexpr uint32_t kPortMask = 0x93c5082d;
constexpr uint32_t kPortOffset = 31862;
constexpr uint32_t kChecksumMask = 0x5d3e7c21;

constexpr int kCookieLock = 5;
constexpr uint32_t kBlockSize = 100;
constexpr size_t kField = 8;
// Each offset is the previous one plus kField: 2, 10, 18, 26, 34, and the byte-order character at
// 42. print_cookie's format strings have to keep the same layout.
constexpr size_t kChecksumAt = 2;
constexpr size_t kNumberAt = 10;
constexpr size_t kIpAt = 18;
constexpr size_t kEngineAt = 26;
constexpr size_t kPortAt = 34;
constexpr size_t kOrderAt = 42;

CookieEngine engine{};

// The process's reserved block [next, end) and the tables of the seed they were made
// with (seed 0: none yet).
struct CookieNumbers {
    // next equal to end means the block is used up. Both start at 0, so the first draw reserves a
    // block.
    uint32_t next = 0;
    uint32_t end = 0;
    uint32_t seed = 0;
    uint8_t tables[4][256] = {};
};
CookieNumbers numbers;

int hex_value(char c, bool lower_only) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (!lower_only && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly n hexadecimal digits at text; false when one is not.
bool read_hex(const char* text, size_t n, bool lower_only, uint32_t* value) {
    // A NUL is not a hexadecimal digit, so the loop stops at the end of a short text. The output
    // is written only when all n digits are valid.
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = hex_value(text[i], lower_only);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// 1 to 8 hexadecimal digits; the characters used, 0 when none.
size_t read_hex_run(const char* text, uint32_t* value) {
    uint32_t v = 0;
    size_t n = 0;
    while (n < 8) {
        const int d = hex_value(text[n], false);
        if (d < 0) break;
        v = (v << 4) | static_cast<uint32_t>(d);
        ++n;
    }
    // Eight digits fill 32 bits. A ninth is refused here, because the caller would otherwise see a
    // cut-off number followed by a stray tail.
    if (n == 8 && hex_value(text[8], false) >= 0) return 0;  // more than 8 digits
    *value = v;
    return n;
}

// The tail after the byte-order character: nothing, or "i" digits ["p" digits].
bool read_tail(const char* tail, uint32_t* session, uint32_t* page) {
    *session = 0;
    *page = 0;
    if (*tail == '\0') return true;
    if (*tail != 'i') return false;
    // 'p' is not a hexadecimal digit, so it ends the session run by itself: "i1fp3" gives session
    // 31 and page 3, while "i" or "i1fp" fails.
    size_t n = read_hex_run(tail + 1, session);
    if (n == 0) return false;
    tail += 1 + n;
    if (*tail == '\0') return true;
    if (*tail != 'p') return false;
    n = read_hex_run(tail + 1, page);
    return n != 0 && tail[1 + n] == '\0';
}

uint32_t xorshift32(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

using Tables = uint8_t[4][256];

void make_tables(uint32_t seed, Tables& tables) {
    for (uint32_t position = 0; position < 4; ++position) {
        uint8_t* table = tables[position];
        for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
        // position + 1 makes the constant differ for each table, including the first. The state
        // must not be 0, since xorshift maps 0 to 0 for good.
        uint32_t state = seed ^ (0x9E3779B9u * (position + 1));
        if (state == 0) state = position + 1;
        for (uint32_t k = 255; k > 0; --k) {
            // j lies in 0 to k, both included. Only swaps are made, so each table stays a
            // permutation of 0-255.
            const uint32_t j = xorshift32(&state) % (k + 1);
            const uint8_t t = table[k];
            table[k] = table[j];
            table[j] = t;
        }
    }
}

// Byte i of the number goes through table i.
uint32_t permute(const Tables& tables, uint32_t number) {
    // Since each table is one-to-one, different numbers give different results, and scrambling
    // cannot create duplicates.
    uint32_t out = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(number >> (8 * i));
        out |= uint32_t{tables[i][byte]} << (8 * i);
    }
    return out;
}

// The installation's seed (item 2740), made from the random source and stored when
// it is 0 or absent. Called under the lock. 0 when none can be had.
uint32_t installation_seed() {
    char text[24] = "";
    uint32_t seed = 0;
    // Base 0 reads decimal as well as 0x and leading-zero octal forms. The "%u" text stored below
    // reads back as the same seed.
    if (setting_text(kItemCookieSeed, text, sizeof text))
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    if (seed != 0) return seed;
    for (int tries = 0; seed == 0 && tries < 8; ++tries) {
        // A short or failed read counts as 0 and is tried again, up to eight times, because 0
        // stands for no seed.
        if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = 0;
    }
    if (seed == 0) return 0;
    std::snprintf(text, sizeof text, "%u", seed);
    put_setting_text(kItemCookieSeed, text);
    return seed;
}

// Reserves the next block of item 2741 under lock 5.
bool reserve_block() {
    // The lock spans the seed lookup and both the read and the write of the counter, so two
    // processes cannot claim the same block.
    if (lock_resource(kCookieLock) != 0) return false;
    bool reserved = false;
    const uint32_t seed = installation_seed();
    if (seed != 0) {
        auto first = static_cast<uint32_t>(setting_value(kItemSessionNumber, 0));
        if (first == 0) {
            // A counter of 0 has not been started. The starting point is mixed from the time, the
            // ticks and the engine's masked identity.
            first = static_cast<uint32_t>(std::time(nullptr)) ^ get_ticks() ^ engine.masked_engine ^
                    engine.masked_ip;
            if (first == 0) first = 1;
        }
        // The new end is stored before a number is used: with first 500 the setting becomes 600,
        // and this process owns 500 to 599. If the write fails the old state stays and nothing is
        // handed out. Numbers left over when the process ends are not returned.
        if (put_setting_value(kItemSessionNumber, static_cast<int32_t>(first + kBlockSize)) == 0) {
            numbers.next = first;
            numbers.end = first + kBlockSize;
            if (numbers.seed != seed) {
                make_tables(seed, numbers.tables);
                numbers.seed = seed;
            }
            reserved = true;
        }
    }
    unlock_resource(kCookieLock);
    return reserved;
}

}  // namespace

uint32_t mask_ip(uint32_t ip) {
    return (ip ^ kIpMask) + kIpOffset;
}
uint32_t mask_engine_id(uint32_t id) {
    return ~(id ^ kEngineMask) + kEngineOffset;
}
uint32_t mask_port(uint32_t port) {
    return (port ^ kPortMask) + kPortOffset;
}
// The steps of the mask are undone in reverse order: first the offset, then the XOR. Unsigned
// wrap-around makes the subtraction exact.
uint32_t unmask_ip(uint32_t masked) {
    return (masked - kIpOffset) ^ kIpMask;
}
uint32_t unmask_engine_id(uint32_t masked) {
    return ~(masked - kEngineOffset) ^ kEngineMask;
}
uint32_t unmask_port(uint32_t masked) {
    return (masked - kPortOffset) ^ kPortMask;
}
// The sum wraps modulo 2^32. For number 0 and session 5 it is 0x5d3e7c26.
uint32_t cookie_checksum(uint32_t number, uint32_t session) {
    return session + (number ^ kChecksumMask);
}

void set_cookie_engine(uint32_t ip, uint32_t engine_id, uint32_t port) {
    engine = CookieEngine{mask_ip(ip), mask_engine_id(engine_id), mask_port(port)};
}

const CookieEngine& cookie_engine() {
    return engine;
}

void print_cookie(char* out, size_t size, uint32_t number, int64_t session, int64_t page) {
    // An absent session counts as 0 in the checksum, which matches EatCookie, where an empty tail
    // also reads as 0.
    const auto id = static_cast<uint32_t>(session < 0 ? 0 : session);
    const unsigned long fields[5] = {cookie_checksum(number, id), number, engine.masked_ip,
                                     engine.masked_engine, engine.masked_port};
    // The session is tested first, so a page given without a session is not written.
    if (session < 0) {
        std::snprintf(out, size, "dv%08lx%08lx%08lx%08lx%08lx%c", fields[0], fields[1], fields[2],
                      fields[3], fields[4], kOwnByteOrder);
    } else if (page < 0) {
        std::snprintf(out, size, "dv%08lx%08lx%08lx%08lx%08lx%ci%lx", fields[0], fields[1],
                      fields[2], fields[3], fields[4], kOwnByteOrder,
                      static_cast<unsigned long>(id));
    } else {
        // The page is cut to 32 bits so that it prints as at most the 8 digits read_tail accepts.
        std::snprintf(out, size, "dv%08lx%08lx%08lx%08lx%08lx%ci%lxp%lx", fields[0], fields[1],
                      fields[2], fields[3], fields[4], kOwnByteOrder,
                      static_cast<unsigned long>(id), static_cast<unsigned long>(page & 0xFFFFFFFF));
    }
}

int GetCookieValue(const char* text, char* value, size_t size) {
    const char* at = text != nullptr ? std::strstr(text, kCookieName) : nullptr;
    if (at == nullptr) return 0;
    at += sizeof kCookieName - 1;
    size_t n = 0;
    // Writing n + 1 < size leaves room for the NUL and also holds for size 0, where size - 1 would
    // wrap. The longest cookie of print_cookie has 43 + 9 + 9 = 61 characters, so it fits the
    // limit. The 0x80 test drops bytes that a locale may count as letters.
    while (n < kCookieValueMax && n + 1 < size && std::isalnum(static_cast<unsigned char>(at[n])) &&
           static_cast<unsigned char>(at[n]) < 0x80) {
        value[n] = at[n];
        ++n;
    }
    if (size > 0) value[n] = '\0';
    return 1;
}

int EngineIDFromCookie(const char* cookie, uint32_t* ip, uint32_t* port, uint32_t* engine_id,
                       int* swap) {
    if (cookie == nullptr || std::strncmp(cookie, "dv", 2) != 0) return 0;
    // With 43 characters present, the fixed-offset reads below stay inside the text. The outputs
    // are written only after all three fields have parsed.
    if (strnlen(cookie, kCookieFixedLength) < kCookieFixedLength) return 0;
    uint32_t masked_ip = 0;
    uint32_t masked_engine = 0;
    uint32_t masked_port = 0;
    if (!read_hex(cookie + kIpAt, kField, false, &masked_ip) ||
        !read_hex(cookie + kEngineAt, kField, false, &masked_engine) ||
        !read_hex(cookie + kPortAt, kField, false, &masked_port))
        return 0;
    *ip = unmask_ip(masked_ip);
    *engine_id = unmask_engine_id(masked_engine);
    *port = unmask_port(masked_port);
    *swap = cookie[kOrderAt] != kOwnByteOrder ? 1 : 0;
    return 1;
}

int EatCookie(const char* cookie, uint32_t* number, uint32_t* session, uint32_t* page) {
    if (cookie == nullptr || std::strncmp(cookie, "dv", 2) != 0) return 0;
    if (strnlen(cookie, kCookieFixedLength) < kCookieFixedLength) return 0;
    uint32_t checksum = 0;
    uint32_t n = 0;
    uint32_t ip = 0;
    uint32_t id = 0;
    uint32_t port = 0;
    // The checksum must be in lower case, as print_cookie writes it; the other fields are read in
    // either case.
    if (!read_hex(cookie + kChecksumAt, kField, true, &checksum) ||
        !read_hex(cookie + kNumberAt, kField, false, &n) ||
        !read_hex(cookie + kIpAt, kField, false, &ip) ||
        !read_hex(cookie + kEngineAt, kField, false, &id) ||
        !read_hex(cookie + kPortAt, kField, false, &port))
        return 0;
    uint32_t s = 0;
    uint32_t p = 0;
    // Checked before anything is logged: a logged cookie holds letters and digits only.
    if (!std::isalnum(static_cast<unsigned char>(cookie[kOrderAt])) ||
        !read_tail(cookie + kCookieFixedLength, &s, &p))
        return 0;
    // Masked values are compared directly, and unmasking serves only the log line. The byte-order
    // character takes no part in this test.
    if (ip != engine.masked_ip || id != engine.masked_engine || port != engine.masked_port) {
        ProtocolFormat(kLogTrace, "COOKIE Engine ID (%ld) != Engine ID (%ld) cookie = \"%s\"\n",
                       static_cast<long>(unmask_engine_id(id)),
                       static_cast<long>(unmask_engine_id(engine.masked_engine)), cookie);
        return 0;
    }
    // The session is part of the sum, so a cookie whose session id differs by 1 misses the
    // checksum by 1. The outputs stay untouched on every failure.
    if (checksum != cookie_checksum(n, s)) return 0;
    *number = n;
    *session = s;
    *page = p;
    return 1;
}

uint32_t next_cookie_number() {
    for (;;) {
        // The test is for equality and not for less-than, because a block may wrap: from
        // 0xFFFFFFD0 it ends at 0x34.
        if (numbers.next == numbers.end && !reserve_block()) return 0;
        const uint32_t scrambled = permute(numbers.tables, numbers.next++);
        // Exactly one input scrambles to 0. It is skipped, since callers read 0 as failure.
        if (scrambled != 0) return scrambled;
    }
}

// Works on tables of its own, so the process's block and cached tables are not disturbed.
uint32_t scramble_cookie_number(uint32_t seed, uint32_t number) {
    Tables tables;
    make_tables(seed, tables);
    return permute(tables, number);
}

void reset_cookie_numbers() {
    // With next equal to end and seed 0, the next draw reserves a new block and rebuilds the
    // tables. A forked child would otherwise hand out the same numbers as its parent.
    numbers = CookieNumbers{};
}

}  // namespace qx::syslib
