// The character reader rf: a small pull reader over a memory text or a file, used to
// parse addresses and option strings (Socket, the XML classes).
//
// Invariants:
// 1. NextChar returns 0 only at the end; a NUL byte of the data reads as 1.
// 2. A carriage return, or a line feed not preceded by one, advances the line number.
// 3. A caller that reads nested texts passes a save area: starting a text copies the
//    state into it, ReadDone copies it back, so the outer text goes on where it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/file_api.h"

namespace qx::syslib {

inline constexpr int32_t kReaderBufferSize = 512;

struct ReaderState {
    uint8_t buffer[kReaderBufferSize];
    FileHandle file;  // -1 while reading from memory
    const uint8_t* source;
    int64_t source_left;  // bytes of the memory text not yet in the buffer
    int32_t position;
    int32_t fill;
    int32_t line;
    int32_t previous;
};

// A save area has the size of the state.
using ReaderSave = ReaderState;

void ReadChars(FileHandle file, ReaderSave* save);
void ReadFromBufferLen(const char* text, int64_t length, ReaderSave* save);
void ReadFromBuffer(const char* text, ReaderSave* save);
// Closes an open file and restores the saved state; the close's result.
int ReadDone(ReaderSave* save);

int NextChar(int* error);
int IgnoreSpace(int character, int* error);
int NextWord(int character, char* buffer, size_t size, int* error);
int NextEntity(int character, char* buffer, size_t size, int* error);
int NextString(int character, char* buffer, size_t size, int* error);
int NextSequence(int character, int stop, char* buffer, size_t size, int* error);
int NextSequenceStr(int character, const char* stops, char* buffer, size_t size, int* error);
int32_t GetLastLine();

// Option strings: items of a name, "=" and a value separated by ";" (names and values
// up to 39 characters), each handed to apply with the context.
void ReadOptionItems(const char* text, int64_t length,
                     void (*apply)(void* context, const char* name, const char* value), void* context);

}  // namespace qx::syslib
