// The walk of the optimiser (invariants 1 to 3 of optimizer.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/compiler/instruction.h"
#include "dal/optimizer/optimizer.h"
#include "dal/optimizer/walk_types.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/calls.h"
#include "dal/vm/run_time_types.h"
#include "dal/vm/opcodes/integer_operators.h"

namespace qx {

// The one state shared by the whole walk: the stack of value types, the types of the locals, the
// current line and the error flag. optimize_code empties only the stack, so local types and the
// error flag are as its caller left them.
VmoState vmo;

}  // namespace qx

namespace qx::vm {

namespace {

constexpr TypeWord kInt4 = 0x400D;
constexpr TypeWord kBooleanWord = make_type_word(kTypeBoolean, 0, 1);
constexpr TypeWord kVarcharOpen = make_type_word(kTypeVarchar, 0, 0);
constexpr OperatorWord kVarcharAdd = 0x080A0000;
constexpr OperatorWord kBoolAnd = 0x101A0000;
constexpr OperatorWord kBoolOr = 0x081A0000;
constexpr OperatorWord kIsNull = 0x48110000;
constexpr OperatorWord kIsNotNull = 0x48910000;

}  // namespace

// Unknown is a basic type whose type word is 0; tests for it rely on that word, so no known type
// may be given the word 0.
VmoType vmo_unknown() {
    VmoType t{};
    t.type.kind = kDeclaredBasic;
    return t;
}

VmoType vmo_basic(TypeWord word) {
    VmoType t = vmo_unknown();
    // GENERIC says nothing about the value held, so it becomes the unknown word 0.
    t.type.type = type_code(word) == kTypeGeneric ? 0 : word;
    return t;
}

bool vmo_is_unknown(const VmoType& t) {
    // The array flag is not looked at: an array of GENERIC from declared_type has the word 0 and
    // so counts as unknown too.
    return t.type.kind == kDeclaredBasic && t.type.type == 0;
}

// The type code of a known basic instance (INTEGER only with 4 bytes), else 0.
uint32_t vmo_basic_code(const VmoType& t) {
    if (t.class_reference || t.type.kind != kDeclaredBasic || t.type.array || t.type.type == 0)
        return 0;
    const uint32_t code = type_code(t.type.type);
    // An INTEGER of another length, such as 8 bytes, gives 0 and so keeps walk_calc from choosing
    // the integer operators.
    if (code == kTypeInt && type_length(t.type.type) != 4) return 0;
    return code;
}

void vmo_clear() {
    vmo.depth = 0;
}

void vmo_push(const VmoType& t) {
    // The stack grows by 64 entries at a time (0, 64, 128). If that fails the old buffer stays
    // valid, nothing is pushed and the error is reported.
    if (vmo.depth == vmo.stack_capacity) {
        const int32_t capacity = vmo.stack_capacity + 64;
        auto* grown = static_cast<VmoType*>(std::realloc(vmo.stack, sizeof(VmoType) * capacity));
        if (grown == nullptr) {
            vmo_report(kOutOfMemory, nullptr, 0);
            return;
        }
        vmo.stack = grown;
        vmo.stack_capacity = capacity;
    }
    vmo.stack[vmo.depth++] = t;
}

VmoType vmo_pop() {
    // An empty stack is not an error: after a clear the real stack may still hold values the walk
    // no longer tracks, so a pop yields unknown.
    return vmo.depth > 0 ? vmo.stack[--vmo.depth] : vmo_unknown();
}

void vmo_pop_n(int64_t n) {
    // Popping more than is tracked leaves nothing certain: with depth 2 and n 3 the depth becomes
    // 0, never negative.
    if (n < 0 || n > vmo.depth)
        vmo_clear();
    else
        vmo.depth -= static_cast<int32_t>(n);
}

// A value whose pops were not certain: the stack is cleared and one unknown stands for
// the value (invariant 2).
void vmo_cleared_value() {
    vmo_clear();
    vmo_push(vmo_unknown());
}

VmoType vmo_of(const DeclaredType& type, int32_t class_reference) {
    // Only a plain GENERIC becomes unknown here; an array of GENERIC keeps its type word and its
    // array flag.
    if (type.kind == kDeclaredBasic && !type.array && type_code(type.type) == kTypeGeneric)
        return vmo_unknown();
    VmoType t{};
    t.class_reference = class_reference;
    t.type = type;
    return t;
}

namespace {

VmoType local_type(int64_t slot) {
    if (slot < 0 || slot >= vmo.local_count) return vmo_unknown();
    VmoType t{};
    t.type = vmo.local_types[slot];
    return t;
}

void set_local_type(int64_t slot, const DeclaredType& type) {
    if (slot < 0) return;
    if (slot >= vmo.local_count) {
        const auto count = static_cast<int32_t>(slot + 1);
        auto* grown = static_cast<DeclaredType*>(
            std::realloc(vmo.local_types, sizeof(DeclaredType) * static_cast<size_t>(count)));
        if (grown == nullptr) {
            vmo_report(kOutOfMemory, nullptr, 0);
            return;
        }
        // The array grows to exactly slot + 1 entries, and the new ones start unknown: with 2
        // entries and slot 5, entries 2 to 5 are filled before 5 gets its type. Without this,
        // local_type would read uninitialised memory for the slots between.
        for (int32_t i = vmo.local_count; i < count; ++i) grown[i] = vmo_unknown().type;
        vmo.local_types = grown;
        vmo.local_count = count;
    }
    vmo.local_types[slot] = type;
}

// The type a declaration or cast gives when it can be known without running it: a
// built-in type with its whole type word in the record.
VmoType declared_type(const Instruction* instruction) {
    const auto* record = operand_pointer<DeclarationRecord>(instruction->a);
    if (record == nullptr || record->size_kind != kSizeFixed) return vmo_unknown();
    VmoType t = vmo_basic(record->type);
    t.type.array = record->array != 0 ? 1 : 0;
    return t;
}

void walk_declare(const Walk& w, Instruction* i) {
    const auto* record = operand_pointer<DeclarationRecord>(i->a);
    if (record == nullptr) return vmo_clear();
    // The initial value lies above the array or length sizes on the stack, so it is popped first.
    if (record->initialiser) vmo_pop();
    if (i->sub != 0) vmo_pop_n(vm::size_values(record));
    const VmoType t = declared_type(i);
    // Stored even when the type is unknown, so that a slot declared again does not keep the type
    // of its earlier declaration, on which later rewrites would rely.
    set_local_type(record->slot, t.type);
    // decl_local reads neither sizes nor classes, and without an initial value it keeps
    // the slot's value where a declaration makes a NULL: only those are rewritten.
    if (i->op == kOpDeclare && w.rewrite_locals && record->slot >= 0 && !vmo_is_unknown(t) &&
        record->initialiser && (record->modifiers & (kModifierGlobal | kModifierStatic)) == 0)
        i->op = kOpDeclLocal;
}

void walk_conv(Instruction* i) {
    const auto* record = operand_pointer<DeclarationRecord>(i->a);
    if (record == nullptr) return vmo_cleared_value();
    vmo_pop();
    if (i->sub != 0) vmo_pop_n(vm::size_values(record));
    // A conversion yields its target type whatever the operand was; a new array is left unknown.
    vmo_push(i->op == kOpConv ? declared_type(i) : vmo_unknown());
}

// Moves the general variable ops to their local forms when the slot is not negative and the caller
// allows it. The types come from the declaration of the slot, never from the value last stored.
// Ops already in local form are only tracked, which lets code be walked again.
void walk_local(const Walk& w, Instruction* i) {
    const int64_t slot = operand_value(i->a);
    switch (i->op) {
        case kOpLoad:
            vmo_push(local_type(slot));
            if (slot >= 0 && w.rewrite_locals) i->op = kOpLoadLocalvar;
            break;
        case kOpLoadLocalvar:
            vmo_push(local_type(slot));
            break;
        case kOpAdjVar:
            if (slot >= 0 && w.rewrite_locals) i->op = kOpAdjLocalvar;
            break;
        case kOpSetVar:
        case kOpSetLocalvar:
            vmo_pop();
            // With a non-zero sub the effect on the stack is not tracked. Otherwise the assignment
            // leaves a value typed as the slot is declared, not as the value just popped.
            if (i->sub != 0)
                vmo_clear();
            else
                vmo_push(local_type(slot));
            if (i->op == kOpSetVar && slot >= 0 && w.rewrite_locals) i->op = kOpSetLocalvar;
            break;
        default:
            break;
    }
}

// Picks the op for two operands of the same type code, or returns 0 when there is none, as for a
// less-than on VARCHAR. The result is set before the operator is matched, so it has a meaning only
// when the return value is not 0.
uint8_t specialised_binary(uint32_t code, OperatorWord word, VmoType* result) {
    if (code == kTypeVarchar) {
        if (word == kVarcharAdd) return *result = vmo_basic(kVarcharOpen), kOpAddVchar;
        *result = vmo_basic(kBooleanWord);
        if (word == kIntegerEq) return kOpEqVchar;
        if (word == kIntegerNeq) return kOpNeqVchar;
    } else if (code == kTypeInt) {
        *result = vmo_basic(kInt4);
        if (word == kIntegerAdd) return kOpAddInt;
        if (word == kIntegerSub) return kOpSubInt;
        if (word == kIntegerMul) return kOpMulInt;
        if (word == kIntegerDiv) return kOpDivInt;
        *result = vmo_basic(kBooleanWord);
        if (word == kIntegerEq) return kOpEqInt;
        if (word == kIntegerNeq) return kOpNeqInt;
        if (word == kIntegerLt) return kOpLtInt;
        if (word == kIntegerGt) return kOpGtInt;
        if (word == kIntegerLte) return kOpLteInt;
        if (word == kIntegerGte) return kOpGteInt;
    } else if (code == kTypeBoolean) {
        *result = vmo_basic(kBooleanWord);
        if (word == kBoolAnd) return kOpAndBool;
        if (word == kBoolOr) return kOpOrBool;
    }
    *result = vmo_unknown();
    return 0;
}

void walk_calc(Instruction* i) {
    // The right operand was pushed last, so it comes off first.
    const VmoType right = vmo_pop();
    const VmoType left = vmo_pop();
    if (right.class_reference || left.class_reference) {
        vmo_report(kIllegalBinaryTypes, nullptr, 0);
        return;
    }
    const uint32_t code = vmo_basic_code(left);
    VmoType result = vmo_unknown();
    // Both sides must have the same non-zero code. Two 4-byte INTEGERs with kIntegerAdd become
    // kOpAddInt and push kInt4; INTEGER with VARCHAR, or either side unknown, keeps the general
    // op, which can still convert at run time, and pushes unknown.
    const uint8_t op =
        code != 0 && code == vmo_basic_code(right)
            ? specialised_binary(code, static_cast<OperatorWord>(operand_value(i->a)), &result)
            : 0;
    if (op != 0) i->op = op;
    vmo_push(op != 0 ? result : vmo_unknown());
}

// The type a specialised operator left by an earlier run pushes.
VmoType specialised_result(uint8_t op) {
    // Depends on the integer arithmetic ops being consecutive from kOpAddInt to kOpDivInt. Apart
    // from kOpAddVchar, the other ops sent here are taken as BOOLEAN results, so a new specialised
    // op with another result needs its own line.
    if (op >= kOpAddInt && op <= kOpDivInt) return vmo_basic(kInt4);
    if (op == kOpAddVchar) return vmo_basic(kVarcharOpen);
    return vmo_basic(kBooleanWord);
}

void walk_ucalc(Instruction* i) {
    const VmoType operand = vmo_pop();
    if (operand.class_reference) {
        vmo_report(kIllegalUnaryType, nullptr, 0);
        return;
    }
    const auto word = static_cast<OperatorWord>(operand_value(i->a));
    // The null tests are rewritten for an operand of any type, even an unknown one, as the answer
    // is BOOLEAN in each case. Other unary operators keep their op and give unknown.
    if (word == kIsNull || word == kIsNotNull) {
        i->op = word == kIsNull ? kOpIsNull : kOpIsNotNull;
        vmo_push(vmo_basic(kBooleanWord));
        return;
    }
    vmo_push(vmo_unknown());
}

void walk_print(Instruction* i) {
    const int64_t n = operand_value(i->a);
    // Some of the printed values are not tracked, so their types cannot be checked and the op
    // stays as it is.
    if (n > vmo.depth) return vmo_clear();
    bool all_varchar = true;
    for (int64_t k = 0; k < n; ++k)
        all_varchar = all_varchar && vmo_basic_code(vmo.stack[vmo.depth - 1 - k]) == kTypeVarchar;
    // Printing nothing needs no conversion either, so a count of 0 takes the VARCHAR form too;
    // with 3 values, a single INTEGER or unknown among them keeps the general op.
    if (n <= 0 || all_varchar) i->op = kOpPrintVchar;
    vmo_pop_n(n > 0 ? n : 0);
}

void walk_branch(Instruction* i) {
    // What is left on the stack holds only for the instruction that follows; the branch target is
    // in join_points and starts with an empty stack.
    const VmoType condition = vmo_pop();
    const uint32_t code = vmo_basic_code(condition);
    if (code == kTypeBoolean) {
        i->op = kOpFbrBool;
    } else if (!vmo_is_unknown(condition)) {
        // Only a value known not to be BOOLEAN is reported: an unknown one may be.
        vmo_report(kBooleanRequired, nullptr, kVmoNoBooleanRequired);
    }
}

// A RETURN inside a method (operand b 0): the values pushed, from the bottom, against
// the declared results. Rewritten only when every value is proven of its result's
// exact type (fast_ret does not convert).
void walk_return(const Walk& w, Instruction* i) {
    // Results can be compared only inside a method with a procedure, as its output list gives the
    // declared types.
    if (w.method == nullptr || operand_value(i->b) != 0 || w.method->procedure == nullptr)
        return vmo_clear();
    const int64_t pushed = operand_value(i->a);
    // Value k is matched with result k by position, which works only if the stack holds exactly
    // the returned values. Returning 2 with a depth of 1 after an earlier clear leaves the op
    // unchanged.
    if (pushed != vmo.depth) return vmo_clear();
    const OutputListNode* result = w.method->procedure->outputs;
    bool exact = true;
    for (int32_t k = 0; k < vmo.depth; ++k) {
        // More values than declared results is an error, found when the list ends before the stack
        // does.
        if (result == nullptr) {
            vmo_report(kWrongResultCount, nullptr, 0);
            return;
        }
        const VmoType& t = vmo.stack[k];
        // An unknown value may be of any type: it only blocks the rewrite (a GENERIC
        // result takes it as it is).
        const bool generic = result->type.kind == kDeclaredBasic && !result->type.array &&
                             type_code(result->type.type) == kTypeGeneric;
        if (vmo_is_unknown(t)) {
            exact = exact && generic;
            result = result->next;
            continue;
        }
        if (!match_ext_type(result->type, t.type)) {
            vmo_report(kReturnTypeMismatch, nullptr, kVmoNoReturnMismatch);
            return;
        }
        // Stricter than the match above: the whole type word must agree, so a VARCHAR of length 10
        // returned for one of length 20 keeps the ordinary return. Class instances and class
        // references keep it too.
        exact = exact && !vmo_is_unknown(t) && !t.class_reference && t.type.kind == kDeclaredBasic &&
                result->type.kind == kDeclaredBasic && t.type.array == result->type.array &&
                t.type.type == result->type.type;
        result = result->next;
    }
    if (exact) i->op = kOpFastRet;
    vmo_clear();
}

// Collects the targets of jumps in one pass before the walk, because a loop jumps back to an
// instruction that the walk reaches before the jump itself. A null target in the set is harmless,
// as the walk never looks up null.
std::unordered_set<const Instruction*> join_points(const Instruction* first) {
    std::unordered_set<const Instruction*> joins;
    for (const Instruction* i = first; i != nullptr; i = i->next) {
        // These two ops keep their target in operand b, the jumps and branches in operand a. The
        // range test needs the jump ops to stay consecutive, with kOpFbrBool, which walk_branch
        // writes, as the last.
        if (i->op == kOpItest || i->op == kOpEach)
            joins.insert(operand_target(i->b));
        else if (i->op >= kOpJump && i->op <= kOpFbrBool)
            joins.insert(operand_target(i->a));
    }
    return joins;
}

// Applies one instruction to the type stack and may rewrite its op. Each case may track less than
// the real stack holds, since missing entries pop as unknown, but must not leave an extra or
// wrongly typed entry: the types below would shift and a later rewrite could pick an op for the
// wrong type.
void walk_one(const Walk& w, Instruction* i, Instruction** next) {
    const uint8_t op = i->op;
    switch (op) {
        case kOpDeclare:
        case kOpDeclLocal:
            return walk_declare(w, i);
        case kOpConv:
        case kOpNewArray:
            return walk_conv(i);
        case kOpClass:
        case kOpProc:
        case kOpMeth:
        case kOpCons:
            vmo_clear();
            // The body of a declaration is not part of this flow, so the walk goes on after the
            // instruction that operand b points to.
            if (operand_target(i->b) != nullptr) *next = operand_target(i->b)->next;
            return;
        case kOpPush: {
            const auto* literal = operand_pointer<Literal>(i->a);
            // A literal that holds a reference is not described by its type word alone, so it is
            // pushed as unknown.
            vmo_push(literal != nullptr && !literal_holds_reference(literal) ? vmo_basic(literal->type)
                                                                          : vmo_unknown());
            return;
        }
        case kOpLoad:
        case kOpAdjVar:
        case kOpSetVar:
            // A negative operand is not a local slot. If walk_name does not deal with it,
            // walk_local still keeps the stack right, giving an unknown type and no rewrite.
            if (operand_value(i->a) < 0 && walk_name(w, i)) return;
            return walk_local(w, i);
        case kOpLoadLocalvar:
        case kOpSetLocalvar:
            return walk_local(w, i);
        case kOpLoadColvar:
            return vmo_push(vmo_unknown());
        case kOpLoadGlobalvar:
        case kOpLoadThisvar:
        case kOpThis:
        case kOpSuper:
        case kOpLoadObject:
        case kOpSetThisvar:
        case kOpSetGlobalvar:
            walk_name(w, i);
            return;
        case kOpSuperOf:
            vmo_pop();
            return vmo_push(vmo_unknown());
        case kOpInstanceof:
            vmo_pop_n(2);
            return vmo_push(vmo_unknown());
        case kOpCallFunc:
            return walk_call_func(w, i);
        case kOpCallMeth:
            return walk_call_meth(w, i);
        case kOpCallCons:
            return walk_call_cons(i);
        case kOpRet:
            return walk_return(w, i);
        case kOpExpr:
            vmo_clear();
            // The values are counted but not typed: an operand of 3 leaves exactly three unknowns,
            // so a following return or print can still check its count.
            for (int64_t k = 0; k < operand_value(i->a); ++k) vmo_push(vmo_unknown());
            return;
        case kOpPrint:
        case kOpPrintVchar:
            return walk_print(i);
        case kOpUcalc:
            return walk_ucalc(i);
        case kOpCalc:
            return walk_calc(i);
        case kOpFbr:
        case kOpFbrBool:
            return walk_branch(i);
        case kOpPop:
            vmo_pop();
            return;
        case kOpDup: {
            // Copied out first: vmo_push takes a reference and may move the stack when it grows,
            // which would leave a reference into it dangling.
            const VmoType top = vmo.depth > 0 ? vmo.stack[vmo.depth - 1] : vmo_unknown();
            return vmo_push(top);
        }
        case kOpItest:
        case kOpPushLocals:
        case kOpPopLocals:
            return;
        case kOpIsNull:
        case kOpIsNotNull:
            // Already rewritten by walk_ucalc in an earlier walk; the stack effect must be the
            // same as there.
            vmo_pop();
            return vmo_push(vmo_basic(kBooleanWord));
        default:
            // Needs the two-operand specialised ops to be consecutive between these bounds; each
            // takes two values and pushes one.
            if (op >= kOpFirstSpecialised && op <= kOpLastBinarySpecialised) {
                vmo_pop_n(2);
                return vmo_push(specialised_result(op));
            }
            // Statements, calls, jumps, cases, blocks and everything else whose effect
            // on the stack is not tracked: cleared (invariant 2).
            if (op == kOpSysCall || op == kOpVirMeth ||
                op == kOpThisMeth || op == kOpLoadCursor || op == kOpLoadArray ||
                op == kOpSetCursor || op == kOpSetArray || op == kOpSetObject)
                return vmo_cleared_value();
            return vmo_clear();
    }
}

}  // namespace

// Walks the instruction list once, rewriting ops in place, and returns 1, or 0 when the error flag
// is set. Rewrites made before an error stay in the code. The flag is not reset here, so if it is
// already set on entry nothing is walked and the result is 0.
int optimize_code(DalObject* class_object, Symbol* method, Instruction* first, int rewrite_locals) {
    const bool static_method = method != nullptr && (method->flags & kModifierStatic) != 0;
    const Walk w{class_object, method, rewrite_locals, static_method};
    const std::unordered_set<const Instruction*> joins = join_points(first);
    vmo_clear();
    for (Instruction* i = first; i != nullptr && !vmo.error;) {
        Instruction* next = i->next;
        // Control may arrive here from elsewhere with other types on the stack than the path just
        // walked, so none of them can be relied on. The types of the locals are kept.
        if (joins.count(i) != 0) vmo_clear();
        // Set before the instruction is walked, so that a report made during it finds the right
        // line.
        vmo.line = i->line;
        walk_one(w, i, &next);
        i = next;
    }
    return vmo.error ? 0 : 1;
}

}  // namespace qx::vm
