// The README's examples of the dialect run here: in the sections "SQL at a glance" and
// "What it does not do", the indented lines are typed first (each block a batch that
// must succeed), then every table row `statement` | `result` is typed in the same
// session and gives what the README says: the rows, "no rows", "done", the error's code
// or the warning's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

struct Example {
    std::string statement;
    std::string result;
};

struct Section {
    std::vector<std::string> batches;  // typed before the examples
    std::vector<Example> examples;
};

// The text between the first two backquotes of a table cell, empty when there are none.
std::string quoted(const std::string& cell) {
    const size_t open = cell.find('`');
    const size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? std::string() : cell.substr(open + 1, close - open - 1);
}

Section read_section(const std::string& title) {
    std::ifstream in(QX_README);
    Section section;
    bool inside = false;
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + title;
            in_block = false;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("    ", 0) == 0) {
            if (!in_block) section.batches.emplace_back();
            in_block = true;
            section.batches.back() += line.substr(4) + "\n";
            continue;
        }
        in_block = false;
        if (line.rfind("| `", 0) != 0) continue;
        const size_t bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        section.examples.push_back({quoted(line.substr(0, bar)), quoted(line.substr(bar + 2))});
    }
    return section;
}

// What a statement gave, written as the README writes it: "(1, Ada), (2, NULL)" for
// rows of `width` values, "no rows" for a SELECT without, "done" for another statement,
// "#-NNN" for an error, "warning NNN" for a warning.
std::string result_text(const DalRun& r, size_t width, bool select) {
    if (r.error < 0) return "#" + std::to_string(r.error);
    if (r.error > 0 && r.error != 100) return "warning " + std::to_string(r.error);
    if (r.items.empty()) return select ? "no rows" : "done";
    std::string text;
    for (size_t i = 0; i < r.items.size(); ++i) {
        std::string item = r.items[i] == "<null>" || r.items[i] == "$NULL" ? "NULL" : r.items[i];
        item.erase(item.find_last_not_of(' ') + 1);
        item.erase(0, item.find_first_not_of(' '));
        if (i % width == 0) text += (i == 0 ? "(" : "), (");
        else text += ", ";
        text += item;
    }
    return text + ")";
}

// Values in a row of the expected text (the commas of its first parenthesis).
size_t row_width(const std::string& result) {
    if (result.empty() || result[0] != '(') return 1;
    size_t width = 1;
    for (size_t i = 1; i < result.size() && result[i] != ')'; ++i) width += result[i] == ',';
    return width;
}

class ReadmeExamples : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("readme");
    }

    void run_section(const std::string& title) {
        const Section section = read_section(title);
        ASSERT_FALSE(section.examples.empty()) << "no examples in the README's section " << title;
        for (const std::string& batch : section.batches) {
            const DalRun r = run(h_, batch);
            ASSERT_EQ(r.error, 0) << title << ": the README's lines\n" << batch << r.details;
        }
        for (const Example& e : section.examples) {
            ASSERT_FALSE(e.statement.empty() || e.result.empty()) << title << ": a table row without `statement` | `result`";
            const bool select = e.statement.rfind("select", 0) == 0;
            const DalRun r = run(h_, e.statement + (select ? " printall;" : ""), false);
            EXPECT_EQ(result_text(r, row_width(e.result), select), e.result) << title << ": " << e.statement << "\n" << r.details;
        }
    }
};

TEST_F(ReadmeExamples, the_sql_at_a_glance_gives_what_the_readme_says) { run_section("SQL at a glance"); }

TEST_F(ReadmeExamples, what_the_readme_says_is_refused_is_refused_as_it_says) { run_section("What it does not do"); }

}  // namespace
}  // namespace qx::test
