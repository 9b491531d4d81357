// Character-set maps: trees, loading, conversions, the open-map list.
#include "values/unicode/charset_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/memory/server_memory.h"
#include "common/text/case_compare.h"
#include "common/text/hex_digits.h"
#include "values/type_word.h"
#include "values/work_buffer.h"

namespace qx {

// Holds the code of the last recorded failure. A successful conversion returns 0 without resetting
// it, so read it right after a call that returned an error.
int16_t Uni_result = 0;
char Uni_name[32] = {};
// Kept in strcmp order of the names; Uni_Open_Charset depends on that order both to find a map and
// to place a new one.
CharsetMap* Uni_MapTablesList = nullptr;

namespace {

// Units dropped silently when they have no mapping (sorted).
constexpr uint16_t kExceptions[48] = {
    0x00A0, 0x00AD, 0x0131, 0x0360, 0x0361, 0x094D, 0x09CD, 0x0A4D, 0x0ACD, 0x0B4D, 0x0BCD, 0x0C4D,
    0x0CCD, 0x0D4D, 0x0F84, 0x2000, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
    0x200A, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2010, 0x2011, 0x202A, 0x202B, 0x202C, 0x202D,
    0x202E, 0x2044, 0x206A, 0x206B, 0x206C, 0x206D, 0x206E, 0x206F, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF,
};

bool on_exception_list(uint16_t unit) {
    // The scan stops at the first value that is not smaller, so the table must stay sorted and its
    // size must match the 48 used here. For 0x2001 it stops at 0x2002 and the answer is false.
    size_t i = 0;
    while (i < 48 && kExceptions[i] < unit) ++i;
    return i < 48 && kExceptions[i] == unit;
}

// --- trees -----------------------------------------------------------------

template <class Entry, class Key>
Entry* find_entry(Entry* level, uint32_t count, Key key) {
    // Binary search over the half-open range from lo to hi. It needs the sorted order that
    // insert_entry keeps, and a count of 0 returns null without touching level.
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (level[mid].key == key) return &level[mid];
        if (level[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// The entry for key in a level, inserted in sorted position when absent.
template <class Entry, class Key>
Entry* insert_entry(Entry** level, uint32_t* count, Key key) {
    // Returns a pointer into the level's array. The next insertion into the same level may move
    // that array, so the pointer must not be kept across it.
    uint32_t pos = 0;
    while (pos < *count && (*level)[pos].key < key) ++pos;
    if (pos < *count && (*level)[pos].key == key) return &(*level)[pos];
    auto* grown = static_cast<Entry*>(sql_realloc(*level, (size_t{*count} + 1) * sizeof(Entry)));
    if (grown == nullptr) return nullptr;
    // The tail moves up one place, overlapping itself, hence memmove. Entries are moved as raw
    // bytes together with their child pointers, so the entry types must stay trivially copyable.
    std::memmove(grown + pos + 1, grown + pos, (*count - pos) * sizeof(Entry));
    // The freed slot still holds bytes of its old neighbour. Clearing it gives an entry without
    // children and with a mapping length of 0, which marks a mere prefix until a line maps it.
    std::memset(&grown[pos], 0, sizeof(Entry));
    grown[pos].key = key;
    *level = grown;
    ++*count;
    return &grown[pos];
}

// Children go before the array that points to them. The recursion is as deep as the longest mapped
// byte sequence, which kMaxSequence limits to 256.
void free_to_uni(ToUniEntry* level, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        free_to_uni(level[i].next, level[i].next_count);
        sql_free(level[i].more_units);
    }
    sql_free(level);
}

void free_from_uni(FromUniEntry* level, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        free_from_uni(level[i].next, level[i].next_count);
        sql_free(level[i].more_bytes);
    }
    sql_free(level);
}

// --- mapping-file lines ----------------------------------------------------

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Pieces "0x" + `digits` hex digits, separated by one character each; `plus_only`
// demands '+' between pieces. Returns the number of pieces, 0 when malformed.
uint32_t parse_pieces(const char* token, size_t length, int digits, bool plus_only,
                      uint32_t* values, uint32_t max_values) {
    // With two digits a piece is 4 characters wide and takes 5 with its separator. "0x81+0x40" has
    // 9 characters, so (9 + 1) / 5 gives 2 pieces; a length that does not divide evenly is
    // malformed.
    const size_t width = 2 + static_cast<size_t>(digits);
    if (length == 0 || (length + 1) % (width + 1) != 0) return 0;
    const size_t count = (length + 1) / (width + 1);
    if (count > max_values) return 0;
    for (size_t i = 0; i < count; ++i) {
        const char* p = token + i * (width + 1);
        if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return 0;
        // The separator sits just before the piece, and the first piece has none, so i > 0 also
        // keeps the read inside the token. Without plus_only any character is accepted there.
        if (i > 0 && plus_only && p[-1] != '+') return 0;
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
            // The cast keeps characters above 127 from reaching the digit lookup as negative
            // numbers.
            const int d = hex_digit_value(static_cast<unsigned char>(p[2 + k]));
            if (d < 0) return 0;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        values[i] = v;
    }
    return static_cast<uint32_t>(count);
}

// Sizes the two stack arrays of charset_map_add_line and thereby limits the depth of both trees.
constexpr uint32_t kMaxSequence = 256;

}  // namespace

// The first column holds the bytes, the second the UTF-16 units, and the rest of the line is
// ignored. "0x81+0x40 0x4E02" adds the path 81, 40 to one tree and the key 4E02 to the other.
// After an error the trees may be half updated, so the caller has to drop the map.
int16_t charset_map_add_line(CharsetMap* map, const char* line) {
    while (is_blank(*line)) ++line;
    if (*line == '\0' || *line == '#') return 0;
    const char* first = line;
    while (*line != '\0' && !is_blank(*line)) ++line;
    const size_t first_length = static_cast<size_t>(line - first);
    while (is_blank(*line)) ++line;
    // A line with bytes but no units defines no mapping and is skipped without an error.
    if (*line == '\0' || *line == '#') return 0;
    const char* second = line;
    while (*line != '\0' && !is_blank(*line)) ++line;
    const size_t second_length = static_cast<size_t>(line - second);

    uint32_t bytes[kMaxSequence];
    uint32_t units[kMaxSequence];
    const uint32_t nb = parse_pieces(first, first_length, 2, false, bytes, kMaxSequence);
    if (nb == 0) return kBadMappingDestination;
    const uint32_t nu = parse_pieces(second, second_length, 4, false, units, kMaxSequence);
    if (nu == 0) return kBadMappingDestination;

    // Bytes to UTF-16.
    ToUniEntry** level = &map->to_uni;
    uint32_t* count = &map->to_uni_count;
    ToUniEntry* entry = nullptr;
    for (uint32_t i = 0; i < nb; ++i) {
        // Walks down one level per byte, creating what is absent. level and count point at the
        // fields inside the parent entry, so an insertion updates the parent directly.
        entry = insert_entry(level, count, static_cast<uint8_t>(bytes[i]));
        if (entry == nullptr) return kOutOfMemory;
        level = &entry->next;
        count = &entry->next_count;
    }
    // A repeated byte sequence replaces the earlier mapping, so its long list is released first.
    // Clearing the pointer matters if the allocation below fails: charset_map_free would otherwise
    // free the old list again.
    sql_free(entry->more_units);
    entry->more_units = nullptr;
    uint16_t* unit_store = entry->units;
    // Up to two units fit in the entry itself. Charset_2_Uni uses the same limit to choose where
    // to read, so both places must change together.
    if (nu > 2) {
        entry->more_units = static_cast<uint16_t*>(sql_malloc(nu * sizeof(uint16_t)));
        if (entry->more_units == nullptr) return kOutOfMemory;
        unit_store = entry->more_units;
    }
    for (uint32_t i = 0; i < nu; ++i) unit_store[i] = static_cast<uint16_t>(units[i]);
    entry->unit_count = nu;

    // UTF-16 to bytes: the byte list has a short form of '+'-joined pieces.
    const bool short_form = first_length <= 19;
    // Four pieces take 4 * 5 - 1 = 19 characters. Up to that length the separator must be '+', so
    // "0x81-0x40" passes the first parse and is refused here, after the bytes-to-UTF-16 tree has
    // already been changed.
    if (parse_pieces(first, first_length, 2, short_form, bytes, kMaxSequence) != nb)
        return kBadMappingSource;
    FromUniEntry** from_level = &map->from_uni;
    uint32_t* from_count = &map->from_uni_count;
    FromUniEntry* from = nullptr;
    for (uint32_t i = 0; i < nu; ++i) {
        from = insert_entry(from_level, from_count, static_cast<uint16_t>(units[i]));
        if (from == nullptr) return kOutOfMemory;
        from_level = &from->next;
        from_count = &from->next_count;
    }
    // When several byte sequences map to the same units, the last line read decides which bytes
    // Uni_2_Charset writes.
    sql_free(from->more_bytes);
    from->more_bytes = nullptr;
    uint8_t* byte_store = from->bytes;
    // The limit of four bytes inside the entry must match the test in Uni_2_Charset.
    if (nb > 4) {
        from->more_bytes = static_cast<uint8_t*>(sql_malloc(nb));
        if (from->more_bytes == nullptr) return kOutOfMemory;
        byte_store = from->more_bytes;
    }
    for (uint32_t i = 0; i < nb; ++i) byte_store[i] = static_cast<uint8_t>(bytes[i]);
    from->byte_count = nb;

    // These ratios drive the length estimates. A line with 2 bytes and 1 unit offers 0.5 units per
    // byte and 2 bytes per unit; each maximum is kept separately and may come from a different
    // line.
    map->max_units_per_byte = std::max(map->max_units_per_byte, double(nu) / nb);
    map->max_bytes_per_unit = std::max(map->max_bytes_per_unit, double(nb) / nu);
    return 0;
}

// Does not touch Uni_MapTablesList, so a listed map must be unlinked first.
void charset_map_free(CharsetMap* map) {
    if (map == nullptr) return;
    free_to_uni(map->to_uni, map->to_uni_count);
    free_from_uni(map->from_uni, map->from_uni_count);
    sql_free(map);
}

// --- error state -----------------------------------------------------------

int16_t Uni_Error(char* name, size_t size) {
    if (name != nullptr && size > 0) std::snprintf(name, size, "%.31s", Uni_name);
    return Uni_result;
}

int16_t Uni_SetError(int16_t code, const char* name) {
    Uni_result = code;
    std::snprintf(Uni_name, sizeof Uni_name, "%.31s", name != nullptr ? name : "");
    return code;
}

// Also empties the recorded name, since Uni_SetError stores a null name as an empty one.
int16_t Uni_SetCode(int16_t code) {
    return Uni_SetError(code, nullptr);
}

// --- the list of maps ------------------------------------------------------

namespace {

// Compares addresses and does not read through handle, so a pointer to a map that was already
// freed can be tested.
bool listed(const CharsetMap* handle) {
    for (const CharsetMap* m = Uni_MapTablesList; m != nullptr; m = m->next)
        if (m == handle) return true;
    return false;
}

// On failure the error state is set as well as the code returned; on success the state is left
// alone.
int16_t check_handle(const CharsetMap* handle) {
    if (handle == nullptr) return Uni_SetCode(kNoSystemCharset);
    if (!listed(handle)) return Uni_SetCode(kCharsetFileNameError);
    return 0;
}

void unlink_map(CharsetMap* map) {
    // p points at the link that leads to the map, so the head of the list needs no special case.
    for (CharsetMap** p = &Uni_MapTablesList; *p != nullptr; p = &(*p)->next)
        if (*p == map) {
            *p = map->next;
            return;
        }
}

}  // namespace

const char* quib_get_system_charset() {
    return "8859-1.TXT";
}

int16_t Uni_Open_Charset(const char* name, CharsetMap** handle) {
    *handle = nullptr;
    // strnlen looks at no more than 32 characters, so a missing terminator does no harm. Names of
    // 1 to 31 characters are accepted.
    const size_t length = name != nullptr ? strnlen(name, 32) : 0;
    if (length == 0 || length > 31) return Uni_SetCode(kNoSystemCharset);
    const char* file = map_mime_charset(name);
    if (strcicmp(file, "<< System Charset >>") == 0) file = quib_get_system_charset();
    // place ends at the link where the map is or belongs. Loading does not change the list, so the
    // link is still valid for the insertion afterwards.
    CharsetMap** place = &Uni_MapTablesList;
    while (*place != nullptr && std::strcmp((*place)->name, file) < 0) place = &(*place)->next;
    CharsetMap* map = *place;
    if (map == nullptr || std::strcmp(map->name, file) != 0) {
        const int16_t rc = charset_map_load(file, &map);
        // A failed load leaves the list as it was and *handle null.
        if (rc != 0) return rc;
        map->next = *place;
        *place = map;
    }
    // Counts reused and newly loaded maps alike; a new one goes from 0 to 1. Each successful open
    // needs one Uni_Close_Charset.
    ++map->references;
    *handle = map;
    return 0;
}

void Uni_Close_Charset(CharsetMap* handle) {
    if (handle == nullptr) {
        Uni_SetCode(kCharsetFileNameError);
        return;
    }
    // An unlisted handle is ignored and the error state stays as it was, unlike the null case
    // above.
    if (!listed(handle)) return;
    if (handle->references > 1) {
        --handle->references;
    } else {
        // Unlinking reads the map's next pointer, so it must come before the free.
        unlink_map(handle);
        charset_map_free(handle);
    }
    Uni_SetCode(0);
}

void Uni_CleanUp() {
    CharsetMap** p = &Uni_MapTablesList;
    while (*p != nullptr) {
        CharsetMap* m = *p;
        // Maps still in use stay, so their handles remain valid. After a removal p does not
        // advance, because the link it points at already leads to the next map.
        if (m->references == 0) {
            *p = m->next;
            charset_map_free(m);
        } else {
            p = &m->next;
        }
    }
}

int16_t Uni_CharsetName(CharsetMap* handle, char* name, size_t size) {
    const int16_t rc = check_handle(handle);
    if (rc != 0) return rc;
    if (name != nullptr && size > 0) std::snprintf(name, size, "%s", handle->name);
    return 0;
}

// --- conversions -------------------------------------------------------------

namespace {

// Writes into a bounded output while counting everything produced.
template <class T>
struct Output {
    // A null out only counts. With a capacity of 3 and five calls of put, three values are stored
    // and produced is 5, which is how the callers detect truncation and report the length needed.
    T* out;
    uint32_t capacity;
    uint32_t produced = 0;
    void put(T v) {
        if (out != nullptr && produced < capacity) out[produced] = v;
        ++produced;
    }
};

// Units may start at an odd address, so they are copied out instead of being read through the
// pointer.
uint16_t unit_at(const uint16_t* units, uint32_t i) {
    return load_value<uint16_t>(units + i);
}

// The value of four hexadecimal digits, or -1.
template <class Get>
int32_t hex4(Get get, uint32_t at) {
    // get returns the character at an index, which lets bytes and UTF-16 units share this code.
    // The caller must make sure that four characters are there. Results run from 0 to 0xFFFF, so
    // -1 cannot be mistaken for a value.
    int32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t c = get(at + k);
        // A UTF-16 unit can be far above the range of a character, so anything from 128 up is
        // refused before the digit lookup.
        const int d = c < 128 ? hex_digit_value(static_cast<int>(c)) : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

int16_t Charset_2_Uni(const uint8_t* bytes, uint32_t count, uint16_t* units, uint32_t* unit_count,
                      const UniRequest* request) {
    const int16_t rc = check_handle(request != nullptr ? request->map : nullptr);
    if (rc != 0) return rc;
    const CharsetMap* map = request->map;
    const uint32_t options = request->options;
    // *unit_count is read here as the capacity and overwritten with the produced count at the end.
    Output<uint16_t> out{units, *unit_count};
    // Clears the whole capacity, so the units after a shorter result are 0.
    if (units != nullptr) std::memset(units, 0, size_t{*unit_count} * sizeof(uint16_t));
    auto get = [&](uint32_t i) { return uint32_t{bytes[i]}; };
    bool failed = false;
    uint32_t pos = 0;
    while (pos < count && !failed) {
        const uint8_t b = bytes[pos];
        // A zero byte becomes a space and the conversion goes on, whereas Uni_2_Charset stops at a
        // zero unit.
        if (b == 0) {
            out.put(0x20);
            ++pos;
            continue;
        }
        if (!(options & kUniNoEscapes) && b == '\\') {
            // Two backslashes before u and four hex digits stand for the literal text. One
            // backslash is written and both are skipped; the rest, such as u0041, then passes as
            // ordinary characters. This undoes the doubling in Uni_2_Charset.
            if (pos + 7 <= count && bytes[pos + 1] == '\\' && bytes[pos + 2] == 'u' &&
                hex4(get, pos + 3) >= 0) {
                out.put('\\');
                pos += 2;
                continue;
            }
            if (pos + 6 <= count && bytes[pos + 1] == 'u') {
                const int32_t v = hex4(get, pos + 2);
                if (v >= 0) {
                    out.put(static_cast<uint16_t>(v));
                    pos += 6;
                    continue;
                }
            }
        }
        const ToUniEntry* entry = find_entry(map->to_uni, map->to_uni_count, b);
        if (entry == nullptr) {
            if (b < 128)
                out.put(b);
            else if (options & kUniReplace)
                out.put('?');
            else
                failed = true;
            ++pos;
            continue;
        }
        ++pos;
        if (!(options & kUniSingle)) {
            // Takes the longest sequence the tree can follow. With 81 40 mapped, the input 81 40
            // 41 consumes two bytes here and leaves 41 for the next round.
            while (pos < count && entry->next_count > 0) {
                const ToUniEntry* deeper = find_entry(entry->next, entry->next_count, bytes[pos]);
                if (deeper == nullptr) break;
                entry = deeper;
                ++pos;
            }
        }
        // The walk ended on a prefix that has no mapping of its own.
        if (entry->unit_count == 0) {
            failed = true;
            break;
        }
        const uint16_t* u = entry->unit_count > 2 ? entry->more_units : entry->units;
        for (uint32_t k = 0; k < entry->unit_count; ++k) out.put(u[k]);
    }
    const bool truncated = out.produced > out.capacity;
    *unit_count = out.produced;
    // A missing mapping takes precedence over truncation, and the count then covers what was
    // produced before the failure.
    if (failed) return Uni_SetCode(kNoUnicodeMapping);
    if (truncated) return Uni_SetCode(kValueTruncated);
    return 0;
}

int16_t Uni_2_Charset(const uint16_t* units, uint32_t count, uint8_t* bytes, uint32_t* byte_count,
                      const UniRequest* request) {
    const int16_t rc = check_handle(request != nullptr ? request->map : nullptr);
    if (rc != 0) return rc;
    const CharsetMap* map = request->map;
    const uint32_t options = request->options;
    Output<uint8_t> out{bytes, *byte_count};
    auto get = [&](uint32_t i) { return uint32_t{unit_at(units, i)}; };
    bool failed = false;
    uint32_t pos = 0;
    while (pos < count && !failed) {
        const uint16_t u = unit_at(units, pos);
        // A zero unit ends the text, even when count is larger.
        if (u == 0) break;
        // Text that already looks like an escape gets its backslash doubled, so that Charset_2_Uni
        // reads it back as text and not as one character. Only the backslash is consumed; u and
        // the digits follow in later rounds.
        if (!(options & kUniNoEscapes) && u == '\\' && pos + 6 <= count &&
            unit_at(units, pos + 1) == 'u' && hex4(get, pos + 2) >= 0) {
            out.put('\\');
            out.put('\\');
            ++pos;
            continue;
        }
        const FromUniEntry* entry = find_entry(map->from_uni, map->from_uni_count, u);
        if (entry == nullptr) {
            ++pos;
            if (u <= 127) {
                out.put(static_cast<uint8_t>(u));
            } else if (!(options & kUniNoExceptions) && on_exception_list(u)) {
                // dropped
            } else if (!(options & kUniNoEscapes)) {
                char escape[8];
                // A 16-bit value prints as exactly four digits, so the text is six characters plus
                // the terminator and fits the buffer.
                std::snprintf(escape, sizeof escape, "\\u%04X", u);
                for (int k = 0; k < 6; ++k) out.put(static_cast<uint8_t>(escape[k]));
            } else if (options & kUniReplace) {
                out.put('?');
            } else {
                failed = true;
            }
            continue;
        }
        ++pos;
        if (!(options & kUniSingle)) {
            // Again the longest match wins, this time over UTF-16 units, so a surrogate pair or a
            // combined character can map as one sequence.
            while (pos < count && entry->next_count > 0) {
                const FromUniEntry* deeper =
                    find_entry(entry->next, entry->next_count, unit_at(units, pos));
                if (deeper == nullptr) break;
                entry = deeper;
                ++pos;
            }
        }
        if (entry->byte_count == 0) {
            failed = true;
            break;
        }
        const uint8_t* b = entry->byte_count > 4 ? entry->more_bytes : entry->bytes;
        for (uint32_t k = 0; k < entry->byte_count; ++k) out.put(b[k]);
    }
    const bool truncated = out.produced > out.capacity;
    *byte_count = out.produced;
    if (failed) return Uni_SetCode(kNoUnicodeMapping);
    if (truncated) return Uni_SetCode(kValueTruncated);
    return 0;
}

int16_t Charset_2_UniCharset(const uint8_t* bytes, uint32_t count, CharsetMap* handle,
                             uint16_t* units) {
    // units must have room for count units. The produced count is dropped, so a character that
    // maps to several units shows up as kValueTruncated when the result does not fit.
    UniRequest request{handle, kUniCharForChar};
    uint32_t produced = count;
    return Charset_2_Uni(bytes, count, units, &produced, &request);
}

int16_t Charset_2_Charset(uint8_t* bytes, uint32_t count, CharsetMap* from, CharsetMap* to) {
    uint32_t units = 0;
    // Also validates from; to is checked right after, so a bad handle is reported before any
    // conversion work.
    int16_t rc = Len_2_Uni(bytes, count, &units, from);
    if (rc != 0) return rc;
    if ((rc = check_handle(to)) != 0) return rc;
    // A byte without a mapping still yields one unit, so count is the floor even when the ratio is
    // below 1. With 10 bytes and a ratio of 0.5 the estimate is 5, but the buffer gets 11 units.
    const uint32_t capacity = std::max(units, count) + 1;
    units = capacity;
    WorkBuffer<1024> work(size_t{capacity} * sizeof(uint16_t));
    auto* text = reinterpret_cast<uint16_t*>(work.get());
    if (text == nullptr) return Uni_SetCode(kOutOfMemory);
    UniRequest in{from, kUniCharForChar};
    rc = Charset_2_Uni(bytes, count, text, &units, &in);
    // A negative code stops here with the caller's bytes unchanged. A positive one, such as
    // truncation, lets the conversion continue and is returned at the end if the second step
    // succeeds.
    if (rc < 0) return rc;
    UniRequest back{to, kUniCharForChar};
    uint32_t written = count;  // never past the caller's bytes
    // units may report more than was stored, so the minimum keeps the read inside the buffer.
    const int16_t rc2 = Uni_2_Charset(text, std::min(units, capacity), bytes, &written, &back);
    return rc2 != 0 ? rc2 : rc;
}

int16_t Len_2_Uni(const uint8_t*, uint32_t count, uint32_t* unit_count, CharsetMap* handle) {
    const int16_t rc = check_handle(handle);
    if (rc != 0) return rc;
    // The bytes themselves are not examined: 10 bytes at 0.5 units per byte give 5. Converting a
    // double beyond the 32-bit range is undefined in C++, hence the cap.
    const double units = count * handle->max_units_per_byte;
    *unit_count = units >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
    return 0;
}

int16_t Len_2_Charset(const uint16_t* units, uint32_t count, uint32_t* byte_count,
                      const UniRequest* request) {
    const int16_t rc = check_handle(request != nullptr ? request->map : nullptr);
    if (rc != 0) return rc;
    double bytes = count * request->map->max_bytes_per_unit;
    // An escape takes six bytes. With a ratio of 1, one byte is already counted, so each unit from
    // 128 up adds 5: two letters and 0x20AC give 3 + 5 = 8.
    if (!(request->options & kUniNoEscapes))
        for (uint32_t i = 0; i < count; ++i)
            if (unit_at(units, i) >= 128) bytes += 5;
    *byte_count = bytes >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    return 0;
}

uint32_t UniLen(const uint16_t* units, uint32_t maximum) {
    // Without a zero unit the result is maximum, and nothing beyond that is read.
    uint32_t n = 0;
    while (n < maximum && unit_at(units, n) != 0) ++n;
    return n;
}

}  // namespace qx
