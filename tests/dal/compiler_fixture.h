// Compiler tests: programs compiled from text into listings (one line per
// instruction, ";" between them here), the error a failed compilation registered, and
// a direct entry that runs one grammar routine over a text and returns the statement's
// token list with the code emitted before it.
//
// Listing format: the handler name without int_cmd_, "/sub" when the sub-code is not 0
// (always for send), then the operands: [cursor-kind offset] of send, try and doit when
// either is set (0xFFFF the current cursor), the source text of creat in quotes; literals as int:7, varchar:"abc", decimal:1.25, NULL:varchar or
// null; slot and name (load 0 a); declaration records [slot mod init arr size type
// class] (declare) or [arr size type class] (conv, new_array); targets ->N (index from
// 0); calls name and count; words in hex; token lists in braces (names as written, o:
// object names, c: column names, ? and ?name placeholders, @n line tokens).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dal/compiler/compiler_state.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/instruction.h"
#include "dal/compiler/symbol_scopes.h"
#include "dal/lexer/display_names.h"
#include "dal/lexer/reserved_words.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {

// Turns compilations into strings that tests can compare. compile_text wraps compile_pieces, which
// compiles a whole program into a Compiled, and direct() runs a single grammar routine into a
// DirectResult. Both clear process.result, build a Program, dump its instructions through
// dump_commands and free it, so what they return is copied text and numbers with no pointer into
// the program. The smaller dumpers supply token lists, records and literals for that listing.
// Compiler state such as cs is shared, so one run has to finish before the next begins.
struct Compiled {
    // Decides which fields are filled: true sets the listing alone, false sets the error fields
    // and leaves the listing empty.
    bool ok = false;
    std::string listing;
    int16_t error = 0;
    uint16_t line = 0;
    std::string message;
    int16_t error_class = 0;
    std::string program_name;
};

// The listing is filled only when error is 0, but the tokens are kept after an error as well. If
// start_program refuses, tokens stays an empty string, which differs from the {null} of a missing
// list.
struct DirectResult {
    std::string tokens;
    std::string listing;
    int16_t error = 0;
    bool at_end = false;
};

// The static dumpers are given what they show as arguments; reset_result and the compiling members
// work on process.result, so a second compilation in a test replaces the error of the first.
class CompilerTest : public DalTest {
  protected:
    // These names are part of each expected listing, so renaming one breaks the tests that mention
    // it. An opcode without an entry is shown by number, 63 as op63, and appears as a mismatch
    // instead of stopping the dump.
    static std::string op_name(uint8_t op) {
        static const std::map<int, const char*> names = {
            {0, "declare"},       {1, "decl_local"},   {2, "conv"},       {3, "new_array"},
            {4, "eval"},          {5, "exec"},         {6, "send"},       {7, "try"},
            {8, "doit"},          {9, "rest"},         {10, "class"},     {11, "proc"},
            {12, "meth"},         {13, "cons"},        {14, "creat"},     {15, "each"},
            {16, "push"},         {17, "call_meth"},   {18, "call_func"}, {19, "call_cons"},
            {24, "load"},         {25, "adj_var"},     {26, "load_colvar"},
            {27, "load_object"},  {29, "set_var"},     {32, "set_object"}, {37, "itest"},
            {38, "ret"},          {40, "expr"},        {41, "push_locals"},
            {42, "pop_locals"},   {43, "push_call"},   {44, "print"},     {46, "ucalc"},
            {47, "calc"},         {48, "jump"},        {49, "case"},      {50, "fbr"},
            {52, "pop_call"},     {53, "raise"},       {54, "halt"},      {55, "blk"},
            {56, "pop"},          {57, "load_cursor"}, {58, "load_array"},
            {59, "set_cursor"},   {60, "set_array"},   {61, "pop_class"}, {62, "swit"},
            {65, "this"},         {66, "super"},       {67, "super_of"},
            {68, "instanceof"},   {69, "errctl_0"},    {70, "errctl_1"},
        };
        auto it = names.find(op);
        return it != names.end() ? it->second : "op" + std::to_string(op);
    }

    static std::string type_name(uint32_t code) {
        static const char* const names[32] = {
            "?",   "unicode", "bin",       "varbin",  "objname", "cstring", "char",  "varchar",
            "time", "date",   "timestamp", "boolean", "word",    "int",     "float", "money",
            "decimal", "?17", "?18",       "longbin", "longchar"};
        // Only the first 21 of the 32 slots are initialised and the rest are null pointers, so
        // this bound has to grow together with the list. Code 25 gives ?25.
        return code < 21 ? names[code] : "?" + std::to_string(code);
    }

    // Keeps two kinds of null apart: a missing literal gives null, while a literal with a type but
    // no value gives its type too, as in NULL:varchar.
    static std::string literal_text(const Literal* literal) {
        if (literal == nullptr) return "null";
        const uint32_t code = type_code(literal->type);
        if (literal_is_null(literal)) return "NULL:" + type_name(code);
        const uint8_t* value = literal_value(literal);
        const uint32_t length = type_length(literal->type);
        std::string out = type_name(code) + ":";
        switch (code) {
            // The length selects a signed read of one or two bytes, and any other length reads
            // four. A single byte 0xFF therefore shows as int:-1.
            case kTypeInt:
                if (length == 1) return out + std::to_string(load_value<int8_t>(value));
                if (length == 2) return out + std::to_string(load_value<int16_t>(value));
                return out + std::to_string(load_value<int32_t>(value));
            // A 16-bit length comes first and the characters start at offset 2, so the text needs
            // no terminator and may contain zero bytes.
            case kTypeVarchar:
                return out + "\"" +
                       std::string(reinterpret_cast<const char*>(value) + 2,
                                   load_value<uint16_t>(value)) +
                       "\"";
            // Unlike varchar, this value has no length in front and is read up to its terminating
            // zero.
            case kTypeObjname:
                return out + "\"" + reinterpret_cast<const char*>(value) + "\"";
            case kTypeVarbin:
                return out + hex(value + 2, load_value<uint16_t>(value));
            // The length tells float from double. %g keeps six significant digits, so 1.23456789
            // shows as 1.23457 and values that differ only beyond that look equal in a listing.
            case kTypeReal: {
                char text[32];
                const double v = length == 4 ? load_value<float>(value) : load_value<double>(value);
                std::snprintf(text, sizeof text, "%g", v);
                return out + text;
            }
            // Gets the digits from unit_to_name by wrapping the literal in a temporary lexical
            // unit. The quotes must go before the dollar sign, which is at the front only once the
            // opening quote is removed: '$1.25' ends as 1.25.
            case kTypeDecimal:
            case kTypeMoney: {
                LexicalUnit u{};
                u.code = kUnitLiteral;
                u.literal = const_cast<Literal*>(literal);
                char text[64];
                unit_to_name(&u, text, sizeof text);
                std::string shown = text;
                if (!shown.empty() && shown.front() == '\'') shown = shown.substr(1);
                if (!shown.empty() && shown.back() == '\'') shown.pop_back();
                if (!shown.empty() && shown.front() == '$') shown = shown.substr(1);
                return out + shown;
            }
            // Types without a case of their own show their raw bytes in hex, as many as the type's
            // length says.
            default:
                return out + hex(value, length);
        }
    }

    // Strips one pair of quotes around the name, so '(' is listed as a bare parenthesis. The size
    // test keeps a lone quote whole, since its first and last character are the same one.
    static std::string spelling(int code, int ext) {
        char name[40];
        find_token_name(code, ext, name, sizeof name);
        std::string s = name;
        if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
        return s;
    }

    // Walks from token to token with step_token until kTokenEnd; nothing else bounds the loop, so
    // the list must carry that end mark. An empty list gives {} and a null pointer {null}.
    static std::string dump_tokens(const uint8_t* list) {
        if (list == nullptr) return "{null}";
        std::string out = "{";
        bool first = true;
        for (const uint8_t* p = list; *p != kTokenEnd; p = step_token(p, nullptr)) {
            std::string t;
            switch (*p) {
                case kTokenLine:
                    // The line number is stored low byte first: bytes 0x2C and 0x01 give 300,
                    // shown as @300.
                    t = "@" + std::to_string(p[1] | (p[2] << 8));
                    break;
                case kTokenName:
                    t = reinterpret_cast<const char*>(p + 1);
                    break;
                // The name follows its tag as a zero-terminated string, as for the other name
                // tokens; the prefix is what shows which tag it was saved with.
                case kTokenObjectName:
                    t = std::string("o:") + reinterpret_cast<const char*>(p + 1);
                    break;
                case kTokenColumnName:
                    t = std::string("c:") + reinterpret_cast<const char*>(p + 1);
                    break;
                // The byte after the tag selects the word, so both are needed to look up its
                // spelling.
                case kTokenExtended:
                    t = spelling(kUnitExtended, p[1]);
                    break;
                case kTokenPushedValue:
                    t = "?";
                    break;
                case kTokenPushedName:
                    t = "?name";
                    break;
                default:
                    // Tags from 41 up are looked up directly as token codes. A lower tag without a
                    // case above is shown as lit with its number.
                    t = *p >= 41 ? spelling(*p, 0) : "lit" + std::to_string(*p);
                    break;
            }
            out += (first ? "" : " ") + t;
            first = false;
        }
        return out + "}";
    }

    // with_slot adds the slot, modifiers and initialiser, which matter for declare; conv and
    // new_array use the same record type and are listed without them.
    static std::string record_text(const DeclarationRecord* r, bool with_slot) {
        char buffer[160];
        std::string out = "[";
        if (with_slot) {
            std::snprintf(buffer, sizeof buffer, "%d 0x%X %u ", r->slot, r->modifiers,
                          r->initialiser);
            out += buffer;
        }
        // For a class the type field is printed as a signed decimal number; otherwise it is hex
        // padded to at least four digits, so 0x1A shows as 0x001A.
        if (r->size_kind == kSizeClass)
            std::snprintf(buffer, sizeof buffer, "%u %d %d", r->array, r->size_kind,
                          static_cast<int32_t>(r->type));
        else
            std::snprintf(buffer, sizeof buffer, "%u %d 0x%04X", r->array, r->size_kind, r->type);
        out += buffer;
        if (r->class_name[0] != '\0') out += std::string(" ") + r->class_name;
        return out + "]";
    }

    // Makes two passes over the list: the first numbers the instructions, so that the second can
    // show a forward jump by the index of an instruction it has not reached yet.
    static std::string dump_commands(const Instruction* first) {
        std::map<const Instruction*, int> index;
        int n = 0;
        for (const Instruction* i = first; i != nullptr; i = i->next) index[i] = n++;
        // Looks the pointer up without following it, so a target outside this list shows as ->?
        // and one never filled in as ->null.
        auto target = [&](const void* p) -> std::string {
            if (p == nullptr) return "->null";
            auto it = index.find(static_cast<const Instruction*>(p));
            return it != index.end() ? "->" + std::to_string(it->second) : "->?";
        };
        auto name = [](const Operand& o) {
            return std::string(o.pointer != nullptr ? static_cast<const char*>(o.pointer) : "?");
        };
        std::string out;
        char buffer[64];
        for (const Instruction* i = first; i != nullptr; i = i->next) {
            std::string line = op_name(i->op);
            const uint8_t op = i->op;
            if (i->sub != 0 || op == kOpSend) line += "/" + std::to_string(i->sub);
            if (op == kOpDeclare) {
                line += " " + record_text(operand_pointer<DeclarationRecord>(i->a), true) + " " +
                        name(i->b);
            } else if (op == kOpConv || op == kOpNewArray) {
                line += " " + record_text(operand_pointer<DeclarationRecord>(i->a), false);
            } else if (op >= kOpSend && op <= kOpDoit) {
                // This branch has to stay ahead of the one for kOpEval to kOpRest, whose range of
                // 4 to 9 also contains send, try and doit, 6 to 8. A zero operand is left out of
                // the listing, so kind 0 at offset 0 looks the same as no cursor.
                if (i->a.value != 0) {
                    const uint16_t offset = operand_a16(i);
                    if (offset == kCurrentCursorOffset)
                        std::snprintf(buffer, sizeof buffer, " [%u 0xFFFF]", operand_a8(i));
                    else
                        std::snprintf(buffer, sizeof buffer, " [%u %u]", operand_a8(i), offset);
                    line += buffer;
                }
                line += " " + dump_tokens(operand_pointer<uint8_t>(i->b));
            } else if (op >= kOpEval && op <= kOpRest) {
                line += " " + dump_tokens(operand_pointer<uint8_t>(i->b));
                // Only eval, exec and rest get here. For eval, operand a is left out even when it
                // is not 0.
                if (op != kOpEval && i->a.value != 0) {
                    std::snprintf(buffer, sizeof buffer, " kind:%u into:%u", operand_a8(i),
                                  operand_a16(i));
                    line += buffer;
                }
            } else if ((op >= kOpClass && op <= kOpCons) || op == kOpEach) {
                // These opcodes keep their token list in a and their target in b, whereas send and
                // its neighbours keep the list in b.
                line += " " + dump_tokens(operand_pointer<uint8_t>(i->a)) + " " +
                        target(i->b.pointer);
            } else if (op == kOpCreat) {
                line += " " + dump_tokens(operand_pointer<uint8_t>(i->a)) + " \"" +
                        (i->b.pointer ? static_cast<const char*>(i->b.pointer) : "") + "\"";
            } else if (op == kOpPush) {
                line += " " + literal_text(operand_pointer<Literal>(i->a));
            } else if (op >= kOpCallMeth && op <= kOpCallCons) {
                line += " " + name(i->a) + " " + std::to_string(i->b.value);
            } else if (op == kOpLoad || op == 25 || op == kOpSetVar) {
                // 25 is the number that op_name lists as adj_var. The slot prints with its sign,
                // which is how load -1 v comes about.
                line += " " + std::to_string(i->a.value) + " " + name(i->b);
            } else if (op == kOpLoadColvar || op == kOpLoadObject || op == kOpSetObject) {
                line += " " + name(i->b);
            } else if (op == kOpItest) {
                line += " " + std::to_string(i->a.value) + " " + target(i->b.pointer);
            } else if (op == kOpRet) {
                // Only a value of exactly 1 in b is marked final; any other value is not shown.
                line += " " + std::to_string(i->a.value) + (i->b.value == 1 ? " final" : "");
            } else if (op == kOpExpr || op == kOpPopLocals) {
                line += " " + std::to_string(i->a.value);
            } else if (op == kOpPushLocals || op == kOpPushCall) {
                // The casts make the arguments match the %lld and %llX formats whatever integer
                // type the operand has.
                std::snprintf(buffer, sizeof buffer, " %lld 0x%llX",
                              static_cast<long long>(i->a.value),
                              static_cast<unsigned long long>(i->b.value));
                line += buffer;
            } else if (op == kOpPrint) {
                line += " " + std::to_string(i->a.value) + " " + std::to_string(i->b.value);
            } else if (op == kOpCalc || op == kOpUcalc) {
                std::snprintf(buffer, sizeof buffer, " 0x%08llX",
                              static_cast<unsigned long long>(i->a.value));
                line += buffer;
            } else if (op == kOpJump || op == kOpCase || op == kOpFbr) {
                line += " " + target(i->a.pointer);
            } else if (op == kOpRaise) {
                // Only the low 16 bits are read, and as a signed number: 0xCF73 comes out as
                // -12429, whatever the upper bits hold.
                line += " " + std::to_string(static_cast<int16_t>(i->a.value & 0xFFFF));
            }
            out += (out.empty() ? "" : "; ") + line;
        }
        return out;
    }

    // Frees what the old result holds before overwriting it; in the other order its pointers would
    // be lost first.
    void reset_result() {
        free_session_result(&process.result);
        process.result = SessionResult{};
    }

    // The message text is itself the printf format, and item1 and item2 fill its places; a text
    // with fewer places ignores the rest. An unknown code gives an empty string, and anything over
    // 255 characters is cut.
    static std::string format_message(const SessionResult& r) {
        const char* text = get_quarlinde_message(r.error);
        if (text == nullptr) return "";
        char out[256];
        std::snprintf(out, sizeof out, text, r.item1, r.item2);
        return out;
    }

    // Compiles the pieces (or the text) as one program.
    Compiled compile_pieces(const std::vector<Piece>& pieces, bool strict) {
        // Clears the previous outcome, so the error read below belongs to this compilation.
        reset_result();
        Program* program = make_program(pieces);
        Compiled c;
        c.ok = compile_program(&process, program, strict ? 1 : 0) == 1;
        if (c.ok) {
            c.listing = dump_commands(program->first_instruction);
        } else {
            // A failed compilation must leave neither instructions nor send items on the program.
            // EXPECT lets the function go on, so the error fields are still filled for the caller.
            EXPECT_EQ(program->first_instruction, nullptr) << "a failed compilation keeps code";
            EXPECT_EQ(program->first_item, nullptr) << "send items left";
            c.error = process.result.error;
            c.line = process.result.line;
            c.message = format_message(process.result);
            c.error_class = process.result.error_class;
            c.program_name = process.result.program_name;
        }
        // Comes after the dump, which reads names, literals and token lists through the
        // instructions' operands.
        free_program(program);
        return c;
    }

    Compiled compile_text(const std::string& source, bool strict = false) {
        return compile_pieces({{source}}, strict);
    }

    // Runs one grammar routine as a statement of its own over the text.
    DirectResult direct(const std::string& source, const std::function<void()>& routine) {
        using namespace qx::compiler;
        reset_result();
        Program* program = make_program({{source}});
        DirectResult result;
        if (start_program(program, 0)) {
            SavedTokenFrame frame;
            // The frame encloses the routine: it is opened before the first token is read and
            // closed after the saved list has been fetched, dumped and freed.
            begin_save_tokens(&frame);
            look_ahead(1);
            save_tokens();
            routine();
            // Shows whether the routine used up the text; it is taken before complete_program can
            // change the compiler's state.
            result.at_end = unit()->code == kUnitEnd;
            uint8_t* tokens = get_saved_tokens();
            result.tokens = dump_tokens(tokens);
            // The list is freed here by its receiver, which is possible because the dump has
            // already copied it into a string.
            free_tokens(tokens);
            end_save_tokens();
            complete_program();
        }
        // Read on both paths, so a refusal by start_program is reported like an error in the
        // routine itself.
        result.error = compile_failed();
        if (result.error == 0) result.listing = dump_commands(program->first_instruction);
        // Runs whether or not the start succeeded. The shared state has to let go of the program
        // before it is freed, or cs.program would point to released memory in the next
        // compilation.
        cg_discard_symbols();
        cs.program = nullptr;
        free_program(program);
        return result;
    }
};

}  // namespace qx::test
