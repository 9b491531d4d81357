// Declarations: variables, procedures, classes, methods, constructors and static
// blocks.
//
// A body (procedure, method, constructor, static block) saves the expected return
// count, the local labels and the symbol table of its surroundings and restores them
// at its end, also after an error.
#include <cstring>

#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/statement_parts.h"
#include "dal/compiler/statements/statements.h"
#include "dal/compiler/symbol_scopes.h"
#include "dal/lexer/display_names.h"
#include "dal/process/dal_process.h"

namespace qx::compiler {

namespace {

// Compiles declarations into instructions, starting at declare_stat, which collects the modifiers
// and then picks the kind of declaration by looking a few units ahead. Procedures, methods,
// constructors and classes emit a header instruction first and fill in its token list and end
// target later. Bodies run between open_body and close_body, which swap the shared state in cs,
// symbol_table, max_symbol_count and call_scope_flags. Between the two calls, labels are resolved
// and the frame instruction gets its size, since close_body overwrites the values both need.
// Variables and arguments push their value first and then emit a declare instruction that refers
// to it.
struct ModifierWord {
    uint8_t ext;
    uint16_t bit;
    const char* name;
};

// In the order in which an offending modifier is named.
constexpr ModifierWord kModifiers[] = {
    {kExtNative, kModifierNative, "native"},          {kExtGlobal, kModifierGlobal, "global"},
    {kExtPublic, kModifierPublic, "public"},          {kExtFinal, kModifierFinal, "final"},
    {kExtStatic, kModifierStatic, "static"},          {kExtProtected, kModifierProtected, "protected"},
    {kExtPrivate, kModifierPrivate, "private"},       {kExtAbstract, kModifierAbstract, "abstract"},
};

// Accepted modifiers of each kind of declaration.
constexpr uint16_t kVariablesOutside = kModifierGlobal | kModifierFinal;
constexpr uint16_t kVariablesInClass = kModifierPublic | kModifierFinal | kModifierStatic |
                                       kModifierProtected | kModifierPrivate;
constexpr uint16_t kClassModifiers =
    kModifierGlobal | kModifierPublic | kModifierFinal | kModifierAbstract;
constexpr uint16_t kAllModifiers = 0x1FF;
// Every modifier bit except GLOBAL. Combinations such as ABSTRACT with NATIVE need no mask here,
// because read_modifiers has already turned them down.
constexpr uint16_t kMethodModifiers = kAllModifiers & ~kModifierGlobal;
constexpr uint16_t kConstructorModifiers = kModifierNative | kModifierPublic | kModifierFinal |
                                           kModifierProtected | kModifierPrivate |
                                           kModifierAbstract;
constexpr uint16_t kProcedureOutside = kModifierNative | kModifierGlobal | kModifierPublic;

// Reports a single modifier even when several offend, and the table's order decides which, not the
// source's. For a variable outside a class, "static public" leaves both bits offending, and
// "public" is named because it comes earlier in kModifiers.
bool check_modifiers(uint16_t modifiers, uint16_t accepted) {
    const uint16_t offending = modifiers & ~accepted;
    if (offending == 0) return true;
    for (const ModifierWord& m : kModifiers) {
        if (offending & m.bit) {
            report_error(kBadModifier, m.name, nullptr);
            return false;
        }
    }
    // Reached when the offending bit has no entry in kModifiers.
    report_error(kBadModifier, "system", nullptr);
    return false;
}

// Collects modifier words until a unit that is none, which stays current for the caller. On a
// conflict it reports the error and returns only the modifiers read before it, so the caller has
// to test failed() before using the result.
uint16_t read_modifiers() {
    uint16_t modifiers = 0;
    for (;;) {
        const LexicalUnit* u = unit();
        if (u->code != kUnitExtended) return modifiers;
        const ModifierWord* word = nullptr;
        for (const ModifierWord& m : kModifiers)
            if (m.ext == u->ext) word = &m;
        if (word == nullptr) return modifiers;
        // STATIC followed by "{" is a static block, not a modifier.
        if (word->bit == kModifierStatic && check_token(1, kUnitLeftBrace)) return modifiers;
        // The conflict test looks at the set as it would be with the new word. A repeated word,
        // two of PUBLIC, PROTECTED and PRIVATE, GLOBAL with STATIC, PROTECTED or PRIVATE, and
        // ABSTRACT with NATIVE, STATIC or FINAL are refused. "protected public" gives a count of 2
        // and fails; "global public" gives 1 and passes.
        const uint16_t with = modifiers | word->bit;
        const bool conflict =
            (modifiers & word->bit) ||
            __builtin_popcount(with & (kModifierPublic | kModifierProtected | kModifierPrivate)) > 1 ||
            ((with & kModifierGlobal) &&
             (with & (kModifierStatic | kModifierProtected | kModifierPrivate))) ||
            ((with & kModifierAbstract) &&
             (with & (kModifierNative | kModifierStatic | kModifierFinal)));
        if (conflict) {
            report_plus_token(-84);  // conflicting modifiers
            return modifiers;
        }
        modifiers = with;
        next_token();
    }
}

// What a body saves of its surroundings.
struct BodyScope {
    int32_t expected_returns;
    LabelList labels;
    SymbolScope* table;
    int32_t max_count;
    uint32_t flags;
};

// Opens a body with a fresh symbol table; 0 after -10112.
void open_body(BodyScope* saved, int32_t expected) {
    saved->expected_returns = cs.expected_returns;
    saved->labels = cs.local_labels;
    saved->table = symbol_table;
    saved->max_count = max_symbol_count;
    saved->flags = call_scope_flags;
    // The surrounding labels now live in the saved copy. Without the zeroing, the body would start
    // with them in its own list and close_body would discard them.
    std::memset(&cs.local_labels, 0, sizeof cs.local_labels);
    symbol_table = nullptr;
    cs.expected_returns = expected;
    if (!cg_create_symbol_table()) report(kOutOfMemory);
}

// Must run on every path after open_body, which is why callers do not return in between, even when
// parsing fails. The body's own labels and symbols are discarded first, while cs and symbol_table
// still refer to them; the restore would otherwise drop the surroundings' instead.
void close_body(BodyScope* saved) {
    discard_labels(&cs.local_labels);
    cg_discard_symbols();
    cs.local_labels = saved->labels;
    symbol_table = saved->table;
    max_symbol_count = saved->max_count;
    call_scope_flags = saved->flags;
    cs.expected_returns = saved->expected_returns;
}

// Sets the frame's size and call-scope flags into push_locals or push_call.
void finish_frame(Instruction* push) {
    // A null push comes from a member without a body, which has no frame to fill in.
    if (push == nullptr || push == &cs.dummy) return;
    // Both values are known only once the body is compiled, so the instruction is emitted with
    // zeros and patched here. This has to precede close_body, which puts the surroundings' values
    // back.
    push->a.value = max_symbol_count;
    push->b.value = call_scope_flags;
}

// A parameter name that is already in the body's table is reported as a redeclaration and not
// added again.
void add_parameter(const char* name) {
    if (cg_find_symbol(name, 0) != nullptr) {
        report_error(kIllegalRedeclaration, name, nullptr);
        return;
    }
    if (!cg_add_symbol(name)) report(kOutOfMemory);
}

// A type that is checked but emits no code (parameter and result types).
void checked_type() {
    // Parsing a type may emit instructions; the mark lets them be dropped again, so only the
    // syntax check and its errors remain.
    Instruction* mark = cs.open;
    DeclarationRecord record{};
    extended_data_type(&record);
    discard_code_since(mark);
}

// Typed parameters of methods and constructors: "(" [type name {"," type name}] ")".
int typed_parameters() {
    match_token(kUnitLeftParen);
    int n = 0;
    if (!check_token(0, kUnitRightParen)) {
        for (;;) {
            checked_type();
            char name[kObjectNameSize];
            // The name is copied before identifier() moves past its unit.
            current_identifier(name);
            identifier(kTokenName);
            // Leaves without matching ")". The calling method or constructor still goes on to
            // close_body, so the surroundings are restored.
            if (failed()) return n;
            add_parameter(name);
            ++n;
            if (!check_token(0, kUnitComma)) break;
            next_token();
        }
    }
    match_token(kUnitRightParen);
    return n;
}

// The header's token list goes into operand a of its instruction.
void finish_header(Instruction* header) {
    // The list is owned here until it is stored in the header; with no real header to hold it, it
    // has to be freed. Callers take it after parsing the header and before any body.
    uint8_t* list = get_saved_tokens();
    if (header == nullptr || header == &cs.dummy) {
        free_tokens(list);
        return;
    }
    header->a.pointer = list;
}

// The end of a procedure or method: the missing-results raise, a null per result and
// the final return, which becomes b of the header instruction.
void final_return(Instruction* header, int32_t results, bool raise_missing) {
    // Code that runs off the end of the body arrives here. Methods with a body and strict
    // procedures raise; a lenient procedure goes on and returns nulls. With two results that is
    // push null, push null, return 2.
    if (raise_missing && results > 0) generate_raise(kReturnValueMissing);
    for (int32_t i = 0; i < results; ++i) generate_push(nullptr);
    set_b_target(header, generate_ret(results, 1));
}

void body(int context) {
    match_token(kUnitLeftBrace);
    // The body flag is what makes procedure() refuse a nested procedure. Callers that have set it
    // already lose nothing by the second OR.
    statement_list(context | kContextBody);
    match_token(kUnitRightBrace);
}

void variables(int context, uint16_t modifiers, const DeclarationRecord& type) {
    // The comparison is exact: a context carrying further flags, such as that of a method's body,
    // gets the rules for variables outside a class.
    const uint16_t accepted = context == kClassBody ? kVariablesInClass : kVariablesOutside;
    if (!check_modifiers(modifiers, accepted)) return;
    for (;;) {
        char name[kObjectNameSize];
        current_identifier(name);
        identifier(kTokenName);
        if (failed()) return;
        // Each name starts from a fresh copy of the type, so one variable's initialiser flag and
        // slot do not carry over to the next. "int a := 1, b;" pushes 1, declares a with an
        // initialiser, then declares b without one.
        DeclarationRecord record = type;
        record.modifiers = modifiers;
        const uint8_t c = unit()->code;
        if (c == kUnitAssign || c == kUnitEqual) {
            // Strict code has to write ":="; "=" is accepted as an initialiser only in lenient
            // code.
            if (c == kUnitEqual && strict_of(context)) {
                report_expected(kUnitAssign, 0);
                return;
            }
            next_token();
            // Compiled before the name enters the symbol table, so the variable's own initialiser
            // cannot refer to the slot it is about to get.
            push_expression(strict_of(context));
            record.initialiser = 1;
        }
        // Slot -1 means that no local slot is assigned. It stays for GLOBAL variables and wherever
        // there is no symbol table, as for class members, whose table class_declaration sets to
        // null.
        record.slot = -1;
        if (!(modifiers & kModifierGlobal) && symbol_table != nullptr) {
            if (cg_find_symbol(name, 0) != nullptr) {
                report_error(kIllegalRedeclaration, name, nullptr);
                return;
            }
            if (!cg_add_symbol(name)) {
                report(kOutOfMemory);
                return;
            }
            record.slot = cg_find_symbol(name, 0)->slot;
        }
        const bool last = !check_token(0, kUnitComma);
        // The first operand is 1 on the last name of the list and 0 on those before it.
        generate_type_info(kOpDeclare, last ? 1 : 0, name, &record);
        if (last) break;
        next_token();
    }
    match_token(kUnitSemicolon);
}

// ARGUMENT type name [("=" | ":=") default] {"," ...} ";"
void argument_declarations(int context) {
    while (check_token(0, kUnitArgument) && !failed()) {
        next_token();
        DeclarationRecord type{};
        extended_data_type(&type);
        for (;;) {
            char name[kObjectNameSize];
            current_identifier(name);
            identifier(kTokenName);
            if (failed()) return;
            // An argument should already be a parameter from the procedure's header. Strict code
            // reports one that is not; lenient code adds it as a new symbol, and the slot stays -1
            // if even that fails.
            const CompileSymbol* parameter = cg_find_symbol(name, 0);
            if (parameter == nullptr) {
                if (strict_of(context)) {
                    report_error(kArgumentNotParameter, name, nullptr);
                    return;
                }
                if (!cg_add_symbol(name)) report(kOutOfMemory);
                parameter = cg_find_symbol(name, 0);
            }
            const int32_t slot = parameter != nullptr ? parameter->slot : -1;
            // Emits a choice that leaves one value for the declare instruction. For "x = 5" the
            // code is: test x, load x, jump to the end, push 5, declare x. The test's b target is
            // the push, so the default is evaluated only on that branch.
            Instruction* test = generate_itest(slot);
            generate_load(kOpLoad, name, slot, 0);
            Instruction* skip = generate_jump(nullptr);
            // Set after the jump has been emitted, so that cs.open is the first instruction of the
            // default.
            set_b_target(test, cs.open);
            if (check_token(0, kUnitEqual) || check_token(0, kUnitAssign)) {
                next_token();
                embedded_expression(strict_of(context));
            } else {
                // Without a default, the header's token list still gets "=" and a pushed value,
                // and the code pushes null. The declare below counts on a value for each argument,
                // as its initialiser flag is set to 1 unconditionally.
                extra_token(kUnitEqual);
                extra_token(kTokenPushedValue);
                generate_push(nullptr);
            }
            set_target(skip, cs.open);
            DeclarationRecord record = type;
            record.slot = slot;
            record.initialiser = 1;
            const bool last = !check_token(0, kUnitComma);
            generate_type_info(kOpDeclare, last ? 1 : 0, name, &record);
            if (last) break;
            next_token();
        }
        match_token(kUnitSemicolon);
    }
}

// Serves both procedures outside classes and procedures in a class body, which differ here in the
// modifiers they accept. The refusals come before open_body, where returning early is still
// harmless.
void procedure(int context, uint16_t modifiers) {
    if (context & kContextBody) {
        error(kNestedProcedure);  // illegal nested procedure
        return;
    }
    if (context & kContextStatic) {
        error_plus_token(-84);  // no procedure in a static block
        return;
    }
    if (!check_modifiers(modifiers, context == kClassBody ? kMethodModifiers : kProcedureOutside))
        return;
    next_token();  // PROCEDURE
    Instruction* header = generate_proc(kOpProc, modifiers);
    char name[kObjectNameSize];
    current_identifier(name);
    identifier(kTokenName);
    BodyScope saved;
    // Opened with 0 expected results because RETURNS comes after the parameters, which already
    // need the new symbol table. The real count is set once the result types have been read.
    open_body(&saved, 0);
    match_token(kUnitLeftParen);
    if (!check_token(0, kUnitRightParen)) {
        for (;;) {
            char parameter[kObjectNameSize];
            current_identifier(parameter);
            identifier(kTokenName);
            // Breaks out instead of returning, so that close_body at the end still runs.
            if (failed()) break;
            add_parameter(parameter);
            if (!check_token(0, kUnitComma)) break;
            next_token();
        }
    }
    match_token(kUnitRightParen);
    int32_t results = 0;
    if (check_token(0, kUnitReturns)) {
        next_token();
        for (;;) {
            checked_type();
            ++results;
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
        match_token(kUnitSemicolon);
    }
    cs.expected_returns = results;
    Instruction* push = generate_local(kOpPushLocals, 0, 0);
    argument_declarations(context);
    const bool has_body = !(modifiers & (kModifierNative | kModifierAbstract));
    const int body_context = context | kContextBody;
    if (has_body) {
        // Taken after the ARGUMENT declarations, which makes them part of the header's token list,
        // and before the body, which is not.
        finish_header(header);
        // A lenient procedure resolves its body's names at run time.
        if (!strict_of(context)) cg_discard_symbols();
        body(body_context);
        // The closing END PROCEDURE name is optional. Both words are checked before either is
        // passed, so an END that belongs to an enclosing construct is left alone.
        if (check_token(0, kUnitEndKeyword) && check_token(1, kUnitProcedure)) {
            next_token();
            next_token();
            if (objname_cmp(unit()->name, name) != 0 || !is_name_unit(unit())) {
                char found[kObjectNameSize];
                unit_to_name(unit(), found, sizeof found);
                report_error(kProcedureNameExpected, name, found);
            }
            identifier(kTokenName);
            match_token(kUnitSemicolon);
        }
    } else {
        const LexicalUnit* u = unit();
        // The second test keeps an END after the header from being read as the name of the
        // implementation.
        if (is_name_unit(u) && u->code != kUnitEndKeyword) {
            char implementation[kObjectNameSize];
            current_identifier(implementation);
            identifier(kTokenName);
            generate_load(kOpLoad, implementation, -1, 0);
        }
        if (check_token(0, kUnitSemicolon)) next_token();
        finish_header(header);
    }
    final_return(header, results, has_body && strict_of(context));
    // Has to come before close_body, which discards the body's labels.
    resolve_labels(body_context);
    finish_frame(push);
    close_body(&saved);
}

// In the clone, a native member of a system class names its built-in function (a
// method's, a constructor's): loaded into the header. True when one was named.
bool system_implementation() {
    // On false no unit is passed, so the caller can still look at what follows the parameters.
    if (current.process == nullptr || current.process->slot != -1 || !is_name_unit(unit())) return false;
    char implementation[kObjectNameSize];
    current_identifier(implementation);
    identifier(kTokenName);
    generate_load(kOpLoad, implementation, -1, 0);
    return true;
}

void method(int context, uint16_t modifiers, int32_t results, const char* name) {
    if (!check_modifiers(modifiers, kMethodModifiers)) return;
    // The name is still the current unit, so unit 2 is the one after "(". "void finalize()"
    // passes, while "void finalize(int x)" or a finalize with a result type is refused.
    if (objname_cmp(name, "this") == 0 ||
        (objname_cmp(name, "finalize") == 0 && (results != 0 || !check_token(2, kUnitRightParen)))) {
        report_plus_token(-84);  // reserved method names
        return;
    }
    Instruction* header = generate_proc(kOpMeth, modifiers);
    identifier(kTokenName);
    BodyScope saved;
    open_body(&saved, results);
    typed_parameters();
    const bool has_body = !(modifiers & (kModifierNative | kModifierAbstract));
    Instruction* push = nullptr;
    const int body_context = context | kContextBody;
    if (has_body) {
        finish_header(header);
        push = generate_local(kOpPushLocals, 0, 0);
        body(body_context);
    } else {
        // The result is not needed: with or without a named implementation, a ";" has to follow.
        system_implementation();
        match_token(kUnitSemicolon);
        finish_header(header);
    }
    final_return(header, results, has_body);
    resolve_labels(body_context);
    finish_frame(push);
    close_body(&saved);
}

void constructor(int context, uint16_t modifiers) {
    if (!check_modifiers(modifiers, kConstructorModifiers)) return;
    // A constructor has no result type, so its name is checked against the class being compiled,
    // which class_declaration keeps in cs.class_name.
    if (objname_cmp(unit()->name, cs.class_name) != 0) {
        char found[kObjectNameSize];
        unit_to_name(unit(), found, sizeof found);
        report_error(kProcedureNameExpected, cs.class_name, found);  // the class's name expected
        return;
    }
    Instruction* header = generate_proc(kOpCons, modifiers);
    identifier(kTokenName);
    BodyScope saved;
    open_body(&saved, -2);
    typed_parameters();
    const int body_context = context | kContextBody;
    Instruction* push = nullptr;
    // Covers ABSTRACT as well as NATIVE.
    const bool native = (modifiers & (kModifierNative | kModifierAbstract)) != 0;
    if (native && system_implementation()) {
        match_token(kUnitSemicolon);
        // Three cases follow from here. A named built-in function ends with ";" and has no body; a
        // native or abstract constructor directly followed by ";" has none either; any other
        // constructor, even a native one followed by "{", has its body compiled.
        finish_header(header);
    } else if (!native || !check_token(0, kUnitSemicolon)) {
        finish_header(header);
        push = generate_local(kOpPushLocals, 0, 0);
        body(body_context);
    } else {
        next_token();
        finish_header(header);
    }
    // The object itself is the one result returned, whichever of the cases above applied.
    generate(kOpThis);
    set_b_target(header, generate_ret(1, 1));
    resolve_labels(body_context);
    finish_frame(push);
    close_body(&saved);
}

void class_declaration(int context, uint16_t modifiers) {
    if (context == kClassBody) {
        error_plus_token(-84);  // no class inside a class
        return;
    }
    if (!check_modifiers(modifiers, kClassModifiers)) return;
    next_token();  // CLASS
    Instruction* header = generate_proc(kOpClass, modifiers);
    char saved_name[kObjectNameSize];
    // cs.class_name holds one name at a time, so the surrounding class's name is kept here and put
    // back at the end.
    objname_cpy(saved_name, cs.class_name);
    current_identifier(cs.class_name);
    identifier(kTokenName);
    if (check_ext(0, kExtExtends)) {
        next_token();
        identifier(kTokenName);
    }
    if (check_token(0, kUnitSemicolon)) {
        next_token();
        // A class without a body emits no kOpPopClass; its header's target is simply the next
        // instruction.
        finish_header(header);
    } else {
        finish_header(header);
        match_token(kUnitLeftBrace);
        // Members are attributes, never locals of an enclosing body.
        SymbolScope* table = symbol_table;
        symbol_table = nullptr;
        statement_list(kClassBody);
        symbol_table = table;
        match_token(kUnitRightBrace);
        generate(kOpPopClass);
    }
    // For a class with members this lies behind kOpPopClass, so the target skips the whole class
    // body.
    set_b_target(header, cs.open);
    objname_cpy(cs.class_name, saved_name);
}

}  // namespace

void declare_stat(int context) {
    if (check_token(0, kUnitDeclare)) next_token();
    const uint16_t modifiers = read_modifiers();
    // A modifier conflict has already been reported, and the modifiers returned are incomplete.
    if (failed()) return;
    const LexicalUnit* u = unit();
    if (u->code == kUnitProcedure) {
        procedure(context, modifiers);
        return;
    }
    // CLASS counts as a class declaration only when a name and then "{", ";" or EXTENDS follow;
    // otherwise the word falls through to the tests below.
    if (u->code == kUnitExtended && u->ext == kExtClass && is_name_unit(unit(1)) &&
        (check_token(2, kUnitLeftBrace) || check_token(2, kUnitSemicolon) ||
         check_ext(2, kExtExtends))) {
        class_declaration(context, modifiers);
        return;
    }
    if (u->code == kUnitExtended && u->ext == kExtVoid) {
        if (context != kClassBody) {
            error_plus_token(-84);  // methods only in a class body
            return;
        }
        next_token();
        char name[kObjectNameSize];
        current_identifier(name);
        method(context, modifiers, 0, name);
        return;
    }
    // Tested before a type is parsed, because a constructor's name would otherwise be taken for
    // one. "Point(" is a constructor, "int size(" a method with one result, and "int size;" a
    // variable.
    if (is_name_unit(u) && check_token(1, kUnitLeftParen)) {
        if (context != kClassBody) {
            error_plus_token(-84);  // constructors only in a class body
            return;
        }
        constructor(context, modifiers);
        return;
    }
    // What follows the type decides between a method and variables. The mark allows the type's
    // code to be dropped for a method; for variables it stays in front of their declare
    // instructions.
    Instruction* mark = cs.open;
    DeclarationRecord type{};
    extended_data_type(&type);
    if (is_name_unit(unit()) && check_token(1, kUnitLeftParen)) {
        if (context != kClassBody) {
            error_plus_token(-84);  // methods only in a class body
            return;
        }
        // The result type is checked, not emitted.
        discard_code_since(mark);
        char name[kObjectNameSize];
        current_identifier(name);
        method(context, modifiers, 1, name);
        return;
    }
    variables(context, modifiers, type);
}

void static_block(int) {
    next_token();  // STATIC
    // Emitted before open_body and patched after the statements, when the block's own frame size
    // is known. The matching kOpPopCall follows once the surroundings are restored.
    Instruction* push = generate_local(kOpPushCall, 0, 0);
    BodyScope saved;
    // The block gets its own labels and symbols but keeps the surrounding return count.
    open_body(&saved, cs.expected_returns);
    match_token(kUnitLeftBrace);
    statement_list(kStaticBlock);
    match_token(kUnitRightBrace);
    resolve_labels(kStaticBlock);
    finish_frame(push);
    close_body(&saved);
    generate(kOpPopCall);
}

}  // namespace qx::compiler
