// The web-session cookie that the gateway and its engines share, carried in the web
// cookie "qx-id=", and the cookie numbers of an installation.
//
// The cookie (a text):
//    0   2  "dv"
//    2   8  checksum, lower-case hexadecimal
//   10   8  cookie number
//   18   8  masked IP address of the engine that made it
//   26   8  masked engine id
//   34   8  masked port
//   42   1  byte-order character of that engine ('c' on our byte order)
//   43   -  nothing, or "i" and the session id in hexadecimal (1-8 digits), optionally
//           followed by "p" and the page number (1-8 digits)
//
// The masks are constants and the checksum is not a keyed digest: the format is what
// the gateway speaks, so an accepted cookie proves nothing about who sent it, and
// nothing in this program grants access on one.
//
// Cookie numbers: reserved in blocks of 100 in item 2741 under the shared-resource
// lock 5, so processes of one installation never draw the same number; each number
// is scrambled through four byte-permutation tables (one per byte position, each a
// Fisher-Yates shuffle of 0-255 driven by a 32-bit xorshift seeded with item 2740 and
// the position). Item 2740, when 0, is made from the system's random source and
// stored; it is never logged or shown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::syslib {

inline constexpr char kCookieName[] = "qx-id=";
inline constexpr size_t kCookieValueMax = 69;
inline constexpr char kOwnByteOrder = 'c';
inline constexpr size_t kCookieFixedLength = 43;

// The engine's own masked address, id and port, from its start-up.
struct CookieEngine {
    uint32_t masked_ip;
    uint32_t masked_engine;
    uint32_t masked_port;
};

uint32_t mask_ip(uint32_t ip);
uint32_t mask_engine_id(uint32_t engine);
uint32_t mask_port(uint32_t port);
uint32_t unmask_ip(uint32_t masked);
uint32_t unmask_engine_id(uint32_t masked);
uint32_t unmask_port(uint32_t masked);
// session + (number XOR 0x5d3e7c21); session 0 when absent.
uint32_t cookie_checksum(uint32_t number, uint32_t session);

// Sets (and gives) the engine's masked values.
void set_cookie_engine(uint32_t ip, uint32_t engine_id, uint32_t port);
const CookieEngine& cookie_engine();

// The cookie of the number for this engine, in one of the three forms: without a
// session (session < 0), with a session, with a session and a page (page >= 0).
void print_cookie(char* out, size_t size, uint32_t number, int64_t session, int64_t page);

// 1 when the text holds "qx-id=": the run of letters and digits after it (at most 69
// characters, and at most size - 1) in value, NUL-terminated; else 0.
int GetCookieValue(const char* text, char* value, size_t size);
// 1 with the engine's IP address, port and id undone from their masks, and swap set
// when the cookie's byte-order character is not ours; 0 when the cookie does not
// begin with "dv" or its three fields are not 8 hexadecimal digits each.
int EngineIDFromCookie(const char* cookie, uint32_t* ip, uint32_t* port, uint32_t* engine_id,
                       int* swap);
// 1 when the cookie is well formed, made by this engine and its checksum matches:
// its number, session id (0 when absent) and page (0 when absent). A cookie of
// another engine is logged at level 3 with the COOKIE line, also on the console.
int EatCookie(const char* cookie, uint32_t* number, uint32_t* session, uint32_t* page);

// A new cookie number, never 0; 0 when no block can be reserved (no resource space,
// or the settings cannot be written).
uint32_t next_cookie_number();
// The permutation of a number through the four tables of the installation's seed
// (tests; the tables are made once per seed).
uint32_t scramble_cookie_number(uint32_t seed, uint32_t number);
// Forgets the process's reserved block and tables (tests, and after a fork).
void reset_cookie_numbers();

}  // namespace qx::syslib
