// The session table, opening and deleting sessions, their status and history.
#include <cstring>

#include "server/control/control_state.h"
#include "server/sessions/console_sessions.h"
#include "server/sessions/session_internal.h"

namespace qx {
namespace {

// Keeps the numbered session records and moves them between free and open, telling the front end
// of status changes. create_session_table must come first and makes slot 0, which
// create_system_session then opens; CreateSession hands out the numbers from 1. close_session
// undoes an opening by way of session_logout, and the record stays in the table for reuse.
// session_service gives one session a turn at each call and then lets pause_timer run.
struct SessionTable {
    ConsoleSession** slots = nullptr;
    // Slots that session_at can reach. Free slots may lie between used ones, but DeleteSession
    // trims them from the end.
    int16_t count = 0;
    // Records allocated, never fewer than count. Those beyond count are free and wait to be used
    // again.
    int16_t capacity = 0;
    int16_t user_sessions = 0;
    int16_t system_sessions = 0;
    // The status last sent for slot 0, so that an unchanged one is not sent twice.
    int16_t last_visible = 0;
    int16_t served = 0;
};
SessionTable table;

// The zeroed record has status 0, which is free, and its printers exist from the start, so
// open_record can discard them without a test.
ConsoleSession* new_record(int16_t number) {
    auto* session = static_cast<ConsoleSession*>(control_alloc(sizeof(ConsoleSession)));
    if (session == nullptr) return nullptr;
    std::memset(session, 0, sizeof *session);
    session->number = number;
    create_printer(&session->output, kMsgOutput, number);
    create_printer(&session->comment, kMsgComment, number);
    return session;
}

void free_history(ConsoleSession* session) {
    for (char*& entry : session->history) {
        control_free(entry);
        entry = nullptr;
    }
    session->history_position = 0;
}

// Opens a free record: printers, status 1.
void open_record(ConsoleSession* session) {
    // The number is saved because the record is wiped below, and the printers are discarded before
    // that wipe loses them. History entries are not freed here; close_session has done so.
    int16_t number = session->number;
    discard_printer(&session->output);
    discard_printer(&session->comment);
    std::memset(session, 0, sizeof *session);
    session->number = number;
    create_printer(&session->output, kMsgOutput, number);
    create_printer(&session->comment, kMsgComment, number);
    session->status = kSessionOpen;
    session->line_number = 1;
}

}  // namespace

bool create_session_table() {
    free_session_table();
    table.slots = static_cast<ConsoleSession**>(control_alloc(sizeof(ConsoleSession*)));
    if (table.slots == nullptr) return false;
    table.slots[0] = new_record(0);
    if (table.slots[0] == nullptr) {
        control_free(table.slots);
        table.slots = nullptr;
        return false;
    }
    table.count = 1;
    table.capacity = 1;
    return true;
}

void free_session_table() {
    // Runs to capacity, not count, because deleted sessions at the end keep their records.
    for (int16_t i = 0; i < table.capacity; ++i) {
        ConsoleSession* session = table.slots[i];
        if (session == nullptr) continue;
        free_history(session);
        discard_printer(&session->output);
        discard_printer(&session->comment);
        control_free(session);
    }
    control_free(table.slots);
    table = SessionTable{};
}

int16_t session_count() {
    return table.count;
}

ConsoleSession* session_at(int16_t number) {
    if (number < 0 || number >= table.count || table.slots == nullptr) return nullptr;
    return table.slots[number];
}

void set_session_status(ConsoleSession* session, int16_t status) {
    session->status = status;
    if (session->number == 0) {
        system_status_changed();
    } else {
        send_short_message(kMsgSessionStatus, session->number, status);
    }
}

// Outside the standby and online states an open or idle system session is shown as running: idle,
// 2, appears as 3 to the front end. The stored status does not change.
int16_t system_visible_status() {
    ConsoleSession* session = session_at(0);
    if (session == nullptr) return 0;
    switch (session->status) {
        case kSessionOpen:
        case kSessionIdle: {
            int32_t state = control_server.internal_state;
            bool visible = state == kStateStandby || state == kStateOnline ||
                           state == kStateStandbyError;
            return visible ? session->status : kSessionRunning;
        }
        case kSessionRunning:
            return kSessionRunning;
        default:
            return 0;
    }
}

void system_status_changed() {
    if (table.slots == nullptr) return;
    int16_t visible = system_visible_status();
    if (visible == table.last_visible) return;
    table.last_visible = visible;
    send_short_message(kMsgSessionStatus, 0, visible);
}

// Returns the lowest free number from 1 up, -1 when the server is not online or there is no table,
// and -2 when memory runs out.
int16_t CreateSession() {
    if (control_server.internal_state != kStateOnline || table.slots == nullptr) return -1;
    int16_t number = 1;
    while (number < table.count && table.slots[number]->status != kSessionFree) ++number;
    if (number == table.count) {
        if (number == table.capacity) {
            // The new block is stored at once because the old one may be gone. Capacity rises only
            // when the record exists too, so after a failure both counts still describe the table.
            void* grown = control_realloc(table.slots, sizeof(ConsoleSession*) * (number + 1));
            if (grown == nullptr) return -2;
            table.slots = static_cast<ConsoleSession**>(grown);
            table.slots[number] = new_record(number);
            if (table.slots[number] == nullptr) return -2;
            ++table.capacity;
        }
        ++table.count;
    }
    open_record(table.slots[number]);
    ++table.user_sessions;
    send_short_message(kMsgSessionStatus, number, kSessionOpen);
    return number;
}

// Frees the history, flushes the printers, logs out and frees the slot.
void close_session(ConsoleSession* session) {
    free_history(session);
    flush_printer(&session->output);
    flush_printer(&session->comment);
    session_logout(session->number);
    set_session_status(session, kSessionFree);
}

// Slot 0 is refused; delete_system_session closes it. Trailing free slots are then cut off: with
// four slots, 1 in use and 2 already free, deleting 3 brings the count down to 2.
void DeleteSession(int16_t number) {
    ConsoleSession* session = session_at(number);
    if (number == 0 || session == nullptr || session->status == kSessionFree) return;
    close_session(session);
    --table.user_sessions;
    while (table.count > 1 && table.slots[table.count - 1]->status == kSessionFree) --table.count;
}

bool create_system_session() {
    ConsoleSession* session = session_at(0);
    if (session == nullptr || session->status != kSessionFree) return false;
    open_record(session);
    ++table.system_sessions;
    system_status_changed();
    return true;
}

void delete_system_session() {
    ConsoleSession* session = session_at(0);
    if (session == nullptr || session->status == kSessionFree) return;
    close_session(session);
    --table.system_sessions;
}

void close_user_sessions() {
    // Runs downwards because each deletion may lower the count; slots already free are passed
    // over.
    for (int16_t i = table.count - 1; i >= 1; --i) DeleteSession(i);
}

int16_t SessionStatus(int16_t number) {
    if (number == 0) return system_visible_status();
    ConsoleSession* session = session_at(number);
    return session != nullptr ? session->status : -1;
}

int16_t SessionLine(int16_t number) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr || session->status == kSessionFree) return -1;
    return session->line_number;
}

// Stores the line without its line ends in a ring of 20, where position 19 is followed by 0. An
// empty line, or a failed allocation, leaves the current entry null and the position where it was.
void record_input(ConsoleSession* session, const char* line) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    char*& entry = session->history[session->history_position];
    control_free(entry);
    entry = nullptr;
    if (length == 0) return;
    entry = static_cast<char*>(control_alloc(length + 1));
    if (entry == nullptr) return;
    std::memcpy(entry, line, length);
    entry[length] = '\0';
    session->history_position = static_cast<int16_t>((session->history_position + 1) % kHistoryLines);
}

// Direction 0 steps back, anything else forward, both around the ring: back from 0 leads to 19.
// The text belongs to the session and is gone once its entry is replaced or the session closes.
const char* SessionHistory(int16_t number, int direction) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr) return "";
    int16_t& position = session->history_position;
    if (direction == 0) {
        position = static_cast<int16_t>((position + kHistoryLines - 1) % kHistoryLines);
    } else {
        position = static_cast<int16_t>((position + 1) % kHistoryLines);
    }
    const char* entry = session->history[position];
    return entry != nullptr ? entry : "";
}

void session_service() {
    if (table.slots == nullptr) return;
    bool any = false;
    for (int16_t i = 0; i < table.count && !any; ++i) any = table.slots[i]->status != kSessionFree;
    if (any) {
        // Free and paused slots use up a turn without work. Testing with >= also brings the turn
        // back to 0 when sessions were deleted: served 5 with count 2 gives 0.
        table.served = static_cast<int16_t>(table.served + 1 >= table.count ? 0 : table.served + 1);
        ConsoleSession* session = table.slots[table.served];
        if (session->status == kSessionRunning && session->pause == 0) execute_session(session);
    }
    pause_timer();
}

}  // namespace qx
