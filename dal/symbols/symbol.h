// The run-time symbol: a global in a process's directory, a named local in a frame
// slot, or a class attribute. Memory only.
//
// Rules:
// 1. A symbol owns its name, holds one reference on its value and one on the class of
//    its declared type; free_symbol gives all of them back.
// 2. The access word is the global access index (1-based, 0 none) of a global, or the
//    checksum of a named local: the u16 sum of its upper-cased characters in the low
//    half and its length in the high half, compared before the name.
// 3. FINAL as declared (kModifierFinal) is never stored: a symbol carries
//    kSymbolFinal instead.
// 4. A code symbol (kind 2) holds one reference on its procedure and one on the class
//    it belongs to (none outside a class).
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "values/literal.h"

namespace qx {

struct SharedProcedure;
struct Symbol;

// Called before a variable takes a value (null when it is emptied); 0 refuses.
using AssignHook = int (*)(Symbol* symbol, Literal* value);

// Kinds: odd for data symbols.
inline constexpr uint16_t kSymbolCode = 2;
inline constexpr uint16_t kSymbolStaticAttribute = 17;
inline constexpr uint16_t kSymbolInstanceAttribute = 33;
inline constexpr uint16_t kSymbolVariable = 49;

// Flags beside the declared modifiers (kModifier* of dal/compiler/instruction.h).
inline constexpr uint16_t kSymbolGlobal = 0x0002;
inline constexpr uint16_t kSymbolStatic = 0x0010;
inline constexpr uint16_t kSymbolSystem = 0x0100;
inline constexpr uint16_t kSymbolOneResult = 0x0200;
inline constexpr uint16_t kSymbolRunningProcedure = 0x0400;
inline constexpr uint16_t kSymbolFinal = 0x1000;
// A system variable whose value is read as it is, without a copy.
inline constexpr uint16_t kSymbolSharedRead = 0x2000;

struct Symbol {
    Symbol* next;  // directory chain
    char name[kObjectNameSize];
    uint32_t name_hash;  // hash(name): compared before the name in directory chains
    uint32_t access;     // rule 2
    uint16_t kind;
    uint16_t flags;
    uint16_t member_flags;  // class members: kMember* of dal/classes/class_record.h
    DeclaredType type;  // data symbols
    Literal* value;     // data symbols: counted, or null
    union {
        Literal** cell;           // kind 17: the value cell
        int32_t attribute_index;  // kind 33: -1 until the class assigns it
        AssignHook hook;          // kind 49: optional
    };
    SharedProcedure* procedure;  // code symbols: counted
    DalObject* code_class;       // code symbols: the class it belongs to, counted, or null
};

inline bool is_data_symbol(const Symbol* symbol) {
    return (symbol->kind & 1) != 0;
}

// The checksum of a named local (rule 2).
uint32_t name_checksum(const char* name);

}  // namespace qx

namespace qx::vm {

// The kind a new data symbol gets: a variable for global flags; inside a class body a
// static or instance attribute; else a variable.
uint16_t get_new_symbol_type(uint16_t flags);

// Makers. The type gains a class reference; an initial value is assigned
// (assign_symbol) and consumed. Null after raising -10112 (the value released); when
// assigning fails while a process runs the symbol is kept without the value, else it
// is freed and null returned.
Symbol* new_data_symbol(const char* name, uint16_t kind, uint16_t flags, const DeclaredType* type,
                        Literal* value);
Symbol* new_basic_symbol(const char* name, uint16_t flags, TypeWord type, Literal* value);
Symbol* new_reference_symbol(const char* name, uint16_t flags, DalObject* class_object,
                             Literal* value);
Symbol* create_int_4_symbol(const char* name, uint16_t flags, int32_t n);
// A code symbol of the procedure (rule 4); 0x0200 is added when the procedure has
// exactly one result. Null after raising -10112.
Symbol* new_code_symbol(const char* name, uint16_t flags, SharedProcedure* procedure,
                        DalObject* class_object);
// A copy of a data symbol (kind, flags, type, cell or hook, access index); deep copies
// an object or array value as well. A code symbol is copied with a clone of its
// procedure. Null after -10112.
Symbol* copy_symbol(const Symbol* symbol, int deep);
// Releases value and type, or procedure and class, and frees the record (rules 1, 4).
void free_symbol(Symbol* symbol);
// The collector's walks over what a symbol refers to: the class of its type, its
// value, and for code its class and the types of its parameters and results.
void reach_symbol(const Symbol* symbol);
void fixup_symbol(Symbol* symbol);

}  // namespace qx::vm
