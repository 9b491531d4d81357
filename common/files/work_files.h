// Work files: the buffered text and data files of the DAL layer (scripts, the
// connection list, Unicode data, files of DAL programs). A file is found by
// ControlFileKind, read as lines ending in LF, CR or CR LF, and written through a
// 4095-byte buffer. A file whose name begins with crypt_char ('#') is scrambled when
// written and unscrambled when read as a script.
//
// Scrambled file: bytes 0-1 = 00 01; 2, 5, 7, 9 = bytes 0-3 of m = k ^ 0x58e2c4d7;
// 3, 4 = bits 16-31 of the key word k (the initial running key, low byte first);
// 6 = filler length n ^ 0x9d; 8 = first data byte; 10 .. 9+n filler; then the data.
#pragma once

#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

inline constexpr char crypt_char = '#';
inline constexpr int kWorkBufferSize = 4095;
inline constexpr int kWorkLineSize = 216;
inline constexpr int kWorkNameSize = 64;

using WioErrorCallback = void (*)(int32_t result);
using WioItemCallback = void (*)(int32_t result, const char* name);

struct WorkFile {
    WioErrorCallback error;
    WioItemCallback item_error;
    char name[kWorkNameSize];
    FileHandle file;  // -1 while closed
    uint8_t changed;  // the buffer must be written out
    uint8_t at_end;   // the last read reached the end of the data
    uint8_t scramble_write;
    uint8_t scramble_read;
    uint8_t previous;  // scrambling: previous byte
    uint32_t key;      // scrambling: running key
    int32_t skip_to;   // reading a header: where the data goes on after byte 8 (0: none)
    int32_t valid;     // bytes valid in the buffer
    int32_t position;  // current position in the buffer
    int64_t offset;    // file offset of the buffer's first byte
    char eol[2];
    char* line;  // line_buffer, or a larger buffer for a long line
    int32_t line_capacity;
    uint8_t data[kWorkBufferSize];
    char line_buffer[kWorkLineSize];
};

// The last error recorded by the default callbacks, and its file name.
extern int32_t wio_result;
extern char wio_name[32];

void wio_error(int32_t result);
void wio_error_with_item(int32_t result, const char* name);

// A new closed work file; null (after the error callback got -10112) without memory.
WorkFile* wio_new(WioErrorCallback error, WioItemCallback item_error);
void wio_set_error(WorkFile* file, WioErrorCallback error, WioItemCallback item_error);
void wio_delete(WorkFile* file);

// Opens through the control-file lookup (both scopes). 1, or 0 after a callback.
int wio_open_file(int kind, const char* folder, const char* name, WorkFile* file, int read_only,
                  int script);
const char* wio_file_name(WorkFile* file);
int32_t wio_get_error(char* name);
// The result of a file-API error code.
int32_t cl_io_error(int code);

// The next line with its end character, in a buffer of the work file; null at the end.
char* wio_read_line(WorkFile* file);
int wio_write_chars(WorkFile* file, const void* data, int32_t length);
int wio_write_line(WorkFile* file, const char* text, int32_t length);
char wio_eol(WorkFile* file, int index);

// Unbuffered transfer at a byte position (-1: the current one); never scrambled.
int wio_write_data(WorkFile* file, const void* data, int32_t length, int64_t position);
// *length becomes the bytes read, or -1 when the position is past the end.
int wio_read_data(WorkFile* file, void* buffer, int32_t* length, int64_t position);
int wio_set_eof(WorkFile* file, int64_t size);
int64_t wio_get_eof(WorkFile* file);
int wio_close_file(WorkFile* file);

}  // namespace qx
