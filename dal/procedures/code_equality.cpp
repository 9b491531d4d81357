/*
 * Decides whether two compiled instruction lists have the same content, although their operands
 * live at different addresses. A first walk checks that the lists are equally long, and a second
 * compares them pairwise, choosing for each op the comparison that suits its operands. Jump
 * targets need both list heads and the common length, which ListPair carries down to
 * targets_equal. Nothing is modified, and the first difference ends the comparison.
 */
#include "dal/procedures/code_equality.h"

#include <cstring>

#include "values/token_stream.h"

namespace qx::vm {

namespace {

struct ListPair {
    const Instruction* first_a;
    const Instruction* first_b;
    int64_t length;  // both lists have it
};

// Counts from 0, so a jump to the third instruction gives 2. In a list of 5, a null target or one
// outside the list gives 5, which no instruction in the list can have.
int64_t position_of(const Instruction* first, const Instruction* target, int64_t length) {
    int64_t n = 0;
    for (const Instruction* i = first; i != nullptr; i = i->next, ++n)
        if (i == target) return n;
    return length;
}

bool targets_equal(const ListPair& lists, const Operand& a, const Operand& b) {
    return position_of(lists.first_a, operand_target(a), lists.length) ==
           position_of(lists.first_b, operand_target(b), lists.length);
}

// Null equals only null, here and in the other pointer comparisons below.
bool names_equal(const Operand& a, const Operand& b) {
    const char* x = operand_pointer<char>(a);
    const char* y = operand_pointer<char>(b);
    if (x == nullptr || y == nullptr) return x == y;
    return objname_cmp(x, y) == 0;
}

// Unlike names_equal, this compares byte for byte and does not use the object name rules.
bool texts_equal(const Operand& a, const Operand& b) {
    const char* x = operand_pointer<char>(a);
    const char* y = operand_pointer<char>(b);
    if (x == nullptr || y == nullptr) return x == y;
    return std::strcmp(x, y) == 0;
}

size_t token_list_extent(const uint8_t* list) {
    const uint8_t* p = list;
    for (;;) {
        // step_token returns its argument unchanged at the end token, which is what stops the
        // walk. An end token at offset 7 gives an extent of 8.
        const uint8_t* next = step_token(p, nullptr);
        if (next == p) return static_cast<size_t>(p - list) + 1;  // the end token
        p = next;
    }
}

bool tokens_equal(const Operand& a, const Operand& b) {
    const auto* x = operand_pointer<uint8_t>(a);
    const auto* y = operand_pointer<uint8_t>(b);
    if (x == nullptr || y == nullptr) return x == y;
    const size_t n = token_list_extent(x);
    // The extents are compared first, so memcmp never reads past the end of the shorter list.
    return n == token_list_extent(y) && std::memcmp(x, y, n) == 0;
}

bool declarations_equal(const Operand& a, const Operand& b) {
    const auto* x = operand_pointer<DeclarationRecord>(a);
    const auto* y = operand_pointer<DeclarationRecord>(b);
    if (x == nullptr || y == nullptr) return x == y;
    if (x->slot != y->slot || x->modifiers != y->modifiers || x->initialiser != y->initialiser ||
        x->array != y->array || x->size_kind != y->size_kind || x->type != y->type)
        return false;
    // The class name is compared only when the size kind says the declaration is of a class.
    return x->size_kind != kSizeClass || objname_cmp(x->class_name, y->class_name) == 0;
}

size_t value_extent(const Literal* literal) {
    const uint32_t code = type_code(literal->type);
    // Only the used part of a variable-length value counts: "abc" in a VARCHAR gives 2 + 3 = 5
    // bytes, and whatever lies behind it is ignored. Other types span their full type length.
    if (code == kTypeVarchar || code == kTypeVarbin)
        return 2 + load_value<uint16_t>(literal_value(literal));
    return type_length(literal->type);
}

bool literals_equal(const Operand& a, const Operand& b) {
    const auto* x = operand_pointer<Literal>(a);
    const auto* y = operand_pointer<Literal>(b);
    if (x == nullptr || y == nullptr) return x == y;
    if (x->type != y->type || literal_is_null(x) != literal_is_null(y)) return false;
    // References are equal only when they hold the same object and class pointers; the contents of
    // two distinct objects are not compared.
    if (literal_holds_reference(x) || literal_holds_reference(y))
        return literal_holds_reference(x) && literal_holds_reference(y) &&
               literal_object(x) == literal_object(y) && literal_class(x) == literal_class(y);
    const size_t n = value_extent(x);
    return n == value_extent(y) && std::memcmp(literal_value(x), literal_value(y), n) == 0;
}

bool words_equal(const Instruction* x, const Instruction* y) {
    return x->a.value == y->a.value && x->b.value == y->b.value;
}

bool instructions_equal(const ListPair& lists, const Instruction* x, const Instruction* y) {
    if (x->op != y->op || x->sub != y->sub || x->line != y->line) return false;
    // The tests rely on the numeric order of the op codes, and the first match wins. An op whose
    // operand points to owned data needs a row here: without one its pointers are compared as
    // words, and equal bodies are reported as different.
    const uint8_t op = x->op;
    if (op <= kOpNewArray) return declarations_equal(x->a, y->a);
    if (op >= kOpEval && op <= kOpRest)
        return x->a.value == y->a.value && tokens_equal(x->b, y->b);
    if (op >= kOpClass && op <= kOpCons) return tokens_equal(x->a, y->a);
    if (op == kOpCreat) return texts_equal(x->b, y->b) && tokens_equal(x->a, y->a);
    if (op == kOpEach) return tokens_equal(x->a, y->a) && targets_equal(lists, x->b, y->b);
    if (op == kOpPush) return literals_equal(x->a, y->a);
    if (op >= kOpCallMeth && op <= kOpCallCons)
        return x->b.value == y->b.value && names_equal(x->a, y->a);
    if (op >= kOpLoad && op <= kOpLastNamed)
        return x->a.value == y->a.value && names_equal(x->b, y->b);
    if (op == kOpItest) return x->a.value == y->a.value && targets_equal(lists, x->b, y->b);
    if (op >= kOpJump && op <= kOpFbrBool) return targets_equal(lists, x->a, y->a);
    return words_equal(x, y);  // rule 3
}

}  // namespace

bool instruction_lists_equal(const Instruction* a, const Instruction* b) {
    int64_t n = 0;
    const Instruction* x = a;
    const Instruction* y = b;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) ++n;
    if (x != nullptr || y != nullptr) return false;
    // From here both lists have n instructions, so the loop below tests only x. Two empty lists
    // are equal.
    const ListPair lists{a, b, n};
    for (x = a, y = b; x != nullptr; x = x->next, y = y->next)
        if (!instructions_equal(lists, x, y)) return false;
    return true;
}

}  // namespace qx::vm
