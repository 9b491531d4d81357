// Lexer and token-list builder throughput: generated DAL programs of 10^4, 10^5 and
// 10^6 lines (names, keywords, numbers, strings, comments) sent in a few pieces and
// lexed unit by unit as the compiler's loader does; then one token list of 10^6
// tokens. Units per second should stay flat as the programs grow.
#include <chrono>
#include <cstdio>
#include <string>

#include "dal/lexer/lexer.h"
#include "dal/lexer/reserved_words.h"
#include "dal/program/program.h"
#include "dal/tokens/token_list.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string program_text(int lines) {
    std::string text;
    char line[160];
    for (int i = 0; i < lines; ++i) {
        switch (i % 5) {
            case 0:
                std::snprintf(line, sizeof line, "  total_%d = total + %d * 3.25; // step %d\n", i,
                              i, i);
                break;
            case 1:
                std::snprintf(line, sizeof line,
                              "  IF (name == 'text %d') PRINT \"done\", $ 12.50; /* c */\n", i);
                break;
            case 2:
                std::snprintf(line, sizeof line,
                              "  WHILE counter < 1e3 DO counter := counter + 1;\n");
                break;
            case 3:
                std::snprintf(line, sizeof line,
                              "  SELECT a, b FROM table_%d WHERE c <> 0x0AFF AND d = -%d;\n", i, i);
                break;
            default:
                std::snprintf(line, sizeof line, "  /* a comment\n     over two lines */ END;\n");
                break;
        }
        text += line;
    }
    return text;
}

// Sends the text in four pieces and lexes it; the number of units (line units too).
long lex_program(const std::string& text) {
    qx::Program* program = qx::create_program("bench", -1, 0);
    const size_t piece = text.size() / 4 + 1;
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t n = std::min(piece, text.size() - at);
        qx::send_text(nullptr, program, text.data() + at, static_cast<int32_t>(n), 0);
    }
    long units = 0;
    qx::prepare_analysis(program->first_item, &program->lexer);
    for (;;) {
        qx::LexicalUnit unit{};
        int16_t error = 0;
        if (qx::produce_unit(program, &program->lexer, &unit, &error)) {
            if (unit.code == qx::kUnitEnd) break;
            ++units;
            qx::free_unit(&unit);
            continue;
        }
        if (error != 0) {
            std::printf("lexical error %d\n", error);
            break;
        }
        qx::free_first_item(program);
        qx::prepare_analysis(program->first_item, &program->lexer);
    }
    qx::free_program(program);
    return units;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    qx::init_lex();
    for (int lines : {10000, 100000, 1000000}) {
        const std::string text = program_text(lines);
        const auto start = Clock::now();
        const long units = lex_program(text);
        const double s = seconds_since(start);
        std::printf("lex %7d lines (%9zu bytes): %9ld units in %7.3f s, %12.0f units/s\n", lines,
                    text.size(), units, s, units / s);
    }

    const int tokens = 1000000;
    qx::LexicalUnit name{};
    qx::identify_name(&name, "column_name");
    qx::TokenList list{};
    const auto start = Clock::now();
    for (int i = 0; i < tokens; ++i) {
        if (i % 3 == 0)
            qx::add_token(&list, &name);
        else if (i % 3 == 1)
            qx::add_res_token(&list, qx::kUnitComma);
        else
            qx::add_line_token(&list, i);
    }
    uint32_t length = 0;
    uint8_t* finished = qx::get_token_list(&list, &length);
    const double s = seconds_since(start);
    std::printf("token list of %d tokens (%u bytes): %7.3f s, %12.0f tokens/s\n", tokens, length, s,
                tokens / s);
    qx::free_tokens(finished);
    return 0;
}
