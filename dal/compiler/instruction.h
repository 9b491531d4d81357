// The virtual machine's instruction and the declaration record that declarations,
// casts and NEW carry. Memory only: instructions are never stored or sent, so they
// are compared field by field, never byte by byte.
//
// Rules:
// 1. A program is a singly linked list of instructions; jump targets are
//    instructions of the same list.
// 2. Operands that hold names, token lists, texts, declaration records and literals
//    are owned by their instruction and released by free_commands (see the table in
//    instruction_free.cpp).
// 3. The statement operations (4 to 9) split operand a into a16 (bits 0-15), a8
//    (bits 16-23) and a8b (bits 24-31).
// 4. Lines above 65535 are stored as 65535.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/object_names.h"
#include "values/literal.h"
#include "values/type_word.h"

namespace qx {

struct Program;

// Opcodes: the index into the machine's handler table.
inline constexpr uint8_t kOpDeclare = 0;
inline constexpr uint8_t kOpDeclLocal = 1;
inline constexpr uint8_t kOpConv = 2;
inline constexpr uint8_t kOpNewArray = 3;
inline constexpr uint8_t kOpEval = 4;
inline constexpr uint8_t kOpExec = 5;
inline constexpr uint8_t kOpSend = 6;
inline constexpr uint8_t kOpTry = 7;
inline constexpr uint8_t kOpDoit = 8;
inline constexpr uint8_t kOpRest = 9;
inline constexpr uint8_t kOpClass = 10;
inline constexpr uint8_t kOpProc = 11;
inline constexpr uint8_t kOpMeth = 12;
inline constexpr uint8_t kOpCons = 13;
inline constexpr uint8_t kOpCreat = 14;
inline constexpr uint8_t kOpEach = 15;
inline constexpr uint8_t kOpPush = 16;
inline constexpr uint8_t kOpCallMeth = 17;
inline constexpr uint8_t kOpCallFunc = 18;
inline constexpr uint8_t kOpCallCons = 19;
inline constexpr uint8_t kOpSysCall = 20;
inline constexpr uint8_t kOpVirMeth = 21;
inline constexpr uint8_t kOpThisMeth = 22;
inline constexpr uint8_t kOpEmpty = 23;  // no instruction carries it
inline constexpr uint8_t kOpLoad = 24;
inline constexpr uint8_t kOpAdjVar = 25;
inline constexpr uint8_t kOpLoadColvar = 26;
inline constexpr uint8_t kOpLoadObject = 27;
inline constexpr uint8_t kOpLoadGlobalvar = 28;
inline constexpr uint8_t kOpSetVar = 29;
inline constexpr uint8_t kOpSetThisvar = 30;
inline constexpr uint8_t kOpSetGlobalvar = 31;
inline constexpr uint8_t kOpSetObject = 32;
inline constexpr uint8_t kOpLoadLocalvar = 33;
inline constexpr uint8_t kOpSetLocalvar = 34;
inline constexpr uint8_t kOpAdjLocalvar = 35;
inline constexpr uint8_t kOpLoadThisvar = 36;
inline constexpr uint8_t kOpLastNamed = 36;  // ops 24 to 36 own a name in b
inline constexpr uint8_t kOpItest = 37;
inline constexpr uint8_t kOpRet = 38;
inline constexpr uint8_t kOpFastRet = 39;
inline constexpr uint8_t kOpExpr = 40;
inline constexpr uint8_t kOpPushLocals = 41;
inline constexpr uint8_t kOpPopLocals = 42;
inline constexpr uint8_t kOpPushCall = 43;
inline constexpr uint8_t kOpPrint = 44;
inline constexpr uint8_t kOpPrintVchar = 45;
inline constexpr uint8_t kOpUcalc = 46;
inline constexpr uint8_t kOpCalc = 47;
inline constexpr uint8_t kOpJump = 48;
inline constexpr uint8_t kOpCase = 49;
inline constexpr uint8_t kOpFbr = 50;
inline constexpr uint8_t kOpFbrBool = 51;
inline constexpr uint8_t kOpPopCall = 52;
inline constexpr uint8_t kOpRaise = 53;
inline constexpr uint8_t kOpHalt = 54;
inline constexpr uint8_t kOpBlk = 55;
inline constexpr uint8_t kOpPop = 56;
inline constexpr uint8_t kOpLoadCursor = 57;
inline constexpr uint8_t kOpLoadArray = 58;
inline constexpr uint8_t kOpSetCursor = 59;
inline constexpr uint8_t kOpSetArray = 60;
inline constexpr uint8_t kOpPopClass = 61;
inline constexpr uint8_t kOpSwit = 62;
inline constexpr uint8_t kOpUtrig = 63;
inline constexpr uint8_t kOpDup = 64;
inline constexpr uint8_t kOpThis = 65;
inline constexpr uint8_t kOpSuper = 66;
inline constexpr uint8_t kOpSuperOf = 67;
inline constexpr uint8_t kOpInstanceof = 68;
inline constexpr uint8_t kOpErrctl0 = 69;
inline constexpr uint8_t kOpErrctl1 = 70;
inline constexpr uint8_t kOpStat = 71;
inline constexpr uint8_t kOpStrig = 72;
inline constexpr uint8_t kOpItrig = 73;
inline constexpr uint8_t kOpFirstSpecialised = 74;  // add_vchar; 74-88 take two operands
inline constexpr uint8_t kOpAddVchar = 74;
inline constexpr uint8_t kOpEqVchar = 75;
inline constexpr uint8_t kOpNeqVchar = 76;
inline constexpr uint8_t kOpAddInt = 77;
inline constexpr uint8_t kOpSubInt = 78;
inline constexpr uint8_t kOpMulInt = 79;
inline constexpr uint8_t kOpDivInt = 80;
inline constexpr uint8_t kOpEqInt = 81;
inline constexpr uint8_t kOpNeqInt = 82;
inline constexpr uint8_t kOpLtInt = 83;
inline constexpr uint8_t kOpGtInt = 84;
inline constexpr uint8_t kOpLteInt = 85;
inline constexpr uint8_t kOpGteInt = 86;
inline constexpr uint8_t kOpAndBool = 87;
inline constexpr uint8_t kOpOrBool = 88;
inline constexpr uint8_t kOpLastBinarySpecialised = 88;
inline constexpr uint8_t kOpIsNull = 89;
inline constexpr uint8_t kOpIsNotNull = 90;
inline constexpr uint8_t kOpCode = 91;
inline constexpr uint8_t kOpAsyncCall = 92;
inline constexpr uint8_t kOpCount = 93;

// An operand: a signed integer or a pointer, read through the accessors below.
union Operand {
    int64_t value;
    void* pointer;
};
static_assert(sizeof(Operand) == 8);

struct Instruction {
    Instruction* next;  // null after the last one
    uint8_t op;
    uint8_t sub;    // StatementCode, call mode, modifier bits or a count
    uint16_t line;  // source line (65535 for any line above)
    uint8_t spare[4];
    Operand a;
    Operand b;
};
static_assert(sizeof(Instruction) == 32, "the allocator's 32-byte class");

// The type-and-slot record of declarations (op 0), casts (op 2) and NEW (op 3),
// copied into operand a of its instruction.
struct DeclarationRecord {
    int32_t slot;        // local slot, -1 for a global or an attribute
    uint16_t modifiers;  // kModifier*; FINAL moves to kFinalSlotFlag when emitted
    uint8_t initialiser;  // 1: the initial value's code precedes the instruction
    uint8_t array;        // 1: "[" "]" followed the type
    int16_t size_kind;    // kSize*
    uint8_t spare[2];
    TypeWord type;  // built-in: the TypeWord; class: the slot of a variable so named, or
                    // -1 (also for CURSOR)
    char class_name[kObjectNameSize];
};
static_assert(sizeof(DeclarationRecord) == 48);

// Size kinds of a DeclarationRecord.
inline constexpr int16_t kSizeClass = 0;     // a class or CURSOR, named in class_name
inline constexpr int16_t kSizeFixed = 1;     // a built-in type without size expression
inline constexpr int16_t kSizeOne = 2;       // one size expression pushed
inline constexpr int16_t kSizeAndScale = 3;  // size and scale pushed
inline constexpr int16_t kScaleOnly = 4;     // only a scale pushed

// Modifier bits of declarations.
inline constexpr uint16_t kModifierNative = 0x01;
inline constexpr uint16_t kModifierGlobal = 0x02;
inline constexpr uint16_t kModifierPublic = 0x04;
inline constexpr uint16_t kModifierFinal = 0x08;
inline constexpr uint16_t kModifierStatic = 0x10;
inline constexpr uint16_t kModifierProtected = 0x20;
inline constexpr uint16_t kModifierPrivate = 0x40;
inline constexpr uint16_t kModifierAbstract = 0x80;
inline constexpr uint16_t kModifierSystem = 0x100;
inline constexpr uint16_t kFinalSlotFlag = 0x1000;  // FINAL as the machine's slots read it

// Operand accessors.
inline int64_t operand_value(const Operand& operand) {
    return operand.value;
}
template <class T>
inline T* operand_pointer(const Operand& operand) {
    return static_cast<T*>(operand.pointer);
}
inline Operand value_operand(int64_t value) {
    Operand operand;
    operand.value = value;
    return operand;
}
inline Operand pointer_operand(void* pointer) {
    Operand operand;
    operand.pointer = pointer;
    return operand;
}
inline Instruction* operand_target(const Operand& operand) {
    return operand_pointer<Instruction>(operand);
}

// a16 of a statement operation: 0 names no cursor, kCurrentCursorOffset the current
// cursor "$cursor", anything else the offset of the INTO cursor's name token in the
// statement's list. a8 is the cursor kind handed to the sender.
inline constexpr uint16_t kCurrentCursorOffset = 0xFFFF;
inline constexpr uint8_t kCursorForwardOnly = 1;
inline constexpr uint8_t kCursorScrollable = 2;

// The statement operations' split of operand a (rule 3).
inline uint16_t operand_a16(const Instruction* instruction) {
    return static_cast<uint16_t>(static_cast<uint64_t>(instruction->a.value) & 0xFFFF);
}
inline uint8_t operand_a8(const Instruction* instruction) {
    return static_cast<uint8_t>((static_cast<uint64_t>(instruction->a.value) >> 16) & 0xFF);
}
inline uint8_t operand_a8b(const Instruction* instruction) {
    return static_cast<uint8_t>((static_cast<uint64_t>(instruction->a.value) >> 24) & 0xFF);
}
inline int64_t statement_operand(uint16_t a16, uint8_t a8, uint8_t a8b) {
    return int64_t{a16} | (int64_t{a8} << 16) | (int64_t{a8b} << 24);
}

// Releases the operands an instruction owns (the instruction stays).
void free_operands(Instruction* instruction);
// Releases the operands of every instruction of the list, then the instructions.
void free_commands(Instruction* first);
// Frees the program's instructions and clears its first instruction.
void free_program_commands(Program* program);

}  // namespace qx
