// Prints the rows that the benchmarks of one `make bench` run appended to a file as
// one table.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/report.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_report <rows file>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "bench_report: no rows in %s\n", argv[1]);
        return 1;
    }
    std::vector<qx::bench::Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        qx::bench::Row row;
        if (qx::bench::parse_row_line(line, &row)) rows.push_back(row);
    }
    qx::bench::print_table(rows);
    return 0;
}
