/*
 * Turns collected benchmark rows into an aligned table or into tab-separated lines appended to a
 * file. parse_row_line reads such lines back, so rows from several programs can be printed by one
 * print_table call. A peer time of 0 means there is no peer and a target of 0 means there is no
 * target; their columns then show "-".
 */
#include "bench/support/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qx::bench {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string nanoseconds(double value) {
    // Fewer decimals as values grow: 3.14159 gives "3.14", 42.57 gives "42.6" and 1234.6 gives
    // "1235".
    return fixed(value, value < 10 ? 2 : value < 100 ? 1 : 0);
}

}  // namespace

void Report::note(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int Report::finish() const {
    const char* file = std::getenv("QX_BENCH_ROWS");
    // A variable that is set but empty counts as unset, so the table is printed.
    if (file == nullptr || *file == '\0') {
        print_table(rows_);
        return 0;
    }
    FILE* out = std::fopen(file, "a");
    if (out == nullptr) {
        std::perror(file);
        return 1;
    }
    for (const Row& row : rows_) std::fprintf(out, "%s\n", row_line(row).c_str());
    // Buffered rows may reach the file only at the close, so its result decides the exit status.
    return std::fclose(out) == 0 ? 0 : 1;
}

void print_table(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"routine", "case", "ours ns/op", "peer", "peer ns/op", "ratio", "target", "met"}};
    for (const Row& r : rows) {
        // With 150 ns against a peer's 100 the ratio is 1.50, which misses a target of 1.20. The
        // unrounded ratio is compared, so 1.204 prints as "1.20x" and still gives "NO".
        double ratio = r.peer_ns > 0 ? r.ours_ns / r.peer_ns : 0;
        const bool peer = r.peer_ns > 0;
        cells.push_back({r.routine, r.scenario, nanoseconds(r.ours_ns), peer ? r.peer : "-",
                         peer ? nanoseconds(r.peer_ns) : "-", peer ? fixed(ratio, 2) + "x" : "-",
                         r.target > 0 ? "<= " + fixed(r.target, 2) + "x" : "-",
                         r.target > 0 && peer ? (ratio <= r.target ? "yes" : "NO") : "-"});
    }
    // Each column is as wide as its longest cell, heading included, so all cells must be built
    // before the first line is printed.
    std::vector<size_t> width(cells[0].size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    auto print_line = [&](const std::vector<std::string>& line) {
        std::string text = "|";
        for (size_t i = 0; i < line.size(); ++i)
            text += " " + line[i] + std::string(width[i] - line[i].size(), ' ') + " |";
        std::printf("%s\n", text.c_str());
    };
    print_line(cells[0]);
    std::vector<std::string> rule;
    for (size_t w : width) rule.push_back(std::string(w, '-'));
    print_line(rule);
    for (size_t i = 1; i < cells.size(); ++i) print_line(cells[i]);
    std::fflush(stdout);
}

std::string row_line(const Row& r) {
    // The texts must hold no tab or line break: a tab in the routine's name would make seven
    // fields, and parse_row_line would refuse the line.
    return r.routine + "\t" + r.scenario + "\t" + fixed(r.ours_ns, 4) + "\t" + r.peer + "\t" +
           fixed(r.peer_ns, 4) + "\t" + fixed(r.target, 2);
}

bool parse_row_line(const std::string& line, Row* row) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // An empty peer still counts as a field, since the tabs around it remain, so a row without a
    // peer also has six.
    if (fields.size() != 6) return false;
    row->routine = fields[0];
    row->scenario = fields[1];
    row->ours_ns = std::strtod(fields[2].c_str(), nullptr);
    row->peer = fields[3];
    row->peer_ns = std::strtod(fields[4].c_str(), nullptr);
    row->target = std::strtod(fields[5].c_str(), nullptr);
    return true;
}

}  // namespace qx::bench
