/*
 * Gives text and raw access to one open file per WorkFile through a single buffer, with optional
 * scrambling of the text. The buffer starts at offset in the file and position marks the next byte
 * in it, so offset + position is the logical place. Lines are read through peek and advance and
 * written through write_byte, while the raw data calls first flush and drop the buffer and never
 * scramble. Read and write failures go to callbacks, whose defaults fill wio_result and wio_name.
 * Close a file before reopening or deleting its object, or buffered bytes and the handle are lost.
 */
#include "common/files/work_files.h"

#include <cstring>
#include <ctime>

#include "common/settings/control_files.h"
#include "common/files/file_switch.h"
#include "common/text/object_names.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "common/text/strings.h"
#include "common/process/ticks_and_wait.h"

namespace qx {

int32_t wio_result = 0;
char wio_name[32];

namespace {

// Scrambling constants (part of the file format).
constexpr uint8_t kStartPrevious = 0x6e;
constexpr uint32_t kStartKey = 0x61d09b37u;
constexpr uint32_t kKeyStep = 0x9d;
constexpr uint8_t kByteMask = 0xd4;
constexpr uint32_t kKeyMask = 0x58e2c4d7u;
constexpr uint8_t kFillerMask = 0x9d;
constexpr int kHeaderFixed = 10;

// Each output byte feeds the next through previous, and the key steps down per byte, so bytes must
// pass strictly in file order. With previous 0x6e, key 0x1234 and x 0x41: 0x6e + 0x34 + 0x95 =
// 0x137, stored as 0x37, and the key becomes 0x1197.
uint8_t scramble(WorkFile* f, uint8_t x) {
    uint8_t y = static_cast<uint8_t>(f->previous + (f->key & 0xFF) + (x ^ kByteMask));
    f->previous = y;
    f->key -= kKeyStep;
    return y;
}

// Inverse of scramble that leaves the state alone, so peek can look at the same byte repeatedly;
// advance makes the state step.
uint8_t unscrambled(const WorkFile* f, uint8_t y) {
    return static_cast<uint8_t>((y - f->previous - (f->key & 0xFF)) ^ kByteMask);
}

void report(WorkFile* f, int32_t result) {
    if (f->name[0] != '\0') {
        f->item_error(result, f->name);
    } else {
        f->error(result);
    }
}

void reset(WorkFile* f) {
    f->changed = f->at_end = f->scramble_write = f->scramble_read = 0;
    f->previous = kStartPrevious;
    f->key = kStartKey;
    f->skip_to = 0;
    f->valid = f->position = 0;
    f->offset = 0;
}

// The line points either at the built-in line_buffer or at an allocated block, and only the latter
// may be freed.
void release_long_line(WorkFile* f) {
    if (f->line != nullptr && f->line != f->line_buffer) sql_free(f->line);
    f->line = f->line_buffer;
    f->line_capacity = kWorkLineSize;
}

// Writes the buffer up to the position and cuts the file there.
bool write_out(WorkFile* f) {
    // On failure changed stays set, so a later flush tries the same bytes again.
    if (!f->changed) return true;
    int code = quib_seek(f->file, f->offset);
    if (code == 0) code = quib_write(f->file, f->data, f->position);
    // Writing discards whatever followed in the file: 30 bytes at offset 100 leave a file of 130.
    if (code == 0) code = quib_set_eof(f->file, f->offset + f->position);
    if (code != 0) {
        report(f, cl_io_error(code));
        return false;
    }
    f->changed = 0;
    return true;
}

// Writes out and forgets the buffer; the file position stays where it was.
bool forget_buffer(WorkFile* f) {
    if (!write_out(f)) return false;
    f->offset += f->position;
    f->position = f->valid = 0;
    // Cleared because raw access may move offset or lengthen the file, so the next peek must read
    // again.
    f->at_end = 0;
    return true;
}

// The byte at the position without consuming it: 1, 0 at the end, -1 after an error.
int peek(WorkFile* f, uint8_t* out) {
    if (f->position >= f->valid) {
        if (f->at_end) return 0;
        if (!write_out(f)) return -1;
        f->offset += f->position;
        f->position = f->valid = 0;
        int code = quib_seek(f->file, f->offset);
        int64_t n = 0;
        if (code == 0) n = quib_read(f->file, f->data, kWorkBufferSize, 0, &code);
        if (code != 0) {
            report(f, cl_io_error(code));
            return -1;
        }
        f->valid = static_cast<int32_t>(n);
        if (n < kWorkBufferSize) f->at_end = 1;
        if (n == 0) return 0;
    }
    // The header is examined only at the very start of the file. Bytes 3 and 4 hold the 16-bit
    // key, byte 6 the masked filler length, and the first text byte sits at 8; with eight valid
    // bytes or fewer there is no text.
    if (f->scramble_read && f->offset == 0 && f->position == 0) {
        if (f->valid < 2 || f->data[0] != 0 || f->data[1] != 1) {
            f->scramble_read = 0;  // no header: plain text
        } else {
            if (f->valid <= 8) return 0;
            f->key = f->data[3] | (uint32_t{f->data[4]} << 8);
            f->skip_to = kHeaderFixed + (f->data[6] ^ kFillerMask);
            f->position = 8;
        }
    }
    *out = f->scramble_read ? unscrambled(f, f->data[f->position]) : f->data[f->position];
    return 1;
}

void advance(WorkFile* f) {
    if (f->scramble_read) {
        // The chain continues from the scrambled byte, so it must be taken before position moves.
        f->previous = f->data[f->position];
        f->key -= kKeyStep;
    }
    // The first text byte stands inside the header, so the step from 8 jumps over byte 9 and the
    // filler. With 25 filler bytes reading resumes at 35, or at the end of the valid bytes if
    // fewer were read.
    if (f->skip_to != 0 && f->offset == 0 && f->position == 8) {
        f->position = f->skip_to < f->valid ? f->skip_to : f->valid;
        f->skip_to = 0;
    } else {
        ++f->position;
    }
}

uint32_t draw_key() {
    return static_cast<uint32_t>(std::time(nullptr)) * 2654435761u ^ (get_ticks() << 7) ^
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&draw_key));
}

// Header of a scrambled file, with the first data byte x at byte 8.
void write_header(WorkFile* f, uint8_t x) {
    const uint32_t k = draw_key();
    const uint32_t m = k ^ kKeyMask;
    // The filler runs from 15 to 255 bytes, so its length fits in byte 6 and the header takes at
    // most 265 bytes of data. A low key byte of 5 gives 25.
    uint32_t n = k & 0xFF;
    if (n <= 14) n += 20;
    uint8_t* d = f->data;
    d[0] = 0;
    d[1] = 1;
    d[2] = static_cast<uint8_t>(m);
    d[3] = static_cast<uint8_t>(k >> 16);
    d[4] = static_cast<uint8_t>(k >> 24);
    d[5] = static_cast<uint8_t>(m >> 8);
    d[6] = static_cast<uint8_t>(n ^ kFillerMask);
    d[7] = static_cast<uint8_t>(m >> 16);
    f->previous = kStartPrevious;
    f->key = (k >> 16) & 0xFFFF;
    d[8] = scramble(f, x);
    d[9] = static_cast<uint8_t>(m >> 24);
    uint32_t filler = k;
    // Unscrambling skips these bytes by count and never looks at their values.
    for (uint32_t i = 0; i < n; ++i) {
        filler = filler * 1103515245u + 12345u;
        d[kHeaderFixed + i] = static_cast<uint8_t>(filler >> 16);
    }
    f->position = static_cast<int32_t>(kHeaderFixed + n);
}

bool write_byte(WorkFile* f, uint8_t x) {
    if (f->position >= kWorkBufferSize) {
        if (!write_out(f)) return false;
        f->offset += f->position;
        f->position = f->valid = 0;
    }
    // Both tests are needed: position is also 0 after a full buffer was flushed, when no second
    // header may appear.
    if (f->scramble_write && f->offset == 0 && f->position == 0) {
        write_header(f, x);
    } else {
        f->data[f->position++] = f->scramble_write ? scramble(f, x) : x;
    }
    if (f->valid < f->position) f->valid = f->position;
    f->changed = 1;
    return true;
}

}  // namespace

void wio_error(int32_t result) {
    wio_result = result;
}

void wio_error_with_item(int32_t result, const char* name) {
    wio_result = result;
    max_strcpy(sizeof wio_name, wio_name, name != nullptr ? name : "");
}

int32_t cl_io_error(int code) {
    switch (code) {
        case kFileNotFound:
            return make_result(kNoSuchFile, static_cast<ResultCode>(code));
        case kFileExists:
            return make_result(kFileAlreadyExists, static_cast<ResultCode>(code));
        case kFileEndOfFile:
            return make_result(kWritePastEnd, static_cast<ResultCode>(code));
        default:
            return make_result(kSystemIoError, static_cast<ResultCode>(code));
    }
}

WorkFile* wio_new(WioErrorCallback error, WioItemCallback item_error) {
    auto* f = static_cast<WorkFile*>(sql_calloc(1, sizeof(WorkFile)));
    if (f == nullptr) {
        (error != nullptr ? error : wio_error)(make_result(kOutOfMemory));
        return nullptr;
    }
    f->file = -1;
    f->eol[0] = '\n';
    f->eol[1] = '\0';
    f->line = f->line_buffer;
    f->line_capacity = kWorkLineSize;
    reset(f);
    wio_set_error(f, error, item_error);
    return f;
}

void wio_set_error(WorkFile* f, WioErrorCallback error, WioItemCallback item_error) {
    f->error = error != nullptr ? error : wio_error;
    f->item_error = item_error != nullptr ? item_error : wio_error_with_item;
}

void wio_delete(WorkFile* f) {
    if (f == nullptr) return;
    release_long_line(f);
    sql_free(f);
}

int wio_open_file(int kind, const char* folder, const char* name, WorkFile* f, int read_only,
                  int script) {
    reset(f);
    release_long_line(f);
    f->file = -1;
    char wanted[kWorkNameSize];
    max_strcpy(sizeof wanted, wanted, name != nullptr ? name : "");
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int access = read_only ? kAccessReadOnly : kAccessFallback;
    int16_t error = 0;
    FileHandle handle = -1;
    int r = open_control_file(&handle, kind, 0, 0, folder, wanted, found_folder, found_name,
                              &access, &error);
    if (r == kControlNotFound && script) {
        // The other form of the name: with or without the leading crypt_char.
        char other[kWorkNameSize];
        if (wanted[0] == crypt_char) {
            max_strcpy(sizeof other, other, wanted + 1);
        } else {
            other[0] = crypt_char;
            max_strcpy(sizeof other - 1, other + 1, wanted);
        }
        access = read_only ? kAccessReadOnly : kAccessFallback;
        r = open_control_file(&handle, kind, 0, 0, folder, other, found_folder, found_name, &access,
                              &error);
    }
    if (r != kControlFound) {
        max_strcpy(sizeof f->name, f->name, wanted);
        int32_t result = r == kControlNotFound
                             ? make_result(script ? kCannotExecuteFile : kNoSuchFile, error)
                             : cl_io_error(error);
        f->item_error(result, wanted);
        return 0;
    }
    f->file = handle;
    max_strcpy(sizeof f->name, f->name, found_name);
    // Scripts are only unscrambled on reading and other files only scrambled on writing; peek
    // drops the reading flag again when the header is absent.
    if (f->name[0] == crypt_char) {
        if (script) {
            f->scramble_read = 1;
        } else {
            f->scramble_write = 1;
        }
    }
    return 1;
}

const char* wio_file_name(WorkFile* f) {
    return f->name;
}

int32_t wio_get_error(char* name) {
    if (name != nullptr) objname_cpy(name, wio_name);
    return wio_result;
}

// The line keeps its end character: "ab\n" stays so and "ab\r\n" becomes "ab\r". Null means the
// end of the text or a reported error, and only the callback tells them apart.
char* wio_read_line(WorkFile* f) {
    release_long_line(f);
    int32_t n = 0;
    for (;;) {
        uint8_t b = 0;
        int r = peek(f, &b);
        if (r < 0) return nullptr;
        if (r == 0 || b == 0) break;  // a NUL ends the text and stays unread
        // Growing happens before advance, so a failed allocation leaves this byte unread; the
        // spare place is for the NUL.
        if (n + 1 >= f->line_capacity) {
            const int32_t bigger = f->line_capacity + kWorkLineSize;
            auto* grown = static_cast<char*>(sql_malloc(static_cast<size_t>(bigger)));
            if (grown == nullptr) {
                report(f, make_result(kOutOfMemory));
                return nullptr;
            }
            std::memcpy(grown, f->line, static_cast<size_t>(n));
            if (f->line != f->line_buffer) sql_free(f->line);
            f->line = grown;
            f->line_capacity = bigger;
        }
        advance(f);
        f->line[n++] = static_cast<char>(b);
        if (b == '\n') break;
        if (b == '\r') {
            uint8_t next = 0;
            if (peek(f, &next) == 1 && next == '\n') advance(f);
            break;
        }
    }
    if (n == 0) return nullptr;
    f->line[n] = '\0';
    return f->line;
}

int wio_write_chars(WorkFile* f, const void* data, int32_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < length; ++i) {
        if (!write_byte(f, p[i])) return 0;
    }
    return 1;
}

int wio_write_line(WorkFile* f, const char* text, int32_t length) {
    return wio_write_chars(f, text, length) && write_byte(f, '\n') ? 1 : 0;
}

char wio_eol(WorkFile* f, int index) {
    return index == 0 || index == 1 ? f->eol[index] : 0;
}

// Position -1 continues at the logical place: with 10 bytes of the buffer used at offset 0, the
// data goes to 10. Unlike write_out, this does not cut the file behind the data.
int wio_write_data(WorkFile* f, const void* data, int32_t length, int64_t position) {
    if (!forget_buffer(f)) return 0;
    if (position != -1) f->offset = position;
    int code = quib_seek(f->file, f->offset);
    if (code == 0) code = quib_write(f->file, data, length);
    if (code != 0) {
        report(f, cl_io_error(code));
        return 0;
    }
    f->offset += length;
    return 1;
}

int wio_read_data(WorkFile* f, void* buffer, int32_t* length, int64_t position) {
    if (!forget_buffer(f)) return 0;
    if (position != -1) f->offset = position;
    int code = quib_seek(f->file, f->offset);
    // An end-of-file answer to the seek is no error: the call succeeds with a length of -1.
    // Otherwise length becomes the count actually read.
    if (code == kFileEndOfFile) {
        *length = -1;
        return 1;
    }
    int64_t n = 0;
    if (code == 0) n = quib_read(f->file, buffer, *length, 0, &code);
    if (code != 0) {
        report(f, cl_io_error(code));
        return 0;
    }
    *length = static_cast<int32_t>(n);
    f->offset += n;
    return 1;
}

int wio_set_eof(WorkFile* f, int64_t size) {
    if (!forget_buffer(f)) return 0;
    int code = quib_set_eof(f->file, size);
    if (code != 0) {
        report(f, cl_io_error(code));
        return 0;
    }
    // Keeps the logical place inside a shortened file: offset 500 with size 200 becomes 200.
    if (f->offset > size) f->offset = size;
    return 1;
}

int64_t wio_get_eof(WorkFile* f) {
    // Flushing first makes the size include pending bytes; the buffer itself is kept, so reading
    // or writing goes on from the same place.
    if (!write_out(f)) return -1;
    int code = 0;
    int64_t size = quib_eof(f->file, &code);
    if (code != 0) {
        report(f, cl_io_error(code));
        return -1;
    }
    return size;
}

int wio_close_file(WorkFile* f) {
    if (f->changed) write_out(f);  // a failure here is not the close's
    release_long_line(f);
    // The returned code speaks only for quib_close; a failed flush reaches the caller through the
    // callback alone, and without an open file the code is 0.
    int code = f->file != -1 ? quib_close(f->file) : 0;
    f->file = -1;
    return code;
}

}  // namespace qx
