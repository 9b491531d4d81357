/*
 * Turns single keys into changes of the caller's line buffer and repeats each change on the
 * terminal. InitLine draws the line once; then each ReadLine takes at most one waiting key and
 * lets handle_key pick the action and the result. The terminal cursor is moved only by printing
 * characters and backspaces, so it must stand at line->cursor whenever a key is handled; other
 * output in between would garble the redraw.
 */
#include "common/process/line_editor.h"

#include <cstring>

#include "common/process/console.h"

namespace qx {
namespace {

constexpr int kBell = 7;
constexpr int kBackspace = 8;
constexpr int kForwardDelete = 0;

void echo(const ConsoleLine* line, char character) {
    quib_put_char((line->flags & kLinePassword) != 0 ? '*' : character);
}

// Echoes the line from position `from` to its end, masked in password mode.
void echo_rest(const ConsoleLine* line, int32_t from) {
    if (from >= line->length) return;
    if ((line->flags & kLinePassword) != 0) {
        quib_put_repeat('*', line->length - from);
    } else {
        quib_put_buffer(line->buffer + from, line->length - from);
    }
}

// Removes the character at `at`, redraws the rest of the line and one blank, and
// moves the terminal cursor back to `at`.
void remove_at(ConsoleLine* line, int32_t at) {
    // With "abcd" and at = 1, two characters move down, "cd" and a blank are printed, and three
    // backspaces return to position 1. The blank wipes the old last character.
    std::memmove(line->buffer + at, line->buffer + at + 1,
                 static_cast<size_t>(line->length - at - 1));
    --line->length;
    echo_rest(line, at);
    quib_put_char(' ');
    quib_put_repeat(kBackspace, line->length - at + 1);
}

void forward_delete(ConsoleLine* line) {
    if (line->cursor < line->length) remove_at(line, line->cursor);
}

// The blanks cover the whole length, not just the part before the cursor, so clearing from
// mid-line leaves no tail on the terminal.
void clear_line(ConsoleLine* line) {
    quib_put_repeat(kBackspace, line->cursor);
    quib_put_repeat(' ', line->length);
    quib_put_repeat(kBackspace, line->length);
    line->length = 0;
    line->cursor = 0;
}

void backspace(ConsoleLine* line) {
    if (line->cursor == 0) {
        quib_put_char(kBell);
        return;
    }
    // Steps back first, because remove_at expects the terminal cursor on the character it removes.
    --line->cursor;
    quib_put_char(kBackspace);
    remove_at(line, line->cursor);
}

void cursor_left(ConsoleLine* line) {
    if (line->cursor == 0) {
        quib_put_char(kBell);
        return;
    }
    quib_put_char(kBackspace);
    --line->cursor;
}

void cursor_right(ConsoleLine* line) {
    if (line->cursor >= line->length) {
        quib_put_char(kBell);
        return;
    }
    echo(line, line->buffer[line->cursor]);
    ++line->cursor;
}

void put_key(ConsoleLine* line, char key) {
    bool overwrite = (line->flags & kLineOverwrite) != 0;
    // In overwrite mode a full line still takes a key while the cursor is before its end, since
    // the length does not grow there.
    if (line->cursor >= line->maximum || (!overwrite && line->length >= line->maximum)) {
        quib_put_char(kBell);
        return;
    }
    if (overwrite || line->cursor == line->length) {
        echo(line, key);
        line->buffer[line->cursor] = key;
        if (line->cursor == line->length) ++line->length;
        ++line->cursor;
        return;
    }
    // Inserting 'b' into "ac" at 1 shifts one character, prints "bc" and goes back one place, to
    // the new cursor 2.
    std::memmove(line->buffer + line->cursor + 1, line->buffer + line->cursor,
                 static_cast<size_t>(line->length - line->cursor));
    line->buffer[line->cursor] = key;
    ++line->length;
    echo_rest(line, line->cursor);
    ++line->cursor;
    quib_put_repeat(kBackspace, line->length - line->cursor);
}

// The key's action; its result.
int handle_key(ConsoleLine* line, int key) {
    if (key == kForwardDelete) {
        forward_delete(line);
        return kLinePending;
    }
    // The console reads the terminal's keys once per installed console.
    if (key == GetKillChar()) {
        clear_line(line);
        return kLinePending;
    }
    // Tested before the switch, so the terminal's own setting wins: with an erase character of
    // 127, that key deletes backwards and never reaches case 127.
    if (key == GetBackspaceChar()) {
        backspace(line);
        return kLinePending;
    }
    switch (key) {
        case 127:
            forward_delete(line);
            return kLinePending;
        case 27:
            clear_line(line);
            return kLinePending;
        case 8:
            backspace(line);
            return kLinePending;
        case 2:
            return kLineBreak;
        case 7:
            return kLineExecute;
        // A tab is stored as one blank, so it fills one column and the backspace counts stay
        // right.
        case 9:
            put_key(line, ' ');
            return kLinePending;
        case 10:
        case 13:
            return kLineComplete;
        case 11:
            cursor_left(line);
            return kLinePending;
        case 12:
            cursor_right(line);
            return kLinePending;
        case 14:
            return kLineNext;
        case 16:
            return kLinePrevious;
        case 18:
            return kLinePending;
        default:
            put_key(line, static_cast<char>(key));
            return kLinePending;
    }
}

}  // namespace

void InitLine(ConsoleLine* line) {
    quib_flush_console();
    // The length is bounded first because the cursor is then bounded by it.
    if (line->length > line->maximum) line->length = line->maximum;
    if (line->length < 0) line->length = 0;
    if (line->cursor > line->length) line->cursor = line->length;
    if (line->cursor < 0) line->cursor = 0;
    echo_rest(line, 0);
    quib_put_repeat(kBackspace, line->length - line->cursor);
    line->count = 0;
}

int ReadLine(ConsoleLine* line) {
    if ((line->flags & kLineCountCalls) != 0) ++line->count;
    int key = quib_get_char();
    if (key < 0) {
        quib_flush_console();
        return kLinePending;
    }
    int result = handle_key(line, key);
    if (result == kLinePending) return result;
    // Printing the tail leaves the terminal cursor behind the line, so later output does not
    // overwrite it.
    if (result == kLineComplete || result == kLineExecute) {
        echo_rest(line, line->cursor);
        line->cursor = line->length;
    }
    if (line->length < line->maximum) line->buffer[line->length] = '\0';
    quib_flush_console();
    return result;
}

// With a prompt of 2, a length of 5 and the cursor at 3, this prints 5 backspaces, 7 blanks and 7
// backspaces. The line's own contents stay.
void ClearLine(const ConsoleLine* line, int16_t prompt_length) {
    quib_put_repeat(kBackspace, prompt_length + line->cursor);
    quib_put_repeat(' ', prompt_length + line->length);
    quib_put_repeat(kBackspace, prompt_length + line->length);
}

}  // namespace qx
