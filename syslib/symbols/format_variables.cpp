/*
 * Turns the text of a format variable into a parsed piece of the running process's formats. A
 * setter tests the value, has a parser or the Unicode layer build the new piece on a local copy of
 * the formats, and commit then swaps that one piece into both the process's record and cc. Setters
 * return 1 when the piece is in force and 0 after an error, in which case the old piece stays.
 * They run when a variable is declared with its first text, and again from apply_format_variables,
 * which replays the stored values for a session.
 */
#include "syslib/symbols/format_variables.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"
#include "values/unicode/collation.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr size_t kFormatItemSize = 300;

bool is_null(const Literal* value) {
    return value == nullptr || literal_is_null(value);
}

// Reads the two-byte count in front of the characters. The value must not be missing or NULL,
// which is why the setters put the is_null test first in their conditions.
uint32_t text_length(const Literal* value) {
    return load_value<uint16_t>(literal_value(value));
}

// Returns the 0 that a setter reports on refusal, so a check can raise and return in one
// statement.
int illegal(const Symbol* symbol) {
    vm::i_error_with_item(kBadSystemVariableValue, symbol->name);
    return 0;
}

// Rule 1: the value's text in the server heap, trailing NULs as blanks, a NUL after.
char* private_copy(const Literal* value) {
    // A NULL gives an empty text and not a null pointer, so a null return from here means only
    // that memory ran out.
    const uint32_t n = is_null(value) ? 0 : text_length(value);
    auto* text = static_cast<char*>(sql_malloc(size_t{n} + 1));
    if (text == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    if (n > 0) std::memcpy(text, literal_value(value) + 2, n);
    // Runs backwards and stops at the first other character: AM+PM followed by two NULs has n = 7
    // and becomes AM+PM with two blanks. A NUL further inside stays.
    for (uint32_t i = n; i > 0 && text[i - 1] == '\0'; --i) text[i - 1] = ' ';
    text[n] = '\0';
    return text;
}

ConversionControl& formats() {
    return current.process->formats;
}

using Parser = int (*)(ConversionControl*, uint32_t, char*);
// Copies the piece the parser changed from one record to another.
using PieceCopy = void (*)(ConversionControl* to, const ConversionControl& from);
// Frees the piece of a record.
using PieceFree = void (*)(ConversionControl* record);

// The longest length travels with the names it was measured on; copying one without the other
// would leave a width that does not fit the names.
void copy_month(ConversionControl* to, const ConversionControl& from) {
    std::memcpy(to->month_names, from.month_names, sizeof to->month_names);
    to->longest_month_name = from.longest_month_name;
}

void copy_day(ConversionControl* to, const ConversionControl& from) {
    std::memcpy(to->day_names, from.day_names, sizeof to->day_names);
    to->longest_day_name = from.longest_day_name;
}

void copy_date(ConversionControl* to, const ConversionControl& from) {
    to->date_picture = from.date_picture;
    to->date_layout = from.date_layout;
}

void copy_ampm(ConversionControl* to, const ConversionControl& from) {
    to->am_designator = from.am_designator;
    to->pm_designator = from.pm_designator;
    to->longest_designator = from.longest_designator;
}

void copy_time(ConversionControl* to, const ConversionControl& from) {
    to->time_picture = from.time_picture;
    to->time_uses_ampm = from.time_uses_ampm;
    to->time_layout = from.time_layout;
}

// The picture is copied as a pointer, so after a commit the process's formats and cc share one
// text, and it must be freed through one of them only.
void copy_datetime(ConversionControl* to, const ConversionControl& from) {
    to->datetime_picture = from.datetime_picture;
    to->datetime_uses_ampm = from.datetime_uses_ampm;
    to->datetime_layout = from.datetime_layout;
}

void copy_decimal(ConversionControl* to, const ConversionControl& from) {
    to->decimal_format = from.decimal_format;
}

void copy_money(ConversionControl* to, const ConversionControl& from) {
    std::memcpy(to->currency, from.currency, sizeof to->currency);
    to->money_flags = from.money_flags;
    to->money_format = from.money_format;
}

// Only the pointer is copied; both records then refer to the same map.
void copy_charset(ConversionControl* to, const ConversionControl& from) {
    to->charset = from.charset;
}

void copy_collation(ConversionControl* to, const ConversionControl& from) {
    to->collation = from.collation;
}

// Stores a new piece: the old one of the process is freed, the new one copied into
// the process's formats and into cc.
void commit(const ConversionControl& work, PieceCopy copy, PieceFree release) {
    // The release comes first because the copy overwrites the process's pointers to the old piece.
    // The piece in work must therefore be a new one or empty, never the one being released.
    if (release != nullptr) release(&formats());
    copy(&formats(), work);
    // Until this copy cc still holds the pointers of the piece just released, so nothing that
    // converts values may come in between.
    copy(&cc, work);
}

// Rule 1 for the parsers of the value layer.
int set_piece(const Symbol* symbol, const Literal* value, Parser parser, PieceCopy copy,
              PieceFree release) {
    char* text = private_copy(value);
    if (text == nullptr) return 0;
    // A copy of the whole record: a parser that fails halfway has changed only this local, and
    // commit later takes over just the one piece.
    ConversionControl work = formats();
    // Measured on the copy, so trailing NULs count as the blanks they have become.
    const auto length = static_cast<uint32_t>(std::strlen(text));
    if (!parser(&work, length, text)) {
        // The text is freed here only on refusal. After a success it belongs to the parser or to
        // the new piece, and freeing it here as well would release it twice.
        sql_free(text);
        return illegal(symbol);
    }
    commit(work, copy, release);
    return 1;
}

// Pieces owned outside the text: the parsers that free their text themselves.
void no_release(ConversionControl*) {}

// A failure of the Unicode layer, raised with its text as the item.
int unicode_failure(int16_t code) {
    char name[64] = "";
    // Called even when the caller has a code, since it also fills in the text used as the error's
    // item. Its own code counts only when the caller's is 0.
    const int16_t reported = Uni_Error(name, sizeof name);
    vm::i_error_with_item(code != 0 ? code : reported, name);
    return 0;
}

void close_collation(ConversionControl* record) {
    if (record->collation == nullptr) return;
    // The sequence is closed while its record still exists, then the record is freed. The pointer
    // is cleared so that the formats never keep a closed sequence.
    Uni_CloseSequence(record->collation);
    sql_free(record->collation);
    record->collation = nullptr;
}

}  // namespace

int sysfunc_month(Symbol* symbol, Literal* value) {
    // A text shorter than 24 characters is refused before any copy is made or the parser is
    // called.
    if (is_null(value) || text_length(value) < 24) return illegal(symbol);
    return set_piece(symbol, value, date_set_month, copy_month, free_date_month);
}

int sysfunc_day(Symbol* symbol, Literal* value) {
    if (is_null(value) || text_length(value) == 0) {
        // The built-in day names come back.
        ConversionControl work = formats();
        // Cleared names and a longest length of 0 stand for the built-in names. The clearing
        // happens in work, so the old names remain reachable for free_date_day inside commit.
        std::memset(work.day_names, 0, sizeof work.day_names);
        work.longest_day_name = 0;
        commit(work, copy_day, free_date_day);
        return 1;
    }
    if (text_length(value) < 10) return illegal(symbol);
    return set_piece(symbol, value, date_set_day, copy_day, free_date_day);
}

int sysfunc_datefmt(Symbol* symbol, Literal* value) {
    if (is_null(value)) return illegal(symbol);
    return set_piece(symbol, value, date_set_format, copy_date, free_date_format);
}

int sysfunc_ampm(Symbol* symbol, Literal* value) {
    if (is_null(value) || text_length(value) < 2) return illegal(symbol);
    return set_piece(symbol, value, time_set_ampm, copy_ampm, free_time_ampm);
}

int sysfunc_timefmt(Symbol* symbol, Literal* value) {
    if (is_null(value)) return illegal(symbol);
    return set_piece(symbol, value, time_set_format, copy_time, free_time_format);
}

int sysfunc_dtfmt(Symbol* symbol, Literal* value) {
    // An empty text drops the timestamp picture, its flag and its layout together without calling
    // the parser.
    if (!is_null(value) && text_length(value) == 0) {
        ConversionControl work = formats();
        work.datetime_picture = nullptr;
        work.datetime_uses_ampm = 0;
        work.datetime_layout = {};
        commit(work, copy_datetime, free_datetime_format);
        return 1;
    }
    return set_piece(symbol, value, datetime_set_format, copy_datetime, free_datetime_format);
}

int sysfunc_decfmt(Symbol* symbol, Literal* value) {
    if (is_null(value) || text_length(value) < 6) return illegal(symbol);
    // The decimal format is a plain value in the record with nothing to free, hence no_release.
    // The default 9,999.9 has 7 characters and passes the minimum of 6.
    return set_piece(symbol, value, dec_set_format, copy_decimal, no_release);
}

int sysfunc_moneyfmt(Symbol* symbol, Literal* value) {
    if (is_null(value) || text_length(value) < 6) return illegal(symbol);
    return set_piece(symbol, value, money_set_format, copy_money, no_release);
}

int sysfunc_charset(Symbol* symbol, Literal* value) {
    ConversionControl work = formats();
    // NULL is a valid value here: it drops the process's map, and commit has the old one released.
    if (is_null(value)) {
        work.charset = nullptr;
        commit(work, copy_charset, free_cc_charset);
        return 1;
    }
    if (text_length(value) < 2) return illegal(symbol);
    char* text = private_copy(value);
    if (text == nullptr) return 0;
    CharsetMap* map = nullptr;
    const int16_t code = Uni_Open_Charset(text, &map);
    // The text is needed only for the opening, so it is freed before the result is examined and
    // both outcomes are covered.
    sql_free(text);
    if (code != kOk) return unicode_failure(code);
    work.charset = map;
    commit(work, copy_charset, free_cc_charset);
    return 1;
}

// Builds the collation sequence in a zeroed heap record of its own, which the process owns once it
// is committed; close_collation later closes and frees it. NULL drops the sequence in force.
int sysfunc_unicodemap(Symbol* symbol, Literal* value) {
    ConversionControl work = formats();
    if (is_null(value)) {
        work.collation = nullptr;
        commit(work, copy_collation, close_collation);
        return 1;
    }
    if (text_length(value) < 2) return illegal(symbol);
    char* text = private_copy(value);
    if (text == nullptr) return 0;
    auto* sequence = static_cast<CollationSequence*>(sql_calloc(1, sizeof(CollationSequence)));
    if (sequence == nullptr) {
        sql_free(text);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    int16_t code = Uni_InitSequence(sequence, text, static_cast<int32_t>(std::strlen(text)));
    sql_free(text);
    // Opening is tried only after the initialisation succeeded; either failure arrives at the one
    // check below.
    if (code == kOk) code = Uni_OpenSequence(sequence);
    if (code != kOk) {
        // The record has not been committed, so nothing else refers to it and it is freed here.
        sql_free(sequence);
        return unicode_failure(code);
    }
    work.collation = sequence;
    commit(work, copy_collation, close_collation);
    return 1;
}

// Calls the hooks directly with the values the symbols already hold, so nothing is assigned anew.
// A name that is missing, is no variable or has no hook is skipped.
void apply_format_variables() {
    static const char* const kNames[] = {"$month",   "$day",      "$datefmt", "$ampm",    "$timefmt",
                                         "$tsfmt",   "$decfmt",   "$moneyfmt", "$charset", "$unicodemap"};
    SessionResult& result = *running_result();
    for (const char* name : kNames) {
        Symbol* symbol = vm::find_symbol(1, name, nullptr, nullptr);
        if (symbol == nullptr || symbol->kind != kSymbolVariable || symbol->hook == nullptr) continue;
        if (symbol->hook(symbol, symbol->value) == 0) {
            // The refused value's error is freed and the result reset, so the loop goes on with
            // the next variable and the session does not start with an error.
            free_session_result(&result);
            result = SessionResult{};
        }
    }
}

Symbol* declare_system_format(const char* name, TextItem item, const char* default_text,
                              AssignHook setter) {
    DeclaredType type{};
    type.kind = kDeclaredBasic;
    type.type = kVarchar;
    Symbol* symbol = vm::declare_data_symbol(name, kSymbolGlobal | 0x0104, &type, nullptr);
    if (symbol == nullptr) return nullptr;
    // The setter must be in place before the first assignment below, because that assignment is
    // what builds the piece from the text.
    symbol->hook = setter;
    char text[kFormatItemSize];
    if (!setting_text(item, text, sizeof text)) std::snprintf(text, sizeof text, "%s", default_text);
    Literal* value = new_varchar_literal(text, -1);
    if (value != nullptr && vm::assign_symbol(symbol, value, nullptr) != nullptr) return symbol;
    // An absent character-set or collation file leaves the variable NULL.
    int16_t code = 0;
    get_error(&code, nullptr);
    // The code is taken as the setter's answer only when the first literal was made. NULL is then
    // assigned through the same setter, which drops the piece, and the error is cleared because
    // the declaration counts as a success.
    if (value != nullptr && code == kNoSuchFile) {
        Literal* null_text = new_varchar_literal(nullptr, 0);
        if (null_text != nullptr && vm::assign_symbol(symbol, null_text, nullptr) != nullptr) {
            free_session_result(running_result());
            *running_result() = SessionResult{};
            return symbol;
        }
    }
    // Any other failure takes the symbol back out and leaves the error standing for the caller.
    vm::undeclare_symbol(name, 1);
    return nullptr;
}

}  // namespace qx::syslib
