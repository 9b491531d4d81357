// The texts made from a session's error record: catalogue texts with their secondary
// code, the texts the API and the control layer show, and qualified object names.
//
// Rules:
// 1. Catalogue texts are filled by substituting their "%s" with the items, never used
//    as a format.
// 2. An error-text record counts only when its three offsets point inside it at
//    NUL-terminated texts; otherwise it is as if there were none.
// 3. Every text is cut to its buffer; a buffer of 2 bytes or fewer gets the empty text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct SessionResult;

inline constexpr size_t kItemBufferSize = 200;
extern char item_buffer[kItemBufferSize];

// The catalogue text of the code; without one nothing for class 3, else the host's.
void get_error_text(int16_t error_class, int16_t code, char* buffer, size_t size);
void error_message(int16_t error_class, int16_t code, int16_t secondary, char* buffer, size_t size);
// error_message with every "%s" as "??" and a final "%" removed.
void get_error_string(int16_t error_class, int16_t code, int16_t secondary, char* buffer,
                      size_t size);
// Items (kSessionTextSize bytes each) and the message of the result; empty without
// an error.
void cl_error_string(const SessionResult* result, char* item1, char* item2, char* buffer,
                     size_t size);
// "\"program\"@class line n: " (or ": " without a line) and cl_error_string.
void cl_error_details(const SessionResult* result, char* item1, char* item2, char* buffer,
                      size_t size);
// The two items of the result, from its error-text record when it has a valid one.
void get_result_strings(const SessionResult* result, char* item1, char* item2);
// Item 1 (0), item 2 (1) or the message (2) of the result's error-text record, or null
// (rule 2).
const char* checked_error_text(const SessionResult* result, int which);
// database!owner.name with the empty parts left out, in item_buffer.
const char* db_bang_a_dot_b(const char* database, const char* owner, const char* name);

}  // namespace qx
