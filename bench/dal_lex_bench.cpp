// Lexer and token-list builder throughput: generated DAL programs of 10^4, 10^5 and
// 10^6 lines (names, keywords, numbers, strings, comments) sent in a few pieces and
// lexed unit by unit as the compiler's loader does; then one token list of 10^6
// tokens. Units per second should stay flat as the programs grow.
#include <cstdio>
#include <string>

#include "bench/support/report.h"
#include "bench/support/timing.h"

#include "dal/lexer/lexer.h"
#include "dal/lexer/reserved_words.h"
#include "dal/program/program.h"
#include "dal/tokens/token_list.h"

namespace {

// Cycles through five statement shapes, numbering most of them so that names and literals differ.
// The count is of loop turns, not of newlines: the default case writes two lines, so 10 turns give
// 12 lines and 10000 turns give 12000.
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
    // Adding 1 rounds the size up, so there are at most four pieces and the step is never zero. A
    // text of 10 bytes is sent as 3, 3, 3 and 1. The cuts ignore token boundaries, so a name or a
    // comment may be split between two pieces.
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
        // A true result carries a unit, which is counted and then freed. The end unit stops the
        // loop before it is counted.
        if (qx::produce_unit(program, &program->lexer, &unit, &error)) {
            if (unit.code == qx::kUnitEnd) break;
            ++units;
            qx::free_unit(&unit);
            continue;
        }
        // A false result has two meanings: with an error set, lexing stops and the units counted
        // so far are returned; with error 0, the current item is used up and the loop moves to the
        // next one.
        if (error != 0) {
            std::printf("lexical error %d\n", error);
            break;
        }
        // The order matters: once the used item is freed, first_item stands for the next piece,
        // and the lexer is then pointed at that. The lexer state kept in the program carries on
        // from piece to piece.
        qx::free_first_item(program);
        qx::prepare_analysis(program->first_item, &program->lexer);
    }
    qx::free_program(program);
    return units;
}

// One token list of `tokens` tokens, built and freed.
void build_token_list(int tokens, const qx::LexicalUnit* name) {
    qx::TokenList list{};
    // Rotates through the three ways of adding a token. For 10^6 tokens that makes 333334 names,
    // 333333 commas and 333333 line tokens, the last kind carrying the loop index.
    for (int i = 0; i < tokens; ++i) {
        if (i % 3 == 0)
            qx::add_token(&list, name);
        else if (i % 3 == 1)
            qx::add_res_token(&list, qx::kUnitComma);
        else
            qx::add_line_token(&list, i);
    }
    uint32_t length = 0;
    // The finished list is handed straight to free_tokens, so the figure per token covers both
    // building and freeing. The length is only there because the call asks for somewhere to put
    // it.
    qx::free_tokens(qx::get_token_list(&list, &length));
}

}  // namespace

int main() {
    using qx::bench::Report;
    Report report;
    qx::init_lex();
    double per_unit_small = 0;
    for (int lines : {10000, 100000, 1000000}) {
        const std::string text = program_text(lines);
        // An untimed pass gives the number of units, the divisor for the timed runs. Each call
        // creates, fills and frees its own program, so no preparation step is needed between
        // rounds, and that work is part of the time per unit.
        const long units = lex_program(text);
        const double ns = qx::bench::time_interleaved(
            {{"lex", [&] { qx::bench::keep(lex_program(text)); }}}, units, lines > 100000 ? 3 : 7)[0];
        const std::string scenario = std::to_string(lines) + " lines in four pieces, per unit";
        // The 10000-line run has to come first: the later sizes are compared with its figure, and
        // the target lets them take up to twice as long per unit.
        if (lines == 10000) {
            per_unit_small = ns;
            report.add({"DAL lexer", scenario, ns, "", 0, 0});
        } else {
            report.add({"DAL lexer", scenario, ns, "ours at 10000 lines", per_unit_small, 2.0});
        }
    }

    const int tokens = 1000000;
    qx::LexicalUnit name{};
    // The name is identified once, outside the timed call, and every round adds this same unit by
    // pointer, so it must outlive the timing.
    qx::identify_name(&name, "column_name");
    const double ns = qx::bench::time_interleaved(
        {{"tokens", [&] { build_token_list(tokens, &name); }}}, tokens, 5)[0];
    report.add({"token list", "one list of 10^6 tokens, per token", ns, "", 0, 0});
    return report.finish();
}
