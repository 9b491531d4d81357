// The unit loader and the look-ahead buffer (slot 0 is the current unit).
//
// After an error every unit is an end unit (compiler_state.h, invariant 1); the loader
// frees a used-up send item as soon as the lexer leaves it and reports a comment that
// is still open after the last item.
#include <cstring>

#include "common/base/result_code.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/lexer.h"

namespace qx::compiler {

namespace {

void make_end_unit(LexicalUnit* u) {
    free_unit(u);
    const uint16_t line = u->line;
    clear_unit(u);
    u->code = kUnitEnd;
    u->line = line;
}

// Fills one slot with the next unit that is not a line unit.
void load_unit(int slot) {
    Program* program = cs.program;
    LexicalUnit* u = &program->look_ahead[slot];
    if (failed()) {
        clear_unit(u);
        u->code = kUnitEnd;
        u->line = unit_line(program->lexer.line);
        return;
    }
    for (;;) {
        int16_t lex_error = 0;
        if (produce_unit(program, &program->lexer, u, &lex_error)) {
            if (u->code == kUnitLine) continue;
            return;
        }
        if (lex_error != 0) {
            // The lexer has registered it already.
            if (cs.error == 0) cs.error = lex_error;
            make_end_unit(u);
            return;
        }
        free_first_item(program);
        if (program->first_item != nullptr) {
            prepare_analysis(program->first_item, &program->lexer);
            continue;
        }
        const LexerState state = program->lexer;
        clear_analysis(&program->lexer);
        program->lexer.line = state.line;
        clear_unit(u);
        u->code = kUnitEnd;
        u->line = unit_line(state.line);
        if (state.comment_depth > 0)
            comp_register_error(kUnterminatedComment, state.comment_line, nullptr, nullptr);
        return;
    }
}

}  // namespace

void look_ahead(int n) {
    Program* program = cs.program;
    if (n > kLookAheadUnits) n = kLookAheadUnits;
    while (program->look_ahead_count < n) {
        const int slot = program->look_ahead_count;
        // Past the end nothing more is read: the end unit repeats.
        if (slot > 0 && program->look_ahead[slot - 1].code == kUnitEnd) {
            clear_unit(&program->look_ahead[slot]);
            program->look_ahead[slot].code = kUnitEnd;
            program->look_ahead[slot].line = program->look_ahead[slot - 1].line;
        } else {
            load_unit(slot);
        }
        ++program->look_ahead_count;
    }
}

LexicalUnit* unit(int k) {
    look_ahead(k + 1);
    return &cs.program->look_ahead[k];
}

int check_token(int k, uint8_t code, uint8_t ext) {
    const LexicalUnit* u = unit(k);
    return u->code == code && (code != kUnitExtended || u->ext == ext);
}

int check_ext(int k, uint8_t ext) {
    return check_token(k, kUnitExtended, ext);
}

void next_unit() {
    Program* program = cs.program;
    if (program->look_ahead_count > 0) {
        free_unit(&program->look_ahead[0]);
        std::memmove(&program->look_ahead[0], &program->look_ahead[1],
                     sizeof(LexicalUnit) * (kLookAheadUnits - 1));
        clear_unit(&program->look_ahead[kLookAheadUnits - 1]);
        --program->look_ahead_count;
    }
    if (failed()) {
        // Invariant 1: nothing buffered survives an error.
        for (int i = 0; i < program->look_ahead_count; ++i) make_end_unit(&program->look_ahead[i]);
    }
    if (program->look_ahead_count == 0) {
        load_unit(0);
        program->look_ahead_count = 1;
    }
}

int is_name_unit(const LexicalUnit* u) {
    const uint8_t c = u->code;
    return c == kUnitName || c == kUnitExtended || c == kTokenObjectName ||
           c == kTokenColumnName || c == kUnitCursor || c == kUnitOpen || c == kUnitClose ||
           (c >= 180 && c <= 230);
}

int is_type_name(const LexicalUnit* u) {
    const uint8_t c = u->code;
    return (c >= kUnitBoolean && c <= kUnitLongbin) || c == kUnitObjname || c == kUnitGeneric ||
           c == kUnitTinyint || c == kUnitReal10 || c == kUnitReal12 || c == kUnitBinary ||
           c == kUnitUnicode;
}

int is_expression_start(const LexicalUnit* u) {
    const uint8_t c = u->code;
    if (is_name_unit(u) || is_type_name(u)) return 1;
    // NULL starts an expression too: it pushes a NULL value.
    return c == kUnitLiteral || c == kUnitLeftParen || c == kUnitColon || c == kUnitColonName ||
           c == kUnitPlus || c == kUnitMinus || c == kUnitTilde || c == kUnitArrow ||
           c == kUnitNot || c == kUnitNull;
}

int is_binary_operator(const LexicalUnit* u) {
    const uint8_t c = u->code;
    return c == kUnitPlus || c == kUnitMinus || c == kUnitStar || c == kUnitSlash ||
           c == kUnitPercent || c == kUnitAmpersand || c == kUnitBar || c == kUnitCaret;
}

}  // namespace qx::compiler
