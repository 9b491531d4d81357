// The character reader (invariants in char_reader.h).
#include "syslib/reader/char_reader.h"

#include <cctype>
#include <cstring>

#include "common/files/file_switch.h"

namespace qx::syslib {

namespace {

// In this initial state NextChar finds no file and no memory text, so it reports the end at once.
ReaderState rf = {{}, -1, nullptr, 0, 0, 0, 1, 0};

void start(ReaderSave* save) {
    // The buffer is saved along with the positions, so an outer text resumes in the middle of a
    // block. It need not be cleared below, because a fill of 0 makes its old bytes unreachable.
    if (save != nullptr) std::memcpy(save, &rf, sizeof rf);
    rf.file = -1;
    rf.source = nullptr;
    rf.source_left = 0;
    rf.position = 0;
    rf.fill = 0;
    rf.line = 1;
    rf.previous = 0;
}

void fill_from_memory() {
    // A text of 1300 bytes arrives in blocks of 512, 512 and 276. The next call gives a fill of 0,
    // which NextChar takes as the end.
    const int64_t n = rf.source_left < kReaderBufferSize ? rf.source_left : kReaderBufferSize;
    if (n > 0) std::memcpy(rf.buffer, rf.source, static_cast<size_t>(n));
    rf.source += n;
    rf.source_left -= n;
    rf.position = 0;
    rf.fill = static_cast<int32_t>(n);
}

// Collects characters while `keep` holds, at most size - 1 of them; the character
// after the run.
template <typename Keep>
int collect(int c, char* buffer, size_t size, int* error, Keep keep) {
    // A run longer than the buffer is cut but still read to its end, so parsing goes on behind it.
    // The last byte is never written and keeps the NUL that clear put there.
    size_t n = 0;
    while (c != 0 && keep(c)) {
        if (n + 1 < size) buffer[n++] = static_cast<char>(c);
        c = NextChar(error);
    }
    return c;
}

void clear(char* buffer, size_t size) {
    if (size > 0) std::memset(buffer, 0, size);
}

// strchr also finds the terminating NUL of its text, so 0 has to be ruled out first.
bool entity_char(int c) {
    return std::isalnum(c) != 0 || (c != 0 && std::strchr("#$-.<>_", c) != nullptr);
}

}  // namespace

void ReadChars(FileHandle file, ReaderSave* save) {
    start(save);
    rf.file = file;
}

void ReadFromBufferLen(const char* text, int64_t length, ReaderSave* save) {
    start(save);
    rf.source = reinterpret_cast<const uint8_t*>(text);
    rf.source_left = length > 0 ? length : 0;
    fill_from_memory();
}

void ReadFromBuffer(const char* text, ReaderSave* save) {
    ReadFromBufferLen(text, text != nullptr ? static_cast<int64_t>(std::strlen(text)) : 0, save);
}

int ReadDone(ReaderSave* save) {
    int result = 0;
    // The file is closed before the saved state is copied back, since the copy overwrites the
    // handle with the outer text's.
    if (rf.file != -1) {
        result = quib_close(rf.file);
        rf.file = -1;
    }
    if (save != nullptr) std::memcpy(&rf, save, sizeof rf);
    return result;
}

int NextChar(int* error) {
    if (rf.position >= rf.fill) {
        if (rf.file != -1) {
            int code = 0;
            const int64_t n = quib_read(rf.file, rf.buffer, kReaderBufferSize, 0, &code);
            if (n <= 0) {
                if (code != 0 && error != nullptr) *error = code;
                // Closing sets the handle to -1, so further calls take the memory branch, find
                // nothing left and return 0 again.
                ReadDone(nullptr);
                rf.position = rf.fill = 0;
                return 0;
            }
            rf.position = 0;
            rf.fill = static_cast<int32_t>(n);
        } else {
            fill_from_memory();
            if (rf.fill == 0) {
                if (error != nullptr) *error = 0;
                return 0;
            }
        }
    }
    int c = rf.buffer[rf.position++];
    // A CR LF pair counts once, at the CR. After "a\r\nb\nc" the line is 3.
    if (c == '\r' || (c == '\n' && rf.previous != '\r')) ++rf.line;
    rf.previous = c;
    return c == 0 ? 1 : c;
}

int IgnoreSpace(int c, int* error) {
    while (c != 0 && std::isspace(c) != 0) c = NextChar(error);
    return c;
}

// Like its siblings, it takes the character already read and returns the first one it did not use.
// From "--ab-12" it stores "AB" and returns the second run's "-".
int NextWord(int c, char* buffer, size_t size, int* error) {
    clear(buffer, size);
    while (c != 0 && std::isalnum(c) == 0) c = NextChar(error);
    size_t n = 0;
    while (c != 0 && std::isalnum(c) != 0) {
        if (n + 1 < size) buffer[n++] = static_cast<char>(std::toupper(c));
        c = NextChar(error);
    }
    return c;
}

int NextEntity(int c, char* buffer, size_t size, int* error) {
    clear(buffer, size);
    while (c != 0 && !entity_char(c)) c = NextChar(error);
    size_t n = 0;
    while (c != 0 && entity_char(c)) {
        if (n + 1 < size) buffer[n++] = static_cast<char>(std::toupper(c));
        c = NextChar(error);
    }
    return c;
}

// Nothing is skipped first: if c is a space, the buffer stays empty and c comes back unchanged.
int NextString(int c, char* buffer, size_t size, int* error) {
    clear(buffer, size);
    return collect(c, buffer, size, error, [](int x) { return std::isspace(x) == 0; });
}

// The stop character is returned, not passed over, so the caller must read on before the next
// item.
int NextSequence(int c, int stop, char* buffer, size_t size, int* error) {
    clear(buffer, size);
    return collect(c, buffer, size, error, [stop](int x) { return x != stop; });
}

int NextSequenceStr(int c, const char* stops, char* buffer, size_t size, int* error) {
    clear(buffer, size);
    return collect(c, buffer, size, error,
                   [stops](int x) { return std::strchr(stops, x) == nullptr; });
}

int32_t GetLastLine() {
    return rf.line;
}

void ReadOptionItems(const char* text, int64_t length,
                     void (*apply)(void* context, const char* name, const char* value), void* context) {
    constexpr size_t kOptionWord = 40;  // 39 characters and the NUL
    ReaderSave save;
    ReadFromBufferLen(text, length, &save);
    int error = 0;
    int c = NextChar(&error);
    while (c != 0) {
        char name[kOptionWord];
        char value[kOptionWord];
        // "A=1;B" hands over A with 1 and drops B, because the text ends before an "=". "A=" is
        // handed over with an empty value.
        if (NextSequence(c, '=', name, sizeof name, &error) == 0) break;
        c = NextChar(&error);
        c = NextSequence(c, ';', value, sizeof value, &error);
        apply(context, name, value);
        if (c != 0) c = NextChar(&error);
    }
    ReadDone(&save);
}

}  // namespace qx::syslib
