/*
 * Reads the tokens of an administrative statement one at a time. The functions share admin_parse,
 * which holds the current token and the result record, and must be set before any of them is
 * called. Each reader checks the kind of the current token, takes its value and steps on. A
 * mismatch stores an error in the record, after which the readers yield 0 or null, so a caller may
 * test for failure once after several reads.
 */
#include "server/admin/admin_tokens.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/text/char_classes.h"
#include "values/date_time_text.h"
#include "values/token_stream.h"

namespace qx {

AdminParse admin_parse;

// Words are upper-case prefixes and the first match wins, so longer ones must precede their own
// beginnings. DATABASE finds DATABAS and gives 17, but would give 19 if DATA came first. Several
// spellings may share a code, as FILETYP and TYPE share 6.
const ServerWordEntry ds_token[kServerWordCount + 1] = {
    {25, "AUTO"},     {14, "ALLOC"},    {11, "ACCESS"},   {18, "BACKUP"},   {21, "BLOB"},
    {31, "CURRENTS"}, {33, "CURRENTB"}, {31, "CURSTO"},   {33, "CURBAC"},   {16, "COMM"},
    {36, "CONN"},     {40, "CONS"},     {17, "DATABAS"},  {19, "DATA"},     {27, "DEF"},
    {1, "DEV"},       {32, "FUTURES"},  {34, "FUTUREB"},  {6, "FILETYP"},   {12, "FILEPUR"},
    {32, "FUTSTO"},   {34, "FUTBAC"},   {24, "FILE"},     {13, "GROUP"},    {24, "HOSTF"},
    {20, "INDEX"},    {22, "ID"},       {38, "INTERRUP"}, {28, "LOG"},      {2, "LOC"},
    {26, "MAN"},      {15, "MEDIA"},    {37, "MESSAGE"},  {3, "PART"},      {5, "PATH"},
    {35, "PLAN"},     {12, "PURP"},     {39, "PROT"},     {4, "NAME"},      {6, "TYPE"},
    {29, "REST"},     {7, "REMO"},      {8, "READ"},      {9, "RAND"},      {23, "RAW"},
    {10, "USE"},      {30, "VM"},       {0, ""},
};

namespace {


const uint8_t* at() {
    return admin_parse.token;
}

bool failed() {
    return admin_parse.result->result != 0;
}

// The flag is set again so that do_statement answers, even if an operation had withdrawn the
// answer.
void fail_token() {
    admin_parse.result->answer_pending = 1;
    set_status(make_result(kServerNotImplemented));
}

// The text of a name token or the bytes of a string token.
const char* token_text(const uint8_t* p) {
    return reinterpret_cast<const char*>(p[0] == kTokenName ? p + 1 : p + 3);
}

}  // namespace

// The return value speaks of the code passed in, not of the stored one. Passing 0 returns true
// even when an earlier error is on record.
bool set_status(Result32 code) {
    if (admin_parse.result->result == 0) admin_parse.result->result = code;
    return code == 0;
}

void next_token() {
    uint16_t line = static_cast<uint16_t>(admin_parse.result->line);
    admin_parse.token = step_token(admin_parse.token, &line);
    admin_parse.result->line = line;
}

bool at_token(uint8_t kind, int extended) {
    return at()[0] == kind && (kind != kTokenExtended || extended == kAnyExtended || at()[1] == extended);
}

// A mismatch leaves the token in place, but once an error is stored each call steps on and returns
// 0 without comparing.
int check_token(uint8_t kind, int extended) {
    if (failed()) {
        next_token();
        return 0;
    }
    if (!at_token(kind, extended)) {
        fail_token();
        return 0;
    }
    next_token();
    return 1;
}

bool is_literal() {
    return at()[0] >= 10 && at()[0] <= 39;
}

// The kind decides the sign: the byte 255 reads as 255 from a tinyint and as -1 from a sint1. A
// uint4 above 2147483647 turns negative. NULL takes up two tokens, the mark and the one after it,
// and gives 0 with *null set.
int32_t int_expression(bool* null) {
    if (null != nullptr) *null = false;
    if (failed()) return 0;
    const uint8_t* p = at();
    int32_t value = 0;
    switch (p[0]) {
        case kTokenBoolean:
        case kTokenTinyint: value = p[1]; break;
        case kTokenSint1: value = static_cast<int8_t>(p[1]); break;
        case kTokenSmallint: value = static_cast<int16_t>(load_le16(p + 1)); break;
        case kTokenUint2: value = load_le16(p + 1); break;
        case kTokenInteger:
        case kTokenUint4: value = static_cast<int32_t>(load_le32(p + 1)); break;
        case kTokenNullMark:
            next_token();
            if (null != nullptr) *null = true;
            break;
        default:
            fail_token();
            return 0;
    }
    next_token();
    return value;
}

// A date alone leaves time at 0, a time alone leaves date at 0, and NULL gives both as 0.
TimePair time_expression() {
    TimePair pair{0, 0};
    if (failed()) return pair;
    const uint8_t* p = at();
    switch (p[0]) {
        case kTokenDate: pair.date = static_cast<int32_t>(load_le32(p + 1)); break;
        case kTokenTime: pair.time = static_cast<int32_t>(load_le32(p + 1)); break;
        case kTokenTimestamp:
            pair.date = static_cast<int32_t>(load_le32(p + 1));
            pair.time = static_cast<int32_t>(load_le32(p + 5));
            break;
        case kTokenNullMark: next_token(); break;
        case kTokenString: {
            // A date-time written as text, read by the session's date-time picture.
            uint8_t value[8];
            uint32_t size = sizeof value;
            const char* text = token_text(p);
            if (ascii_to_datetime(&size, 0, value, static_cast<uint32_t>(std::strlen(text)), 0, text) != 0 ||
                size != sizeof value) {
                admin_parse.result->answer_pending = 1;
                set_status(make_result(kInvalidDateTimeLiteral));
                return pair;
            }
            pair.date = static_cast<int32_t>(load_le32(value));
            pair.time = static_cast<int32_t>(load_le32(value + 4));
            break;
        }
        default:
            fail_token();
            return pair;
    }
    next_token();
    return pair;
}

// Unlike any_string it refuses a name token. p is kept before check_token, which moves the current
// token on.
const char* str_expression() {
    if (!failed() && at_token(kTokenNullMark)) next_token();
    const uint8_t* p = at();
    if (!check_token(kTokenString)) return nullptr;
    return token_text(p);
}

bool is_string() {
    return at()[0] == kTokenName || at()[0] == kTokenString;
}

const char* any_string() {
    if (failed()) return nullptr;
    if (at_token(kTokenNullMark)) next_token();
    const uint8_t* p = at();
    if (!is_string()) {
        fail_token();
        return nullptr;
    }
    next_token();
    return token_text(p);
}

bool is_binary() {
    return at()[0] == kTokenBinary;
}

const uint8_t* any_binary(uint16_t* length) {
    *length = 0;
    if (failed()) return nullptr;
    const uint8_t* p = at();
    if (!is_binary()) {
        fail_token();
        return nullptr;
    }
    *length = load_le16(p + 1);
    next_token();
    return p + 3;
}

// True when word is a prefix of text, ignoring the case of text. "connection" matches CONN, but
// "con" ends too early.
bool ds_token_eq(const char* text, const char* word) {
    for (; *word != '\0'; ++word, ++text) {
        if (*text == '\0' || sql_toupper(static_cast<unsigned char>(*text)) != static_cast<unsigned char>(*word)) {
            return false;
        }
    }
    return true;
}

int server_token(const char* text) {
    if (text == nullptr) return 0;
    for (const ServerWordEntry& entry : ds_token) {
        if (entry.code != 0 && ds_token_eq(text, entry.word)) return entry.code;
    }
    return 0;
}

// Reads one parameter, written as a bare value or as word = value, and steps over a comma in front
// of it. A bare value takes default_code and is refused when that is 0. A written word must equal
// a nonzero default. Returns 1 when a parameter was read, 0 with an error stored.
int server_parameter(int default_code, ServerParameter* parameter) {
    *parameter = ServerParameter{};
    if (failed()) return 0;
    if (at_token(kUnitComma)) next_token();
    // Looks one token ahead without moving the current one. The null line pointer keeps the
    // recorded line unchanged.
    const uint8_t* after = step_token(at(), nullptr);
    int code = default_code;
    if (after[0] == kUnitEqual) {
        code = is_string() ? server_token(token_text(at())) : 0;
        if (code == 0 || (default_code > 0 && code != default_code)) {
            set_status(make_result(kBadParameterType));
            return 0;
        }
        next_token();
        next_token();
    } else if (default_code == 0) {
        set_status(make_result(kBadParameterType));
        return 0;
    }
    const uint8_t* p = at();
    // NULL counts as a parameter but leaves code at 0, by which callers can tell it from a value.
    if (p[0] == kTokenNullMark) {
        next_token();
        next_token();
        return 1;
    }
    parameter->code = code;
    if (is_string()) {
        parameter->text = token_text(p);
        parameter->word = server_token(parameter->text);
        next_token();
    } else if (is_binary()) {
        uint16_t length = 0;
        parameter->binary = any_binary(&length);
        parameter->integer = length;
    } else {
        parameter->integer = int_expression(nullptr);
    }
    return failed() ? 0 : 1;
}

}  // namespace qx
