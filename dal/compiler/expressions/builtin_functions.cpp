/*
 * Maps a lexical unit to the table row of the built-in SQL function it stands for, so that callers
 * get the operator word and the permitted argument forms from one place. The lookup scans the
 * constant table from the top and hands back a pointer into it, which stays valid for the whole
 * run and is not to be freed. The table is the only data here and is never written.
 */
#include "dal/compiler/expressions/builtin_functions.h"

#include "common/text/object_names.h"

namespace qx::compiler {

// Order does not matter to the linear search as long as no two rows match the same unit. Synonyms
// are separate rows sharing one word, as lower and tolower do with 0x60310000. The argument count
// comes out of the word: for atan2, 0xE00A0000 >> 16 is 0xE00A, and its low three bits give 2.
const BuiltinFunction kBuiltinFunctions[] = {
    {"abs", 0, 0, 0x38090000, 0},
    {"acos", 0, 0, 0xC8090000, 0},
    {"ascii", 0, 0, 0x28310000, 0},
    {"asin", 0, 0, 0xD0090000, 0},
    {"atan", 0, 0, 0xD8090000, 0},
    {"atan2", 0, 0, 0xE00A0000, 0},
    {"cast", 0, 0, 0xF00A0000, kArgsCast},
    {"ceil", 0, 0, 0x40090000, 0},
    {"chr", 0, 0, 0x30310000, 0},
    {"concat", kUnitExtended, kExtConcat, 0x38320000, 0},
    {"cos", 0, 0, 0x48090000, 0},
    {"cosh", 0, 0, 0x50090000, 0},
    {"day", kUnitExtended, kExtDay, 0x18390000, 0},
    {"exp", 0, 0, 0x58090000, 0},
    {"floor", 0, 0, 0x60090000, 0},
    {"greatest", 0, 0, 0x78320000, 0},
    {"hour", kUnitExtended, kExtHour, 0x20390000, 0},
    {"if", kUnitIf, 0, 0x40330000, 0},
    {"initcap", 0, 0, 0x70310000, 0},
    {"least", 0, 0, 0x80320000, 0},
    {"left", kUnitExtended, kExtLeft, 0xE8330000, kArgsTwoEnough},
    {"length", 0, 0, 0x88310000, 0},
    {"ln", 0, 0, 0x68090000, 0},
    {"locate", kUnitExtended, kExtLocate, 0x50330000, kArgsTwoEnough},
    {"locatewords", 0, 0, 0xE0330000, kArgsTwoEnough},
    {"log10", 0, 0, 0x70090000, 0},
    {"lower", 0, 0, 0x60310000, 0},
    {"tolower", kUnitExtended, kExtTolower, 0x60310000, 0},
    {"lpad", 0, 0, 0x90330000, kArgsTwoEnough},
    {"ltrim", 0, 0, 0x98320000, kArgsOneEnough},
    {"minute", kUnitExtended, kExtMinute, 0x28390000, 0},
    {"mod", 0, 0, 0x280A0000, 0},
    {"month", kUnitExtended, kExtMonth, 0x10390000, 0},
    {"normalize", 0, 0, 0xD0320000, 0},
    {"now", kUnitExtended, kExtNow, 0x08300000, 0},
    {"current_date", 0, 0, 0x08300000, 0},
    {"current_time", 0, 0, 0x08300000, 0},
    {"current_timestamp", 0, 0, 0x08300000, 0},
    {"nvl", 0, 0, 0xC0320000, 0},
    {"power", 0, 0, 0x780A0000, 0},
    {"replace", kUnitExtended, kExtReplace, 0xA0330000, kArgsTwoEnough},
    {"right", kUnitExtended, kExtRight, 0xF0330000, kArgsTwoEnough},
    {"round", 0, 0, 0x800A0000, 0},
    {"rpad", 0, 0, 0xA8330000, kArgsTwoEnough},
    {"rtrim", 0, 0, 0xB0320000, kArgsOneEnough},
    {"second", kUnitExtended, kExtSecond, 0x30390000, 0},
    {"sign", 0, 0, 0x88090000, 0},
    {"sin", 0, 0, 0x90090000, 0},
    {"sinh", 0, 0, 0x98090000, 0},
    {"sqrt", 0, 0, 0xA8090000, 0},
    {"substr", kUnitExtended, kExtSubstr, 0x48330000, kArgsTwoEnough | kArgsFromFor},
    {"substring", 0, 0, 0x48330000, kArgsTwoEnough | kArgsFromFor},
    {"tan", 0, 0, 0xB0090000, 0},
    {"tanh", 0, 0, 0xB8090000, 0},
    {"to_char", 0, 0, 0xC8320000, 0},
    {"translate", 0, 0, 0xB8330000, kArgsTwoEnough},
    {"trunc", 0, 0, 0xC00A0000, 0},
    {"upper", 0, 0, 0x58310000, 0},
    {"toupper", kUnitExtended, kExtToupper, 0x58310000, 0},
    {"user", kUnitUser, 0, 0x20300000, 0},
    {"current_user", 0, 0, 0x20300000, 0},
    {"session_user", 0, 0, 0x20300000, 0},
    {"system_user", 0, 0, 0x20300000, 0},
    {"words", kUnitExtended, kExtWords, 0x68310000, 0},
    {"xmlpath", 0, 0, 0xD8330000, kArgsTwoEnough},
    {"year", kUnitExtended, kExtYear, 0x08390000, 0},
};

// Computed here because the header declares the array without a bound, so sizeof works only where
// the initialiser is visible.
const int kBuiltinFunctionCount = sizeof kBuiltinFunctions / sizeof kBuiltinFunctions[0];

const BuiltinFunction* find_builtin_function(const LexicalUnit* u) {
    for (const BuiltinFunction& f : kBuiltinFunctions) {
        if (f.code != 0) {
            // A row with a code is matched by code alone and its name is not compared.
            // kUnitExtended is shared by many rows, so only there must ext agree as well.
            if (u->code == f.code && (f.code != kUnitExtended || u->ext == f.ext)) return &f;
        } else if (u->code == kUnitName && objname_cmp(u->name, f.name) == 0) {
            return &f;
        }
    }
    // Null is an ordinary outcome, meaning that the unit is no built-in function.
    return nullptr;
}

}  // namespace qx::compiler
