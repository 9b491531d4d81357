// The one table every benchmark prints: a row per routine and case with our median,
// the peer's, their ratio (ours / peer, above 1 is slower) and the target.
//
// A program run on its own prints its table at the end. Under `make bench` the
// variable QX_BENCH_ROWS names a file: the program appends its rows there instead,
// and bench_report prints the rows of all programs as one table.
#pragma once

#include <string>
#include <vector>

namespace qx::bench {

struct Row {
    std::string routine;
    std::string scenario;
    double ours_ns = 0;
    std::string peer;  // with peer_ns 0 the row stands alone
    double peer_ns = 0;
    double target = 0;  // the ratio to stay at or below; 0 when there is none
};

class Report {
  public:
    void add(const Row& row) { rows_.push_back(row); }
    // A line printed at once (skipped rows, sizes, notes).
    static void note(const std::string& text);
    // Prints the table or appends the rows to $QX_BENCH_ROWS; the exit status.
    int finish() const;

  private:
    std::vector<Row> rows_;
};

// Aligned markdown table of the rows.
void print_table(const std::vector<Row>& rows);
// One tab-separated line per row, and back.
std::string row_line(const Row& row);
bool parse_row_line(const std::string& line, Row* row);

}  // namespace qx::bench
