/*
 * Declares the built-in functions, variables and constants of a program as symbols.
 * declare_system_symbols drives it: functions come from tables of rows, then follow the cursor
 * symbols, session values, integers, booleans, texts, formats and type constants. The helpers wrap
 * a type word in a DeclaredType, make the first literal and hand both to
 * declare_system_data_symbol, while the format variables go through declare_system_format so that
 * their setters run. The first failure ends the sequence with 0, and the symbols declared before
 * it are not taken back here.
 */
#include "syslib/symbols/system_symbols.h"

#include <cstdio>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/system_classes.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol_lookup.h"
#include "syslib/symbols/format_variables.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr TypeWord kNullVarchar = 0x3007;  // $null: a VARCHAR of one character
// The length counts the two-byte prefix as well as the 33 characters, 35 in all.
constexpr TypeWord kUserVarchar = make_type_word(kTypeVarchar, 0, 33 + 2);
constexpr TypeWord kTimestamp = 0x800A;
constexpr TypeWord kInteger = 0x400D;
constexpr TypeWord kBoolean = 0x100B;
constexpr TypeWord kGeneric = 0x1F;
constexpr size_t kEnvTextSize = 300;
constexpr int kUserLength = 33;

// The braces zero the other fields, so a basic type carries no class object.
DeclaredType basic(TypeWord type) {
    DeclaredType declared{};
    declared.kind = kDeclaredBasic;
    declared.type = type;
    return declared;
}

// The value of a variable marked NULL, after a copy when it is shared.
bool make_null(Symbol* symbol) {
    // A symbol without a literal has nothing to mark and counts as done.
    if (symbol->value == nullptr) return true;
    if (!make_modifyable(&symbol->value)) {
        vm::i_error(kOutOfMemory);
        return false;
    }
    // The mark is set in the literal itself, so without the copy above every other holder of a
    // shared literal would turn NULL too.
    symbol->value->count_word |= kLiteralNull;
    return true;
}

// Makes a NULL that still has the full storage of its type, zeroed, so a value of that type can be
// written into it later.
Literal* null_literal(TypeWord type) {
    Literal* literal = new_static_literal(type);
    if (literal == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    std::memset(literal_value(literal), 0, type_length(type));
    set_literal_count(literal, 0);
    // The mark shares count_word with the count, so it is added after the count has been set.
    literal->count_word |= kLiteralNull;
    return literal;
}

Literal* version_literal() {
    char text[64];
    std::snprintf(text, sizeof text, "%s#%ld;Unix;L-E;Linux)", kVersionText, kVersionNumber);
    return new_varchar_literal(text, -1);
}

int declare_session_values() {
    const DeclaredType null_type = basic(kNullVarchar);
    const DeclaredType varchar = basic(kVarchar);
    const DeclaredType user = basic(kUserVarchar);
    const DeclaredType timestamp = basic(kTimestamp);
    char blanks[kUserLength];
    // $user starts with all 33 characters blank and not empty, so its literal has the full
    // declared length from the start.
    std::memset(blanks, ' ', sizeof blanks);
    // The chain stops at the first declaration that fails, and the literals of the later ones are
    // then not created.
    return declare_system_data_symbol("$null", kSystemConstant, &null_type,
                                      new_varchar_literal(nullptr, 0), nullptr) != nullptr &&
           declare_system_data_symbol("$version", kSystemConstant, &varchar, version_literal(),
                                      nullptr) != nullptr &&
           declare_system_data_symbol("$user", kSystemSymbol | kSystemReadOnly, &user,
                                      make_var_literal(kTypeVarchar, blanks, kUserLength),
                                      nullptr) != nullptr &&
           declare_system_data_symbol("$logintime", kSystemSymbol | kSystemReadOnly, &timestamp,
                                      null_literal(kTimestamp), nullptr) != nullptr;
}

// One row of the integer table. null_below_one moves the limit below which the first value becomes
// NULL: with 1 a value of 0 is NULL, with 0 only a negative value is.
struct IntegerVariable {
    const char* name;
    uint16_t extra_flags;
    int null_below_one;
    NumberItem item;  // id 0: the value is the default
    int32_t value;
};

// The rows stand in declaration order. $connid, $rowcnt, $maxrows and $rowsperpage start at 0 with
// null_below_one set and so begin as NULL, while $sqlcode begins as a real 0. $locktimeout takes
// its setting or else 12000; $aborttime is NULL unless its setting is at least 1.
constexpr IntegerVariable kIntegerVariables[] = {
    {"$connid", kSystemReadOnly, 1, {0}, 0},
    {"$sqlnotfound", kSystemReadOnly | kSystemFinal, 0, {0}, 100},
    {"$rowsaffected", kSystemReadOnly, 0, {0}, 0},
    {"$errorctl", kSystemReadOnly, 0, {0}, 0},
    {"$rowcnt", kSystemReadOnly, 1, {0}, 0},
    {"$colcnt", kSystemReadOnly, 0, {0}, 0},
    {nullptr, 0, 0, {0}, 0},  // $switch, a GENERIC variable
    {"$sqlcode", 0, 0, {0}, 0},
    {"$sqlcode2", 0, 0, {0}, 0},
    {"$maxrows", 0, 1, {0}, 0},
    {"$rowsperpage", 0, 1, {0}, 0},
    {"$locktimeout", 0, 0, kItemLockTimeout, 12000},
    {"$aborttime", 0, 1, kItemAbortTimeout, 0},
};

int declare_integer_variables() {
    for (const IntegerVariable& v : kIntegerVariables) {
        // The nameless row only keeps the place of $switch, which is GENERIC and has no integer to
        // start from. It does not end the table.
        if (v.name == nullptr) {
            if (declare_system_generic_var("$switch") == nullptr) return 0;
            continue;
        }
        const int32_t value = v.item.id != 0 ? setting_value(v.item, v.value) : v.value;
        if (declare_system_int_4_var(v.name, v.null_below_one, value, v.extra_flags) == nullptr)
            return 0;
    }
    return 1;
}

// $true, $false and $maybe are constants with the values 1, 0 and 2. The two options after them
// are variables, read from their settings with 1 as the default.
int declare_booleans() {
    return declare_system_bool_var("$true", 1, 1) != nullptr &&
           declare_system_bool_var("$false", 0, 1) != nullptr &&
           declare_system_bool_var("$maybe", 2, 1) != nullptr &&
           declare_system_bool_var("$rowlocking",
                                   static_cast<uint8_t>(setting_value(kItemRowLocking, 1)), 0) != nullptr &&
           declare_system_bool_var("$selectdistinct",
                                   static_cast<uint8_t>(setting_value(kItemSelectDistinct, 1)), 0) != nullptr;
}

int declare_varchar_variables() {
    // The last argument makes an empty or unreadable setting show as NULL instead of an empty
    // text.
    return declare_system_vch_var("$dbmszone", kItemDbmsZone, 1) != nullptr &&
           declare_system_vch_var("$dbmsbrand", kItemDbmsBrand, 1) != nullptr &&
           declare_system_vch_var("$dbmsprotocol", kItemDbmsProtocol, 1) != nullptr &&
           declare_system_vch_var("$dbmscharset", kItemDbmsCharset, 1) != nullptr;
}

struct FormatVariable {
    const char* name;
    TextItem item;
    const char* default_text;
    AssignHook setter;
};

// The names must match the list in apply_format_variables, which finds the variables by name when
// a session starts. Each default has to satisfy its own setter: the $ampm text AM+PM has 5
// characters against a minimum of 2. $tsfmt is served by sysfunc_dtfmt.
const FormatVariable kFormatVariables[] = {
    {"$month", kItemMonthNames,
     "January+February+March+April+May+June+July+August+September+October+November+December",
     sysfunc_month},
    {"$day", kItemDayNames, "Monday+Tuesday+Wednesday+Thursday+Friday+Saturday+Sunday", sysfunc_day},
    {"$datefmt", kItemDateFormat, "MM/DD/YYYY", sysfunc_datefmt},
    {"$ampm", kItemAmPm, "AM+PM", sysfunc_ampm},
    {"$timefmt", kItemTimeFormat, "hh:mm:ss.hu", sysfunc_timefmt},
    {"$tsfmt", kItemTimestampFormat, "MM/DD/YYYY hh:mm:ss.hu", sysfunc_dtfmt},
    {"$decfmt", kItemDecimalFormat, "9,999.9", sysfunc_decfmt},
    {"$moneyfmt", kItemMoneyFormat, "$ 9,999.9", sysfunc_moneyfmt},
    {"$charset", kItemCharset, "<< System Charset >>", sysfunc_charset},
    {"$unicodemap", kItemUnicodeMap,
     "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
     "compositionexclusions=CompositionExclusions.txt;language=LATIN",
     sysfunc_unicodemap},
};

int declare_formats() {
    // A variable left NULL for want of its file still returns its symbol, so it does not stop the
    // loop.
    for (const FormatVariable& f : kFormatVariables)
        if (declare_system_format(f.name, f.item, f.default_text, f.setter) == nullptr) return 0;
    return 1;
}

struct TypeConstant {
    const char* name;
    int32_t number;
};

// The numbers are the client type numbers that $typeof answers for plain values, so a program can
// compare the two: an INTEGER gives 3, the value of $integer. They must stay in step with the name
// table of $typeof, where 23 is FLOAT10 and 27 is UNICODE.
constexpr TypeConstant kTypeConstants[] = {
    {"$boolean", 1},   {"$smint", 2},     {"$integer", 3},  {"$smfloat", 4},  {"$float", 5},
    {"$date", 6},      {"$time", 7},      {"$timestamp", 8}, {"$char", 9},    {"$decimal", 10},
    {"$money", 11},    {"$varchar", 12},  {"$varbin", 13},  {"$longchar", 14}, {"$longbin", 15},
    {"$tinyint", 20},  {"$unicode", 27},  {"$real10", 23},  {"$real12", 24},  {"$binary", 25},
    {"$objname", 17},
};

int declare_type_constants() {
    const DeclaredType integer = basic(kInteger);
    for (const TypeConstant& c : kTypeConstants)
        if (declare_system_data_symbol(c.name, kSystemConstant, &integer, new_int4_literal(c.number),
                                       nullptr) == nullptr)
            return 0;
    return 1;
}

bool console_program() {
    return sql_what_am_i == kAppDataServerAdmin || sql_what_am_i == kAppApplicationServerVariant;
}

}  // namespace

// Works from the inside out: output list, stored procedure, code symbol, declaration. Each step
// needs the one before it, and the result is 1 only when the symbol is declared.
int declare_system_code_symbol(const char* name, TypeWord result, NativeFunction function) {
    OutputListNode* outputs = nullptr;
    // A procedure keeps the null output list; a function gets a list with its one result type.
    if (result != 0) {
        const DeclaredType type = basic(result);
        outputs = vm::append_output_list(nullptr, &type);
        if (outputs == nullptr) {
            vm::i_error(kOutOfMemory);
            return 0;
        }
    }
    SharedProcedure* procedure = vm::store_procedure(name, kBuiltInSource, nullptr, outputs, nullptr, function);
    if (procedure == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    Symbol* symbol = vm::new_code_symbol(name, kSystemCode, procedure, nullptr);
    if (symbol == nullptr) {
        // No symbol has taken the procedure over, so it is deleted here.
        vm::delete_procedure(procedure);
        return 0;
    }
    return vm::declare_symbol(1, symbol) != nullptr ? 1 : 0;
}

// Stops at the first row that fails; the rows before it stay declared.
int declare_system_functions(const SystemFunctionRow* rows) {
    for (const SystemFunctionRow* row = rows; row->name != nullptr; ++row)
        if (!declare_system_code_symbol(row->name, row->result, row->function)) return 0;
    return 1;
}

Symbol* declare_system_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                                   Literal* value, AssignHook setter) {
    Symbol* symbol = vm::new_data_symbol(name, vm::get_new_symbol_type(flags), flags, type, value);
    if (symbol == nullptr) return nullptr;
    // The setter is attached after the symbol has received its first value, so it is not run for
    // that value. Symbols of another kind, such as constants, get none and the argument is
    // ignored.
    if (symbol->kind == kSymbolVariable) symbol->hook = setter;
    // Without the global flag the symbol is returned undeclared, and placing it is left to the
    // caller.
    if (!(flags & kSymbolGlobal)) return symbol;
    return vm::declare_symbol(1, symbol);
}

// Starts without a literal, since a GENERIC variable has no type to make one from until it is
// assigned.
Symbol* declare_system_generic_var(const char* name) {
    const DeclaredType generic = basic(kGeneric);
    return declare_system_data_symbol(name, kSystemSymbol, &generic, nullptr, nullptr);
}

Symbol* declare_system_int_4_var(const char* name, int null_below_one, int32_t value,
                                 uint16_t extra_flags) {
    const DeclaredType integer = basic(kInteger);
    Symbol* symbol = declare_system_data_symbol(name, kSystemSymbol | extra_flags, &integer,
                                                new_int4_literal(value), nullptr);
    if (symbol == nullptr) return nullptr;
    // The mark is applied to the declared symbol because make_null works on its value slot. With
    // null_below_one set, 0 becomes NULL and 1 stays; without it, 0 stays and -1 becomes NULL.
    if ((null_below_one ? value < 1 : value < 0) && !make_null(symbol)) return nullptr;
    return symbol;
}

// A nonzero constant argument selects the constant flags; otherwise programs get an ordinary
// system variable.
Symbol* declare_system_bool_var(const char* name, uint8_t value, int constant) {
    const DeclaredType boolean = basic(kBoolean);
    return declare_system_data_symbol(name, constant ? kSystemConstant : kSystemSymbol, &boolean,
                                      new_boolean_literal(value), nullptr);
}

Literal* get_env_varchar(TextItem item, const char* default_text) {
    char text[kEnvTextSize];
    // The default is used only when the setting cannot be read. An empty setting that was read
    // stays empty.
    if (!setting_text(item, text, sizeof text)) std::snprintf(text, sizeof text, "%s", default_text);
    return new_varchar_literal(text, -1);
}

Symbol* declare_system_vch_var(const char* name, TextItem item, int null_if_empty) {
    const DeclaredType varchar = basic(kVarchar);
    Literal* value = get_env_varchar(item, "");
    if (value == nullptr) return nullptr;
    // Tested before the literal is handed to the symbol, after which this function no longer
    // relies on its own pointer.
    const bool empty = load_value<uint16_t>(literal_value(value)) == 0;
    Symbol* symbol = declare_system_data_symbol(name, kSystemSymbol, &varchar, value, nullptr);
    if (symbol == nullptr) return nullptr;
    if (null_if_empty && empty && !make_null(symbol)) return nullptr;
    return symbol;
}

Symbol* declare_system_cursor(const char* name) {
    // A symbol that is already there is returned as it is, so a repeated call neither declares it
    // twice nor changes its type.
    if (Symbol* existing = vm::find_symbol(0, name, nullptr, nullptr)) return existing;
    DeclaredType type = basic(kGeneric);
    // The symbol is typed with the cursor class when there is one and stays GENERIC otherwise; the
    // missing class is not an error.
    if (DalObject* cursor_class = vm::system_cursor_class()) {
        type = DeclaredType{};
        type.kind = kDeclaredClass;
        type.class_object = cursor_class;
    }
    return declare_system_data_symbol(name, kSystemSymbol, &type, nullptr, nullptr);
}

// Returns 1 only when every group was declared. The order of the calls is the declaration order,
// so a new group placed in the middle shifts the symbols that follow it.
int declare_system_symbols() {
    if (!declare_system_functions(kSystemFunctions)) return 0;
    if (console_program() && !declare_system_functions(kConsoleFunctions)) return 0;
    return declare_system_functions(kEnvironmentFunctions) && declare_system_cursor("$cursor") != nullptr &&
           declare_system_cursor("$errorstack") != nullptr && declare_session_values() &&
           declare_integer_variables() && declare_booleans() && declare_varchar_variables() &&
           declare_formats() && declare_type_constants();
}

}  // namespace qx::syslib
