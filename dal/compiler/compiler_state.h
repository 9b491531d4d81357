// The state of the one compilation that runs at a time: the program, the open
// instruction, the single error slot, the saved-token frames, the BREAK and CONTINUE
// stacks, the label lists and what the grammar keeps while it is inside a body.
//
// Invariants:
// 1. Only the first error of a compilation is registered; once error is set every
//    unit loaded is an end unit and no instruction is emitted, so the grammar routines
//    wind down without reporting more.
// 2. The open instruction is the last one of the list, zeroed but for its line; every
//    emission fills it and appends a new one. After an error there is none.
// 3. A label list owns its labels and their references; resolve_labels and
//    discard_labels empty it.
// 4. BREAK and CONTINUE entries live in the frames of the constructs that push them,
//    which pop them on every path; their pending jumps are chained through their own
//    target operands until the pop patches them.
// 5. Recursion of statements, expressions, conditions and queries is limited to
//    kMaxNesting levels (-12600), so the C stack is never exhausted.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "dal/compiler/instruction.h"
#include "dal/program/program.h"
#include "dal/tokens/token_list.h"

namespace qx {
struct DalProcess;
}

namespace qx::compiler {

inline constexpr int32_t kMaxNesting = 256;

// Statement contexts (bit 0 strict syntax, bit 2 static block, bit 3 class body,
// bit 4 procedure, method or constructor body).
inline constexpr int kContextStrict = 0x01;
inline constexpr int kContextStatic = 0x04;
inline constexpr int kContextClass = 0x08;
inline constexpr int kContextBody = 0x10;
inline constexpr int kClassBody = 9;
inline constexpr int kStaticBlock = 5;

struct SavedTokenFrame {
    SavedTokenFrame* previous;
    int32_t depth;      // embedded-expression depth; units are saved only at 0
    int32_t last_line;  // line of the last unit written
    TokenList builder;
};

struct JumpEntry {
    JumpEntry* previous;
    Instruction* jumps;  // pending jumps, chained through their operand a
};

struct LabelReference {
    LabelReference* next;
    int32_t line;  // of the GOTO
    Instruction* jump;
};

struct Label {
    Label* next;        // in definition order
    Label* chain;       // next label of the same bucket
    uint32_t hash;
    char name[kObjectNameSize];
    Instruction* target;  // none while only referenced
    LabelReference* references;
};

struct LabelList {
    Label* first;
    Label* last;
    Label** buckets;
    uint32_t bucket_count;
    uint32_t count;
};

// The mark of a CREATE statement's source text.
struct TextMark {
    SendItem* item;
    const char* position;
    char words[2 * kObjectNameSize + 1];
    char* text;  // the statement's text copied at its closing ";", until taken
};

struct CompilerState {
    Program* program;
    Instruction* open;
    int16_t error;  // 0 = none
    SavedTokenFrame* frames;
    int32_t remote_depth;
    TextMark text;
    JumpEntry* breaks;
    JumpEntry* continues;
    LabelList local_labels;
    LabelList global_labels;
    int32_t expected_returns;  // -1 outside procedures, -2 in a constructor
    char class_name[kObjectNameSize];
    int32_t nesting;
    Instruction dummy;  // patched harmlessly inside REMOTE
};

extern CompilerState cs;

}  // namespace qx::compiler
