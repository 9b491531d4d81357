// The token routines of the administrative statements: they read the statement's
// token list at the current position and keep the first error of the statement.
//
// 1. The list passed valid_token_list before the first token is read; every routine
//    reads only the token at the position and steps with step_token.
// 2. Once a result code is stored it stays: check_token then only steps, the value
//    readers give their empty value, so the first error is the one answered.
// 3. The position and the result record are per statement (admin_parse); statements
//    run one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The result record of one statement: 19 zeroed words, three of them used.
struct AdminResult {
    int32_t answer_pending;  // 1 until an operation answers itself
    int32_t line;            // the last line token passed
    Result32 result;         // the first code stored, 0 none
    int32_t unused[16];
};

// The statement being parsed.
struct AdminParse {
    AdminResult* result = nullptr;
    const uint8_t* token = nullptr;
};
extern AdminParse admin_parse;

inline constexpr int kMaxProcedureParameters = 20;

// A parameter of the procedure and SERVER statements; all zero for a NULL value.
struct ServerParameter {
    int code;                // parameter word code, or the default code of its position
    int32_t integer;         // integer value; the length of a binary value
    const char* text;        // a name's or string's text, null otherwise
    const uint8_t* binary;   // a binary value, null otherwise
    int word;                // server_token(text), 0 when no table word
};

// Parameter and statement word codes.
enum ServerWord : int {
    kWordDevice = 1, kWordLocation = 2, kWordPartition = 3, kWordName = 4, kWordPath = 5,
    kWordType = 6, kWordRemote = 7, kWordReadOnly = 8, kWordRandom = 9, kWordUse = 10,
    kWordAccess = 11, kWordPurpose = 12, kWordGroup = 13, kWordAllocation = 14, kWordMedia = 15,
    kWordComment = 16, kWordDatabase = 17, kWordBackup = 18, kWordData = 19, kWordIndex = 20,
    kWordBlob = 21, kWordId = 22, kWordRaw = 23, kWordFile = 24, kWordAuto = 25, kWordManual = 26,
    kWordDefault = 27, kWordLog = 28, kWordRestart = 29, kWordVm = 30, kWordCurrentStorage = 31,
    kWordFutureStorage = 32, kWordCurrentBackup = 33, kWordFutureBackup = 34, kWordPlan = 35,
    kWordConnection = 36, kWordMessage = 37, kWordInterrupt = 38, kWordProtocol = 39,
    kWordConsole = 40,
};

inline constexpr int kServerWordCount = 47;
struct ServerWordEntry {
    uint8_t code;
    char word[9];
};
// The words in lookup order, then {0, ""}.
extern const ServerWordEntry ds_token[kServerWordCount + 1];

// A date and time literal's halves.
struct TimePair {
    int32_t date;
    int32_t time;
};

// Any extended code of kind 4.
inline constexpr int kAnyExtended = -1;

// Stores the code unless one is stored; whether the code is 0.
bool set_status(Result32 code);
// Steps over the current token; its line tokens go to the record.
void next_token();
// The kind (and for kind 4 the extended code) at the position: steps and 1; else
// -12457 with answer pending 1, and 0. With a code stored: steps and 0.
int check_token(uint8_t kind, int extended = kAnyExtended);
// Whether the current token is of the kind (and extended code), without stepping.
bool at_token(uint8_t kind, int extended = kAnyExtended);
// A literal (kinds 10 to 39).
bool is_literal();

int32_t int_expression(bool* null);
TimePair time_expression();
const char* str_expression();
bool is_string();
const char* any_string();
bool is_binary();
const uint8_t* any_binary(uint16_t* length);

// Whether the upper-cased text begins with the word.
bool ds_token_eq(const char* text, const char* word);
// The code of the first word the text begins with; 0 none.
int server_token(const char* text);
// One parameter, a leading "," passed; 1 when no result code is stored.
int server_parameter(int default_code, ServerParameter* parameter);

}  // namespace qx
