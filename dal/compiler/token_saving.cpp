// Saving a statement's units into its token list.
//
// Rules:
// 1. Units are saved into the innermost frame's builder only while no embedded DAL
//    expression is open (depth 0); closing the outermost one saves one placeholder
//    (9 a value, 6 a name) in their place.
// 2. Literal units never enter a list: wherever a statement keeps its list, a literal
//    is an embedded value (a placeholder), and elsewhere the list is dropped.
// 3. Inside REMOTE the depth is not counted and every unit is saved; the builder is
//    neither emptied nor handed over, so the whole remote statement is one list.
// 4. A line token goes before the first unit of each further line of a statement.
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/display_names.h"
#include "dal/lexer/reserved_words.h"

namespace qx::compiler {

namespace {

void no_memory() {
    report(kOutOfMemory);
}

void add_checked(int rc) {
    if (rc == 1) return;
    if (rc == 0)
        no_memory();
    else
        report(kSizeOverflow);  // value too long for a token
}

}  // namespace

void begin_save_tokens(SavedTokenFrame* frame) {
    if (cs.remote_depth > 0) return;
    std::memset(frame, 0, sizeof *frame);
    frame->previous = cs.frames;
    cs.frames = frame;
}

void end_save_tokens() {
    if (cs.remote_depth > 0 || cs.frames == nullptr) return;
    SavedTokenFrame* frame = cs.frames;
    cs.frames = frame->previous;
    free_token_list(&frame->builder);
}

void save_tokens() {
    if (cs.open != nullptr) cs.open->line = unit()->line;
    if (cs.remote_depth > 0 || cs.frames == nullptr) return;
    cs.frames->builder.used = 0;
    cs.frames->builder.last = nullptr;
    cs.frames->last_line = unit()->line;
}

uint8_t* get_saved_tokens() {
    if (cs.remote_depth > 0 || cs.frames == nullptr || failed()) return nullptr;
    TokenList* builder = &cs.frames->builder;
    uint8_t* list = get_token_list(builder, nullptr);
    if (list == nullptr) no_memory();
    return list;
}

uint32_t next_token() {
    SavedTokenFrame* frame = cs.frames;
    LexicalUnit* u = unit();
    uint32_t offset = 0;
    const bool saving = frame != nullptr && !failed() && u->code != kUnitEnd &&
                        u->code != kUnitEmpty && u->code != kUnitLiteral &&
                        (cs.remote_depth > 0 || frame->depth == 0);
    if (saving) {
        TokenList* builder = &frame->builder;
        if (builder->used > 0 && u->line != frame->last_line)
            add_checked(add_line_token(builder, u->line));
        frame->last_line = u->line;
        offset = token_list_offset(builder);
        if (!failed()) add_checked(add_token(builder, u));
    }
    next_unit();
    return offset;
}

void report_expected(uint8_t code, uint8_t ext) {
    char expected[kObjectNameSize + 2];
    find_token_name(code, ext, expected, sizeof expected);
    char found[kObjectNameSize];
    unit_to_name(unit(), found, sizeof found);
    report_error(kTokenExpected, expected, found);
}

void match_any_token(uint8_t code, uint8_t ext) {
    if (!check_token(0, code, ext)) report_expected(code, ext);
    next_token();
}

void match_token(uint8_t code) {
    match_any_token(code, 0);
}

void match_ext_token(uint8_t ext) {
    match_any_token(kUnitExtended, ext);
}

void change_token(uint8_t code, uint8_t new_code) {
    if (check_token(0, code)) {
        unit()->code = new_code;
        next_token();
        return;
    }
    match_token(code);
}

void extra_token(uint8_t code, uint8_t ext) {
    if (cs.remote_depth > 0 || cs.frames == nullptr || failed()) return;
    SavedTokenFrame* frame = cs.frames;
    if (frame->depth > 0) return;
    if (code == kUnitExtended)
        add_checked(add_ext_token(&frame->builder, ext));
    else
        add_checked(add_res_token(&frame->builder, code));
}

void identifier(uint8_t kind) {
    LexicalUnit* u = unit();
    if (!is_name_unit(u)) {
        error_plus_token(kIdentifierExpected);
        return;
    }
    u->code = kind;
    u->ext = 0;
    next_token();
}

void current_identifier(char* out) {
    const LexicalUnit* u = unit();
    if (is_name_unit(u))
        objname_cpy(out, u->name);
    else
        out[0] = '\0';
}

void enter_expression() {
    if (cs.remote_depth > 0 || cs.frames == nullptr) return;
    ++cs.frames->depth;
}

void exit_expression(uint8_t kind) {
    if (cs.remote_depth > 0 || cs.frames == nullptr) return;
    SavedTokenFrame* frame = cs.frames;
    if (frame->depth > 0 && --frame->depth == 0) extra_token(kind);
}

void remote_placeholder() {
    if (cs.remote_depth == 0 || cs.frames == nullptr || failed()) return;
    add_checked(add_res_token(&cs.frames->builder, kTokenPushedValue));
}

void record_text_start() {
    Program* program = cs.program;
    TextMark& mark = cs.text;
    free_memory(mark.text);
    mark.text = nullptr;
    mark.item = program->lexer.item;
    mark.position = program->lexer.position;
    const LexicalUnit* first = unit();
    if (program->look_ahead_count > 1)
        std::snprintf(mark.words, sizeof mark.words, "%s %s", first->name, unit(1)->name);
    else
        std::snprintf(mark.words, sizeof mark.words, "%s", first->name);
}

namespace {

// The words and the source from the start mark up to the reading position; null when
// the statement began in an earlier send item.
char* text_up_to_reading_position() {
    Program* program = cs.program;
    const TextMark& mark = cs.text;
    if (mark.item == nullptr || mark.item != program->lexer.item || mark.position == nullptr ||
        program->lexer.position == nullptr || program->lexer.position < mark.position)
        return nullptr;
    const size_t words = std::strlen(mark.words);
    const size_t n = static_cast<size_t>(program->lexer.position - mark.position);
    auto* text = static_cast<char*>(alloc_memory(words + n + 1));
    if (text == nullptr) {
        no_memory();
        return nullptr;
    }
    std::memcpy(text, mark.words, words);
    std::memcpy(text + words, mark.position, n);
    text[words + n] = '\0';
    return text;
}

}  // namespace

void record_text_end() {
    if (failed() || cs.remote_depth > 0) return;
    unit();
    free_memory(cs.text.text);
    cs.text.text = text_up_to_reading_position();
}

char* get_text() {
    char* text = cs.text.text;
    cs.text.text = nullptr;
    return text != nullptr ? text : text_up_to_reading_position();
}

void compile_token(uint8_t code) {
    if (failed()) return;
    LexicalUnit* u = unit();
    free_unit(u);
    u->code = code;
    u->ext = 0;
    next_token();
}

void compile_ext_token(uint8_t ext) {
    if (failed()) return;
    LexicalUnit* u = unit();
    free_unit(u);
    u->code = kUnitExtended;
    u->ext = ext;
    next_token();
}

void compile_identifier(const char* name) {
    if (failed()) return;
    LexicalUnit* u = unit();
    free_unit(u);
    u->code = kUnitName;
    u->ext = 0;
    objname_cpy(u->name, name);
    next_token();
}

uint8_t* copy_tokens(const uint8_t* list) {
    if (list == nullptr) return nullptr;
    const uint8_t* p = list;
    for (;;) {
        if (*p == kTokenEnd) break;
        p = step_token(p, nullptr);
    }
    const size_t n = static_cast<size_t>(p - list) + 1;
    auto* copy = static_cast<uint8_t*>(alloc_memory(n));
    if (copy == nullptr) {
        no_memory();
        return nullptr;
    }
    std::memcpy(copy, list, n);
    return copy;
}

}  // namespace qx::compiler
