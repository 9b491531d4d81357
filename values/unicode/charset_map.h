// Character-set maps: mapping files of the "unicode" folder loaded into a pair of
// search trees (bytes to UTF-16, UTF-16 to bytes), shared by reference count, with
// the conversions in both directions, the module's error state and the MIME names.
//
// Rules:
// 1. Loaded maps stay in Uni_MapTablesList, sorted by name; a name is loaded once and
//    reused until its last close (a changed file takes effect only after that).
// 2. Every operation validates its handle by list membership: none gives -12116, one
//    not in the list -12120.
// 3. Conversions report the length they need even when the output is too small.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct WorkFile;

// One level of a bytes-to-UTF-16 tree (sorted by key).
struct ToUniEntry {
    uint8_t key;
    uint32_t unit_count;  // 0: only longer sequences are mapped
    uint32_t next_count;
    ToUniEntry* next;
    uint16_t units[2];
    uint16_t* more_units;  // when unit_count > 2
};

// One level of a UTF-16-to-bytes tree (sorted by key).
struct FromUniEntry {
    uint16_t key;
    uint32_t byte_count;
    uint32_t next_count;
    FromUniEntry* next;
    uint8_t bytes[4];
    uint8_t* more_bytes;  // when byte_count > 4
};

struct CharsetMap {
    CharsetMap* next;
    char name[32];
    double max_bytes_per_unit;
    double max_units_per_byte;
    uint32_t from_uni_count;
    FromUniEntry* from_uni;
    uint32_t to_uni_count;
    ToUniEntry* to_uni;
    int32_t references;
};

// Conversion options.
inline constexpr uint32_t kUniReplace = 1;       // unmapped characters become '?'
inline constexpr uint32_t kUniNoEscapes = 2;     // no backslash-u sequences either way
inline constexpr uint32_t kUniNoExceptions = 4;  // the drop list is not applied
inline constexpr uint32_t kUniSingle = 8;        // single-unit lookups only
// Sequences, escapes and the drop list apply; an unmapped character fails.
inline constexpr uint32_t kUniDefaultOptions = 0;
// Character for character, as the in-place conversions use it: each character is
// looked up alone, an unmapped one becomes '?', no escapes, nothing dropped.
inline constexpr uint32_t kUniCharForChar =
    kUniReplace | kUniNoEscapes | kUniNoExceptions | kUniSingle;

struct UniRequest {
    CharsetMap* map;
    uint32_t options;
};

// Module error state.
extern int16_t Uni_result;
extern char Uni_name[32];
extern CharsetMap* Uni_MapTablesList;

int16_t Uni_Error(char* name, size_t size);
int16_t Uni_SetError(int16_t code, const char* name);
int16_t Uni_SetCode(int16_t code);

int16_t Uni_Open_Charset(const char* name, CharsetMap** handle);
void Uni_Close_Charset(CharsetMap* handle);
void Uni_CleanUp();
int16_t Uni_CharsetName(CharsetMap* handle, char* name, size_t size);

// Bytes to UTF-16; *units holds the capacity on entry and the units produced (or
// needed) on return. 0, 12106 (truncated) or an error.
int16_t Charset_2_Uni(const uint8_t* bytes, uint32_t count, uint16_t* units, uint32_t* unit_count,
                      const UniRequest* request);
// UTF-16 to bytes; *bytes_count in bytes.
int16_t Uni_2_Charset(const uint16_t* units, uint32_t count, uint8_t* bytes, uint32_t* byte_count,
                      const UniRequest* request);
int16_t Charset_2_UniCharset(const uint8_t* bytes, uint32_t count, CharsetMap* handle,
                             uint16_t* units);
int16_t Charset_2_Charset(uint8_t* bytes, uint32_t count, CharsetMap* from, CharsetMap* to);
int16_t Len_2_Uni(const uint8_t* bytes, uint32_t count, uint32_t* unit_count, CharsetMap* handle);
int16_t Len_2_Charset(const uint16_t* units, uint32_t count, uint32_t* byte_count,
                      const UniRequest* request);
uint32_t UniLen(const uint16_t* units, uint32_t maximum);

const char* map_mime_charset(const char* name);
// The MIME name of a mapping-file name; a static buffer the next call overwrites.
const char* get_htp_charset(const char* name);
const char* quib_get_system_charset();

// The named data file of the "unicode" folder (or a sub-folder), open as a work file;
// none when it is found nowhere (-12154 in the error state, a warning in the log).
WorkFile* Uni_OpenMapFile(const char* name);
void Uni_CloseMapFile(WorkFile* file);

// Parses one line of a mapping file into the map's trees; 0 or an error code.
int16_t charset_map_add_line(CharsetMap* map, const char* line);
// Loads the named mapping file into a new map without references; 0 or an error.
int16_t charset_map_load(const char* name, CharsetMap** map);
// Frees a map's trees and the map itself.
void charset_map_free(CharsetMap* map);

}  // namespace qx
