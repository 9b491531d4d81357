/*
 * Turns an error's class, code and secondary code into display text. get_error_text finds a single
 * text and error_message appends the secondary one; get_error_string then masks the item markers,
 * while cl_error_string fills them with the items. Items and message come from the attached record
 * if checked_error_text accepts it, otherwise from the result's own fields and the catalogue.
 * db_bang_a_dot_b stands apart and writes the one shared item_buffer, so its result lasts only
 * until the next call.
 */
#include "dal/process/error_texts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text/message_catalogue.h"
#include "dal/process/error_text_record.h"
#include "dal/process/session_result.h"
#include "values/type_word.h"

namespace qx {

char item_buffer[kItemBufferSize];

namespace {

constexpr size_t kMinimumRoom = 5;
constexpr int16_t kAbortTimeout = -12687;
constexpr int16_t kLogOverwritten = -12686;
constexpr int16_t kColumnPrivilege = -12099;
constexpr int16_t kPrivilegeA = -552;
constexpr int16_t kPrivilegeB = -551;

// The text goes in as an argument, so percent signs in it are copied literally. Null counts as
// empty, and a size of 0 leaves the buffer untouched.
void copy_cut(char* buffer, size_t size, const char* text) {
    if (size == 0) return;
    std::snprintf(buffer, size, "%s", text != nullptr ? text : "");
}

// Only the first byte matters, so a tiny probe buffer that cuts the text is enough.
bool has_text(int16_t error_class, int16_t code) {
    char probe[8];
    get_error_text(error_class, code, probe, sizeof probe);
    return probe[0] != '\0';
}

bool upper_case_letter(char c) {
    return c >= 'A' && c <= 'Z';
}

// The catalogue text with its "%s" filled by the items in turn (rule 1).
std::string substituted(const char* text, const char* item1, const char* item2) {
    std::string out;
    const char* items[2] = {item1, item2};
    int next = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            // A third or later marker, or a null item, becomes nothing. Items are appended without
            // being scanned, so a "%s" inside an item stays as it is.
            out += next < 2 && items[next] != nullptr ? items[next] : "";
            ++next;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

}  // namespace

void get_error_text(int16_t error_class, int16_t code, char* buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (const char* text = get_quarlinde_message(code)) {
        copy_cut(buffer, size, text);
        return;
    }
    if (error_class == 3) return;
    // The length is passed as a 32-bit integer and capped at 32767.
    get_system_error(code, buffer, static_cast<int32_t>(size > 0x7FFF ? 0x7FFF : size));
}

void error_message(int16_t error_class, int16_t code, int16_t secondary, char* buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (size <= 2) return;
    // The secondary text replaces the main one for the two codes on the left, and for the three
    // privilege codes when any secondary is given. has_text is asked last: a secondary without a
    // text leaves the main message in place.
    const bool secondary_alone =
        ((secondary == kAbortTimeout || secondary == kLogOverwritten) ||
         ((code == kColumnPrivilege || code == kPrivilegeA || code == kPrivilegeB) && secondary != 0)) &&
        has_text(error_class, secondary);
    if (secondary_alone) {
        get_error_text(error_class, secondary, buffer, size);
        return;
    }
    get_error_text(error_class, code, buffer, size);
    if (secondary == 0) return;
    const size_t used = std::strlen(buffer);
    // Five bytes are the least that shows anything: a space, two parentheses, one letter and the
    // NUL.
    if (size - used < kMinimumRoom) return;
    char second[256];
    get_error_text(error_class, secondary, second, sizeof second);
    if (second[0] == '\0') return;
    // Lowers the initial of an ordinary word now that it stands mid-sentence: "Table locked"
    // becomes "table locked", but "SQL error" keeps its capitals.
    if (upper_case_letter(second[0]) && !upper_case_letter(second[1]))
        second[0] = static_cast<char>(second[0] - 'A' + 'a');
    std::snprintf(buffer + used, size - used, " (%s)", second);
}

void get_error_string(int16_t error_class, int16_t code, int16_t secondary, char* buffer,
                      size_t size) {
    char text[1024];
    error_message(error_class, code, secondary, text, sizeof text);
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            out += "??";
            ++c;
        } else {
            out += *c;
        }
    }
    // A lone percent sign at the end may be a marker whose "s" was cut off by the text buffer.
    if (!out.empty() && out.back() == '%') out.pop_back();
    copy_cut(buffer, size, out.c_str());
}

// All three offsets are tested whichever piece is asked for, so one bad offset rejects the whole
// record.
const char* checked_error_text(const SessionResult* result, int which) {
    const ErrorTextRecord* record = result->error_text;
    if (record == nullptr) return nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    const int64_t size = load_value<uint32_t>(bytes + kErrorTextSizeAt);
    if (size <= static_cast<int64_t>(kErrorTextHeader)) return nullptr;
    const size_t at[3] = {kErrorTextItem1At, kErrorTextItem2At, kErrorTextMessageAt};
    for (int i = 0; i < 3; ++i) {
        const uint64_t start = kErrorTextHeader + load_value<uint16_t>(bytes + at[i]);
        // With a size of 46, starts 40 to 45 pass, while offset 6 gives start 46 and is refused.
        // The NUL search below is bounded by the same size, so it stays inside the record.
        if (start >= static_cast<uint64_t>(size)) return nullptr;
        if (std::memchr(bytes + start, '\0', static_cast<size_t>(size) - start) == nullptr) return nullptr;
    }
    return error_text_piece(record, which);
}

void get_result_strings(const SessionResult* result, char* item1, char* item2) {
    const char* first = checked_error_text(result, 0);
    const char* second = checked_error_text(result, 1);
    // The fallback depends on null, not on emptiness: an empty item in a valid record still wins
    // over the result's field.
    copy_cut(item1, kSessionTextSize, first != nullptr ? first : result->item1);
    copy_cut(item2, kSessionTextSize, second != nullptr ? second : result->item2);
}

void cl_error_string(const SessionResult* result, char* item1, char* item2, char* buffer,
                     size_t size) {
    if (item1 != nullptr) item1[0] = '\0';
    if (item2 != nullptr) item2[0] = '\0';
    if (size > 0) buffer[0] = '\0';
    if (result == nullptr || result->error == 0) return;
    const char* first = checked_error_text(result, 0);
    const char* second = checked_error_text(result, 1);
    if (first == nullptr) first = result->item1;
    if (second == nullptr) second = result->item2;
    if (item1 != nullptr) copy_cut(item1, kSessionTextSize, first);
    if (item2 != nullptr) copy_cut(item2, kSessionTextSize, second);
    const char* message = checked_error_text(result, 2);
    // A message in the record is copied without substitution; an empty one falls through to the
    // catalogue text.
    if (message != nullptr && message[0] != '\0') {
        copy_cut(buffer, size, message);
        return;
    }
    char text[1024];
    error_message(result->error_class, result->error, result->secondary, text, sizeof text);
    // The markers' own characters are counted too, so the test errs towards placeholders. With
    // size 20, "No table %s" (11) takes an item of 8 characters, but one of 9 gives "No table ?1".
    const bool fits = std::strlen(text) + std::strlen(first) + std::strlen(second) < size;
    std::string out = fits ? substituted(text, first, second) : substituted(text, "?1", "?2");
    if (out.size() >= size && size > 0) {
        out.resize(size - 1);
        if (!out.empty() && out.back() == '%') out.pop_back();
    }
    copy_cut(buffer, size, out.c_str());
}

void cl_error_details(const SessionResult* result, char* item1, char* item2, char* buffer,
                      size_t size) {
    if (size == 0) return;
    static const char* const kClassWords[4] = {"", "client", "network", "server"};
    const char* name = result->program_name[0] != '\0' ? result->program_name : "[API]";
    std::string head = "\"";
    head += name;
    head += "\"";
    if (result->error_class >= 1 && result->error_class <= 3) {
        head += "@";
        head += kClassWords[result->error_class];
    }
    char line[32];
    if (result->line != 0)
        std::snprintf(line, sizeof line, " line %lu: ", static_cast<unsigned long>(result->line));
    else
        std::snprintf(line, sizeof line, ": ");
    head += line;
    copy_cut(buffer, size, head.c_str());
    const size_t used = std::strlen(buffer);
    // When the heading leaves no room for a message, the call is still made with size 0, so that
    // the items are filled in.
    if (used + 1 < size)
        cl_error_string(result, item1, item2, buffer + used, size - used);
    else
        cl_error_string(result, item1, item2, nullptr, 0);
}

// Separators appear only between parts that are present: "db", an empty owner and "t" give "db!t".
// Names too long for the buffer are cut, and no argument may point into item_buffer itself.
const char* db_bang_a_dot_b(const char* database, const char* owner, const char* name) {
    const bool d = database != nullptr && database[0] != '\0';
    const bool o = owner != nullptr && owner[0] != '\0';
    const bool n = name != nullptr && name[0] != '\0';
    const size_t size = sizeof item_buffer;
    if (d && o && n)
        std::snprintf(item_buffer, size, "%s!%s.%s", database, owner, name);
    else if (d && o)
        std::snprintf(item_buffer, size, "%s!%s", database, owner);
    else if (d && n)
        std::snprintf(item_buffer, size, "%s!%s", database, name);
    else if (d)
        std::snprintf(item_buffer, size, "%s", database);
    else if (o && n)
        std::snprintf(item_buffer, size, "%s.%s", owner, name);
    else if (o)
        std::snprintf(item_buffer, size, "%s", owner);
    else
        std::snprintf(item_buffer, size, "%s", n ? name : "");
    return item_buffer;
}

}  // namespace qx
