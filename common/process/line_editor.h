// The console line editor: turns key presses into an edited input line with
// echo, cursor movement, insertion, deletion, password masking and history keys.
// Its state lives entirely in the caller's ConsoleLine.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr uint32_t kLinePassword = 0x01;    // echo every character as '*'
inline constexpr uint32_t kLineCountCalls = 0x02;  // count ReadLine calls
inline constexpr uint32_t kLineOverwrite = 0x04;   // overwrite (otherwise insert)

struct ConsoleLine {
    char* buffer;     // the caller's characters; not NUL-terminated while edited
    int32_t maximum;  // capacity of buffer in characters
    int32_t length;   // characters in the line
    int32_t cursor;   // 0 to length
    uint32_t flags;
    int32_t count;  // ReadLine calls since InitLine while kLineCountCalls is set
};

// Results of ReadLine.
inline constexpr int kLinePending = 0;
inline constexpr int kLineComplete = 1;
inline constexpr int kLineExecute = 2;
inline constexpr int kLineBreak = 3;
inline constexpr int kLinePrevious = 4;
inline constexpr int kLineNext = 5;

// After a prompt: echoes the line and puts the terminal cursor at the cursor.
void InitLine(ConsoleLine* line);
// Handles at most one key; one of the results above. A handed-back line gets a
// NUL after it when there is room (a full line gets none).
int ReadLine(ConsoleLine* line);
// Wipes the prompt and the line from the terminal.
void ClearLine(const ConsoleLine* line, int16_t prompt_length);

}  // namespace qx
