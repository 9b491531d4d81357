/*
 * Collects trace text in one large block and writes it to the protocol log's file in big pieces.
 * The block hangs on the shared log state and is made on first request. debug_append and
 * set_debug_log_buffer advance its fill mark; once that passes the threshold, debug_flush opens
 * the file if needed, writes, may echo to the console, and empties the buffer. The public
 * functions change the state under the product mutex, while debug_append and debug_flush take no
 * lock themselves.
 */
#include "common/log/debug_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/hooks/console_sink.h"
#include "common/base/product_mutex.h"
#include "common/log/protocol_log_state.h"
#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"

namespace qx {
namespace protocol_log {
namespace {

void* allocate(bool from_server_heap, size_t size) {
    return from_server_heap ? sql_malloc(size) : system_malloc(size);
}

void release(bool from_server_heap, void* pointer) {
    if (from_server_heap) {
        sql_free(pointer);
    } else {
        system_free(pointer);
    }
}

// Record and buffer in one block, the workspace from the same heap.
DebugLog* create_from(bool from_server_heap) {
    // The extra byte holds a terminator when the buffer is full, that is, when fill is 300000.
    void* block = allocate(from_server_heap, sizeof(DebugLog) + kDebugLogSize + 1);
    if (block == nullptr) return nullptr;
    void* workspace = allocate(from_server_heap, kDebugWorkspaceSize);
    if (workspace == nullptr) {
        release(from_server_heap, block);
        return nullptr;
    }
    auto* debug = static_cast<DebugLog*>(block);
    debug->from_server_heap = from_server_heap;
    debug->fill = 0;
    debug->buffer = static_cast<char*>(block) + sizeof(DebugLog);
    debug->workspace = static_cast<char*>(workspace);
    return debug;
}

DebugLog* ensure_debug_log() {
    State& s = state();
    if (s.debug == nullptr) s.debug = create_from(true);
    if (s.debug == nullptr) s.debug = create_from(false);
    return s.debug;
}

// Formats into the buffer of `size` bytes (at least 1); the length the whole
// message needs.
size_t format_into(char* buffer, size_t size, const char* format, va_list* args) {
    // Without arguments the format is plain text and is copied as it stands, so a percent sign in
    // it is not interpreted.
    if (args == nullptr) {
        size_t length = std::strlen(format);
        size_t kept = std::min(length, size - 1);
        std::memcpy(buffer, format, kept);
        buffer[kept] = '\0';
        return length;
    }
    va_list copy;
    // Works on a copy because debug_append may format the same arguments a second time.
    va_copy(copy, *args);
    int length = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    return length < 0 ? 0 : static_cast<size_t>(length);
}

}  // namespace

// Needs an existing debug log; the pointer is not tested here.
void debug_append(const char* format, va_list* args) {
    DebugLog* debug = state().debug;
    size_t room = kDebugLogSize - debug->fill;
    size_t needed = format_into(debug->buffer + debug->fill, room + 1, format, args);
    // The message did not fit behind the waiting text, so that is flushed and the message
    // formatted again from the start. With fill 199000 the room is 101000; a message of 150000
    // bytes is cut at first, then fits whole into the emptied buffer. One longer than 300000 bytes
    // stays cut.
    if (needed > room && debug->fill > 0) {
        debug_flush();
        room = kDebugLogSize;
        needed = format_into(debug->buffer, room + 1, format, args);
    }
    debug->fill += std::min(needed, room);
    if (debug->fill > kDebugLogFlushAbove) debug_flush();
}

void debug_flush() {
    State& s = state();
    DebugLog* debug = s.debug;
    if (s.file == nullptr && s.configured_name[0] != '\0') {
        // A computed path belongs to one day: when the day has changed it is cleared and computed
        // anew. An explicitly given path is kept.
        if (!s.explicit_path && today() != s.log_day) s.log_path[0] = '\0';
        if (s.log_path[0] == '\0') compute_log_path();
        if (s.log_path[0] != '\0') open_log_file(true);
    }
    if (s.file != nullptr) {
        std::fwrite(debug->buffer, 1, debug->fill, s.file);
        std::fflush(s.file);
    }
    if (s.display_level > kLogTrace) {
        // A caller of set_debug_log_buffer may have written no terminator, and the console print
        // needs one.
        debug->buffer[debug->fill] = '\0';
        if (s.display_callback != nullptr) s.display_callback();
        console_print_string(debug->buffer);
    }
    // Emptied even when no file could be opened; that text is then gone from the log, but later
    // messages find room.
    debug->fill = 0;
}

}  // namespace protocol_log

using protocol_log::state;
using protocol_log::State;

void init_debug_log() {
    lock_qxmutex();
    state().logging_level = kLogDebug;
    protocol_log::ensure_debug_log();
    unlock_qxmutex();
}

char* get_debug_log_buffer() {
    lock_qxmutex();
    state().logging_level = kLogDebug;
    protocol_log::DebugLog* debug = protocol_log::ensure_debug_log();
    unlock_qxmutex();
    return debug != nullptr ? debug->buffer + debug->fill : nullptr;
}

void set_debug_log_buffer(size_t count) {
    State& s = state();
    lock_qxmutex();
    // While busy is set the count is ignored, so a nested call, for example from the display
    // callback, cannot move the fill mark during a flush.
    if (s.debug != nullptr && !s.busy) {
        s.busy = true;
        s.debug->fill += std::min(count, kDebugLogSize - s.debug->fill);
        if (s.debug->fill > kDebugLogFlushAbove) protocol_log::debug_flush();
        s.busy = false;
    }
    unlock_qxmutex();
}

char* get_debug_workspace() {
    lock_qxmutex();
    protocol_log::DebugLog* debug = protocol_log::ensure_debug_log();
    unlock_qxmutex();
    return debug != nullptr ? debug->workspace : nullptr;
}

void exit_debug_log() {
    State& s = state();
    lock_qxmutex();
    if (s.debug != nullptr && !s.busy) {
        s.busy = true;
        // Flushing comes first: it still needs s.debug and may itself open the file that is closed
        // next.
        protocol_log::debug_flush();
        protocol_log::close_log_file();
        protocol_log::DebugLog* debug = s.debug;
        s.debug = nullptr;
        // Read before the record is freed. The workspace goes before the record that holds its
        // pointer; the buffer lies in the record's own block and needs no release.
        bool from_server_heap = debug->from_server_heap;
        protocol_log::release(from_server_heap, debug->workspace);
        protocol_log::release(from_server_heap, debug);
        s.busy = false;
    }
    unlock_qxmutex();
}

}  // namespace qx
