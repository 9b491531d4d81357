/*
 * Collects short lines in one static buffer of the process and writes them out in a single go
 * under a time stamp. log_msg only appends in memory; print_msg_log opens the file, appends and
 * empties the buffer. The buffer is kept NUL-terminated, which is how both find its end.
 */
#include "comms/protocol/message_log.h"

#include <cstring>
#include <ctime>

#include "common/files/file_switch.h"
#include "common/settings/control_files.h"

namespace qx {

namespace {
char message_buffer[kMessageBufferSize];
}  // namespace

void log_msg(const char* text) {
    if (text == nullptr) return;
    size_t held = std::strlen(message_buffer);
    size_t length = std::strlen(text);
    // The text, its line feed and the NUL must fit beside what is held.
    if (length + held > kMessageBufferSize - 3) return;
    std::memcpy(message_buffer + held, text, length);
    message_buffer[held + length] = '\n';
    message_buffer[held + length + 1] = '\0';
}

void print_msg_log() {
    if (message_buffer[0] == '\0') return;
    FileHandle file = -1;
    int16_t error = 0;
    char folder[kMaxPath];
    char name[kMaxPath];
    if (create_control_file(&file, kControlProtLog, 0, 0, 0, nullptr, folder, name, &error) ==
            kControlFound &&
        file >= 0) {
        // The lines go in only after the seek to the end succeeded, so earlier entries are not
        // overwritten.
        if (quib_seek_eof(file) == 0) {
            char stamp[32] = {};
            std::time_t now = std::time(nullptr);
            if (ctime_r(&now, stamp) == nullptr) stamp[0] = '\0';
            size_t length = std::strlen(stamp);
            if (length > 0 && stamp[length - 1] == '\n') stamp[--length] = '\0';
            quib_write(file, stamp, static_cast<int64_t>(length));
            quib_write(file, "\n", 1);
            quib_write(file, message_buffer, static_cast<int64_t>(std::strlen(message_buffer)));
        }
        quib_close(file);
    }
    // Reached on failures too, so lines that could not be written are dropped and make room for
    // new ones.
    message_buffer[0] = '\0';
}

const char* buffered_messages() {
    return message_buffer;
}

}  // namespace qx
