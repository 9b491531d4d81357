// The error record of a session and the routines that fill the record of the running
// process.
//
// Rules:
// 1. Errors go to the running process's result (current.process), or to
//    global_session when no process runs, so that the API can still report errors of
//    a session that could not be made or named.
// 2. Items and program names longer than 63 characters keep "..." and their last 60
//    characters: the end of a name or text is what tells a person where it failed.
// 3. The memory shortages of lower layers (-12593 to -12590) are stored as -10112
//    with the layer's code as secondary code.
#pragma once

#include <cstdint>

namespace qx {

struct ErrorTextRecord;  // three texts of a data server's error (item 1, item 2, message)

inline constexpr int kSessionTextSize = 64;

// Error classes.
inline constexpr int16_t kErrorClassClient = 1;
inline constexpr int16_t kErrorClassNetwork = 2;
inline constexpr int16_t kErrorClassServer = 3;

struct SessionResult {
    int16_t error_flag;                   // 1 while the stored code is an error
    char program_name[kSessionTextSize];  // empty: the API program
    int16_t error_class;
    uint16_t line;  // 0 when unknown
    int16_t error;
    int16_t secondary;
    char item1[kSessionTextSize];
    char item2[kSessionTextSize];
    ErrorTextRecord* error_text;  // owned, from the DAL allocator; none usually
};

extern SessionResult global_session;

// The result errors are written to now (rule 1).
SessionResult* running_result();

// Frees the error text of a result (of global_session when none is named).
void free_session_result(SessionResult* result);

// Copies an item into a 64-byte field (rule 2); a null item gives the empty text.
void item_cpy(char* destination, const char* item);

void set_error(int16_t code, int16_t secondary);
void set_error_items(const char* item1, const char* item2);
void set_error_location(const char* program_name, int16_t error_class, uint16_t line);
// Frees the error text, then stores code, items and location.
void register_error(int16_t code, int16_t secondary, const char* program_name, uint16_t line,
                    int16_t error_class, const char* item1, const char* item2);
void get_error(int16_t* code, int16_t* secondary);
// Copies the result into global_session, which takes its error text over (the
// result keeps none).
void make_error_global(SessionResult* result);
// The name of the innermost executing program: the source name of the procedure, or
// the name of the executable, that the nearest frame with code runs; else the running
// process's API program, or "[API]".
const char* determine_file_name();

}  // namespace qx
